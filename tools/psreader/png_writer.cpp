// PNG files through libpng.
#include "png_writer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

namespace psreader_cli {

namespace {

// libpng reports errors by longjmp; this frame holds no C++ objects with
// destructors, so the jump skips nothing that needs cleaning up.
bool WriteRgbPng(std::FILE* file, int width, int height, png_bytep* rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool PngWriter::Write(std::FILE* file, int width, int height, const std::vector<std::uint8_t>& rgb,
                      std::string* error) {
    std::vector<png_bytep> rowPointers(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        rowPointers[static_cast<std::size_t>(y)] = const_cast<png_bytep>(&rgb[static_cast<std::size_t>(y) * width * 3]);
    }
    errno = 0;
    bool written = WriteRgbPng(file, width, height, rowPointers.data());
    if (!written) *error = errno != 0 ? std::strerror(errno) : "libpng could not write the image";
    return written;
}

}  // namespace psreader_cli
