// The tests' player: the shared player loop with a client that fetches
// into guarded buffers and records every answer.
#include "support/player.h"

#include <algorithm>
#include <thread>

namespace psreader {
namespace test {

namespace {

// Play hands the shared loop a RecordingClient, which the loop calls back to find tracks, fetch
// samples and wait, and which writes what it sees into the Playback returned at the end. Two
// records per track run side by side: the loop's PlayTrack says which index comes next, and the
// TrackPlay keeps the handle, the info and the samples. FindTracks fills both before the first
// fetch. An open must come before Play, and Close drops the track handles together with their
// reader.
constexpr std::size_t GUARD_BYTES = 64;
// A guard byte with another value counts as overwritten; a stray write of this same value goes
// unnoticed.
constexpr std::uint8_t GUARD_VALUE = 0xA5;

// When the call fails the earlier info stays. Fetch calls this again later, because the first look
// may have found maxSampleSize still 0.
void ReadInfo(void* reader, TrackPlay& track) {
    TrackInfo info = {};
    if (kxDromoTrackInfo(reader, track.handle, &info) == ERR_NONE) track.info = info;
}

// The test player's part of the loop: every fetch into a guarded buffer of
// the track's maxSampleSize, every answer recorded in the Playback.
class RecordingClient : public PlayClient {
public:
    // The deadline is fixed here, once for the whole play. The options are held by reference and
    // must outlive the client.
    RecordingClient(Player& player, Playback& play, const PlayOptions& options)
        : player(player), play(play), options(options), deadline(std::chrono::steady_clock::now() + options.timeout) {}

    // After NotReady the loop asks for the same index again, since it moves the cursor on only
    // after a Sample. Ended covers both the end of the stream and a failure; the TrackPlay fields
    // tell them apart.
    Fetched Fetch(int slot, PlayTrack& cursor, std::uint32_t* time) override {
        TrackPlay& track = Track(slot);
        void* reader = player.Reader();
        const std::uint32_t index = cursor.next;
        if (options.copyBytes && track.info.maxSampleSize == 0) {
            // The track may have been seen before its header was parsed:
            // learn whether the sample exists first, then the size to give it.
            SampleInfo probe = {nullptr, 0, 0, 0, index};
            const std::uint32_t result = kxDromoTrackGetSampleByIndex(reader, track.handle, &probe);
            if (result == ERR_RETRY) {
                ++track.retries;
                return Fetched::NotReady;
            }
            // Reached on every answer but a retry. An end or an error is not recorded here: the
            // fetch below asks for the same index again and records it.
            ReadInfo(reader, track);
            // The sample exists but its largest size is still unknown, so no buffer could be sized
            // for it.
            if (result == ERR_NONE && track.info.maxSampleSize == 0) {
                track.failure = ERR_FAILED;
                return Fetched::Ended;
            }
        }
        std::vector<std::uint8_t> buffer;
        SampleInfo sample = {nullptr, 0, 0, 0, index};
        if (options.copyBytes) {
            // A new buffer for each fetch keeps one overrun from showing up in a later sample.
            // With maxSampleSize 1000 it holds 1064 bytes, and bytes 1000 to 1063 are the guard.
            buffer.assign(track.info.maxSampleSize + GUARD_BYTES, GUARD_VALUE);
            sample.buffer = buffer.data();
        }
        const std::uint32_t result = kxDromoTrackGetSampleByIndex(reader, track.handle, &sample);
        if (result == ERR_RETRY) {
            ++track.retries;
            return Fetched::NotReady;
        }
        if (result == ERR_END_OF_STREAM) {
            track.ended = true;
            return Fetched::Ended;
        }
        if (result != ERR_NONE) {
            track.failure = result;
            return Fetched::Ended;
        }
        PlayedSample played;
        played.index = index;
        played.time = sample.time;
        // The top bit of the size is the key flag and must be masked off before the size is used:
        // 0x80000400 is a key sample of 1024 bytes.
        played.key = (sample.size & SAMPLE_KEY_FRAME) != 0;
        played.size = sample.size & ~SAMPLE_KEY_FRAME;
        if (options.copyBytes) {
            // Nothing is copied in this case, because the range could run past the end of the
            // buffer; the sample keeps its reported size with empty bytes.
            if (played.size > track.info.maxSampleSize) {
                track.overrun = true;
            } else {
                played.bytes.assign(buffer.begin(), buffer.begin() + played.size);
            }
            // Checked even when the size fits, since a write can go further than the size that was
            // reported.
            if (std::any_of(buffer.end() - GUARD_BYTES, buffer.end(),
                            [](std::uint8_t b) { return b != GUARD_VALUE; })) {
                track.overrun = true;
            }
        }
        // Stored even after an overrun, so a test can look at the offending sample.
        track.samples.push_back(std::move(played));
        *time = sample.time;
        // An overrun ends the track, never hidden by later samples.
        return track.overrun ? Fetched::Ended : Fetched::Sample;
    }

    void Idle() override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

    // The stop flag is tested first, so a play stopped on request is not marked timedOut. Both
    // tests run between rounds and cannot interrupt a fetch in progress.
    bool Done() override {
        if (options.stop != nullptr && options.stop->load()) return true;
        if (std::chrono::steady_clock::now() > deadline) {
            play.timedOut = true;
            return true;
        }
        return false;
    }

    // Runs in every round while a track is missing. The base class fills the loop's slots,
    // RefreshTracks updates the player's own handles, and a TrackPlay is set up only once, when
    // its slot is first filled.
    void FindTracks(void* reader, PlayTrack tracks[2]) override {
        PlayClient::FindTracks(reader, tracks);
        player.RefreshTracks();
        for (int slot : {AUDIO_SLOT, VIDEO_SLOT}) {
            TrackPlay& track = Track(slot);
            if (track.present || tracks[slot].handle == nullptr) continue;
            track.present = true;
            track.handle = tracks[slot].handle;
            ReadInfo(reader, track);
        }
    }

private:
    TrackPlay& Track(int slot) { return slot == AUDIO_SLOT ? play.audio : play.video; }

    Player& player;
    Playback& play;
    const PlayOptions& options;
    const std::chrono::steady_clock::time_point deadline;
};

}  // namespace

// Samples without bytes, from a sizes-only play or with an oversized result, add nothing.
std::vector<std::uint8_t> Concatenate(const std::vector<PlayedSample>& samples) {
    std::vector<std::uint8_t> all;
    for (const PlayedSample& sample : samples) all.insert(all.end(), sample.bytes.begin(), sample.bytes.end());
    return all;
}

Player::Player(std::vector<std::uint8_t> bytes) : source(new MemorySource(std::move(bytes))) {
    for (const std::uint16_t* unit = source->Name(); *unit != 0; ++unit) name.push_back(*unit);
    name.push_back(0);
    fileOps = MemorySource::Operations();
}

// The name is copied, so the caller's string may go away, but it must be non-null and end in 0.
// The operations table is kept by pointer and must outlive the player.
Player::Player(const std::uint16_t* sourceName, const FileOperations* operations) : fileOps(operations) {
    for (const std::uint16_t* unit = sourceName; *unit != 0; ++unit) name.push_back(*unit);
    name.push_back(0);
}

Player::~Player() { Close(); }

std::uint32_t Player::Open() {
    // Closing first keeps a second Open from losing the reader that is still open.
    Close();
    std::uint32_t result = kxDromoFileOpen(&reader, name.data(), fileOps);
    // With a null reader, RefreshTracks and a later Close do nothing.
    if (result != ERR_NONE) reader = nullptr;
    RefreshTracks();
    return result;
}

std::uint32_t Player::OpenFP() {
    Close();
    std::uint32_t result = kxDromoFileOpenFP(&reader, name.data(), fileOps);
    if (result != ERR_NONE) reader = nullptr;
    RefreshTracks();
    return result;
}

std::uint32_t Player::OpenEx(const OpenOptions* options) {
    Close();
    std::uint32_t result = kxDromoFileOpenEx(&reader, name.data(), fileOps, options);
    if (result != ERR_NONE) reader = nullptr;
    RefreshTracks();
    return result;
}

std::uint32_t Player::Close() {
    if (reader == nullptr) return ERR_NONE;
    std::uint32_t result = kxDromoFileClose(reader);
    reader = nullptr;
    audio = nullptr;
    video = nullptr;
    return result;
}

std::uint32_t Player::Seek(std::uint32_t ms) {
    // Widened before multiplying, because 32 bits overflow above 429496 ms: 500000 ms gives
    // 5000000000.
    std::uint64_t position = static_cast<std::uint64_t>(ms) * 10000u;
    return kxDromoFileSetParameter(reader, PID_POSITION, &position);
}

std::uint32_t Player::DurationMs() const {
    // The result code is not looked at, so a call that stores nothing reads as 0.
    std::uint32_t value = 0;
    kxDromoFileGetParameter(reader, PID_DURATION, &value);
    return value;
}

std::uint32_t Player::TrackCount() const {
    std::uint32_t value = 0;
    kxDromoFileGetParameter(reader, PID_TRACK_COUNT, &value);
    return value;
}

bool Player::BufferFull() const {
    std::uint8_t value = 0;
    kxDromoFileGetParameter(reader, PID_BUFFER_FULL, &value);
    return value != 0;
}

// A lookup that fails leaves the earlier handle in place, so repeated calls only add or replace
// handles.
void Player::RefreshTracks() {
    if (reader == nullptr) return;
    for (std::int32_t index = 0; index < 2; ++index) {
        void* track = nullptr;
        if (kxDromoTrackOpen(&track, reader, index) != ERR_NONE || track == nullptr) continue;
        TrackInfo info = {};
        if (kxDromoTrackInfo(reader, track, &info) != ERR_NONE) continue;
        if (info.type == TRACK_TYPE_AUDIO) audio = track;
        if (info.type == TRACK_TYPE_VIDEO) video = track;
    }
}

Playback Player::Play(const PlayOptions& options) {
    Playback play;
    PlayTrack tracks[2];
    RecordingClient client(*this, play, options);
    PlayLimits limits;
    // A track stopped by this limit has neither ended nor failure set.
    limits.maxSamples = options.maxSamples;
    // A reader with no track when the play begins never gets one: Open
    // returns with a track or fails, OpenFP finds what it finds, and a seek
    // that returns with no track has seen its worker end.
    limits.waitForATrack = false;
    // The loop's own result is dropped; how the play ended is read from timedOut and from each
    // track's ended, failure and overrun.
    PlayTracks(reader, tracks, client, limits);
    return play;
}

}  // namespace test
}  // namespace psreader
