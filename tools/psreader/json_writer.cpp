#include "json_writer.h"

#include <cinttypes>
#include <cmath>

#include "path_name.h"

namespace psreader_cli {

void JsonWriter::Indent(std::size_t depth) {
    std::fputc('\n', out);
    for (std::size_t i = 0; i < depth; ++i) std::fputs("  ", out);
}

// Every value goes after a key inside an object, or after a comma (and a
// line break, unless the container is compact) inside an array.
void JsonWriter::BeforeValue() {
    if (keyPending) {
        keyPending = false;
        return;
    }
    if (levels.empty()) return;
    Level& level = levels.back();
    if (level.count++ > 0) std::fputc(',', out);
    if (level.compact) {
        if (level.count > 1) std::fputc(' ', out);
    } else {
        Indent(levels.size());
    }
}

JsonWriter& JsonWriter::Key(const char* key) {
    Level& level = levels.back();
    if (level.count++ > 0) std::fputc(',', out);
    if (level.compact) {
        if (level.count > 1) std::fputc(' ', out);
    } else {
        Indent(levels.size());
    }
    WriteEscaped(key);
    std::fputs(": ", out);
    keyPending = true;
    return *this;
}

void JsonWriter::Open(char bracket, bool isObject, bool compact) {
    BeforeValue();
    std::fputc(bracket, out);
    // A compact container stays compact inside: one line for the whole value.
    bool inCompact = !levels.empty() && levels.back().compact;
    levels.push_back({isObject, compact || inCompact, 0});
}

void JsonWriter::Close(char bracket) {
    Level level = levels.back();
    levels.pop_back();
    if (!level.compact && level.count > 0) Indent(levels.size());
    std::fputc(bracket, out);
}

void JsonWriter::BeginObject(bool compact) { Open('{', true, compact); }
void JsonWriter::BeginDocument() {
    BeginObject();
    Key("format_version").Unsigned(kJsonFormatVersion);
}
void JsonWriter::EndObject() { Close('}'); }
void JsonWriter::BeginArray(bool compact) { Open('[', false, compact); }
void JsonWriter::EndArray() { Close(']'); }

void JsonWriter::WriteEscaped(const std::string& text) {
    std::fputc('"', out);
    // File names need not be UTF-8. Everything beyond ASCII goes out as
    // \u escapes of its UTF-16 form, and a byte that is no part of valid
    // UTF-8 as the lone low surrogate \udc80..\udcff (0xDC00 + the byte),
    // which no valid UTF-8 produces: the bytes can be had back exactly (in
    // Python, os.fsencode of the decoded string).
    std::u16string wide = PathToUtf16(text);
    for (char16_t unit : wide) {
        if (unit >= 0x80) {
            std::fprintf(out, "\\u%04x", static_cast<unsigned>(unit));
            continue;
        }
        auto c = static_cast<unsigned char>(unit);
        switch (c) {
        case '"':
            std::fputs("\\\"", out);
            break;
        case '\\':
            std::fputs("\\\\", out);
            break;
        case '\n':
            std::fputs("\\n", out);
            break;
        case '\r':
            std::fputs("\\r", out);
            break;
        case '\t':
            std::fputs("\\t", out);
            break;
        default:
            if (c < 0x20) {
                std::fprintf(out, "\\u%04x", c);
            } else {
                std::fputc(c, out);
            }
        }
    }
    std::fputc('"', out);
}

void JsonWriter::String(const std::string& text) {
    BeforeValue();
    WriteEscaped(text);
}

void JsonWriter::Unsigned(std::uint64_t value) {
    BeforeValue();
    std::fprintf(out, "%" PRIu64, value);
}

void JsonWriter::Signed(std::int64_t value) {
    BeforeValue();
    std::fprintf(out, "%" PRId64, value);
}

void JsonWriter::Fixed(double value, int decimals) {
    BeforeValue();
    if (!std::isfinite(value)) {
        std::fputs("null", out);
        return;
    }
    std::fprintf(out, "%.*f", decimals, value);
}

void JsonWriter::Bool(bool value) {
    BeforeValue();
    std::fputs(value ? "true" : "false", out);
}

void JsonWriter::Null() {
    BeforeValue();
    std::fputs("null", out);
}

void JsonWriter::Finish() { std::fputc('\n', out); }

}  // namespace psreader_cli
