// FileOffset: a byte position in the source or a count of its bytes. The
// caller's file operations address 32 bits, so sources reach 4 GB - 1; every
// position and size inside the library is one of these.
#ifndef PSREADER_SOURCE_FILE_OFFSET_H
#define PSREADER_SOURCE_FILE_OFFSET_H

#include <cstdint>

namespace psreader {

using FileOffset = std::uint32_t;

// No byte position: nothing met yet.
constexpr FileOffset NO_POSITION = 0xFFFFFFFFu;

}  // namespace psreader

#endif
