// The fuzz player: checked fetches, queries, seeks and preview pictures.
#include "fuzz_player.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace psreader {
namespace fuzz {

using test::Fetched;
using test::PlayClient;
using test::PlayTrack;

namespace {

// A size field carries the key-frame flag alongside the byte count; masking with this leaves the
// byte count alone.
constexpr std::uint32_t SIZE_MASK = ~SAMPLE_KEY_FRAME;

// A heap block of exactly `size` bytes (one byte for 0), so that a write
// past the size the library announced lands outside the block.
std::unique_ptr<std::uint8_t[]> ExactBlock(std::size_t size) {
    return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[size == 0 ? 1 : size]);
}

}  // namespace

// Seek accepts any of these codes, while the other checks compare against the particular answers
// they expect.
bool IsResultCode(std::uint32_t result) {
    switch (result) {
    case ERR_NONE:
    case ERR_INVALID_ARG:
    case ERR_NOT_IMPLEMENTED:
    case ERR_END_OF_STREAM:
    case ERR_RETRY:
    case ERR_UNAVAILABLE:
    case ERR_FAILED:
        return true;
    default:
        return false;
    }
}

std::string ResultName(std::uint32_t result) {
    char text[16];
    // The text takes ten characters and a terminator, so 16 bytes hold any 32-bit value: 26 gives
    // 0x0000001A.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

void FuzzPlayer::Fail(const std::string& what) {
    // The first failure is kept, since later ones are often its consequences. Nothing is thrown:
    // the caller carries on after Fail, so a check that makes the following code pointless has to
    // return or continue itself.
    if (failure.empty()) failure = what;
}

// The vector is both input and output: handles already in it are skipped, and new ones are
// appended once their type has been checked. A track that fails a check is left out, so callers
// never meet it.
void FuzzPlayer::FindTracks(std::vector<Track>* tracks) {
    for (std::int32_t index = 0; index < 2; ++index) {
        // The handle starts as a non-null dummy, so a failed open passes the check below only if
        // the library itself wrote null.
        void* handle = reinterpret_cast<void*>(1);
        std::uint32_t result = kxDromoTrackOpen(&handle, reader, index);
        if (result != ERR_NONE) {
            // For index 0 or 1 this is the one failure accepted, as the track may not be there.
            // Query expects ERR_UNAVAILABLE for indices outside that range.
            if (result != ERR_INVALID_ARG)
                Fail("kxDromoTrackOpen(" + std::to_string(index) + ") answered " + ResultName(result));
            if (handle != nullptr) Fail("a failed kxDromoTrackOpen left a handle");
            continue;
        }
        if (handle == nullptr) {
            Fail("kxDromoTrackOpen succeeded with a null handle");
            continue;
        }
        bool known = false;
        for (const Track& track : *tracks) known = known || track.handle == handle;
        if (known) continue;
        TrackInfo info = {};
        result = kxDromoTrackInfo(nullptr, handle, &info);
        if (result != ERR_NONE) {
            Fail("kxDromoTrackInfo answered " + ResultName(result));
            continue;
        }
        if (info.type != TRACK_TYPE_AUDIO && info.type != TRACK_TYPE_VIDEO) {
            Fail("track type " + std::to_string(info.type));
            continue;
        }
        Track track;
        track.handle = handle;
        track.type = info.type;
        tracks->push_back(track);
    }
}

// Fetches the sample twice: first without a buffer to learn its size, then into a block of just
// that size, and compares the two answers. track.next is read but not advanced here, and *time is
// written only when the result is Sample.
Fetched FuzzPlayer::FetchNext(PlayTrack& track, Mode mode, std::uint32_t* time) {
    SampleInfo ask = {nullptr, 0, 0, 0, track.next};
    std::uint32_t result = kxDromoTrackGetSampleByIndex(nullptr, track.handle, &ask);
    // The same code means two things: with nothing parsing, waiting would never help, so the track
    // is over; otherwise the worker may still bring the sample and the caller should try again.
    if (result == ERR_RETRY) return mode == Mode::IndexSoFar ? Fetched::Ended : Fetched::NotReady;
    if (result == ERR_END_OF_STREAM) return Fetched::Ended;
    if (result != ERR_NONE) {
        // Ending the track stops further fetches from it, and the recorded failure makes
        // CheckingClient::Done end the whole play.
        Fail("GetSampleByIndex answered " + ResultName(result));
        return Fetched::Ended;
    }
    if (ask.filled != 1) Fail("a sample record not marked filled");
    if ((ask.size & SAMPLE_KEY_FRAME) != 0 && track.info.type == TRACK_TYPE_AUDIO)
        Fail("an audio sample marked as key frame");
    // The flag must come off before the value is used as a length, or a key frame would ask for a
    // far larger block and break the maxSampleSize check.
    std::uint32_t size = ask.size & SIZE_MASK;

    auto block = ExactBlock(size);
    SampleInfo fetch = {block.get(), 0, 0, 0, track.next};
    result = kxDromoTrackGetSampleByIndex(nullptr, track.handle, &fetch);
    if (mode != Mode::Playing) {
        // An index-only reader keeps no sample bytes: a fetch with a buffer
        // is refused, and still reports what one without reports.
        if (result != ERR_FAILED) {
            Fail("a fetch with a buffer from a reader that keeps no sample bytes answered " + ResultName(result));
        } else if (fetch.size != ask.size || fetch.time != ask.time || fetch.filled != 1) {
            Fail("a refused fetch did not report the sample's size, time and filled");
        }
    } else if (result != ERR_NONE) {
        // The fetch without a buffer has just succeeded for this index, so even ERR_RETRY is a
        // failure here.
        Fail("a sample delivered once answered " + ResultName(result) + " when fetched again");
    } else if (fetch.size != ask.size || fetch.time != ask.time) {
        Fail("a sample changed between two fetches");
    }
    // The limit is asked of the library after the fetch, because CheckingClient::FindTracks stores
    // only the type in track.info.
    TrackInfo info = {};
    if (kxDromoTrackInfo(nullptr, track.handle, &info) == ERR_NONE && size > info.maxSampleSize) {
        Fail("a sample of " + std::to_string(size) + " bytes on a track with maxSampleSize " +
             std::to_string(info.maxSampleSize));
    }
    // Samples of index-only readers count too, although their bytes were refused.
    ++delivered;
    *time = ask.time;
    return Fetched::Sample;
}

namespace {

// The fuzz player's part of the shared player loop: its checked fetches and
// track lookups; a failure ends the play.
class CheckingClient : public PlayClient {
public:
    // tracks points at the array that Play owns and hands to the loop as well, so the client sees
    // the loop's progress and must not outlive that array.
    CheckingClient(FuzzPlayer& player, FuzzPlayer::Mode mode, void* reader, const PlayTrack* tracks, std::size_t share)
        : player(player), mode(mode), reader(reader), tracks(tracks), share(share) {}
    Fetched Fetch(int, PlayTrack& track, std::uint32_t* time) override {
        const Fetched fetched = player.FetchNext(track, mode, time);
        // Any answer but NotReady restarts the wait measured in Idle. A default time_point stands
        // for no wait in progress.
        if (fetched != Fetched::NotReady) idleSince = Clock::time_point();
        return fetched;
    }
    void Idle() override {
        // A track that has had its share of samples is read no further.
        // Once its ring is full the worker waits for the player to read
        // from it, and the other track's next samples, further on in the
        // source, cannot come: that wait is the player's own doing, as it
        // would be for any player that stops reading a track it holds, and
        // it ends the play rather than counting as a hang. (The worker's
        // own wait for space lasts 100 ms; a second of it is for good.)
        if (ShareTaken() && BufferFull()) {
            // The first idle round that meets both conditions starts the clock; later rounds leave
            // it alone, so the second below is one unbroken wait.
            if (idleSince == Clock::time_point()) idleSince = Clock::now();
            if (Clock::now() - idleSince > std::chrono::seconds(1)) heldByThePlayer = true;
        } else {
            // If either condition lapses, the wait was not for good and has to be measured anew.
            idleSince = Clock::time_point();
        }
        // Gives the worker time to run instead of spinning on ERR_RETRY.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // heldByThePlayer ends the play without recording a failure, unlike a stall reported by the
    // loop.
    bool Done() override { return player.Failed() || heldByThePlayer; }
    // The list is seeded with the handles already in the slots, so FuzzPlayer::FindTracks skips
    // them and opens only what is new. The loop may call this again for late tracks without
    // disturbing the progress kept in a filled slot.
    void FindTracks(void*, PlayTrack tracks[2]) override {
        std::vector<FuzzPlayer::Track> found;
        for (int slot : {test::AUDIO_SLOT, test::VIDEO_SLOT}) {
            if (tracks[slot].handle != nullptr) found.push_back({tracks[slot].handle, tracks[slot].info.type});
        }
        player.FindTracks(&found);
        for (const FuzzPlayer::Track& track : found) {
            const int slot = track.type == TRACK_TYPE_AUDIO ? test::AUDIO_SLOT : test::VIDEO_SLOT;
            // One track per type is played: the seeded entries end here, and so does a second
            // track of a type whose slot is taken.
            if (tracks[slot].handle != nullptr) continue;
            tracks[slot].handle = track.handle;
            tracks[slot].info.type = track.type;
        }
    }

private:
    using Clock = std::chrono::steady_clock;

    // True once an unfinished track has reached its share. With a share of 400, samples 0 to 399
    // are read and next stands at 400. A share of the largest size_t is out of reach in practice,
    // so such a play has no excuse for a stall.
    bool ShareTaken() const {
        for (int slot : {test::AUDIO_SLOT, test::VIDEO_SLOT}) {
            const PlayTrack& track = tracks[slot];
            if (track.handle != nullptr && !track.ended && track.next >= share) return true;
        }
        return false;
    }
    // A failed query counts as not full, so it cannot excuse a stall.
    bool BufferFull() const {
        std::uint8_t full = 0;
        return kxDromoFileGetParameter(reader, PID_BUFFER_FULL, &full) == ERR_NONE && full != 0;
    }

    FuzzPlayer& player;
    FuzzPlayer::Mode mode;
    void* reader;
    const PlayTrack* tracks;
    std::size_t share;
    Clock::time_point idleSince;
    bool heldByThePlayer = false;
};

}  // namespace

void FuzzPlayer::Play(Mode mode, std::size_t maxSamples) {
    PlayTrack tracks[2];
    CheckingClient client(*this, mode, reader, tracks, maxSamples);
    // Fills the slots before the loop starts; in IndexSoFar mode this is the only lookup asked
    // for.
    client.FindTracks(reader, tracks);
    test::PlayLimits limits;
    limits.maxSamples = maxSamples;
    // A track may appear while the worker parses; in the foreground nothing
    // parses, so the tracks found now are all there will be.
    limits.findLateTracks = mode != Mode::IndexSoFar;
    limits.waitForATrack = false;
    limits.stallLimit = stallLimit;
    if (test::PlayTracks(reader, tracks, client, limits) == test::PlayEnd::Stalled) {
        Fail("hang: the tracks kept answering ERR_RETRY");
    }
}

void FuzzPlayer::QueryTrack(void* track, std::uint32_t hint) {
    TrackInfo info = {};
    if (kxDromoTrackInfo(nullptr, track, &info) != ERR_NONE) Fail("kxDromoTrackInfo failed on an open track");
    if (kxDromoTrackInfo(nullptr, track, nullptr) != ERR_INVALID_ARG) Fail("kxDromoTrackInfo took a null record");

    static const std::uint32_t ids[] = {
        PID_AUDIO_FORMAT, PID_AUDIO_CHANNELS, PID_AUDIO_SAMPLERATE, PID_VIDEO_SIZE,   PID_VIDEO_WIDTH,
        PID_VIDEO_HEIGHT, PID_DURATION,       PID_VIDEO_FRAMERATE,  PID_TRACK_COUNT,  PID_CODEC,
        PID_CODEC_TAG,    PID_POSITION,       PID_BUFFER_FULL,      PID_VIDEO_ASPECT, PID_VIDEO_FRAMERATE_EXACT};
    for (std::uint32_t id : ids) {
        // Room for the largest answer, PID_VIDEO_ASPECT's four words.
        std::uint32_t words[4] = {0, 0, 0, 0};
        std::uint32_t result = kxDromoTrackGetParameter(nullptr, track, id, words);
        if (result != ERR_NONE && result != ERR_NOT_IMPLEMENTED) {
            Fail("track GetParameter answered " + ResultName(result));
        }
        if (kxDromoTrackSetParameter(nullptr, track, id, words) != ERR_NOT_IMPLEMENTED) {
            Fail("a track SetParameter did not answer ERR_NOT_IMPLEMENTED");
        }
    }

    // A picture's presentation time, answered as a fetch of its index is;
    // the audio track has none.
    PresentationTime shown = {hint & 0xFF, 0};
    const std::uint32_t shownResult = kxDromoTrackGetParameter(nullptr, track, PID_VIDEO_PRESENTATION_TIME, &shown);
    if (shownResult != ERR_NONE && shownResult != ERR_RETRY && shownResult != ERR_END_OF_STREAM &&
        shownResult != ERR_NOT_IMPLEMENTED) {
        Fail("PID_VIDEO_PRESENTATION_TIME answered " + ResultName(shownResult));
    }

    HeaderData header = {nullptr, 0};
    if (kxDromoTrackGetParameter(nullptr, track, PID_HEADER_DATA, &header) != ERR_NONE) {
        Fail("PID_HEADER_DATA failed");
    } else {
        std::uint32_t length = header.length;
        auto block = ExactBlock(length);
        header.buffer = block.get();
        if (kxDromoTrackGetParameter(nullptr, track, PID_HEADER_DATA, &header) != ERR_NONE || header.length != length) {
            Fail("PID_HEADER_DATA changed its length between two calls");
        }
    }

    SampleInfo byTime = {nullptr, 0, hint, 0, 0};
    std::uint32_t result = kxDromoTrackGetSampleByTime(nullptr, track, &byTime);
    if (result == ERR_NONE) {
        if (byTime.time != hint) Fail("GetSampleByTime changed the requested time");
        if ((byTime.size & SIZE_MASK) > info.maxSampleSize) Fail("a sample found by time exceeds maxSampleSize");
    } else if (result != ERR_RETRY && result != ERR_END_OF_STREAM) {
        Fail("GetSampleByTime answered " + ResultName(result));
    }

    const std::uint32_t indices[] = {0, hint & 0xFF, byTime.index, 0x7FFFFFFF, 0xFFFFFFFF};
    for (std::uint32_t index : indices) {
        std::int32_t key = kxDromoTrackIsKeyFrame(nullptr, track, index);
        if (key != 0 && key != 1) Fail("IsKeyFrame answered " + std::to_string(key));
        if (info.type == TRACK_TYPE_AUDIO && key != 0) Fail("an audio sample is a key frame");
        std::int32_t forward = kxDromoTrackGetNextKeyFrame(nullptr, track, index, 1);
        std::int32_t backward = kxDromoTrackGetNextKeyFrame(nullptr, track, index, -1);
        std::int32_t none = kxDromoTrackGetNextKeyFrame(nullptr, track, index, 0);
        if (forward < -2 || backward < -2) Fail("GetNextKeyFrame answered below -2");
        if (none != -1) Fail("GetNextKeyFrame with direction 0 answered " + std::to_string(none));
        if (forward >= 0 && kxDromoTrackIsKeyFrame(nullptr, track, static_cast<std::uint32_t>(forward)) != 1) {
            Fail("the forward key-frame search found a sample that is no key frame");
        }
        if (backward >= 0 && kxDromoTrackIsKeyFrame(nullptr, track, static_cast<std::uint32_t>(backward)) != 1) {
            Fail("the backward key-frame search found a sample that is no key frame");
        }
    }
}

void FuzzPlayer::Query(std::uint32_t hint) {
    std::uint32_t duration = 0;
    if (kxDromoFileGetParameter(reader, PID_DURATION, &duration) != ERR_NONE) Fail("reader PID_DURATION failed");
    // Starts above the allowed maximum of 2, so a call that succeeds without writing a count is
    // caught as well.
    std::uint32_t count = 99;
    if (kxDromoFileGetParameter(reader, PID_TRACK_COUNT, &count) != ERR_NONE || count > 2) {
        Fail("PID_TRACK_COUNT gave " + std::to_string(count));
    }
    // The pattern shows which bytes were touched. A flag left unwritten stays 0xA5, which is above
    // 1 and fails too.
    std::uint8_t full[4] = {0xA5, 0xA5, 0xA5, 0xA5};
    if (kxDromoFileGetParameter(reader, PID_BUFFER_FULL, full) != ERR_NONE) Fail("PID_BUFFER_FULL failed");
    if (full[0] > 1 || full[1] != 0xA5 || full[2] != 0xA5 || full[3] != 0xA5)
        Fail("PID_BUFFER_FULL wrote more than one flag byte");
    std::uint32_t word = 0;
    if (kxDromoFileGetParameter(reader, PID_VIDEO_WIDTH, &word) != ERR_NOT_IMPLEMENTED)
        Fail("a reader answered PID_VIDEO_WIDTH");

    // These are the nearest indices on either side of the valid 0 and 1.
    for (std::int32_t index : {2, -1}) {
        void* handle = reinterpret_cast<void*>(1);
        if (kxDromoTrackOpen(&handle, reader, index) != ERR_UNAVAILABLE || handle != nullptr) {
            Fail("kxDromoTrackOpen(" + std::to_string(index) + ") did not answer ERR_UNAVAILABLE with a null handle");
        }
    }

    // The list starts empty, so each Query visits all tracks found at that moment, including ones
    // opened before.
    std::vector<Track> tracks;
    FindTracks(&tracks);
    for (const Track& track : tracks) QueryTrack(track.handle, hint);
}

std::uint32_t FuzzPlayer::Seek(std::uint32_t ms) {
    // The position is in units of 100 ns, 10000 to the millisecond: 1500 ms becomes 15000000.
    // Widening comes first because the product passes 32 bits from 429497 ms on.
    std::uint64_t position = static_cast<std::uint64_t>(ms) * 10000u;
    Clock::time_point start = Clock::now();
    std::uint32_t result = kxDromoFileSetParameter(reader, PID_POSITION, &position);
    if (!IsResultCode(result)) Fail("a seek answered " + ResultName(result));
    // The time is checked after the call returns, so this catches a slow seek but cannot interrupt
    // one that never comes back.
    if (Clock::now() - start > stallLimit) Fail("hang: a seek to " + std::to_string(ms) + " ms took too long");
    return result;
}

void FuzzPlayer::Preview(std::size_t maxFrames) {
    void* track = nullptr;
    if (kxDromoTrackOpen(&track, reader, 0) != ERR_NONE || track == nullptr) {
        Fail("an open preview reader has no track 0");
        return;
    }
    TrackInfo info = {};
    if (kxDromoTrackInfo(nullptr, track, &info) != ERR_NONE || info.type != TRACK_TYPE_VIDEO) {
        Fail("a preview reader's track is not a video track");
        return;
    }
    // Widened before the addition so that a huge maxSampleSize cannot wrap. A maximum of 1000
    // gives 1004 bytes, and the one block is reused for all frames.
    std::size_t capacity = static_cast<std::size_t>(info.maxSampleSize) + 4;
    auto block = ExactBlock(capacity);
    for (std::size_t frames = 0; frames < maxFrames && !Failed(); ++frames) {
        // The record does not tell the library the capacity, so the library has to keep to
        // maxSampleSize + 4 by itself.
        PreviewFrame frame = {block.get(), 0, 0, 0};
        Clock::time_point start = Clock::now();
        std::uint32_t result = kxDromoTrackGetNextFramePrvw(reader, nullptr, &frame);
        if (Clock::now() - start > stallLimit) Fail("hang: one preview frame took too long");
        if (result == ERR_END_OF_STREAM) {
            // The end must be lasting: a second request with a fresh record has to give the same
            // answer.
            frame = {block.get(), 0, 0, 0};
            if (kxDromoTrackGetNextFramePrvw(reader, nullptr, &frame) != ERR_END_OF_STREAM) {
                Fail("a preview reader went on after ERR_END_OF_STREAM");
            }
            return;
        }
        if (result != ERR_NONE) {
            Fail("GetNextFramePrvw answered " + ResultName(result));
            return;
        }
        if (frame.filled != 1) Fail("a preview frame not marked filled");
        // This must come before the start-code checks, which read four bytes and then search up to
        // frame.size.
        if (frame.size < 4 || frame.size > capacity) {
            Fail("a preview frame of " + std::to_string(frame.size) + " bytes for a buffer of " +
                 std::to_string(capacity));
            return;
        }
        // A picture begins with its start code, or, after a sequence header
        // that codes another sequence, with that header (which the picture
        // start code follows).
        static const std::uint8_t pictureStart[4] = {0, 0, 1, 0};
        static const std::uint8_t sequenceStart[4] = {0, 0, 1, 0xB3};
        // Passes 00 00 01 00 at once. For 00 00 01 B3 the search starts after those four bytes and
        // must find 00 00 01 00 before the end of the frame.
        if (std::memcmp(block.get(), pictureStart, 4) != 0 &&
            (std::memcmp(block.get(), sequenceStart, 4) != 0 ||
             std::search(block.get() + 4, block.get() + frame.size, pictureStart, pictureStart + 4) ==
                 block.get() + frame.size)) {
            Fail("a preview frame without its picture start code");
        }
        ++delivered;
    }
}

}  // namespace fuzz
}  // namespace psreader
