// SourceCheck: what the tool finds out about a source before the library
// opens it, so that a file the library cannot read is refused with a reason
// a user understands: "empty file", or "not an MPEG program stream" when
// the first 256 KB hold no pack header (00 00 01 BA). A transport stream,
// raw elementary streams, text and pictures all end there.
//
// It reads through the same FileOperations the library is given (the
// PosixSource table), under the same name, so it sees exactly the bytes the
// library would.
#ifndef PSREADER_TOOLS_SOURCE_CHECK_H
#define PSREADER_TOOLS_SOURCE_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "posix_source.h"

namespace psreader_cli {

class SourceCheck {
public:
    // How far into the source a pack header must appear.
    static constexpr std::uint32_t kPackSearchBytes = 256 * 1024;

    // False with *reason set when the source cannot be opened, is empty or
    // holds no pack header early enough.
    static bool Check(const PosixSource& source, std::string* reason);

    // Whether bytes[0..length) hold a pack start code; and whether they look
    // like a transport stream (a sync byte every 188 bytes).
    static bool HasPackHeader(const std::uint8_t* bytes, std::size_t length);
    static bool LooksLikeTransportStream(const std::uint8_t* bytes, std::size_t length);
};

}  // namespace psreader_cli

#endif
