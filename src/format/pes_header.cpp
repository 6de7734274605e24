// The 5-byte PES timestamp field decoded to milliseconds.
#include "format/pes_header.h"

#include "format/mpeg_format.h"

namespace psreader {

std::uint32_t DecodeTimestamp(const std::uint8_t* field) {
    // The 33 bits lie in three parts (3, 15 and 15 bits), each followed by a
    // marker bit. Shifting the first part to bit 29 drops bit 32.
    std::uint32_t ticks = static_cast<std::uint32_t>(field[0] & 0xFE) << 29;
    const std::uint32_t middle = (static_cast<std::uint32_t>(field[1]) << 8) | field[2];
    const std::uint32_t low = (static_cast<std::uint32_t>(field[3]) << 8) | field[4];
    ticks |= (middle & 0xFFFE) << 14;
    ticks |= low >> 1;
    return ticks / TICKS_PER_MS;
}

}  // namespace psreader
