// Classes of the code byte that follows a start-code prefix 00 00 01 in an
// MPEG video elementary stream.
#ifndef PSREADER_DEMUX_START_CODE_CLASS_H
#define PSREADER_DEMUX_START_CODE_CLASS_H

#include <array>
#include <cstdint>

namespace psreader {

enum StartCodeKind : std::uint8_t {
    START_CODE_NONE = 0,
    START_CODE_PICTURE = 1,         // 0x00
    START_CODE_SLICE = 2,           // 0x01-0xAF
    START_CODE_RESERVED = 3,        // 0xB0, 0xB1, 0xB6
    START_CODE_USER_DATA = 4,       // 0xB2
    START_CODE_SEQUENCE_HEADER = 5, // 0xB3
    START_CODE_SEQUENCE_ERROR = 6,  // 0xB4
    START_CODE_EXTENSION = 7,       // 0xB5
    START_CODE_SEQUENCE_END = 8,    // 0xB7
    START_CODE_GROUP = 9,           // 0xB8
    START_CODE_SYSTEM = 10,         // 0xB9-0xFF
};

// Code bytes tested directly while scanning a payload.
constexpr std::uint8_t PICTURE_START_CODE = 0x00;
constexpr std::uint8_t SEQUENCE_HEADER_CODE = 0xB3;
constexpr std::uint8_t EXTENSION_START_CODE = 0xB5;
constexpr std::uint8_t GROUP_START_CODE = 0xB8;

// StartCodeClass[code byte] is its StartCodeKind.
extern const std::array<std::uint8_t, 256> StartCodeClass;

}  // namespace psreader

#endif
