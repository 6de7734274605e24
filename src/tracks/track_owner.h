// TrackOwner: what a track needs of the reader that created it. The reader
// implements it; tests drive tracks through an owner of their own.
#ifndef PSREADER_TRACKS_TRACK_OWNER_H
#define PSREADER_TRACKS_TRACK_OWNER_H

#include <cstdint>

#include "platform/publication_signal.h"

namespace psreader {

class MediaTrack;

class TrackOwner {
public:
    // True while a seek runs; sample fetches by index then answer ERR_RETRY.
    virtual bool IsSeeking() const = 0;
    // Called on the parsing thread when a ring buffer lacks room: waits
    // until the player has freed ring space, or a while at most, and answers
    // true to try again, or false when parsing is to stop.
    virtual bool WaitForSpace() = 0;
    // Called on the player's thread after a read has moved a ring's read
    // mark (freed space before the sample read): ends a WaitForSpace.
    virtual void OnSpaceFreed() = 0;
    // Called on the parsing thread after a node has been linked into an
    // index: the readiness the reader waits for may hold now.
    // keyFrameTimed: a key frame of the track has its time from this link
    // on (the node linked is one, timed, or it timed earlier ones).
    virtual void OnSampleIndexed(const MediaTrack& track, bool keyFrameTimed) = 0;
    // The source's average data rate in bytes per second, 0 while unknown.
    virtual std::uint32_t GetByteRate() = 0;
    // Called on the parsing thread when the track's ring lacks room, before
    // it waits: true when no one reads the track, so that its oldest
    // samples are released (MediaTrack::ReleaseOldestSamples) rather than
    // waited for. By default every track is read.
    virtual bool ReleasesUnreadSamples(const MediaTrack& /*track*/) { return false; }
    // How long a fetch that finds its sample not indexed yet waits for the
    // parse to publish it, in ms; 0 (the default): it answers ERR_RETRY at
    // once.
    virtual std::uint32_t FetchWaitMs() const { return 0; }
    // What such a fetch sleeps on; null when fetches never wait.
    virtual PublicationSignal* Publications() { return nullptr; }
    // A parse is running that may still publish samples.
    virtual bool MayPublish() const { return false; }

protected:
    ~TrackOwner() = default;
};

}  // namespace psreader

#endif
