// The reference start-code search, one byte at a time.
#include "support/start_code_search.h"

namespace psreader {
namespace test {

std::size_t FindPrefixByteByByte(const std::uint8_t* data, std::size_t size, std::size_t from) {
    for (std::size_t i = from; i + 2 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
    }
    return size;
}

std::uint16_t FindStartCodeByteByByte(const std::uint8_t* data, std::uint32_t length) {
    const std::size_t found = FindPrefixByteByByte(data, length);
    return found == length ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(found);
}

}  // namespace test
}  // namespace psreader
