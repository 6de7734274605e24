// The video sequence header decoded from its bytes.
#include "format/sequence_header.h"

#include <cstring>

#include "format/mpeg_format.h"

namespace psreader {

namespace {

// Frames per second x 100 by the 4-bit frame_rate_code of the sequence
// header; codes 0 and 9 to 15 are forbidden or reserved and give 0.
constexpr std::uint16_t FRAME_RATES[16] = {0, 2398, 2400, 2500, 2997, 3000, 5000, 5994, 6000, 0, 0, 0, 0, 0, 0, 0};

// The sequence header's fixed part: start code, sizes, aspect ratio and frame
// rate, bit rate, buffer size and flags.
constexpr std::uint32_t SEQUENCE_HEADER_FIXED = 12;
constexpr std::uint32_t MAX_HEADER_LENGTH = 0xFFFF;

}  // namespace

bool ParseSequenceHeader(const std::uint8_t* data, std::uint32_t length, SequenceInfo* header) {
    if (data == nullptr || length <= SEQUENCE_HEADER_FIXED || length > MAX_HEADER_LENGTH) return false;
    if (data[0] != 0 || data[1] != 0 || data[2] != 1 || data[3] != SEQUENCE_HEADER_CODE) return false;
    const std::uint32_t width = (static_cast<std::uint32_t>(data[4]) << 4) | (data[5] >> 4);
    const std::uint32_t height = (static_cast<std::uint32_t>(data[5] & 0x0F) << 8) | data[6];
    // A picture of no size is forbidden; it would also make every picture
    // too large for the track's sample bound.
    if (width == 0 || height == 0) return false;
    SequenceInfo parsed;
    parsed.width = static_cast<std::uint16_t>(width);
    parsed.height = static_cast<std::uint16_t>(height);
    parsed.frameRate = FRAME_RATES[data[7] & 0x0F];
    if (data[8] == 0xFF && data[9] == 0xFF) {
        parsed.variableRate = true;
    } else {
        // bit_rate_value counts 400 bit/s, that is 50 bytes per second.
        const std::uint32_t bitRateValue =
            (static_cast<std::uint32_t>(data[8]) << 10) | (static_cast<std::uint32_t>(data[9]) << 2) | (data[10] >> 6);
        parsed.byteRate = bitRateValue * 50u;
    }
    for (std::uint32_t i = SEQUENCE_HEADER_FIXED; i + 4 <= length; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == EXTENSION_START_CODE) {
            parsed.mpeg2 = true;
            break;
        }
    }
    *header = parsed;
    return true;
}

namespace {

// Bytes of a header up to its first start code other than 00 00 01 B5.
std::uint32_t SequencePart(const std::uint8_t* data, std::uint32_t length) {
    for (std::uint32_t i = 4; i + 3 < length; ++i) {
        if (data[i] == 0x00 && data[i + 1] == 0x00 && data[i + 2] == 0x01 && data[i + 3] != 0xB5) return i;
    }
    return length;
}

}  // namespace

bool SameSequence(const std::uint8_t* a, std::uint32_t aLength, const std::uint8_t* b, std::uint32_t bLength) {
    const std::uint32_t aPart = SequencePart(a, aLength);
    return aPart == SequencePart(b, bLength) && std::memcmp(a, b, aPart) == 0;
}

}  // namespace psreader
