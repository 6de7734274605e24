// Reads the PNG files the tool writes (thumbnails, preview --png) back into
// 8-bit RGB, with libpng's simplified reader. Only in builds that have
// libpng and libmpeg2, as the commands that write them.
#ifndef PSREADER_TOOL_TESTS_PNG_FILE_H
#define PSREADER_TOOL_TESTS_PNG_FILE_H

#ifdef PSREADER_WITH_THUMBNAILS
#include <cstdint>
#include <string>
#include <vector>

namespace psreader_tool_test {

struct Png {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3, rows top down
};

// False when path is not a PNG libpng can read.
bool ReadPng(const std::string& path, Png* out);

}  // namespace psreader_tool_test

#endif
#endif
