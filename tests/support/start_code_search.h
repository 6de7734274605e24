// The reference start-code search: the plain byte-by-byte loop that the
// library's block search is measured and checked against, and that the
// stream model splits the extracted video streams with.
#ifndef PSREADER_TESTS_SUPPORT_START_CODE_SEARCH_H
#define PSREADER_TESTS_SUPPORT_START_CODE_SEARCH_H

#include <cstddef>
#include <cstdint>

namespace psreader {
namespace test {

// The first offset i >= from with data[i..i+2] = 00 00 01 inside size
// bytes; size when there is none.
std::size_t FindPrefixByteByByte(const std::uint8_t* data, std::size_t size, std::size_t from = 0);

// The same answer in the form of the library's FindStartCode: the offset,
// or 0xFFFF when the buffer holds no prefix.
std::uint16_t FindStartCodeByteByByte(const std::uint8_t* data, std::uint32_t length);

}  // namespace test
}  // namespace psreader

#endif
