/*
 * Converts path bytes to UTF-16 and back without losing bytes that are not valid UTF-8.
 * PathToUtf16 asks ValidSequence about each position and turns a rejected byte into a lone low
 * surrogate; Utf16ToPath turns such a unit back into its byte and encodes the rest through
 * AppendUtf8. The round trip depends on ValidSequence refusing encoded surrogates, so an escape
 * can only stand for a raw byte.
 */
#include "path_name.h"

namespace psreader_cli {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // U+DC80..U+DCFF carry bytes 0x80..0xFF

// Length of the valid UTF-8 sequence at text[i], or 0 when the byte there
// does not start one. Overlong forms, surrogates and values above U+10FFFF
// are not valid.
std::size_t ValidSequence(const std::string& text, std::size_t i, char32_t* value) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    std::size_t length;
    char32_t code;
    char32_t minimum;
    if (lead < 0x80) {
        *value = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // is invalid.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // The minimum catches overlong forms: C0 AF decodes to 0x2F, below 0x80, and is refused.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    *value = code;
    return length;
}

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

std::u16string PathToUtf16(const std::string& path) {
    std::u16string out;
    out.reserve(path.size() + 1);
    std::size_t i = 0;
    while (i < path.size()) {
        char32_t code = 0;
        std::size_t length = ValidSequence(path, i, &code);
        if (length == 0) {
            // ASCII always passes ValidSequence, so the byte is at least 0x80: 0xFF becomes
            // 0xDCFF. Only one byte is consumed, and the next is tried as a new start.
            out += static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(path[i]));
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        i += length;
    }
    return out;  // std::u16string keeps a zero unit after its last one
}

std::string Utf16ToPath(const std::uint16_t* name) {
    std::string out;
    if (name == nullptr) return out;
    for (std::size_t i = 0; name[i] != 0; ++i) {
        char32_t unit = name[i];
        // Pairs must be tested before escapes, because a pair's second unit can also fall in
        // DC80..DCFF. Reading name[i + 1] is within bounds: the current unit is not zero, so the
        // terminator is still ahead.
        if (unit >= 0xD800 && unit < 0xDC00 && name[i + 1] >= 0xDC00 && name[i + 1] < 0xE000) {
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (name[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            out += static_cast<char>(unit - kEscapeBase);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

}  // namespace psreader_cli
