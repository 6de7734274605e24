// Streaming copies on x86 (SSE2, which every 64-bit x86 processor has), a
// plain copy elsewhere.
#include "memory/streaming_copy.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define PSREADER_STREAMING_STORES 1
#include <emmintrin.h>
#endif

namespace psreader {

namespace {

constexpr std::uintptr_t LINE = 64;

}  // namespace

#if defined(PSREADER_STREAMING_STORES)

void StreamingCopy(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t count) {
    // Up to the destination's first line boundary: plain stores, as a
    // partial line written by streaming stores would go out as a partial
    // write.
    const auto address = reinterpret_cast<std::uintptr_t>(destination);
    std::uint32_t head = static_cast<std::uint32_t>((LINE - (address & (LINE - 1))) & (LINE - 1));
    if (head > count) head = count;
    std::memcpy(destination, source, head);
    std::uint32_t done = head;
    // Whole lines: four 16-byte streaming stores each, which the core
    // combines into one line write.
    for (; count - done >= LINE; done += LINE) {
        const auto* from = reinterpret_cast<const __m128i*>(source + done);
        auto* to = reinterpret_cast<__m128i*>(destination + done);
        const __m128i a = _mm_loadu_si128(from);
        const __m128i b = _mm_loadu_si128(from + 1);
        const __m128i c = _mm_loadu_si128(from + 2);
        const __m128i d = _mm_loadu_si128(from + 3);
        _mm_stream_si128(to, a);
        _mm_stream_si128(to + 1, b);
        _mm_stream_si128(to + 2, c);
        _mm_stream_si128(to + 3, d);
    }
    std::memcpy(destination + done, source + done, count - done);
}

void FenceStreamingCopies() { _mm_sfence(); }

#else

void StreamingCopy(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t count) {
    std::memcpy(destination, source, count);
}

void FenceStreamingCopies() {}

#endif

}  // namespace psreader
