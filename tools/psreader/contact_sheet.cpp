/*
 * Lays out a grid of fixed-size cells in one RGB byte buffer and encodes that buffer as a PNG. The
 * constructor fixes the geometry and fills the background, Place copies a picture and has DrawText
 * paint its label, and WritePng hands the rows to libpng. Cells count from 0, left to right and
 * then down. Place may run in any order before WritePng, and cells never placed stay background.
 */
#include "contact_sheet.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "bitmap_font.h"

namespace psreader_cli {

ContactSheet::ContactSheet(int cells, int columnCount, int cell, int picture)
    : columns(std::max(1, std::min(columnCount, cells))),
      rows((std::max(1, cells) + columns - 1) / columns),
      cellWidth(cell),
      pictureHeight(picture),
      width(kMargin + columns * (cellWidth + kMargin)),
      height(kMargin + rows * (pictureHeight + kLabelHeight + kMargin)),
      pixels(static_cast<std::size_t>(width) * height * 3, kBackground) {}

// The cell must lie within columns * rows, because the row copy below is clipped to the cell but
// not to the sheet.
void ContactSheet::Place(int cell, const RgbImage& picture, const std::string& label, int* x, int* y) {
    int left = kMargin + (cell % columns) * (cellWidth + kMargin);
    int top = kMargin + (cell / columns) * (pictureHeight + kLabelHeight + kMargin);
    int offsetX = std::max(0, (cellWidth - picture.width) / 2);
    int offsetY = std::max(0, (pictureHeight - picture.height) / 2);
    int copyWidth = std::min(picture.width, cellWidth);
    int copyHeight = std::min(picture.height, pictureHeight);
    *x = left + offsetX;
    *y = top + offsetY;
    for (int y = 0; y < copyHeight; ++y) {
        // The source stride is the picture's full width even when copyWidth is smaller, so a cut
        // picture keeps its top left part.
        const std::uint8_t* from = &picture.pixels[static_cast<std::size_t>(y) * picture.width * 3];
        std::uint8_t* to = &pixels[(static_cast<std::size_t>(top + offsetY + y) * width + left + offsetX) * 3];
        std::memcpy(to, from, static_cast<std::size_t>(copyWidth) * 3);
    }
    int textX = left + std::max(0, (cellWidth - BitmapFont::TextWidth(label, kTextScale)) / 2);
    // The label strip is 7 * 2 + 6 = 20 pixels high; starting 3 down leaves half of the 6 spare
    // pixels above the text.
    DrawText(textX, top + pictureHeight + 3, label);
}

void ContactSheet::DrawText(int x, int y, const std::string& text) {
    for (char c : text) {
        const std::uint8_t* glyph = BitmapFont::Glyph(c);
        for (int row = 0; row < BitmapFont::kGlyphHeight; ++row) {
            for (int column = 0; column < BitmapFont::kGlyphWidth; ++column) {
                // Bit 4 is the leftmost column: column 0 tests 0x10 and column 4 tests 0x01.
                if ((glyph[row] & (0x10 >> column)) == 0) continue;
                for (int dy = 0; dy < kTextScale; ++dy) {
                    for (int dx = 0; dx < kTextScale; ++dx) {
                        int px = x + column * kTextScale + dx;
                        int py = y + row * kTextScale + dy;
                        // Text too long for the sheet is clipped here pixel by pixel, so no write
                        // leaves the buffer.
                        if (px < 0 || py < 0 || px >= width || py >= height) continue;
                        std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(py) * width + px) * 3];
                        pixel[0] = pixel[1] = pixel[2] = kText;
                    }
                }
            }
        }
        x += BitmapFont::kAdvance * kTextScale;
    }
}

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
    // Must precede the calls below, since a libpng error in them jumps back here and needs both
    // structs released.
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

bool ContactSheet::WritePng(std::FILE* file, std::string* error) const {
    // The vector lives in this frame, not in the one libpng jumps into, so it is freed normally
    // after an error.
    std::vector<png_bytep> rowPointers(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        rowPointers[static_cast<std::size_t>(y)] =
            const_cast<png_bytep>(&pixels[static_cast<std::size_t>(y) * width * 3]);
    }
    // Cleared so that an old errno is not reported as the cause of a libpng failure.
    errno = 0;
    bool written = WriteRgbPng(file, width, height, rowPointers.data());
    if (!written) *error = errno != 0 ? std::strerror(errno) : "libpng could not write the image";
    return written;
}

}  // namespace psreader_cli
