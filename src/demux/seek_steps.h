// The arithmetic of a seek on numbers alone: the target in ms of a position,
// the first guess of where a time lies, and the steps back towards byte 0
// when a guess was too late.
// The steps start at about one second of the source and double each time
// (never wrapping), so from any position a seek reaches byte 0 in some
// thirty steps and always ends.
#ifndef PSREADER_DEMUX_SEEK_STEPS_H
#define PSREADER_DEMUX_SEEK_STEPS_H

#include <cstdint>

#include "source/file_offset.h"

namespace psreader {

// The byte position in proportion to timeMs of a source of fileSize bytes
// lasting durationMs; 0 while the duration is unknown.
inline FileOffset EstimatePosition(FileOffset fileSize, std::uint32_t timeMs, std::uint32_t durationMs) {
    if (durationMs == 0) return 0;
    // In two parts, so that no product passes 64 bits whatever the size:
    // the whole bytes per ms times the time, and the rest in proportion.
    return fileSize / durationMs * timeMs + fileSize % durationMs * timeMs / durationMs;
}

// The seek target in ms for a position in 100 ns units (PID_POSITION):
// truncated to whole ms; a time beyond what 32 bits of ms hold lies past the
// end of any source a reader can open, so it is the latest time, never one
// wrapped to near the start.
inline std::uint32_t SeekTargetMs(std::uint64_t position100ns) {
    const std::uint64_t ms = position100ns / 10000u;
    return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ms);
}

// The first step back of a timestamp search whose first time met,
// firstTime, already passed searchTime, on a source whose times rise from
// packet to packet: the bytes the time between them takes at rateSum bytes
// a second, and CLOSER_MARGIN_MS more for the bytes that pictures take
// unevenly (a large I picture is sent over a stretch of the source that
// holds no other picture's start, so no time). At least one byte.
constexpr std::uint32_t CLOSER_MARGIN_MS = 250;
inline FileOffset CloserStep(std::uint32_t firstTime, std::uint32_t searchTime, std::uint32_t rateSum) {
    const std::uint64_t ms = static_cast<std::uint64_t>(firstTime - searchTime) + CLOSER_MARGIN_MS;
    const FileOffset step = ms * rateSum / 1000u;
    return step != 0 ? step : 1;
}

class StepBack {
public:
    // firstStep: the first distance, about one second of the source.
    explicit StepBack(FileOffset firstStep) : step(firstStep) {}
    // The position one step before position (0 at the most), and the next
    // step twice as long, without wrapping.
    FileOffset From(FileOffset position) {
        const FileOffset back = position > step ? position - step : 0;
        step = step > NO_POSITION / 2u ? NO_POSITION : step * 2u;
        return back;
    }

private:
    FileOffset step;
};

}  // namespace psreader

#endif
