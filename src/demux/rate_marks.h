// RateMarks: the first parse's marks for the check of the clock's rate at
// open (demux/clock_search.h). For each kind of stream the first and the latest timestamped packet the indexing parse met:
// its position and its time on the continued clock. They stop at the first
// jump of the clock, so their rate is that of the first segment, and the
// opening then searches for the jumps.
//
// Threads: written by the parsing thread (the worker, or the caller's
// thread while no worker runs), read by the opening while the worker runs:
// the marks are kept under a lock, so a reader sees a whole mark (a 64-bit
// position and a time are more than one lock-free word).
#ifndef PSREADER_DEMUX_RATE_MARKS_H
#define PSREADER_DEMUX_RATE_MARKS_H

#include <atomic>
#include <cstdint>

#include "demux/clock_rules.h"
#include "format/mpeg_format.h"
#include "platform/platform.h"
#include "platform/thread_annotations.h"
#include "source/file_offset.h"
#include "tracks/track_kind.h"

namespace psreader {

// A timestamped packet: its position and its time on the continued clock.
struct ClockMark {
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
    ClockMark First(TrackKind kind) const;
    ClockMark Last(TrackKind kind) const;
    // The parse met a jump of the clock itself.
    bool JumpSeen() const { return jumpSeen.load(std::memory_order_relaxed); }
    // The packet of kind whose timestamp jumped (the first after Last);
    // NO_POSITION when the marks of kind have not stopped.
    FileOffset JumpPosition(TrackKind kind) const { return jumpAt[kind].load(std::memory_order_relaxed); }

private:
    mutable platform::Lock lock;
    ClockMark first[TRACK_KINDS] GUARDED_BY(lock);
    ClockMark last[TRACK_KINDS] GUARDED_BY(lock);
    // The parsing thread's own: the last mark's clock value in ticks, and
    // whether the marks of a kind have stopped at a jump.
    std::uint64_t lastTicks[TRACK_KINDS] = {0, 0};
    bool stopped[TRACK_KINDS] = {false, false};
    std::atomic<bool> jumpSeen{false};
    std::atomic<FileOffset> jumpAt[TRACK_KINDS] = {{NO_POSITION}, {NO_POSITION}};
};

}  // namespace psreader

#endif
