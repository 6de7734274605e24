// ClockSearch: the search for jumps of the clock at open (see the comment
// in clock_search.cpp), once the timeline's rate check has found that the
// source must be searched. It probes and parses the source for the
// timestamps around each jump and gives the timeline a segment for each.
//
// Threads: the caller's thread, while no worker runs.
#ifndef PSREADER_DEMUX_CLOCK_SEARCH_H
#define PSREADER_DEMUX_CLOCK_SEARCH_H

#include <cstdint>

#include "demux/packet_reader.h"
#include "demux/packet_sink.h"
#include "demux/stream_tails.h"
#include "demux/timeline.h"
#include "source/file_offset.h"
#include "source/stream_buffer.h"
#include "tracks/track_set.h"

namespace psreader {

class ClockSearch {
public:
    ClockSearch(PacketReader& packets, StreamBuffer& stream, Timeline& timeline, const TrackSet& tracks)
        : packets(packets), stream(stream), timeline(timeline), tracks(tracks) {}

    // Searches the source for the jumps of its clock and gives the timeline
    // a segment for each. Uses the stream: no worker may run. Leaves the
    // stream anywhere.
    void FindClockSegments();
    // A probe or the search met a video packet.
    bool MetVideo() const { return metVideo; }
    // The kind of stream whose timestamps the rate check and the search go
    // by: the video's, unless the duration scan met none of them near the
    // end while it met the audio's (a muxer that stamps only the first
    // packet of each group of pictures leaves none in the last 64 KB of a
    // high-rate stream); the audio's without video.
    static TrackKind KindToJudge(const TrackSet& tracks, const Timeline& timeline);

private:
    class TimestampSink;

    // The first timestamp of kind in a packet that starts at or after from
    // and before until.
    TickMark ProbeClock(FileOffset from, FileOffset until, TrackKind kind);
    void SearchClockJumps(const TickMark& a, const TickMark& b, TrackKind kind, std::uint32_t* probesLeft);
    // Parses from a's packet to b's and gives every jump met a segment.
    void ScanClockJumps(const TickMark& a, const TickMark& b, TrackKind kind);

    PacketReader& packets;
    StreamBuffer& stream;
    Timeline& timeline;
    const TrackSet& tracks;
    bool metVideo = false;
};

}  // namespace psreader

#endif
