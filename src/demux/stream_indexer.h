// StreamIndexer: the indexing parse's sink. It builds the tracks from the
// first headers of the streams the reader's choice allows (demux/
// stream_choice.h) and hands every payload of a followed stream to its
// track: an MPEG audio payload, or a DVD audio payload of private stream 1,
// becomes one sample, video payloads are cut into pictures
// (demux/picture_cutter.h) that become the video track's samples. It notes
// every stream it meets, private stream 1 substreams included, in the seen
// streams (demux/seen_streams.h). Every timestamp is reported to the timeline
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
#include "demux/seen_streams.h"
#include "demux/stream_choice.h"
#include "demux/timeline.h"
#include "source/file_offset.h"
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
                  Timeline& timeline, const StreamChoice& choice, SeenStreams& seen)
        : tracks(tracks),
          owner(owner),
          listener(listener),
          cutter(cutter),
          timeline(timeline),
          choice(choice),
          seen(seen) {}

    bool Follows(std::uint8_t streamId, bool video) override;
    // Private stream 1 is always read, so that its substreams are seen;
    // their payloads go to a track only when the choice allows.
    bool FollowsPrivateStream() override { return true; }
    // Streams of the program stream layer (navigation packets, a stream
    // map or directory) are seen too.
    void PassedOver(std::uint8_t streamId) override;
    bool OnPacket(const PesUnit& unit, PacketReader& reader) override;

    // Tracks to be built again from the next headers met (the tracks were
    // destroyed).
    void ForgetHeaders() {
        videoHeaderSeen = false;
        audioHeaderSeen = false;
        videoTimesSeen = 0;
        videoTimesFell = false;
        lastVideoTime = NO_TIME;
        lastVideoPosition = 0;
    }
    bool VideoHeaderSeen() const { return videoHeaderSeen; }
    // Every sequence header, the first one too, leads the picture after it
    // (with what lies between them), so the samples joined are the video
    // stream; off, only a header that codes another sequence or follows a
    // sequence end code does. Set before parsing.
    void KeepPictureHeaders(bool on) {
        pictureHeaders = on;
        cutter.LeadWithGroupHeaders(on);
    }
    bool AudioHeaderSeen() const { return audioHeaderSeen; }
    // Whether the times of the followed video stream's packets (the
    // decoding time where a packet gives one, else its presentation time)
    // have risen packet by packet in every parse since the tracks were
    // built, over two timed packets at least. A muxer that writes
    // presentation times alone (GStreamer's) has them go back at the first
    // B picture; one that writes decoding times, or only presentation times
    // in decoding order, has them rise. A packet met before the last one in
    // the source (a parse begun again further back: a seek, the opening's
    // second parse) is not compared with it.
    bool VideoTimesRise() const { return videoTimesSeen >= 2 && !videoTimesFell; }

private:
    class TrackPictureSink;

    bool OnAudioPayload(const PesUnit& unit, std::uint32_t time, PacketReader& reader);
    bool OnVideoPayload(const PesUnit& unit, std::uint32_t time, PacketReader& reader);
    bool OnPrivatePayload(const PesUnit& unit, PacketReader& reader);
    // Builds the video track from a sequence header (its start code up to the
    // first picture start code). A refused header builds nothing and answers
    // true; false only without memory or when the listener fails.
    bool CreateVideoTrack(std::uint8_t streamId, const std::uint8_t* header, std::uint32_t length);

    TrackSet& tracks;
    TrackOwner& owner;
    TrackCreationListener& listener;
    PictureCutter& cutter;
    Timeline& timeline;
    const StreamChoice& choice;
    SeenStreams& seen;
    bool videoHeaderSeen = false;
    bool audioHeaderSeen = false;
    bool pictureHeaders = false;
    // For VideoTimesRise: timed packets counted (up to 2), whether a time
    // fell below the one before, and the last time met and where.
    std::uint32_t videoTimesSeen = 0;
    bool videoTimesFell = false;
    std::uint32_t lastVideoTime = NO_TIME;
    FileOffset lastVideoPosition = 0;
};

}  // namespace psreader

#endif
