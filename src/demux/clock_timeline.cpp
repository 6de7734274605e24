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

bool ClockTimeline::AddSegment(FileOffset position, std::uint64_t ticks, std::uint64_t continuedTicks) {
    if (count == MAX_CLOCK_SEGMENTS || position <= segments[count - 1].position) return false;
    Segment& segment = segments[count++];
    segment.position = position;
    segment.firstTicks = ticks & CLOCK_MASK;
    segment.continuedTicks = continuedTicks;
    segment.known = true;
    return true;
}

std::uint64_t ClockTimeline::ToTicks(std::uint64_t ticks, FileOffset position) {
    ticks &= CLOCK_MASK;
    // Few segments: the last one that begins at or before the packet.
    std::uint32_t k = count - 1;
    while (k > 0 && segments[k].position > position) --k;
    Segment& segment = segments[k];
    if (!segment.known) SetOrigin(ticks);
    const std::int64_t distance = Distance(segment.firstTicks, ticks);
    if (distance >= 0) return segment.continuedTicks + static_cast<std::uint64_t>(distance);
    // Behind the segment's first timestamp.
    const auto behind = static_cast<std::uint64_t>(-distance);
    return segment.continuedTicks > behind ? segment.continuedTicks - behind : 0;
}

std::uint32_t ClockTimeline::ToMs(std::uint64_t ticks, FileOffset position) {
    return MsOf(ToTicks(ticks, position));
}

std::uint32_t ClockTimeline::MsOf(std::uint64_t continuedTicks) {
    const std::uint64_t ms = continuedTicks / TICKS_PER_MS;
    return ms >= NO_TIME ? NO_TIME - 1 : static_cast<std::uint32_t>(ms);
}

}  // namespace psreader
