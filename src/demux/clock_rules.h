// The rules of the 33-bit PES clock, on numbers alone: its period, how far
// behind a timestamp may lie and still count as earlier, the distance
// between two timestamps, the jump rule, and milliseconds of a continued
// clock value. The timeline (demux/timeline.h), its rate marks and the clock
// search all go by these.
#ifndef PSREADER_DEMUX_CLOCK_RULES_H
#define PSREADER_DEMUX_CLOCK_RULES_H

#include <cstdint>

#include "format/mpeg_format.h"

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
// kind of stream is a jump of the clock (IsClockJump): well above
// the spacing of any stream's own timestamps (the program stream format
// asks for one at least every 0.7 s, and video decoding times only grow),
// and well below the gap of any join or reset worth telling apart from a
// stream's jitter.
constexpr std::uint32_t CLOCK_JUMP_LIMIT_MS = 1000;
constexpr std::int64_t CLOCK_JUMP_LIMIT_TICKS = std::int64_t{CLOCK_JUMP_LIMIT_MS} * TICKS_PER_MS;
// Ticks from a to b on the 33-bit clock, forward modulo 2^33.
inline std::uint64_t ClockForward(std::uint64_t a, std::uint64_t b) { return (b - a) & CLOCK_MASK; }

// Ticks from a to b on the 33-bit clock: forward, or back (negative) when b
// lies within BEFORE_START_TICKS behind a.
inline std::int64_t ClockDistance(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t ahead = ClockForward(a, b);
    if (ahead < CLOCK_PERIOD_TICKS - BEFORE_START_TICKS) return static_cast<std::int64_t>(ahead);
    return -static_cast<std::int64_t>(CLOCK_PERIOD_TICKS - ahead);
}

// The jump rule, for the step in ticks between two timestamps of the same
// kind of stream (on the 33-bit clock, or on the continued one).
inline bool IsClockJump(std::int64_t step) { return step > CLOCK_JUMP_LIMIT_TICKS || step < -CLOCK_JUMP_LIMIT_TICKS; }

// Whole milliseconds of a continued clock value; a clock past 49 days stops
// there rather than reaching NO_TIME.
inline std::uint32_t MsOfTicks(std::uint64_t continuedTicks) {
    const std::uint64_t ms = continuedTicks / TICKS_PER_MS;
    return ms >= NO_TIME ? NO_TIME - 1 : static_cast<std::uint32_t>(ms);
}

}  // namespace psreader

#endif
