// JsonValue: a small JSON reader for the tests, enough for ffprobe's and
// the tool's documents. Numbers keep their text, so 64-bit integers are
// read back exactly. Strings are read into UTF-8; a lone \udc80..\udcff
// escape gives back the byte 0x80..0xFF it carries (the tool's escape for
// file-name bytes that are not UTF-8).
#ifndef PSREADER_TESTS_SUPPORT_JSON_VALUE_H
#define PSREADER_TESTS_SUPPORT_JSON_VALUE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace psreader {
namespace test {

class JsonValue {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    // Parses a whole document; on a syntax error returns false with *error set.
    static bool Parse(const std::string& text, JsonValue* out, std::string* error);

    Kind kind() const { return kind_; }
    bool IsNull() const { return kind_ == Kind::Null; }
    bool Has(const std::string& key) const { return object_.count(key) != 0; }
    // Members and elements; a missing one is a null value.
    const JsonValue& operator[](const std::string& key) const;
    const JsonValue& operator[](std::size_t index) const;
    std::size_t size() const { return kind_ == Kind::Array ? array_.size() : object_.size(); }
    const std::vector<std::string>& Keys() const { return keys_; }

    bool AsBool() const { return bool_; }
    double AsDouble() const;
    std::int64_t AsInt() const;
    const std::string& AsString() const { return text_; }

private:
    friend class JsonParser;
    Kind kind_ = Kind::Null;
    bool bool_ = false;
    std::string text_;  // string value, or a number's text
    std::vector<JsonValue> array_;
    std::map<std::string, JsonValue> object_;
    std::vector<std::string> keys_;  // object keys in document order
};

}  // namespace test
}  // namespace psreader

#endif
