// PlayLoop: reads every sample of both tracks of an open reader the way a
// media player does, for the tests, the fuzz programs and the benchmarks.
//
// The worker parses ahead into one ring buffer per track and waits when
// either is full, so a player of only one track would stall it. The loop
// therefore always asks the track that is behind in time first (a track with
// no sample yet counts as being at time 0) and turns to the other one when
// the first has nothing ready; when neither has, the client waits a little
// and the loop tries again. A track ends when the client says so (at
// ERR_END_OF_STREAM, or on a failure it recorded); the play ends when every
// track found has ended or given maxSamples samples.
//
// What a fetch is (into which buffer, what is checked and kept) and how long
// to wait is the client's part, so that each user keeps its own policy: the
// tests' Player with guarded buffers, the fuzz player with its checks of the
// interface's promises, the benchmark with its timed naps. The loop itself
// allocates nothing, so a benchmark can count the library's allocations
// around it.
//
// Threads: one loop and its client are used by one thread.
#ifndef PSREADER_TESTS_SUPPORT_PLAY_LOOP_H
#define PSREADER_TESTS_SUPPORT_PLAY_LOOP_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "psreader.h"

namespace psreader {
namespace test {

enum PlaySlot { AUDIO_SLOT = 0, VIDEO_SLOT = 1 };

struct PlayTrack {
    void* handle = nullptr;      // null: not found (yet)
    TrackInfo info = {};         // as kxDromoTrackInfo gave it when the track was found
    std::uint32_t next = 0;      // index of the next sample to fetch
    std::uint32_t lastTime = 0;  // time of the last sample delivered, 0 before the first
    bool ended = false;
};

enum class Fetched {
    Sample,    // a sample was delivered (its time in *time)
    NotReady,  // ERR_RETRY: ask again later
    Ended,     // the track has no more samples for this play
};

class PlayClient {
public:
    // Fetches sample track.next of the track in slot. The loop moves next on
    // after a Sample.
    virtual Fetched Fetch(int slot, PlayTrack& track, std::uint32_t* time) = 0;
    // No track had a sample ready: wait a little before the next round.
    virtual void Idle() = 0;
    // Asked before every round: true ends the play at once (a timeout, a
    // stop request, a failure the client found).
    virtual bool Done() { return false; }
    // Fills the slots of tracks not found yet. The default opens track 0
    // and 1 and puts each into the slot of its TrackInfo type.
    virtual void FindTracks(void* reader, PlayTrack tracks[2]);

protected:
    ~PlayClient() = default;
};

struct PlayLimits {
    // Samples to take per track, counted from index 0.
    std::size_t maxSamples = std::numeric_limits<std::size_t>::max();
    // Look for tracks still missing before every round (they may appear
    // while the worker parses); otherwise only the tracks passed in play.
    bool findLateTracks = true;
    // While no track has been found at all: keep looking (true) or end.
    bool waitForATrack = true;
    // No sample delivered and no track ended for this long: the play
    // stalls and ends.
    std::chrono::steady_clock::duration stallLimit = std::chrono::steady_clock::duration::max();
};

enum class PlayEnd {
    Finished,  // every track found ended or reached maxSamples
    Stopped,   // the client's Done() said so
    Stalled,   // nothing came for stallLimit
};

// Plays tracks (audio in AUDIO_SLOT, video in VIDEO_SLOT) of reader; tracks
// carry their cursors in and out, so a second call goes on where the first
// stopped.
PlayEnd PlayTracks(void* reader, PlayTrack tracks[2], PlayClient& client, const PlayLimits& limits = PlayLimits());

}  // namespace test
}  // namespace psreader

#endif
