// The player loop: which track to ask next, when to wait, when the play ends.
#include "support/play_loop.h"

namespace psreader {
namespace test {

void PlayClient::FindTracks(void* reader, PlayTrack tracks[2]) {
    for (std::int32_t index = 0; index < 2; ++index) {
        void* handle = nullptr;
        if (kxDromoTrackOpen(&handle, reader, index) != ERR_NONE || handle == nullptr) continue;
        TrackInfo info = {};
        if (kxDromoTrackInfo(reader, handle, &info) != ERR_NONE) continue;
        const int slot = info.type == TRACK_TYPE_AUDIO ? AUDIO_SLOT : info.type == TRACK_TYPE_VIDEO ? VIDEO_SLOT : -1;
        if (slot < 0 || tracks[slot].handle != nullptr) continue;
        tracks[slot].handle = handle;
        tracks[slot].info = info;
    }
}

namespace {

bool Active(const PlayTrack& track, const PlayLimits& limits) {
    return track.handle != nullptr && !track.ended && track.next < limits.maxSamples;
}

}  // namespace

PlayEnd PlayTracks(void* reader, PlayTrack tracks[2], PlayClient& client, const PlayLimits& limits) {
    using Clock = std::chrono::steady_clock;
    // The clock is read only while nothing comes: a stall is timed from the
    // first idle turn after the last sample, not from the sample itself, so
    // that a loop that is never idle reads no clock at all.
    bool idleSinceProgress = false;
    Clock::time_point idleSince;
    for (;;) {
        if (client.Done()) return PlayEnd::Stopped;
        if (limits.findLateTracks && (tracks[AUDIO_SLOT].handle == nullptr || tracks[VIDEO_SLOT].handle == nullptr)) {
            client.FindTracks(reader, tracks);
        }
        // The track that is behind in time goes first.
        int order[2] = {AUDIO_SLOT, VIDEO_SLOT};
        if (tracks[VIDEO_SLOT].lastTime < tracks[AUDIO_SLOT].lastTime) {
            order[0] = VIDEO_SLOT;
            order[1] = AUDIO_SLOT;
        }
        bool anyActive = false;
        bool progress = false;
        for (int slot : order) {
            PlayTrack& track = tracks[slot];
            if (!Active(track, limits)) continue;
            anyActive = true;
            std::uint32_t time = 0;
            const Fetched fetched = client.Fetch(slot, track, &time);
            if (fetched == Fetched::NotReady) continue;
            if (fetched == Fetched::Sample) {
                ++track.next;
                track.lastTime = time;
            } else {
                track.ended = true;
            }
            progress = true;
            break;
        }
        if (!anyActive) {
            const bool anyFound = tracks[AUDIO_SLOT].handle != nullptr || tracks[VIDEO_SLOT].handle != nullptr;
            // Once a found track has ended the worker has finished, so no
            // other track can still appear.
            if (anyFound || !limits.waitForATrack) return PlayEnd::Finished;
        }
        if (progress) {
            idleSinceProgress = false;
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (!idleSinceProgress) {
            idleSinceProgress = true;
            idleSince = now;
        } else if (now - idleSince > limits.stallLimit) {
            return PlayEnd::Stalled;
        }
        client.Idle();
    }
}

}  // namespace test
}  // namespace psreader
