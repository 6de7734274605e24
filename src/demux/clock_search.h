// ClockSearch: the search for jumps of the clock at open (see the comment
// in clock_search.cpp). After the first parse it says whether the source
// must be searched (ClockDisagreesWithRate), and the search gives the
// timeline a segment for each jump it finds.
//
// Threads: the caller's thread, while no worker runs, except
// ClockDisagreesWithRate, which reads only the duration scan's facts and
// the rate marks (atomics) and may run while the worker parses.
#ifndef PSREADER_DEMUX_CLOCK_SEARCH_H
#define PSREADER_DEMUX_CLOCK_SEARCH_H

#include <cstdint>

#include "demux/clock_timeline.h"
#include "demux/duration_scan.h"
#include "demux/packet_reader.h"
#include "demux/packet_sink.h"
#include "demux/rate_marks.h"
#include "source/file_offset.h"
#include "source/stream_buffer.h"
#include "tracks/track_set.h"

namespace psreader {

class ClockSearch {
public:
    ClockSearch(PacketReader& packets, StreamBuffer& stream, ClockTimeline& timeline, const DurationScan& scan,
                const RateMarks& marks, const TrackSet& tracks)
        : packets(packets), stream(stream), timeline(timeline), scan(scan), marks(marks), tracks(tracks) {}

    // After the first parse: true when the scan's last timestamp is not
    // where the first parse's byte rate puts it, so the source must be
    // searched. Sets the rates the search holds stretches against.
    bool ClockDisagreesWithRate();
    // Searches the source for the jumps of its clock and gives the timeline
    // a segment for each. Uses the stream: no worker may run. Leaves the
    // stream anywhere.
    void FindClockSegments();
    // A probe or the search met a video packet.
    bool MetVideo() const { return metVideo; }

private:
    class TimestampSink;

    // The rate of the duration scan's last pass for kind, when its
    // timestamps span enough to measure one: ms over bytes.
    bool ScanRate(TrackKind kind, std::uint64_t* ms, std::uint64_t* bytes) const;
    // For a first parse too short to measure a rate: whether the clock from
    // its first timestamp (mark first) to the scan's last, at endPosition,
    // lies outside what the scan's rate allows over the whole source.
    bool ClockDisagreesOverSource(const ClockMark& first, FileOffset endPosition, TrackKind kind) const;
    // Whether a clock that moved actualMs over a stretch of the given bytes
    // ran at the first parse's rate.
    bool RunsAtRate(std::int64_t actualMs, FileOffset bytes) const;
    // The first timestamp of kind in a packet that starts at or after from
    // and before until.
    TickMark ProbeClock(FileOffset from, FileOffset until, TrackKind kind);
    void SearchClockJumps(const TickMark& a, const TickMark& b, TrackKind kind, std::uint32_t* probesLeft);
    // Parses from a's packet to b's and gives every jump met a segment.
    void ScanClockJumps(const TickMark& a, const TickMark& b, TrackKind kind);

    PacketReader& packets;
    StreamBuffer& stream;
    ClockTimeline& timeline;
    const DurationScan& scan;
    const RateMarks& marks;
    const TrackSet& tracks;
    bool metVideo = false;
    // The rates a stretch without jumps may run at, each a time span over a
    // byte span: the slower and the faster of the first parse's and the
    // scan's near the end (the search's yardstick; the scan's alone after a
    // first parse too short to measure one), set by ClockDisagreesWithRate.
    std::uint64_t slowMs = 0;
    std::uint64_t slowBytes = 1;
    std::uint64_t fastMs = 0;
    std::uint64_t fastBytes = 1;
};

}  // namespace psreader

#endif
