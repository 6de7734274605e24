// A video track's shape and rate as the tool prints and draws them.
#include "video_shape.h"

#include <algorithm>

#include "format/sequence_header.h"
#include "psreader.h"

namespace psreader_cli {

namespace {

std::string RatioText(std::uint32_t numerator, std::uint32_t denominator, char separator) {
    if (numerator == 0 || denominator == 0) return "";
    return std::to_string(numerator) + separator + std::to_string(denominator);
}

}  // namespace

VideoShape VideoShape::Of(void* reader, void* track) {
    VideoShape shape;
    std::uint32_t size[2] = {0, 0};
    if (kxDromoTrackGetParameter(reader, track, PID_VIDEO_SIZE, size) == ERR_NONE) {
        shape.width = size[0];
        shape.height = size[1];
    }
    if (kxDromoTrackGetParameter(reader, track, PID_VIDEO_ASPECT, shape.aspect) != ERR_NONE) {
        std::fill(shape.aspect, shape.aspect + 4, 0u);
    }
    if (kxDromoTrackGetParameter(reader, track, PID_VIDEO_FRAMERATE_EXACT, shape.rate) != ERR_NONE) {
        shape.rate[0] = shape.rate[1] = 0;
    }
    return shape;
}

std::string VideoShape::DisplayAspect() const { return RatioText(aspect[0], aspect[1], ':'); }

std::string VideoShape::SampleAspect() const { return RatioText(aspect[2], aspect[3], ':'); }

std::string VideoShape::FrameRate() const { return RatioText(rate[0], rate[1], '/'); }

VideoShape VideoShape::OfHeader(const std::uint8_t* data, std::size_t length) {
    VideoShape shape;
    psreader::SequenceInfo header;
    if (length > 0xFFFFFFFFu || !psreader::ParseSequenceHeader(data, static_cast<std::uint32_t>(length), &header)) {
        return shape;
    }
    shape.width = header.width;
    shape.height = header.height;
    shape.aspect[0] = header.aspect.displayNumerator;
    shape.aspect[1] = header.aspect.displayDenominator;
    shape.aspect[2] = header.aspect.sampleNumerator;
    shape.aspect[3] = header.aspect.sampleDenominator;
    shape.rate[0] = header.frameRateNumerator;
    shape.rate[1] = header.frameRateDenominator;
    return shape;
}

int VideoShape::HeightAt(int drawnWidth) const {
    if (AspectKnown()) return Scaled(drawnWidth, aspect[1], aspect[0]);
    if (width != 0) return Scaled(drawnWidth, height, width);
    return Scaled(drawnWidth, 3, 4);
}

int VideoShape::WidthAt(int drawnHeight) const {
    if (AspectKnown()) return Scaled(drawnHeight, aspect[0], aspect[1]);
    if (height != 0) return Scaled(drawnHeight, width, height);
    return Scaled(drawnHeight, 4, 3);
}

int VideoShape::Scaled(int length, std::uint64_t over, std::uint64_t under) {
    // To the nearest pixel: 160 x 9 / 16 = 90, 160 x 1467 / 1958 = 119.9.
    const std::uint64_t drawn = (static_cast<std::uint64_t>(length) * over * 2 + under) / (2 * under);
    return static_cast<int>(std::max<std::uint64_t>(1, drawn));
}

}  // namespace psreader_cli
