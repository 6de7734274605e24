#include "contact_sheet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bitmap_font.h"
#include "png_writer.h"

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
    const std::uint8_t colour[3] = {kText, kText, kText};
    BitmapFont::Draw(pixels.data(), width, height, x, y, text, kTextScale, colour);
}

bool ContactSheet::WritePng(std::FILE* file, std::string* error) const {
    return PngWriter::Write(file, width, height, pixels, error);
}

}  // namespace psreader_cli
