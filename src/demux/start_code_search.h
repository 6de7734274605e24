// The search for the start-code prefix 00 00 01 in a block of bytes.
#ifndef PSREADER_DEMUX_START_CODE_SEARCH_H
#define PSREADER_DEMUX_START_CODE_SEARCH_H

#include <cstdint>

namespace psreader {

// The answer of FindStartCode when no prefix lies wholly in the bytes.
constexpr std::uint16_t NO_START_CODE = 0xFFFF;

// Offset of the first 00 00 01 lying wholly within length bytes, or
// NO_START_CODE: the answer of a byte-by-byte search, found sixty-four
// offsets at a time on x86 with AVX-512BW, thirty-two with AVX2, sixteen
// where the compiler offers other vectors, else by looking at every second
// byte for a zero. Nothing beyond 0xFFFF bytes is searched.
std::uint16_t FindStartCode(const std::uint8_t* data, std::uint32_t length);

// The same for the first prefix whose code byte is not a slice start code
// (0x01 to 0xAF), or that ends the data (its code byte is unknown). Slices
// are most of a picture's start codes and tell the picture cutter nothing,
// so they are passed over inside the search rather than handed back one by
// one. As a slice's code byte is not 0, no prefix begins in the four bytes
// of its start code, so passing it over skips nothing a byte-by-byte
// search would find.
std::uint16_t FindNonSliceStartCode(const std::uint8_t* data, std::uint32_t length);

// The searches the two above choose from, widest first; each gives the same
// answers. The two above take the widest the processor runs; the tests and
// benchmarks also run the others.
enum class StartCodeSearch : std::uint8_t {
    WIDEST,  // 64 offsets at a time, AVX-512BW
    WIDE,    // 32 offsets at a time, AVX2, then 16 at a time for the rest
    BLOCKS,  // 16 offsets at a time where the compiler offers vectors
    BYTES,   // every second byte looked at for a zero
};
// Whether this build on this processor runs kind; a kind that does not run
// is answered by the next narrower one.
bool StartCodeSearchRuns(StartCodeSearch kind);
std::uint16_t FindStartCodeBy(StartCodeSearch kind, const std::uint8_t* data, std::uint32_t length);
std::uint16_t FindNonSliceStartCodeBy(StartCodeSearch kind, const std::uint8_t* data, std::uint32_t length);

}  // namespace psreader

#endif
