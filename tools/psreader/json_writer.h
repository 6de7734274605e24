// JsonWriter: writes one JSON document to a stdio stream as it goes.
//
// Objects and arrays nest; the writer adds commas, indentation and string
// escapes. A container opened with compact = true is written on one line,
// which keeps long lists of small records (one per sample) readable. Keys
// are written in the order given, so the documents the tool prints keep a
// stable field order.
#ifndef PSREADER_TOOLS_JSON_WRITER_H
#define PSREADER_TOOLS_JSON_WRITER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace psreader_cli {

// The version of the tool's JSON documents, their first key. It goes up
// when a key is removed, renamed or changes its type; added keys leave it.
constexpr std::uint64_t kJsonFormatVersion = 1;

class JsonWriter {
public:
    explicit JsonWriter(std::FILE* out) : out(out) {}

    // Opens the document's top object with its "format_version".
    void BeginDocument();

    void BeginObject(bool compact = false);
    void EndObject();
    void BeginArray(bool compact = false);
    void EndArray();
    // The key of the next value inside an object.
    JsonWriter& Key(const char* key);

    void String(const std::string& text);
    void Unsigned(std::uint64_t value);
    void Signed(std::int64_t value);
    // A number with a fixed count of decimals ("25.00").
    void Fixed(double value, int decimals);
    void Bool(bool value);
    void Null();

    // Ends the document with a newline; every container must be closed.
    void Finish();

private:
    struct Level {
        bool isObject;
        bool compact;
        int count;
    };
    void BeforeValue();
    void Open(char bracket, bool isObject, bool compact);
    void Close(char bracket);
    void Indent(std::size_t depth);
    void WriteEscaped(const std::string& text);

    std::FILE* out;
    std::vector<Level> levels;
    bool keyPending = false;
};

}  // namespace psreader_cli

#endif
