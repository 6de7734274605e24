// Timeline: the reader's clock. It owns all that the reader knows of time:
// the continued clock every timestamp is mapped onto (its origin, the 33-bit
// unrolling and the segments of a joined source), the jump rule, the first
// parse's rate marks and the duration scan's timestamps near the end, the
// rates a stretch without jumps runs at, and the source's end and duration
// counted from the earliest first sample. The parses report their
// timestamps to it: the duration scan its facts once it ends, the indexing
// parse every timestamp it meets (Indexed), the clock search the segments
// it finds, the seek's and the preview's searches through ToMs.
//
// The continued clock.
// A timestamp counts 90 kHz ticks in 33 bits and wraps after 26.5 hours, and
// recorders start their clock anywhere in that range; joined recordings, a
// recorder that resets its clock and spliced programmes make it jump in
// mid-stream. The timeline maps a timestamp, with the byte position of the
// packet it came in, to milliseconds on a clock that only runs forward:
//
// - The source is cut into segments by byte position; the first begins at
//   byte 0. Inside a segment a timestamp counts forward from the segment's
//   first timestamp modulo 2^33, so the clock's wrap continues the count.
//   One that lies up to BEFORE_START_TICKS behind the first (audio that a
//   muxer puts a little before the first picture's time) counts as that far
//   before it, at 0 at the earliest.
// - The first segment keeps the clock's own values: its first timestamp of
//   T ticks is T / 90 ms, so a source that neither wraps nor jumps is timed
//   exactly as its timestamps say.
// - A later segment (a jump found at open, see demux/clock_search.h, or
//   met by the indexing parse) continues from where the one before it
//   ended: its first timestamp is given the time the caller's clock had
//   reached there. A timestamp behind it counts as that time, so that no
//   time of a later segment lies before the end of the one before.
//
// The mapping depends only on the segments, not on the order in which
// packets are met, so the duration scan at the end, the first parse from the
// start and a seek's search from anywhere agree on every packet's time.
//
// Threads: none of its own. The scan's facts, the rates and the search's
// segments are set while the reader opens, before any worker starts or
// (the rates) while the worker only reads the clock; afterwards the
// mapping and Indexed, which may add a segment where the parse meets a
// jump, are used by the one thread that parses at a time (a seek's search
// runs only once the worker has stopped). The opening also maps the
// source's end while the worker parses (the duration): a segment the worker
// adds meanwhile is written whole before the count that takes it in is
// stored, so the opening sees the table with or without it, never half of
// it. The marks are guarded (demux/rate_marks.h), read by the opening while
// the worker writes them.
#ifndef PSREADER_DEMUX_TIMELINE_H
#define PSREADER_DEMUX_TIMELINE_H

#include <atomic>
#include <cstdint>

#include "demux/clock_rules.h"
#include "demux/rate_marks.h"
#include "format/mpeg_format.h"
#include "source/file_offset.h"
#include "tracks/track_kind.h"

namespace psreader {
class TrackSet;
}

namespace psreader {

// Most segments one source is cut into; jumps found beyond them are timed
// within the last segment.
constexpr std::uint32_t MAX_CLOCK_SEGMENTS = 64;

// A timestamp in ticks as its header gave it, and its packet's position
// (just after its 00 00 01); NO_POSITION for none.
struct TickMark {
    FileOffset position = NO_POSITION;
    std::uint64_t ticks = 0;
    // The header length after 00 00 01 BA of the last pack met before it (8
    // for MPEG-1 packs, 10 for MPEG-2 ones), where known; 0 otherwise. A
    // recording keeps one layout throughout, so two marks of different
    // layouts lie in different recordings.
    std::uint8_t packLength = 0;
    bool Found() const { return position != NO_POSITION; }
};

// What the duration scan found near the end: the last timestamp of any
// kind, the last of each kind, and the first of each kind in its last pass
// (which with the last give the rate near the end).
struct ScanFacts {
    TickMark last;
    TickMark lastOf[TRACK_KINDS];
    TickMark firstOf[TRACK_KINDS];
};

// Where the parts of the source before a new segment end: the end of the
// latest sample of either followed stream, in ticks on the continued clock
// (0: none known). The indexing parse asks its tracks (MediaTrack::
// EndSegment, which also ends their untimed samples); a parse that keeps no
// tracks of its own (the preview's) asks what it noted of the streams.
class SegmentEnds {
public:
    // Called where the parse enters a segment or begins one.
    virtual std::uint64_t EndTicks() = 0;

protected:
    ~SegmentEnds() = default;
};

class Timeline {
public:
    // Back to one segment from byte 0 whose first timestamp is not known
    // yet, with no marks, no scan facts and no rates.
    void Reset();
    // Sets the first segment's first timestamp (ticks, any bits above the 33
    // ignored). Without it, the first timestamp mapped sets it.
    void SetOrigin(std::uint64_t ticks);
    bool HasOrigin() const { return segments[0].known; }
    // Starts a segment at byte position whose first timestamp is ticks and
    // whose time on the continued clock is continuedTicks. Positions must
    // rise from segment to segment; false (nothing added) when position is
    // not past the last segment's or the table is full.
    bool AddSegment(FileOffset position, std::uint64_t ticks, std::uint64_t continuedTicks);
    std::uint32_t SegmentCount() const { return count.load(std::memory_order_acquire); }

    // The continued clock value in ticks of a timestamp met in the packet at
    // byte position.
    std::uint64_t ToTicks(std::uint64_t ticks, FileOffset position);
    // The same in whole milliseconds (never NO_TIME).
    std::uint32_t ToMs(std::uint64_t ticks, FileOffset position);

    // A timestamp of kind met by the indexing parse at position: its time on
    // the continued clock, noted in the first parse's rate marks. Where the
    // parse enters a segment, the tracks end the one before it
    // (MediaTrack::EndSegment); where the clock jumps with no segment there
    // (one the search at open did not find, or a jump back within the jump
    // limit), a segment begins at the packet and goes on from the end of
    // the tracks' latest sample.
    std::uint32_t Indexed(TrackKind kind, std::uint64_t ticks, FileOffset position, const TrackSet& tracks);
    // The same for a parse whose parts before a segment end where ends says.
    std::uint32_t Followed(TrackKind kind, std::uint64_t ticks, FileOffset position, SegmentEnds& ends);
    // The indexing parse starts again somewhere (an opening, a seek): the
    // timestamps before do not precede the next one.
    void ParseRestarts();
    // Back to the first segment alone, keeping its origin, before the
    // search at open gives the segments again.
    void ForgetSegments();
    const RateMarks& Marks() const { return marks; }
    // The duration scan's facts, once it has ended.
    void SetScanFacts(const ScanFacts& facts) { scan = facts; }
    const ScanFacts& Scan() const { return scan; }

    // After the first parse, judged by the timestamps of kind (the video's
    // when there is video): true when the scan's last timestamp is not where
    // the first parse's byte rate puts it (or the first parse met a jump),
    // so the source must be searched for jumps. Sets the rates RunsAtRate
    // holds stretches against. Without endRate the scan's rate near the end
    // is not used: its timestamps of kind may time one stream's tail alone
    // (audio that goes on after the video's last packet), far slower than
    // the multiplex.
    bool ClockDisagreesWithRate(TrackKind kind, bool endRate = true);
    // Whether a clock that moved actualMs over a stretch of the given bytes
    // ran at the rates measured, and not faster than the declared rate
    // allows.
    bool RunsAtRate(std::int64_t actualMs, FileOffset bytes) const;
    // The byte rate the streams' headers declare, video and audio together
    // (0: none known), set by the opening before the search.
    void SetDeclaredRate(std::uint64_t bytesPerSecond) { declaredRate = bytesPerSecond; }
    // Whether a clock that moved actualMs (0 or more) over the given bytes
    // ran so much faster than they take at the declared rate that the
    // stretch cannot lie in one recording: a header's rate is the stream's
    // average or, for a variable rate, its most, so one recording's bytes
    // stay under it but for the multiplex overhead (VCD sectors carry about
    // 8 % more), while two copies of a constant-rate recording take half
    // the time their bytes need. False without a declared rate.
    bool OutrunsDeclaredRate(std::int64_t actualMs, FileOffset bytes) const;
    // The source's byte rate near its end, all of its streams together, as
    // the duration scan measured it (the highest over the kinds of stream
    // whose timestamps span enough); 0 when it measured none.
    std::uint32_t MeasuredByteRate() const;

    // The source's end on the continued clock: the scan's last timestamp
    // + 1 ms once the clock's origin is known; rawEndMs (the scan's own
    // count) before that or without a scanned timestamp.
    std::uint32_t EndMs(std::uint32_t rawEndMs);
    // The duration from firstSample (the earliest first sample; NO_TIME for
    // none, which counts from 0) to endMs, and the start offset the caller's
    // times count from. A first sample after the end (timestamps running
    // backwards) leaves a duration of 0 rather than one that wrapped.
    static std::uint32_t DurationFrom(std::uint32_t endMs, std::uint32_t firstSample, std::uint32_t* startOffset);

private:
    struct Segment {
        FileOffset position = 0;
        std::uint64_t firstTicks = 0;
        std::uint64_t continuedTicks = 0;
        bool known = false;
    };
    // The rate of the scan's last pass for kind, when its timestamps span
    // enough to measure one: ms over bytes.
    bool ScanRate(TrackKind kind, std::uint64_t* ms, std::uint64_t* bytes) const;
    // For a first parse too short to measure a rate: whether the clock from
    // its first timestamp (mark first) to the scan's last, at endPosition,
    // lies outside what the scan's rate allows over the whole source.
    bool ClockDisagreesOverSource(const ClockMark& first, FileOffset endPosition, TrackKind kind);
    // Whether the clock over a stretch of bytes, which moved actualMs, lies
    // outside SOURCE_RATE_MARGIN of what the slower rate gives for them.
    bool OutsideSourceMargin(std::int64_t actualMs, FileOffset bytes) const;

    // The segment the packet at position lies in.
    std::uint32_t SegmentAt(FileOffset position) const;

    Segment segments[MAX_CLOCK_SEGMENTS];
    // The segments in use; written only by the thread that parses (see the
    // thread note above).
    std::atomic<std::uint32_t> count{1};
    // The indexing parse's own: its last timestamp of each kind on the
    // continued clock (none after a restart) and the segment it was in.
    std::uint64_t indexedTicks[TRACK_KINDS] = {0, 0};
    bool indexedKnown[TRACK_KINDS] = {false, false};
    std::uint32_t indexedSegment = 0;
    RateMarks marks;
    ScanFacts scan;
    // The rates a stretch without jumps may run at, each a time span over a
    // byte span: the slower and the faster of the first parse's and the
    // scan's near the end (the search's yardstick; the scan's alone after a
    // first parse too short to measure one), set by ClockDisagreesWithRate.
    std::uint64_t slowMs = 0;
    std::uint64_t slowBytes = 1;
    std::uint64_t fastMs = 0;
    std::uint64_t fastBytes = 1;
    std::uint64_t declaredRate = 0;
};

}  // namespace psreader

#endif
