// ClockTimeline: one continued clock in milliseconds made from the source's
// 33-bit PES timestamps.
//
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
// - A later segment (a jump found at open, see demux/clock_search.h)
//   continues from where the one before it ended: its first timestamp is
//   given the time the caller's clock had reached there.
//
// The mapping depends only on the segments, not on the order in which
// packets are met, so the duration scan at the end, the first parse from the
// start and a seek's search from anywhere agree on every packet's time.
//
// Threads: none of its own. The segments are set while the reader opens,
// before any worker starts; afterwards only ToMs is called, by the one thread
// that parses at a time.
#ifndef PSREADER_DEMUX_CLOCK_TIMELINE_H
#define PSREADER_DEMUX_CLOCK_TIMELINE_H

#include <cstdint>

#include "format/mpeg_format.h"
#include "source/file_offset.h"

namespace psreader {

// The 33-bit clock's period and the mask of its bits.
constexpr std::uint64_t CLOCK_PERIOD_TICKS = 1ull << 33;
constexpr std::uint64_t CLOCK_MASK = CLOCK_PERIOD_TICKS - 1;
// How far behind a segment's first timestamp a timestamp may lie and still
// count as earlier rather than as a clock that ran on almost a whole period:
// an eighth of the period (3 h 19 min), far more than any muxer's lead of
// one stream over another, so that a clock set back by less than that and
// not found at open still times its packets near their neighbours. A
// segment may run for seven eighths of the period (23 h 12 min) before its
// times fold back.
constexpr std::uint64_t BEFORE_START_TICKS = CLOCK_PERIOD_TICKS / 8;
// A timestamp more than this before or after the previous one of the same
// kind of stream is a jump of the clock (ClockTimeline::IsJump): well above
// the spacing of any stream's own timestamps (the program stream format
// asks for one at least every 0.7 s, and video decoding times only grow),
// and well below the gap of any join or reset worth telling apart from a
// stream's jitter.
constexpr std::uint32_t CLOCK_JUMP_LIMIT_MS = 1000;
constexpr std::int64_t CLOCK_JUMP_LIMIT_TICKS = std::int64_t{CLOCK_JUMP_LIMIT_MS} * TICKS_PER_MS;
// Most segments one source is cut into; jumps found beyond them are timed
// within the last segment.
constexpr std::uint32_t MAX_CLOCK_SEGMENTS = 64;

class ClockTimeline {
public:
    // Back to one segment from byte 0 whose first timestamp is not known yet.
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
    std::uint32_t SegmentCount() const { return count; }

    // The continued clock value in ticks of a timestamp met in the packet at
    // byte position.
    std::uint64_t ToTicks(std::uint64_t ticks, FileOffset position);
    // The same in whole milliseconds (never NO_TIME).
    std::uint32_t ToMs(std::uint64_t ticks, FileOffset position);

    // Ticks from a to b on the 33-bit clock, forward modulo 2^33.
    static std::uint64_t Forward(std::uint64_t a, std::uint64_t b) { return (b - a) & CLOCK_MASK; }
    // Ticks from a to b on the 33-bit clock: forward, or back (negative)
    // when b lies within BEFORE_START_TICKS behind a.
    static std::int64_t Distance(std::uint64_t a, std::uint64_t b) {
        const std::uint64_t ahead = Forward(a, b);
        if (ahead < CLOCK_PERIOD_TICKS - BEFORE_START_TICKS) return static_cast<std::int64_t>(ahead);
        return -static_cast<std::int64_t>(CLOCK_PERIOD_TICKS - ahead);
    }
    // The jump rule, for the step in ticks between two timestamps of the
    // same kind of stream (on the 33-bit clock, or on the continued one).
    static bool IsJump(std::int64_t step) { return step > CLOCK_JUMP_LIMIT_TICKS || step < -CLOCK_JUMP_LIMIT_TICKS; }
    // Whole milliseconds of a continued clock value; a clock past 49 days
    // stops there rather than reaching NO_TIME.
    static std::uint32_t MsOf(std::uint64_t continuedTicks);

private:
    struct Segment {
        FileOffset position = 0;
        std::uint64_t firstTicks = 0;
        std::uint64_t continuedTicks = 0;
        bool known = false;
    };
    Segment segments[MAX_CLOCK_SEGMENTS];
    std::uint32_t count = 1;
};

}  // namespace psreader

#endif
