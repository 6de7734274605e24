// The JSON reader of the tests: a recursive descent over the whole text.
#include "support/json_value.h"

#include <cstdlib>

namespace psreader {
namespace test {

// Walks the text once with a single cursor, position, which all methods share: each skips or reads
// its own piece and leaves the cursor behind it, so the caller goes on from there. Value picks the
// kind from the first character and calls itself for members and elements, so the call depth
// follows the nesting. A false return passes straight up to Document, and what was filled in until
// then stays in the output. As a friend of JsonValue it writes the private fields directly.
class JsonParser {
public:
    explicit JsonParser(const std::string& text) : text(text) {}

    // A document is one value with nothing but white space around it: "1 x" fails at offset 2. The
    // offset reported is only near the error, because some methods step over a character before
    // they reject it. error may be null.
    bool Document(JsonValue* out, std::string* error) {
        bool ok = Value(out) && (SkipSpace(), position == text.size());
        if (!ok && error != nullptr) *error = "JSON syntax error near offset " + std::to_string(position);
        return ok;
    }

private:
    void SkipSpace() {
        while (position < text.size() &&
               (text[position] == ' ' || text[position] == '\n' || text[position] == '\r' || text[position] == '\t')) {
            ++position;
        }
    }
    // Leaves the cursor alone on a mismatch, so Value can try one word after another. compare cuts
    // the range at the end of the text, so a tail that is too short simply differs.
    bool Literal(const char* word) {
        std::string w(word);
        if (text.compare(position, w.size(), w) != 0) return false;
        position += w.size();
        return true;
    }
    // Moves on by four characters even when they are not all hex digits, so a caller that wants to
    // read them again must restore position. For "12G4" the conversion stops at the G, end falls
    // short and the result is false.
    bool Hex4(unsigned* unit) {
        if (position + 4 > text.size()) return false;
        char* end = nullptr;
        std::string digits = text.substr(position, 4);
        *unit = static_cast<unsigned>(std::strtoul(digits.c_str(), &end, 16));
        position += 4;
        return end == digits.c_str() + 4;
    }
    // Lead byte first, then six bits in each following byte: 0x20AC becomes E2 82 AC.
    static void AppendUtf8(std::string& out, unsigned code) {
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
    // Appends to *out, so the caller passes an empty string. Fails on an unknown escape or a
    // missing closing quote.
    bool String(std::string* out) {
        if (position >= text.size() || text[position] != '"') return false;
        ++position;
        while (position < text.size() && text[position] != '"') {
            char c = text[position++];
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (position >= text.size()) return false;
            char e = text[position++];
            switch (e) {
            case '"':
                *out += '"';
                break;
            case '\\':
                *out += '\\';
                break;
            case '/':
                *out += '/';
                break;
            case 'b':
                *out += '\b';
                break;
            case 'f':
                *out += '\f';
                break;
            case 'n':
                *out += '\n';
                break;
            case 'r':
                *out += '\r';
                break;
            case 't':
                *out += '\t';
                break;
            case 'u': {
                unsigned unit = 0;
                if (!Hex4(&unit)) return false;
                unsigned low = 0;
                if (unit >= 0xD800 && unit < 0xDC00 && text.compare(position, 2, "\\u") == 0) {
                    std::size_t back = position;
                    position += 2;
                    if (Hex4(&low) && low >= 0xDC00 && low < 0xE000) {
                        AppendUtf8(*out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                        break;
                    }
                    // The second escape was no low half, so it is left to the next round of the
                    // loop as a character of its own.
                    position = back;
                }
                if (unit >= 0xDC80 && unit <= 0xDCFF) {
                    // A lone low surrogate carries a byte that is no
                    // part of valid UTF-8 (the tool's file names).
                    *out += static_cast<char>(unit - 0xDC00);
                } else {
                    AppendUtf8(*out, unit);
                }
                break;
            }
            default:
                return false;
            }
        }
        // The loop also ends when the text runs out, which means the string was never closed.
        if (position >= text.size()) return false;
        ++position;
        return true;
    }
    // Expects a fresh *out, since strings, elements and keys are added to what is there.
    bool Value(JsonValue* out) {
        SkipSpace();
        if (position >= text.size()) return false;
        char c = text[position];
        if (c == '{') {
            ++position;
            out->kind_ = JsonValue::Kind::Object;
            SkipSpace();
            // The empty object needs its own test because the loop insists on a key. For the same
            // reason a comma before the closing brace is an error.
            if (position < text.size() && text[position] == '}') return ++position, true;
            for (;;) {
                SkipSpace();
                std::string key;
                if (!String(&key)) return false;
                SkipSpace();
                if (position >= text.size() || text[position++] != ':') return false;
                JsonValue member;
                if (!Value(&member)) return false;
                // Must come before the assignment below, which creates the entry. For a repeated
                // key the last value wins, but the key is listed once, at its first place.
                if (out->object_.count(key) == 0) out->keys_.push_back(key);
                out->object_[key] = std::move(member);
                SkipSpace();
                if (position < text.size() && text[position] == ',') {
                    ++position;
                    continue;
                }
                if (position < text.size() && text[position] == '}') return ++position, true;
                return false;
            }
        }
        if (c == '[') {
            ++position;
            out->kind_ = JsonValue::Kind::Array;
            SkipSpace();
            if (position < text.size() && text[position] == ']') return ++position, true;
            for (;;) {
                JsonValue element;
                if (!Value(&element)) return false;
                out->array_.push_back(std::move(element));
                SkipSpace();
                if (position < text.size() && text[position] == ',') {
                    ++position;
                    continue;
                }
                if (position < text.size() && text[position] == ']') return ++position, true;
                return false;
            }
        }
        if (c == '"') {
            out->kind_ = JsonValue::Kind::String;
            return String(&out->text_);
        }
        if (Literal("true")) return out->kind_ = JsonValue::Kind::Bool, out->bool_ = true, true;
        if (Literal("false")) return out->kind_ = JsonValue::Kind::Bool, out->bool_ = false, true;
        if (Literal("null")) return out->kind_ = JsonValue::Kind::Null, true;
        std::size_t start = position;
        if (position < text.size() && text[position] == '-') ++position;
        // Collects the characters of the number without converting them; AsInt and AsDouble do
        // that from the kept text.
        while (position < text.size() && std::string("0123456789.eE+-").find(text[position]) != std::string::npos) {
            ++position;
        }
        // Nothing collected means that no value starts here, such as the bracket after the comma
        // in "[1,]".
        if (position == start) return false;
        out->kind_ = JsonValue::Kind::Number;
        out->text_ = text.substr(start, position - start);
        return true;
    }

    // A reference, not a copy: the text must outlive the parser, which Parse ensures by using it
    // within one statement.
    const std::string& text;
    std::size_t position = 0;
};

// Clears *out first, so a value can be used again without keeping old members. *error is left
// untouched on success.
bool JsonValue::Parse(const std::string& text, JsonValue* out, std::string* error) {
    *out = JsonValue();
    return JsonParser(text).Document(out, error);
}

// A missing key, or a value that is no object, yields one shared null, so lookups can be chained:
// v["a"]["b"] is null when "a" is missing. The reference to a found member lasts only as long as
// its parent keeps it.
const JsonValue& JsonValue::operator[](const std::string& key) const {
    static const JsonValue kNull;
    auto found = object_.find(key);
    return found == object_.end() ? kNull : found->second;
}

const JsonValue& JsonValue::operator[](std::size_t index) const {
    static const JsonValue kNull;
    return index < array_.size() ? array_[index] : kNull;
}

// Only numbers convert; a string such as "12" gives 0.
double JsonValue::AsDouble() const { return kind_ == Kind::Number ? std::strtod(text_.c_str(), nullptr) : 0.0; }

// Reads the digits directly rather than through a double, which would round 9007199254740993. It
// stops at the first character that is no digit, so 2.7 gives 2.
std::int64_t JsonValue::AsInt() const {
    return kind_ == Kind::Number ? static_cast<std::int64_t>(std::strtoll(text_.c_str(), nullptr, 10)) : 0;
}

}  // namespace test
}  // namespace psreader
