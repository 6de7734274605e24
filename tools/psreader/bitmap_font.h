// BitmapFont: a 5 x 7 pixel font for the text the tool draws into pictures
// (the times under the thumbnails, the labels of a PNG plot). It knows the
// printable ASCII characters; any other byte is drawn as '?'.
#ifndef PSREADER_TOOLS_BITMAP_FONT_H
#define PSREADER_TOOLS_BITMAP_FONT_H

#include <cstdint>
#include <string>

namespace psreader_cli {

class BitmapFont {
public:
    static constexpr int kGlyphWidth = 5;
    static constexpr int kGlyphHeight = 7;
    static constexpr int kAdvance = 6;  // one blank column between glyphs

    // Row masks of a glyph, top row first; bit 4 is the leftmost pixel.
    static const std::uint8_t* Glyph(char c);

    // Draws text with its top left corner at x, y into an RGB picture of
    // width x height pixels, each glyph pixel a square of scale pixels;
    // what falls outside the picture is left out.
    static void Draw(std::uint8_t* rgb, int width, int height, int x, int y, const std::string& text, int scale,
                     const std::uint8_t colour[3]);

    // Width in pixels of text drawn at the given scale.
    static int TextWidth(const std::string& text, int scale) {
        return text.empty() ? 0 : (static_cast<int>(text.size()) * kAdvance - 1) * scale;
    }
};

}  // namespace psreader_cli

#endif
