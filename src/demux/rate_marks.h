// RateMarks: the first parse's marks for the check of the clock's rate at
// open (demux/clock_search.h). For each kind of stream the first and the latest timestamped packet the indexing parse met:
// its position and its time on the continued clock. They stop at the first
// jump of the clock, so their rate is that of the first segment, and the
// opening then searches for the jumps.
//
// Threads: written by the parsing thread (the worker, or the caller's
// thread while no worker runs), read by the opening while the worker runs:
// each mark is one atomic, so a reader sees a whole mark.
#ifndef PSREADER_DEMUX_RATE_MARKS_H
#define PSREADER_DEMUX_RATE_MARKS_H

#include <atomic>
#include <cstdint>

#include "demux/clock_rules.h"
#include "format/mpeg_format.h"
#include "source/file_offset.h"
#include "tracks/track_kind.h"

namespace psreader {

// A timestamped packet: its position and its time on the continued clock.
// Aligned as a whole, so that an atomic mark is one lock-free word.
struct alignas(8) ClockMark {
    FileOffset position = NO_POSITION;
    std::uint32_t ms = NO_TIME;
    bool Known() const { return position != NO_POSITION; }
};

class RateMarks {
public:
    RateMarks() = default;
    // No marks, no jump seen.
    void Clear();
    // A timestamp of kind met at position by the indexing parse, at
    // continuedTicks on the continued clock.
    void Note(TrackKind kind, FileOffset position, std::uint64_t continuedTicks);
    ClockMark First(TrackKind kind) const { return first[kind].load(std::memory_order_relaxed); }
    ClockMark Last(TrackKind kind) const { return last[kind].load(std::memory_order_relaxed); }
    // The parse met a jump of the clock itself.
    bool JumpSeen() const { return jumpSeen.load(std::memory_order_relaxed); }
    // The packet of kind whose timestamp jumped (the first after Last);
    // NO_POSITION when the marks of kind have not stopped.
    FileOffset JumpPosition(TrackKind kind) const { return jumpAt[kind].load(std::memory_order_relaxed); }

private:
    std::atomic<ClockMark> first[TRACK_KINDS];
    std::atomic<ClockMark> last[TRACK_KINDS];
    // The parsing thread's own: the last mark's clock value in ticks, and
    // whether the marks of a kind have stopped at a jump.
    std::uint64_t lastTicks[TRACK_KINDS] = {0, 0};
    bool stopped[TRACK_KINDS] = {false, false};
    std::atomic<bool> jumpSeen{false};
    std::atomic<FileOffset> jumpAt[TRACK_KINDS] = {{NO_POSITION}, {NO_POSITION}};
};

}  // namespace psreader

#endif
