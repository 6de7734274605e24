// SeekLocks: the two track locks a seek holds for its whole run, taken in
// the one order the library uses: the audio track's, then the video
// track's; given back in the opposite order when the guard goes. It is the
// only place that holds two track locks at once, so the order is kept here.
// (Both are the one field MediaTrack::lock, of two objects: clang's order
// annotations name fields, so they cannot tell the audio track's lock from
// the video track's.)
#ifndef PSREADER_DEMUX_SEEK_LOCKS_H
#define PSREADER_DEMUX_SEEK_LOCKS_H

#include "platform/platform.h"
#include "platform/thread_annotations.h"

namespace psreader {

class SCOPED_CAPABILITY SeekLocks {
public:
    // A track that does not exist has nothing to lock: the seek passes a
    // lock of its own in its place, so that the guard always holds two.
    SeekLocks(platform::Lock& audio, platform::Lock& video) ACQUIRE(audio, video) : audioLock(audio), videoLock(video) {
        audioLock.Enter();
        videoLock.Enter();
    }
    ~SeekLocks() RELEASE() {
        videoLock.Leave();
        audioLock.Leave();
    }
    SeekLocks(const SeekLocks&) = delete;
    SeekLocks& operator=(const SeekLocks&) = delete;

private:
    platform::Lock& audioLock;
    platform::Lock& videoLock;
};

}  // namespace psreader

#endif
