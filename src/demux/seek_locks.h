// SeekLocks: the track locks a seek holds for its whole run, so that every
// fetch and key-frame query waits for the seek and then sees the new index.
// A seek takes the lock of every track that exists once the worker has
// stopped, audio's before video's; a track the worker creates later in the
// seek (a restart that meets a stream for the first time) has its lock
// taken when the seek next stops the worker, before the seek resets it.
// Locks are given back in the opposite order of their taking.
//
// No other code holds two track locks at once: a fetch holds its own
// track's only, and seeks on one reader do not overlap (they move the one
// stream). So taking a late track's lock after another's cannot deadlock,
// whatever their kinds.
//
// The analysis cannot follow a set of locks that grows at run time, so the
// guard's own members are exempt from it; what it checks is that nothing
// else resets a track without holding its lock (MediaTrack::Reset requires
// it), and the guard resets only tracks whose lock it holds.
#ifndef PSREADER_DEMUX_SEEK_LOCKS_H
#define PSREADER_DEMUX_SEEK_LOCKS_H

#include <cstdint>

#include "platform/thread_annotations.h"
#include "tracks/media_track.h"
#include "tracks/track_kind.h"
#include "tracks/track_set.h"

namespace psreader {

class SeekLocks {
public:
    explicit SeekLocks(const TrackSet& tracks) : tracks(tracks) { TakeNewTracks(); }
    ~SeekLocks() NO_THREAD_SAFETY_ANALYSIS {
        while (count != 0) held[--count]->SeekLock().Leave();
    }
    SeekLocks(const SeekLocks&) = delete;
    SeekLocks& operator=(const SeekLocks&) = delete;

    // Takes the lock of every track of the set that it does not hold yet,
    // audio first. Only while no worker runs, so no track appears meanwhile.
    void TakeNewTracks() NO_THREAD_SAFETY_ANALYSIS {
        for (std::uint32_t kind = 0; kind < TRACK_KINDS; ++kind) {
            MediaTrack* track = tracks.Get(static_cast<TrackKind>(kind));
            if (track == nullptr || Holds(*track)) continue;
            track->SeekLock().Enter();
            held[count++] = track;
        }
    }
    // Takes the locks of the tracks created since, then resets every track
    // (all of them are held now): their indexes and rings empty.
    void ResetTracks() NO_THREAD_SAFETY_ANALYSIS {
        TakeNewTracks();
        for (std::uint32_t k = 0; k < count; ++k) held[k]->Reset();
    }

private:
    bool Holds(const MediaTrack& track) const {
        for (std::uint32_t k = 0; k < count; ++k) {
            if (held[k] == &track) return true;
        }
        return false;
    }

    const TrackSet& tracks;
    MediaTrack* held[TRACK_KINDS] = {};
    std::uint32_t count = 0;
};

}  // namespace psreader

#endif
