// The MPEG-1/MPEG-2 video sequence header decoded from its bytes into the
// values the video track reports.
#ifndef PSREADER_FORMAT_SEQUENCE_HEADER_H
#define PSREADER_FORMAT_SEQUENCE_HEADER_H

#include <cstdint>

#include "format/picture_aspect.h"

namespace psreader {

struct SequenceInfo {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    // Frames per second x 100 from frame_rate_code; 0 for the forbidden and
    // reserved codes.
    std::uint16_t frameRate = 0;
    // The exact rate in frames per second, reduced: frame_rate_code's
    // (30000/1001 for code 4), times (n + 1) / (d + 1) by the
    // frame_rate_extension_n and _d of an MPEG-2 sequence extension. 0/0
    // for the forbidden and reserved codes.
    std::uint32_t frameRateNumerator = 0;
    std::uint32_t frameRateDenominator = 0;
    // aspect_ratio_information (pel_aspect_ratio in MPEG-1), 4 bits.
    std::uint8_t aspectCode = 0;
    // The display size of an MPEG-2 sequence display extension; 0 without one.
    std::uint16_t displayWidth = 0;
    std::uint16_t displayHeight = 0;
    // The shape the sequence is shown at (format/picture_aspect.h).
    PictureAspect aspect;
    // All ones in the bit rate's high 16 bits: a variable rate, for which
    // the header gives none (byteRate is then 0).
    bool variableRate = false;
    // bit_rate_value in bytes per second (it counts 400 bit/s).
    std::uint32_t byteRate = 0;
    // An extension start code 00 00 01 B5 follows the fixed part.
    bool mpeg2 = false;
};

// Frames per second x 100 of a frame_rate_code (the low four bits of the
// header's eighth byte); 0 for the forbidden and reserved codes.
std::uint16_t FrameRateOfCode(std::uint8_t code);

// data starts at the sequence header start code 00 00 01 B3 and runs up to
// the first picture start code; the extensions that follow the header (up
// to the first other start code) are read as well. False, with *header unchanged, for 12 bytes
// or fewer, more than 65535, another start code, or a width or height of 0.
bool ParseSequenceHeader(const std::uint8_t* data, std::uint32_t length, SequenceInfo* header);

// Whether two headers (each from its 00 00 01 B3 on) code the same
// sequence: the same bytes from the start code up to the first start code
// that is not an extension start code 00 00 01 B5 (or the end), so that
// the GOP headers and user data after them do not count.
bool SameSequence(const std::uint8_t* a, std::uint32_t aLength, const std::uint8_t* b, std::uint32_t bLength);

}  // namespace psreader

#endif
