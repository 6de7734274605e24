// File names as the library carries them: zero-terminated UTF-16.
//
// The library never interprets the name; it hands it back unchanged to our
// openSource. POSIX names are byte strings that are usually, but not always,
// UTF-8, so the conversion must be lossless both ways: valid UTF-8 becomes
// ordinary UTF-16, and every byte that is not part of a valid UTF-8 sequence
// becomes a lone low surrogate U+DC80..U+DCFF, which valid UTF-8 can never
// produce and which decodes back to the same byte.
#ifndef PSREADER_TOOLS_PATH_NAME_H
#define PSREADER_TOOLS_PATH_NAME_H

#include <cstdint>
#include <string>

namespace psreader_cli {

// The UTF-16 form of a path, terminated by a zero unit.
std::u16string PathToUtf16(const std::string& path);

// The path bytes back from a zero-terminated UTF-16 name made by PathToUtf16.
std::string Utf16ToPath(const std::uint16_t* name);

}  // namespace psreader_cli

#endif
