// BitmapFont: a 5 x 7 pixel font for the labels under the thumbnails. It
// knows the characters a time needs (digits, ':' and '.'); any other
// character is drawn as a space.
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

    // Width in pixels of text drawn at the given scale.
    static int TextWidth(const std::string& text, int scale) {
        return text.empty() ? 0 : (static_cast<int>(text.size()) * kAdvance - 1) * scale;
    }
};

}  // namespace psreader_cli

#endif
