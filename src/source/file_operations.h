// The caller's table of source operations, and the answers the library
// relies on. The table itself is declared in the public header.
#ifndef PSREADER_SOURCE_FILE_OPERATIONS_H
#define PSREADER_SOURCE_FILE_OPERATIONS_H

#include <cstdint>

#include "psreader.h"

namespace psreader {

// A seek or read answered with this asks for the same call to be repeated.
constexpr std::int32_t SOURCE_AGAIN = -2;

// Longest source name kept, terminator included.
constexpr std::uint32_t SOURCE_NAME_UNITS = 260;

}  // namespace psreader

#endif
