/*
 * Fills a 256-entry table once, so classifying a start code takes one index.
 */
#include "demux/start_code_class.h"

namespace psreader {

namespace {
// Every byte value is assigned below, so no entry stays START_CODE_NONE.
constexpr std::array<std::uint8_t, 256> MakeStartCodeClassTable() {
    std::array<std::uint8_t, 256> entries{};
    entries[0x00] = START_CODE_PICTURE;
    for (int code = 0x01; code <= 0xAF; ++code) entries[code] = START_CODE_SLICE;
    entries[0xB0] = START_CODE_RESERVED;
    entries[0xB1] = START_CODE_RESERVED;
    entries[0xB2] = START_CODE_USER_DATA;
    entries[0xB3] = START_CODE_SEQUENCE_HEADER;
    entries[0xB4] = START_CODE_SEQUENCE_ERROR;
    entries[0xB5] = START_CODE_EXTENSION;
    entries[0xB6] = START_CODE_RESERVED;
    entries[0xB7] = START_CODE_SEQUENCE_END;
    entries[0xB8] = START_CODE_GROUP;
    // An int counter, since a uint8_t would wrap from 0xFF to 0 and loop for ever.
    for (int code = 0xB9; code <= 0xFF; ++code) entries[code] = START_CODE_SYSTEM;
    return entries;
}
}  // namespace

// Without the header's extern declaration this const would have internal linkage.
const std::array<std::uint8_t, 256> StartCodeClass = MakeStartCodeClassTable();

}  // namespace psreader
