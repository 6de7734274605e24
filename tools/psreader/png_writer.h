// PngWriter: an 8-bit RGB picture written as a PNG with libpng, for the
// contact sheet of thumbnails and the PNG form of a plot.
#ifndef PSREADER_TOOLS_PNG_WRITER_H
#define PSREADER_TOOLS_PNG_WRITER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace psreader_cli {

class PngWriter {
public:
    // rgb: width x height x 3 bytes, rows top down. Writes to an open
    // stream, which the caller closes. False with *error set when it cannot
    // be written.
    static bool Write(std::FILE* file, int width, int height, const std::vector<std::uint8_t>& rgb, std::string* error);
};

}  // namespace psreader_cli

#endif
