// The shape a video sequence is shown at, from its aspect code.
#include "format/picture_aspect.h"

#include "format/ratio.h"

namespace psreader {

namespace {

// pel_aspect_ratio of MPEG-1 x 10000 by its code: a pixel's height over its
// width. Codes 0 and 15 are forbidden or reserved.
constexpr std::uint32_t PEL_ASPECT_X10000[16] = {0,    10000, 6735,  7031,  7615,  8055,  8437,  8935,
                                                 9157, 9815,  10255, 10695, 10950, 11575, 12015, 0};

// The sample aspect ratio of MPEG-1 is stated in terms of at most this much.
constexpr std::uint64_t MPEG1_SAMPLE_ASPECT_LIMIT = 255;

constexpr std::uint8_t SQUARE_SAMPLES = 1;

// MPEG-2 display aspect ratios by aspect_ratio_information 2 to 4.
constexpr Ratio MPEG2_DISPLAY_ASPECT[5] = {{0, 0}, {0, 0}, {4, 3}, {16, 9}, {221, 100}};

PictureAspect Aspect(const Ratio& display, const Ratio& sample) {
    PictureAspect aspect;
    aspect.displayNumerator = static_cast<std::uint32_t>(display.numerator);
    aspect.displayDenominator = static_cast<std::uint32_t>(display.denominator);
    aspect.sampleNumerator = static_cast<std::uint32_t>(sample.numerator);
    aspect.sampleDenominator = static_cast<std::uint32_t>(sample.denominator);
    return aspect;
}

}  // namespace

PictureAspect DecodePictureAspect(std::uint8_t aspectCode, bool mpeg2, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t displayWidth, std::uint32_t displayHeight) {
    const std::uint8_t code = aspectCode & 0x0F;
    if (width == 0 || height == 0) return PictureAspect();
    if (!mpeg2) {
        if (PEL_ASPECT_X10000[code] == 0) return PictureAspect();
        const Ratio sample = NearestWithin(Reduced(10000, PEL_ASPECT_X10000[code]), MPEG1_SAMPLE_ASPECT_LIMIT);
        return Aspect(Reduced(std::uint64_t{width} * sample.numerator, std::uint64_t{height} * sample.denominator),
                      sample);
    }
    if (code == SQUARE_SAMPLES) return Aspect(Reduced(width, height), {1, 1});
    if (code >= sizeof MPEG2_DISPLAY_ASPECT / sizeof MPEG2_DISPLAY_ASPECT[0] || code == 0) return PictureAspect();
    const Ratio coded = MPEG2_DISPLAY_ASPECT[code];
    if (displayWidth != 0 && displayHeight != 0) {
        // The code is the shape of the display rectangle; the whole picture
        // is wider or narrower by as much as the picture is than the
        // rectangle.
        const Ratio whole = Reduced(coded.numerator * displayHeight * width, coded.denominator * displayWidth * height);
        if (whole == Ratio{4, 3} || whole == Ratio{16, 9}) {
            return Aspect(whole, Reduced(coded.numerator * displayHeight, coded.denominator * displayWidth));
        }
    }
    return Aspect(coded, Reduced(coded.numerator * height, coded.denominator * width));
}

}  // namespace psreader
