// The 5-byte PES timestamp field decoded to 90 kHz ticks.
#include "format/pes_header.h"

namespace psreader {

std::uint64_t DecodeTimestamp(const std::uint8_t* field) {
    // The 33 bits lie in three parts (3, 15 and 15 bits), each followed by a
    // marker bit.
    const std::uint64_t high = (static_cast<std::uint64_t>(field[0]) >> 1) & 0x7;
    const std::uint64_t middle = ((static_cast<std::uint64_t>(field[1]) << 8) | field[2]) >> 1;
    const std::uint64_t low = ((static_cast<std::uint64_t>(field[3]) << 8) | field[4]) >> 1;
    return (high << 30) | (middle << 15) | low;
}

}  // namespace psreader
