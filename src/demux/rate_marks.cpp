// The first parse's marks of the clock's rate.
#include "demux/rate_marks.h"

namespace psreader {

void RateMarks::Clear() {
    platform::LockGuard guard(lock);
    for (std::uint32_t kind = 0; kind < TRACK_KINDS; ++kind) {
        first[kind] = ClockMark();
        last[kind] = ClockMark();
        stopped[kind] = false;
        jumpAt[kind].store(NO_POSITION, std::memory_order_relaxed);
        lastTicks[kind] = 0;
    }
    jumpSeen.store(false, std::memory_order_relaxed);
}

void RateMarks::Note(TrackKind kind, FileOffset position, std::uint64_t continuedTicks) {
    if (stopped[kind]) return;
    platform::LockGuard guard(lock);
    const ClockMark previous = last[kind];
    const auto step = static_cast<std::int64_t>(continuedTicks - lastTicks[kind]);
    if (previous.Known() && IsClockJump(step)) {
        stopped[kind] = true;
        jumpAt[kind].store(position, std::memory_order_relaxed);
        jumpSeen.store(true, std::memory_order_relaxed);
        return;
    }
    ClockMark mark;
    mark.position = position;
    mark.ms = MsOfTicks(continuedTicks);
    lastTicks[kind] = continuedTicks;
    if (!previous.Known()) first[kind] = mark;
    last[kind] = mark;
}

ClockMark RateMarks::First(TrackKind kind) const {
    platform::LockGuard guard(lock);
    return first[kind];
}

ClockMark RateMarks::Last(TrackKind kind) const {
    platform::LockGuard guard(lock);
    return last[kind];
}

}  // namespace psreader
