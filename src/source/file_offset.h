// FileOffset: a byte position in the source or a count of its bytes. Every
// position and size inside the library is one of these, 64 bits wide
// whichever table of file operations the source is read through (the 32-bit
// table simply never reaches past 4 GB - 1).
#ifndef PSREADER_SOURCE_FILE_OFFSET_H
#define PSREADER_SOURCE_FILE_OFFSET_H

#include <cstdint>

namespace psreader {

using FileOffset = std::uint64_t;

// No byte position: nothing met yet.
constexpr FileOffset NO_POSITION = ~static_cast<FileOffset>(0);

}  // namespace psreader

#endif
