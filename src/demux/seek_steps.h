// The arithmetic of a seek on byte positions alone: the first guess of where
// a time lies, and the steps back towards byte 0 when a guess was too late.
// The steps start at about one second of the source and double each time
// (never wrapping), so from any position a seek reaches byte 0 in some
// thirty steps and always ends.
#ifndef PSREADER_DEMUX_SEEK_STEPS_H
#define PSREADER_DEMUX_SEEK_STEPS_H

#include <cstdint>

namespace psreader {

// The byte position in proportion to timeMs of a source of fileSize bytes
// lasting durationMs; 0 while the duration is unknown.
inline std::uint32_t EstimatePosition(std::uint32_t fileSize, std::uint32_t timeMs, std::uint32_t durationMs) {
    if (durationMs == 0) return 0;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(fileSize) * timeMs / durationMs);
}

class StepBack {
public:
    // firstStep: the first distance, about one second of the source.
    explicit StepBack(std::uint32_t firstStep) : step(firstStep) {}
    // The position one step before position (0 at the most), and the next
    // step twice as long, without wrapping.
    std::uint32_t From(std::uint32_t position) {
        const std::uint32_t back = position > step ? position - step : 0;
        step = step >= 0x80000000u ? 0xFFFFFFFFu : step * 2u;
        return back;
    }

private:
    std::uint32_t step;
};

}  // namespace psreader

#endif
