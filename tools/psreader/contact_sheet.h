// ContactSheet: pictures in a grid, each with a line of text under it,
// written as an 8-bit RGB PNG with libpng.
//
// Every cell is cellWidth x pictureHeight pixels of picture plus a label
// strip; cells are separated and framed by a margin. Pictures smaller than a
// cell are centred; larger ones are cut.
#ifndef PSREADER_TOOLS_CONTACT_SHEET_H
#define PSREADER_TOOLS_CONTACT_SHEET_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "picture_decoder.h"

namespace psreader_cli {

class ContactSheet {
public:
    static constexpr int kMargin = 6;
    static constexpr int kTextScale = 2;
    static constexpr int kLabelHeight = 7 * kTextScale + 6;

    ContactSheet(int cells, int columns, int cellWidth, int pictureHeight);

    int Width() const { return width; }
    int Height() const { return height; }
    int Columns() const { return columns; }
    int Rows() const { return rows; }

    // Copies the picture into the cell and writes the label under it; the
    // picture's top left corner lands at *x, *y.
    void Place(int cell, const RgbImage& picture, const std::string& label, int* x, int* y);

    // Writes the sheet as a PNG to an open stream, which the caller closes.
    // False with *error set when it cannot be written.
    bool WritePng(std::FILE* file, std::string* error) const;

    static constexpr std::uint8_t kBackground = 0x20;
    static constexpr std::uint8_t kText = 0xF0;

private:
    void DrawText(int x, int y, const std::string& text);

    int columns;
    int rows;
    int cellWidth;
    int pictureHeight;
    int width;
    int height;
    std::vector<std::uint8_t> pixels;  // RGB, rows top down
};

}  // namespace psreader_cli

#endif
