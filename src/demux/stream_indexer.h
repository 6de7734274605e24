// StreamIndexer: the indexing parse's sink. It builds the tracks from the
// first headers their streams show and hands every payload of a followed
// stream to its track: an MPEG audio payload becomes one sample, video
// payloads are cut into pictures (demux/picture_cutter.h) that become the
// video track's samples. Every timestamp is reported to the timeline
// (demux/timeline.h), which puts it on the continued clock and notes it in
// the first parse's rate marks.
//
// Threads: used by whichever thread parses (see the reader's note); it
// publishes the tracks it creates in the track set, which the caller's
// threads read.
#ifndef PSREADER_DEMUX_STREAM_INDEXER_H
#define PSREADER_DEMUX_STREAM_INDEXER_H

#include <cstdint>

#include "demux/packet_sink.h"
#include "demux/picture_cutter.h"
#include "demux/timeline.h"
#include "tracks/track_owner.h"
#include "tracks/track_set.h"

namespace psreader {

// Told of each track the indexer creates, after it is published: gives it
// a ring buffer when the parse keeps sample bytes. False ends the parse.
class TrackCreationListener {
public:
    virtual bool OnTrackCreated(MediaTrack* track) = 0;

protected:
    ~TrackCreationListener() = default;
};

class StreamIndexer final : public PacketSink {
public:
    StreamIndexer(TrackSet& tracks, TrackOwner& owner, TrackCreationListener& listener, PictureCutter& cutter,
                  Timeline& timeline)
        : tracks(tracks), owner(owner), listener(listener), cutter(cutter), timeline(timeline) {}

    bool Follows(std::uint8_t streamId, bool video) override { return tracks.Follows(streamId, video); }
    bool OnPacket(const PesUnit& unit, PacketReader& reader) override;

    // Tracks to be built again from the next headers met (the tracks were
    // destroyed).
    void ForgetHeaders() {
        videoHeaderSeen = false;
        audioHeaderSeen = false;
    }
    bool VideoHeaderSeen() const { return videoHeaderSeen; }
    bool AudioHeaderSeen() const { return audioHeaderSeen; }

private:
    class TrackPictureSink;

    bool OnAudioPayload(const PesUnit& unit, std::uint32_t time, PacketReader& reader);
    bool OnVideoPayload(const PesUnit& unit, std::uint32_t time, PacketReader& reader);
    // Builds the video track from a sequence header (its start code up to the
    // first picture start code). A refused header builds nothing and answers
    // true; false only without memory or when the listener fails.
    bool CreateVideoTrack(std::uint8_t streamId, const std::uint8_t* header, std::uint32_t length);

    TrackSet& tracks;
    TrackOwner& owner;
    TrackCreationListener& listener;
    PictureCutter& cutter;
    Timeline& timeline;
    bool videoHeaderSeen = false;
    bool audioHeaderSeen = false;
};

}  // namespace psreader

#endif
