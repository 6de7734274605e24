// The video sequence header decoded from its bytes.
#include "format/sequence_header.h"

#include <cstring>

#include "format/mpeg_format.h"
#include "format/ratio.h"

namespace psreader {

namespace {

// Frames per second x 100 by the 4-bit frame_rate_code of the sequence
// header; codes 0 and 9 to 15 are forbidden or reserved and give 0.
constexpr std::uint16_t FRAME_RATES[16] = {0, 2398, 2400, 2500, 2997, 3000, 5000, 5994, 6000, 0, 0, 0, 0, 0, 0, 0};
// The same rates exactly, as numerator and denominator.
constexpr Ratio EXACT_FRAME_RATES[16] = {{0, 0},  {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1},
                                         {50, 1}, {60000, 1001}, {60, 1}, {0, 0},  {0, 0},        {0, 0},
                                         {0, 0},  {0, 0},        {0, 0},  {0, 0}};

// The sequence header's fixed part: start code, sizes, aspect ratio and frame
// rate, bit rate, buffer size and flags.
constexpr std::uint32_t SEQUENCE_HEADER_FIXED = 12;
constexpr std::uint32_t MAX_HEADER_LENGTH = 0xFFFF;

// The start code of user data, which may sit between the extensions.
constexpr std::uint8_t USER_DATA_START_CODE = 0xB2;
// extension_start_code_identifier, the high four bits after 00 00 01 B5.
constexpr std::uint8_t SEQUENCE_EXTENSION_ID = 1;
constexpr std::uint8_t SEQUENCE_DISPLAY_EXTENSION_ID = 2;
// Bytes after the start code that the two extensions are read up to: the
// sequence extension's frame_rate_extension in its sixth byte; the display
// size in the four bytes after the display extension's first byte and its
// three colour bytes (when colour_description is set).
constexpr std::uint32_t SEQUENCE_EXTENSION_BYTES = 6;
constexpr std::uint32_t DISPLAY_SIZE_BYTES = 4;
constexpr std::uint32_t COLOUR_DESCRIPTION_BYTES = 3;

bool IsStartCodeAt(const std::uint8_t* data, std::uint32_t at) {
    return data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1;
}

// One extension of the sequence; body is what follows its start code.
void ReadExtension(const std::uint8_t* body, std::uint32_t length, SequenceInfo* parsed) {
    if (length == 0) return;
    const std::uint8_t id = body[0] >> 4;
    if (id == SEQUENCE_EXTENSION_ID && length >= SEQUENCE_EXTENSION_BYTES) {
        // low_delay, frame_rate_extension_n (2 bits), frame_rate_extension_d
        // (5 bits): the rate is frame_rate_code's times (n + 1) / (d + 1).
        const std::uint64_t n = (body[5] >> 5) & 0x03;
        const std::uint64_t d = body[5] & 0x1F;
        const Ratio rate = Reduced(std::uint64_t{parsed->frameRateNumerator} * (n + 1),
                                   std::uint64_t{parsed->frameRateDenominator} * (d + 1));
        parsed->frameRateNumerator = static_cast<std::uint32_t>(rate.numerator);
        parsed->frameRateDenominator = static_cast<std::uint32_t>(rate.denominator);
    } else if (id == SEQUENCE_DISPLAY_EXTENSION_ID) {
        // video_format (3 bits), colour_description (1 bit) and its three
        // bytes, then display_horizontal_size (14 bits), a marker bit and
        // display_vertical_size (14 bits).
        const std::uint32_t at = 1 + ((body[0] & 0x01) != 0 ? COLOUR_DESCRIPTION_BYTES : 0);
        if (length < at + DISPLAY_SIZE_BYTES) return;
        const std::uint8_t* size = body + at;
        parsed->displayWidth = static_cast<std::uint16_t>((size[0] << 6) | (size[1] >> 2));
        parsed->displayHeight = static_cast<std::uint16_t>(((size[1] & 0x01) << 13) | (size[2] << 5) | (size[3] >> 3));
    }
}

}  // namespace

std::uint16_t FrameRateOfCode(std::uint8_t code) { return FRAME_RATES[code & 0x0F]; }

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
    parsed.aspectCode = data[7] >> 4;
    parsed.frameRate = FrameRateOfCode(data[7]);
    parsed.frameRateNumerator = static_cast<std::uint32_t>(EXACT_FRAME_RATES[data[7] & 0x0F].numerator);
    parsed.frameRateDenominator = static_cast<std::uint32_t>(EXACT_FRAME_RATES[data[7] & 0x0F].denominator);
    if (data[8] == 0xFF && data[9] == 0xFF) {
        parsed.variableRate = true;
    } else {
        // bit_rate_value counts 400 bit/s, that is 50 bytes per second.
        const std::uint32_t bitRateValue =
            (static_cast<std::uint32_t>(data[8]) << 10) | (static_cast<std::uint32_t>(data[9]) << 2) | (data[10] >> 6);
        parsed.byteRate = bitRateValue * 50u;
    }
    // The extensions of the sequence follow the header (and its quantiser
    // matrices, which hold no zero byte) up to the first start code that
    // is neither an extension nor user data; an extension start code
    // anywhere marks MPEG-2.
    bool inSequence = true;
    for (std::uint32_t i = SEQUENCE_HEADER_FIXED; i + 4 <= length; ++i) {
        if (!IsStartCodeAt(data, i)) continue;
        const std::uint8_t code = data[i + 3];
        if (code == EXTENSION_START_CODE) {
            parsed.mpeg2 = true;
            if (inSequence) ReadExtension(data + i + 4, length - i - 4, &parsed);
        } else if (code != USER_DATA_START_CODE) {
            inSequence = false;
        }
    }
    parsed.aspect =
        DecodePictureAspect(parsed.aspectCode, parsed.mpeg2, width, height, parsed.displayWidth, parsed.displayHeight);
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
