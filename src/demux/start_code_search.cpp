// The search for the start-code prefix 00 00 01 in a video payload: the
// scan of every payload goes through it, so it looks at sixteen offsets at a
// time where the compiler offers vectors, and thirty-two or sixty-four on x86
// processors with AVX2 or AVX-512BW.
#include "demux/start_code_search.h"

#include <cstring>
#include <initializer_list>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "format/mpeg_format.h"

namespace psreader {

namespace {

// Whether the prefix at at is a slice's: its code byte lies in the data and
// is a slice start code.
bool IsSliceAt(const std::uint8_t* data, std::uint32_t length, std::uint32_t at) {
    return at + 3 < length && IsSliceCode(data[at + 3]);
}

// The byte-wise search for the first prefix wholly inside length bytes.
// Every prefix holds two adjacent zeros, one of them at an odd offset, so
// looking at the odd offsets finds them all. At a zero whose neighbour is
// also zero, follow the run of zeros to its last byte: the prefix, if any, is
// the last two zeros and the 01 after them.
std::uint32_t FindPrefixByteWise(const std::uint8_t* data, std::uint32_t length) {
    if (length < 3) return NO_START_CODE;
    std::uint32_t i = 1;
    while (i < length) {
        if (data[i] != 0 || (data[i - 1] != 0 && (i + 1 >= length || data[i + 1] != 0))) {
            i += 2;
            continue;
        }
        std::uint32_t last = i;
        while (last + 1 < length && data[last + 1] == 0) ++last;
        if (last + 1 >= length) break;
        if (data[last + 1] == 0x01 && last >= 1 && data[last - 1] == 0) return last - 1;
        // The byte after the run is neither 0 nor a 01 ending a prefix: the
        // next prefix begins after it. Resume at the first odd offset there.
        i = last + 2;
        if ((i & 1u) == 0) ++i;
    }
    return NO_START_CODE;
}

#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define PSREADER_BLOCK_SEARCH 1
// Sixteen offsets at a time: a prefix begins at offset k of a block when the
// bytes at k and k + 1 are 00 and the byte at k + 2 is 01, so three
// overlapping loads compared byte by byte mark every prefix of the block.
// The compiler's vector extension makes these SSE2 or NEON compares.
typedef std::uint8_t Block16 __attribute__((vector_size(16)));
typedef std::uint64_t Halves16 __attribute__((vector_size(16)));
constexpr std::uint32_t BLOCK = 16;

Block16 LoadBlock(const std::uint8_t* at) {
    Block16 block;
    std::memcpy(&block, at, sizeof block);
    return block;
}
#endif

#if defined(PSREADER_BLOCK_SEARCH) && defined(__x86_64__)
#define PSREADER_WIDE_SEARCH 1
// The same three compares over 32 offsets at a time, for processors with
// AVX2 (chosen at run time: the library is built for any x86-64). Answers
// the offset of the first prefix starting in [0, *searched), where
// *searched is a multiple of 32 up to which every block was searched.
typedef std::uint8_t Block32 __attribute__((vector_size(32)));
typedef std::uint64_t Quarters32 __attribute__((vector_size(32)));
constexpr std::uint32_t WIDE_BLOCK = 32;

__attribute__((target("avx2"))) std::uint32_t FindInWideBlocks(const std::uint8_t* data, std::uint32_t length,
                                                               std::uint32_t* searched) {
    const Block32 zero = {};
    const Block32 one = zero + 1;
    std::uint32_t i = 0;
    for (; i + WIDE_BLOCK + 2 <= length; i += WIDE_BLOCK) {
        Block32 a, b, c;
        std::memcpy(&a, data + i, sizeof a);
        std::memcpy(&b, data + i + 1, sizeof b);
        std::memcpy(&c, data + i + 2, sizeof c);
        const Quarters32 quarters = reinterpret_cast<Quarters32>((a == zero) & (b == zero) & (c == one));
        if ((quarters[0] | quarters[1] | quarters[2] | quarters[3]) == 0) continue;
        for (std::uint32_t q = 0; q < 4; ++q) {
            if (quarters[q] != 0) {
                *searched = i;
                return i + 8 * q + static_cast<std::uint32_t>(__builtin_ctzll(quarters[q])) / 8;
            }
        }
    }
    *searched = i;
    return NO_START_CODE;
}

bool HasWideVectors() {
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}

// Sixty-four offsets at a time, for processors with AVX-512BW. Each block
// is loaded once and compared twice, giving one bit per byte for 00 and for
// 01; a prefix begins at bit k where the zero mask has k and k + 1 and the
// one mask has k + 2, which the next block's masks complete for the last
// two offsets of a block. The last block is loaded under a mask, the bytes
// past the data reading as FF (never part of a prefix) and never touched,
// so the whole of the data is searched here, without a byte-wise tail.
constexpr std::uint32_t WIDEST_BLOCK = 64;

// The first prefix of the block at base whose bit is set in hits, slices
// passed over when asked; NO_START_CODE when none is left.
template <bool skipSlices>
std::uint32_t FirstWanted(const std::uint8_t* data, std::uint32_t length, std::uint32_t base, std::uint64_t hits) {
    for (; hits != 0; hits &= hits - 1) {
        const std::uint32_t at = base + static_cast<std::uint32_t>(__builtin_ctzll(hits));
        if (!skipSlices || !IsSliceAt(data, length, at)) return at;
    }
    return NO_START_CODE;
}

// The zero and one masks of the block at at (which lies in the data).
struct BlockMasks {
    std::uint64_t zeros;
    std::uint64_t ones;
};

__attribute__((target("avx512bw"))) BlockMasks WidestBlockMasks(const std::uint8_t* data, std::uint32_t at,
                                                                std::uint32_t length) {
    __m512i block;
    if (length - at >= WIDEST_BLOCK) {
        block = _mm512_loadu_si512(data + at);
    } else {
        const __mmask64 inside = (1ull << (length - at)) - 1;
        block = _mm512_mask_loadu_epi8(_mm512_set1_epi8(static_cast<char>(0xFF)), inside, data + at);
    }
    return {_mm512_cmpeq_epi8_mask(block, _mm512_setzero_si512()), _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8(1))};
}

// With skipSlices, a prefix whose code byte inside the data is a slice's is
// passed over, and the next one of the block is looked at.
template <bool skipSlices>
__attribute__((target("avx512bw"))) std::uint32_t FindInWidestBlocks(const std::uint8_t* data, std::uint32_t length) {
    if (length < 3) return NO_START_CODE;
    BlockMasks current = WidestBlockMasks(data, 0, length);
    for (std::uint32_t i = 0; i < length; i += WIDEST_BLOCK) {
        const BlockMasks next =
            i + WIDEST_BLOCK < length ? WidestBlockMasks(data, i + WIDEST_BLOCK, length) : BlockMasks{0, 0};
        const std::uint64_t hits =
            current.zeros & ((current.zeros >> 1) | (next.zeros << 63)) & ((current.ones >> 2) | (next.ones << 62));
        if (hits != 0) {
            const std::uint32_t found = FirstWanted<skipSlices>(data, length, i, hits);
            if (found != NO_START_CODE) return found;
        }
        current = next;
    }
    return NO_START_CODE;
}

bool HasWidestVectors() {
    static const bool widest = __builtin_cpu_supports("avx512bw");
    return widest;
}
#endif

}  // namespace

namespace {

std::uint32_t FindFrom(StartCodeSearch kind, const std::uint8_t* data, std::uint32_t length) {
    std::uint32_t i = 0;
    switch (kind) {
    case StartCodeSearch::WIDEST:
#ifdef PSREADER_WIDE_SEARCH
        if (HasWidestVectors()) return FindInWidestBlocks<false>(data, length);
#endif
        break;
    case StartCodeSearch::WIDE:
#ifdef PSREADER_WIDE_SEARCH
        if (HasWideVectors()) {
            const std::uint32_t found = FindInWideBlocks(data, length, &i);
            if (found != NO_START_CODE) return found;
        }
#endif
        break;
    case StartCodeSearch::BLOCKS:
        break;
    case StartCodeSearch::BYTES:
        return FindPrefixByteWise(data, length);
    }
#ifdef PSREADER_BLOCK_SEARCH
    const Block16 zero = {};
    const Block16 one = zero + 1;
    // Blocks are searched while their three loads stay inside the data, the
    // last bytes byte-wise. Either way the first prefix in address order is
    // the answer, as a byte-by-byte search would give it.
    for (; i + BLOCK + 2 <= length; i += BLOCK) {
        const auto hits =
            (LoadBlock(data + i) == zero) & (LoadBlock(data + i + 1) == zero) & (LoadBlock(data + i + 2) == one);
        const Halves16 halves = reinterpret_cast<Halves16>(hits);
        if ((halves[0] | halves[1]) == 0) continue;
        // Little-endian: the block's first byte is the low byte of halves[0].
        const std::uint32_t k = halves[0] != 0 ? static_cast<std::uint32_t>(__builtin_ctzll(halves[0])) / 8
                                               : 8 + static_cast<std::uint32_t>(__builtin_ctzll(halves[1])) / 8;
        return i + k;
    }
#endif
    const std::uint32_t rest = FindPrefixByteWise(data + i, length - i);
    return rest == NO_START_CODE ? NO_START_CODE : i + rest;
}

}  // namespace

bool StartCodeSearchRuns(StartCodeSearch kind) {
    switch (kind) {
    case StartCodeSearch::WIDEST:
#ifdef PSREADER_WIDE_SEARCH
        return HasWidestVectors();
#else
        return false;
#endif
    case StartCodeSearch::WIDE:
#ifdef PSREADER_WIDE_SEARCH
        return HasWideVectors();
#else
        return false;
#endif
    case StartCodeSearch::BLOCKS:
#ifdef PSREADER_BLOCK_SEARCH
        return true;
#else
        return false;
#endif
    case StartCodeSearch::BYTES:
        return true;
    }
    return false;
}

std::uint16_t FindStartCodeBy(StartCodeSearch kind, const std::uint8_t* data, std::uint32_t length) {
    // Offsets are 16-bit, as payloads are: nothing beyond 0xFFFF bytes is
    // searched.
    if (length > 0xFFFF) length = 0xFFFF;
    return static_cast<std::uint16_t>(FindFrom(kind, data, length));
}

std::uint16_t FindNonSliceStartCodeBy(StartCodeSearch kind, const std::uint8_t* data, std::uint32_t length) {
    if (length > 0xFFFF) length = 0xFFFF;
#ifdef PSREADER_WIDE_SEARCH
    if (kind == StartCodeSearch::WIDEST && HasWidestVectors()) {
        return static_cast<std::uint16_t>(FindInWidestBlocks<true>(data, length));
    }
#endif
    // One prefix at a time.
    std::uint32_t from = 0;
    for (;;) {
        const std::uint32_t offset = FindFrom(kind, data + from, length - from);
        if (offset == NO_START_CODE) return NO_START_CODE;
        const std::uint32_t at = from + offset;
        if (!IsSliceAt(data, length, at)) return static_cast<std::uint16_t>(at);
        from = at + 1;
    }
}

namespace {

// The widest search this build runs on this processor.
StartCodeSearch Best() {
    for (StartCodeSearch kind : {StartCodeSearch::WIDEST, StartCodeSearch::WIDE, StartCodeSearch::BLOCKS}) {
        if (StartCodeSearchRuns(kind)) return kind;
    }
    return StartCodeSearch::BYTES;
}

}  // namespace

std::uint16_t FindStartCode(const std::uint8_t* data, std::uint32_t length) {
    static const StartCodeSearch best = Best();
    return FindStartCodeBy(best, data, length);
}

std::uint16_t FindNonSliceStartCode(const std::uint8_t* data, std::uint32_t length) {
    static const StartCodeSearch best = Best();
    return FindNonSliceStartCodeBy(best, data, length);
}

}  // namespace psreader
