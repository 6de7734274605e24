// VideoShape: the shape and exact rate of a video track as the library
// reports them (PID_VIDEO_SIZE, PID_VIDEO_ASPECT, PID_VIDEO_FRAMERATE_EXACT),
// in the forms the tool prints and draws: ratios written as ffprobe writes
// them ("16:9", "64:45", "30000/1001"), and the height a picture of a given
// width has when it is drawn at its display shape.
#ifndef PSREADER_TOOLS_VIDEO_SHAPE_H
#define PSREADER_TOOLS_VIDEO_SHAPE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace psreader_cli {

class VideoShape {
public:
    // Asks the library about the video track of the reader.
    static VideoShape Of(void* reader, void* track);
    // The shape a sequence header codes, read with the library's format
    // code: data starts at 00 00 01 B3 and runs up to the picture start code
    // after it (the header that leads a picture the preview reader hands
    // out after a change of sequence). Unknown (all 0) when it does not
    // parse.
    static VideoShape OfHeader(const std::uint8_t* data, std::size_t length);

    std::uint32_t Width() const { return width; }
    std::uint32_t Height() const { return height; }
    // Whether the aspect code was one the library knows.
    bool AspectKnown() const { return aspect[1] != 0 && aspect[0] != 0; }
    // "16:9" and "64:45"; empty when the aspect is unknown.
    std::string DisplayAspect() const;
    std::string SampleAspect() const;
    // "30000/1001"; empty for a reserved frame rate code.
    std::string FrameRate() const;

    // The height, at least 1, of the picture drawn drawnWidth pixels wide at
    // its display shape; at its stored shape when the aspect is unknown, and
    // 3/4 of the width when the size is too.
    int HeightAt(int drawnWidth) const;
    // The width, at least 1, of the picture drawn drawnHeight pixels high at
    // its display shape: a 16:9 picture stored as 720 x 576 is 1024 x 576,
    // a 4:3 one 768 x 576. At its stored shape when the aspect is unknown,
    // and 4/3 of the height when the size is too.
    int WidthAt(int drawnHeight) const;

private:
    // length x over / under to the nearest pixel, at least 1.
    static int Scaled(int length, std::uint64_t over, std::uint64_t under);

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t aspect[4] = {0, 0, 0, 0};  // display, then sample ratio
    std::uint32_t rate[2] = {0, 0};
};

}  // namespace psreader_cli

#endif
