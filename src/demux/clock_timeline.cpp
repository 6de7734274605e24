// ClockTimeline: turns 33-bit PES timestamps into one continued clock in
// ms, across wraps and the segments of a joined source.
#include "demux/clock_timeline.h"

#include "format/mpeg_format.h"

namespace psreader {

void ClockTimeline::Reset() {
    segments[0] = Segment();
    count = 1;
}

void ClockTimeline::SetOrigin(std::uint64_t ticks) {
    segments[0].firstTicks = ticks & CLOCK_MASK;
    segments[0].continuedTicks = ticks & CLOCK_MASK;
    segments[0].known = true;
}

bool ClockTimeline::AddSegment(std::uint32_t position, std::uint64_t ticks, std::uint64_t continuedTicks) {
    if (count == MAX_CLOCK_SEGMENTS || position <= segments[count - 1].position) return false;
    Segment& segment = segments[count++];
    segment.position = position;
    segment.firstTicks = ticks & CLOCK_MASK;
    segment.continuedTicks = continuedTicks;
    segment.known = true;
    return true;
}

std::uint64_t ClockTimeline::ToTicks(std::uint64_t ticks, std::uint32_t position) {
    ticks &= CLOCK_MASK;
    // Few segments: the last one that begins at or before the packet.
    std::uint32_t k = count - 1;
    while (k > 0 && segments[k].position > position) --k;
    Segment& segment = segments[k];
    if (!segment.known) SetOrigin(ticks);
    const std::uint64_t ahead = Forward(segment.firstTicks, ticks);
    if (ahead < CLOCK_PERIOD_TICKS - BEFORE_START_TICKS) return segment.continuedTicks + ahead;
    // Behind the segment's first timestamp.
    const std::uint64_t behind = CLOCK_PERIOD_TICKS - ahead;
    return segment.continuedTicks > behind ? segment.continuedTicks - behind : 0;
}

std::uint32_t ClockTimeline::ToMs(std::uint64_t ticks, std::uint32_t position) {
    const std::uint64_t ms = ToTicks(ticks, position) / TICKS_PER_MS;
    // A continued clock past 49 days stops there rather than reaching
    // NO_TIME.
    return ms >= NO_TIME ? NO_TIME - 1 : static_cast<std::uint32_t>(ms);
}

}  // namespace psreader
