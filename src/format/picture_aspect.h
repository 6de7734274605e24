// The shape an MPEG-1/MPEG-2 video sequence is shown at, from the aspect
// code of its sequence header and, for MPEG-2, the display size of its
// sequence display extension.
//
// The two standards code the shape differently:
//  - MPEG-1 gives the shape of one pixel (pel_aspect_ratio: height over
//    width, 0.6735 to 1.2015 in 14 steps). The sample aspect ratio (a
//    pixel's width over its height) is the inverse, which the table gives
//    only to four decimals, so it is stated as the nearest fraction with
//    numerator and denominator of at most 255 (1 / 0.9157 gives 178:163);
//    the display aspect follows from it and the picture size.
//  - MPEG-2 gives the display aspect ratio (1:1 samples, 4:3, 16:9 or
//    2.21:1) of the display rectangle: the sequence display extension's
//    display size, or the whole picture without one. Encoders often write
//    a display size that does not fit the aspect code (a 720 pixel display
//    for a 480 pixel SVCD picture, the 704 active pixels of a 720 pixel
//    line), so the display size counts only when it makes the whole picture
//    4:3 or 16:9 (a 540 x 576 window of a 720 x 576 picture coded 4:3 shows
//    the whole at 16:9); otherwise the code applies to the whole picture.
//    This is the reading ffmpeg makes, so both report the same shape.
// Ratios are reduced; unknown (all 0) for forbidden and reserved codes.
#ifndef PSREADER_FORMAT_PICTURE_ASPECT_H
#define PSREADER_FORMAT_PICTURE_ASPECT_H

#include <cstdint>

namespace psreader {

struct PictureAspect {
    // Width over height of the whole picture as shown.
    std::uint32_t displayNumerator = 0;
    std::uint32_t displayDenominator = 0;
    // Width over height of one pixel as shown.
    std::uint32_t sampleNumerator = 0;
    std::uint32_t sampleDenominator = 0;

    bool Known() const { return displayDenominator != 0; }
};

// aspectCode: the 4-bit aspect_ratio_information (pel_aspect_ratio in
// MPEG-1); displayWidth and displayHeight: the sequence display extension's
// display size, 0 without one (only MPEG-2 has it). width and height are
// not 0.
PictureAspect DecodePictureAspect(std::uint8_t aspectCode, bool mpeg2, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t displayWidth, std::uint32_t displayHeight);

}  // namespace psreader

#endif
