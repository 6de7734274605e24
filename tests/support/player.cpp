#include "support/player.h"

#include <algorithm>
#include <thread>

namespace psreader {
namespace test {

namespace {

constexpr std::size_t GUARD_BYTES = 64;
constexpr std::uint8_t GUARD_VALUE = 0xA5;

enum class FetchResult { Sample, NotYet, Finished };

std::uint32_t LastTime(const TrackPlay& track) { return track.samples.empty() ? 0 : track.samples.back().time; }

void ReadInfo(void* reader, TrackPlay& track) {
    TrackInfo info = {};
    if (kxDromoTrackInfo(reader, track.handle, &info) == ERR_NONE) track.info = info;
}

// Fetches the track's next sample by index into a guarded buffer.
FetchResult FetchNext(void* reader, TrackPlay& track, const PlayOptions& options) {
    const std::uint32_t index = static_cast<std::uint32_t>(track.samples.size());
    if (options.copyBytes && track.info.maxSampleSize == 0) {
        // The track may have been seen before its header was parsed: learn
        // whether the sample exists first, then the size to give it.
        SampleInfo probe = {nullptr, 0, 0, 0, index};
        std::uint32_t result = kxDromoTrackGetSampleByIndex(reader, track.handle, &probe);
        if (result == ERR_RETRY) {
            ++track.retries;
            return FetchResult::NotYet;
        }
        ReadInfo(reader, track);
        if (result == ERR_NONE && track.info.maxSampleSize == 0) {
            track.failure = ERR_FAILED;
            return FetchResult::Finished;
        }
    }
    std::vector<std::uint8_t> buffer;
    SampleInfo sample = {nullptr, 0, 0, 0, index};
    if (options.copyBytes) {
        buffer.assign(track.info.maxSampleSize + GUARD_BYTES, GUARD_VALUE);
        sample.buffer = buffer.data();
    }
    const std::uint32_t result = kxDromoTrackGetSampleByIndex(reader, track.handle, &sample);
    if (result == ERR_RETRY) {
        ++track.retries;
        return FetchResult::NotYet;
    }
    if (result == ERR_END_OF_STREAM) {
        track.ended = true;
        return FetchResult::Finished;
    }
    if (result != ERR_NONE) {
        track.failure = result;
        return FetchResult::Finished;
    }
    PlayedSample played;
    played.index = index;
    played.time = sample.time;
    played.key = (sample.size & SAMPLE_KEY_FRAME) != 0;
    played.size = sample.size & ~SAMPLE_KEY_FRAME;
    if (options.copyBytes) {
        if (played.size > track.info.maxSampleSize) {
            track.overrun = true;
        } else {
            played.bytes.assign(buffer.begin(), buffer.begin() + played.size);
        }
        if (std::any_of(buffer.end() - GUARD_BYTES, buffer.end(), [](std::uint8_t b) { return b != GUARD_VALUE; })) {
            track.overrun = true;
        }
    }
    track.samples.push_back(std::move(played));
    return FetchResult::Sample;
}

bool Active(const TrackPlay& track, const PlayOptions& options) {
    return track.present && !track.ended && track.failure == ERR_NONE && !track.overrun &&
           track.samples.size() < options.maxSamples;
}

}  // namespace

std::vector<std::uint8_t> Concatenate(const std::vector<PlayedSample>& samples) {
    std::vector<std::uint8_t> all;
    for (const PlayedSample& sample : samples) all.insert(all.end(), sample.bytes.begin(), sample.bytes.end());
    return all;
}

Player::Player(std::vector<std::uint8_t> bytes) : source(new MemorySource(std::move(bytes))) {}

Player::~Player() { Close(); }

std::uint32_t Player::Open() {
    Close();
    std::uint32_t result = kxDromoFileOpen(&reader, source->Name(), MemorySource::Operations());
    if (result != ERR_NONE) reader = nullptr;
    RefreshTracks();
    return result;
}

std::uint32_t Player::OpenFP() {
    Close();
    std::uint32_t result = kxDromoFileOpenFP(&reader, source->Name(), MemorySource::Operations());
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
    std::uint64_t position = static_cast<std::uint64_t>(ms) * 10000u;
    return kxDromoFileSetParameter(reader, PID_POSITION, &position);
}

std::uint32_t Player::DurationMs() const {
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
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    TrackPlay* tracks[2] = {&play.audio, &play.video};
    for (;;) {
        if (options.stop != nullptr && options.stop->load()) break;
        if (std::chrono::steady_clock::now() > deadline) {
            play.timedOut = true;
            break;
        }
        // A track may appear after the other one's first samples.
        if (!play.audio.present || !play.video.present) {
            RefreshTracks();
            void* handles[2] = {audio, video};
            for (int i = 0; i < 2; ++i) {
                if (!tracks[i]->present && handles[i] != nullptr) {
                    tracks[i]->present = true;
                    tracks[i]->handle = handles[i];
                    ReadInfo(reader, *tracks[i]);
                }
            }
        }
        TrackPlay* order[2] = {tracks[0], tracks[1]};
        if (LastTime(*order[1]) < LastTime(*order[0])) std::swap(order[0], order[1]);
        bool anyActive = false;
        bool gotSample = false;
        for (TrackPlay* track : order) {
            if (!Active(*track, options)) continue;
            anyActive = true;
            if (FetchNext(reader, *track, options) == FetchResult::Sample) {
                gotSample = true;
                break;
            }
        }
        if (!anyActive) {
            // Every track that exists has ended; once one track has ended the
            // worker has finished, so no other track can still appear.
            if (play.audio.present || play.video.present) break;
        }
        if (!gotSample) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return play;
}

}  // namespace test
}  // namespace psreader
