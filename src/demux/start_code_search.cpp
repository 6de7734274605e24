// The search for the start-code prefix 00 00 01 in a video payload: the
// scan of every payload goes through it, so it looks at sixteen offsets at a
// time where the compiler offers vectors, and thirty-two or sixty-four on x86
// processors with AVX2 or AVX-512BW.
//
// The picture cutter's search passes over slices inside the vector compares:
// each offset's code byte, three bytes on (a fourth load in the 16- and
// 32-offset searches, a shifted bit mask in the 64-offset one), drops a
// prefix whose code byte is a slice's (01 to AF) out of the block's hits.
// A picture has a slice for each row of macroblocks or more, so a search
// that stopped at each of them would take a branch it cannot predict every
// few hundred bytes.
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
// The same compares over 32 offsets at a time, for processors with AVX2
// (chosen at run time: the library is built for any x86-64). Answers the
// offset of the first wanted prefix starting in [0, *searched), where
// *searched is a multiple of 32 up to which every block was searched.
typedef std::uint8_t Block32 __attribute__((vector_size(32)));
typedef std::uint64_t Quarters32 __attribute__((vector_size(32)));
constexpr std::uint32_t WIDE_BLOCK = 32;

template <bool skipSlices>
__attribute__((target("avx2"))) std::uint32_t FindInWideBlocks(const std::uint8_t* data, std::uint32_t length,
                                                               std::uint32_t* searched) {
    const Block32 zero = {};
    const Block32 one = zero + 1;
    const Block32 firstSlice = zero + FIRST_SLICE_CODE;
    const Block32 sliceSpan = zero + static_cast<std::uint8_t>(LAST_SLICE_CODE - FIRST_SLICE_CODE);
    std::uint32_t i = 0;
    for (; i + WIDE_BLOCK + 3 <= length; i += WIDE_BLOCK) {
        Block32 a, b, c;
        std::memcpy(&a, data + i, sizeof a);
        std::memcpy(&b, data + i + 1, sizeof b);
        std::memcpy(&c, data + i + 2, sizeof c);
        auto hits = (a == zero) & (b == zero) & (c == one);
        if (skipSlices) {
            Block32 d;
            std::memcpy(&d, data + i + 3, sizeof d);
            hits &= (d - firstSlice) > sliceSpan;
        }
        const Quarters32 quarters = reinterpret_cast<Quarters32>(hits);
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

// Sixty-four offsets at a time, for processors with AVX-512BW, from two
// loads per block: the block's bytes and the same bytes one on. A byte that
// is 00 together with the byte after it is a pair; a prefix at offset k is a
// pair at k whose byte at k + 2 is 01 and (in the cutter's search) whose byte
// at k + 3 is no slice code. Those two tests are bit masks of the block's own
// bytes, shifted down to k and filled at the top from the next block's masks,
// so each block is compared once and the loads that cross into the next
// cache line are halved against four loads per block.
//
// The blocks at the end are loaded under a mask, the bytes past the data
// reading as FF (never part of a prefix, and no slice code, as a code byte
// beyond the data is taken for none in every search) and never touched, so
// the whole of the data is searched here, without a byte-wise tail.
constexpr std::uint32_t WIDEST_BLOCK = 64;

// For each offset k of a block: whether k and k + 1 are 00, whether k is 01,
// and whether k holds no slice code (always, where slices are not skipped).
struct WidestMasks {
    std::uint64_t pairs;
    std::uint64_t ones;
    std::uint64_t notSlices;
};

// The masks of the block whose bytes are in bytes and whose bytes one on are
// in next.
template <bool skipSlices>
__attribute__((target("avx512bw"))) WidestMasks MasksOf(__m512i bytes, __m512i next) {
    const __m512i either = _mm512_or_si512(bytes, next);
    WidestMasks masks;
    masks.pairs = _mm512_testn_epi8_mask(either, either);
    masks.ones = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(1));
    // Not a slice code: above the span of them once the first is taken off.
    masks.notSlices =
        skipSlices ? _mm512_cmpgt_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8(FIRST_SLICE_CODE)),
                                            _mm512_set1_epi8(static_cast<char>(LAST_SLICE_CODE - FIRST_SLICE_CODE)))
                   : ~0ull;
    return masks;
}

// The offsets of a block where a wanted prefix begins, from its masks and
// those of the block after it.
template <bool skipSlices>
std::uint64_t WidestHits(const WidestMasks& block, const WidestMasks& after) {
    std::uint64_t hits = block.pairs & ((block.ones >> 2) | (after.ones << 62));
    if (skipSlices) hits &= (block.notSlices >> 3) | (after.notSlices << 61);
    return hits;
}

// The 64 bytes from at, those at or past length reading as FF.
__attribute__((target("avx512bw"))) __m512i LoadInside(const std::uint8_t* data, std::uint32_t at,
                                                       std::uint32_t length) {
    const __m512i filler = _mm512_set1_epi8(static_cast<char>(0xFF));
    if (at >= length) return filler;
    const std::uint32_t left = length - at;
    const __mmask64 inside = left >= WIDEST_BLOCK ? ~0ull : (1ull << left) - 1;
    return _mm512_mask_loadu_epi8(filler, inside, data + at);
}

template <bool skipSlices>
__attribute__((target("avx512bw"))) WidestMasks MasksInside(const std::uint8_t* data, std::uint32_t at,
                                                            std::uint32_t length) {
    return MasksOf<skipSlices>(LoadInside(data, at, length), LoadInside(data, at + 1, length));
}

template <bool skipSlices>
__attribute__((target("avx512bw"))) std::uint32_t FindInWidestBlocks(const std::uint8_t* data, std::uint32_t length) {
    // Each turn needs the masks of the block after it: the loads run one
    // block ahead, unmasked while the next block and the byte after it lie
    // in the data.
    WidestMasks block = length > WIDEST_BLOCK
                            ? MasksOf<skipSlices>(_mm512_loadu_si512(data), _mm512_loadu_si512(data + 1))
                            : MasksInside<skipSlices>(data, 0, length);
    std::uint32_t i = 0;
    for (; i + 2 * WIDEST_BLOCK + 1 <= length; i += WIDEST_BLOCK) {
        const WidestMasks after = MasksOf<skipSlices>(_mm512_loadu_si512(data + i + WIDEST_BLOCK),
                                                      _mm512_loadu_si512(data + i + WIDEST_BLOCK + 1));
        const std::uint64_t hits = WidestHits<skipSlices>(block, after);
        if (hits != 0) return i + static_cast<std::uint32_t>(__builtin_ctzll(hits));
        block = after;
    }
    for (; i < length; i += WIDEST_BLOCK) {
        const WidestMasks after = MasksInside<skipSlices>(data, i + WIDEST_BLOCK, length);
        const std::uint64_t hits = WidestHits<skipSlices>(block, after);
        if (hits != 0) return i + static_cast<std::uint32_t>(__builtin_ctzll(hits));
        block = after;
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

// The first wanted prefix wholly inside length bytes from from on, byte-wise,
// one prefix at a time.
template <bool skipSlices>
std::uint32_t FindByteWiseFrom(const std::uint8_t* data, std::uint32_t length, std::uint32_t from) {
    for (;;) {
        const std::uint32_t rest = FindPrefixByteWise(data + from, length - from);
        if (rest == NO_START_CODE) return NO_START_CODE;
        const std::uint32_t at = from + rest;
        if (!skipSlices || !IsSliceAt(data, length, at)) return at;
        from = at + 1;
    }
}

// The first wanted prefix wholly inside length bytes, by kind or, where it
// does not run, the next narrower kind.
template <bool skipSlices>
std::uint32_t FindFrom(StartCodeSearch kind, const std::uint8_t* data, std::uint32_t length) {
    std::uint32_t i = 0;
    switch (kind) {
    case StartCodeSearch::WIDEST:
#ifdef PSREADER_WIDE_SEARCH
        if (HasWidestVectors()) return FindInWidestBlocks<skipSlices>(data, length);
#endif
        break;
    case StartCodeSearch::WIDE:
#ifdef PSREADER_WIDE_SEARCH
        if (HasWideVectors()) {
            const std::uint32_t found = FindInWideBlocks<skipSlices>(data, length, &i);
            if (found != NO_START_CODE) return found;
        }
#endif
        break;
    case StartCodeSearch::BLOCKS:
        break;
    case StartCodeSearch::BYTES:
        return FindByteWiseFrom<skipSlices>(data, length, 0);
    }
#ifdef PSREADER_BLOCK_SEARCH
    const Block16 zero = {};
    const Block16 one = zero + 1;
    const Block16 firstSlice = zero + FIRST_SLICE_CODE;
    const Block16 sliceSpan = zero + static_cast<std::uint8_t>(LAST_SLICE_CODE - FIRST_SLICE_CODE);
    // Blocks are searched while their loads stay inside the data, the
    // last bytes byte-wise. Either way the first wanted prefix in address
    // order is the answer, as a byte-by-byte search would give it.
    for (; i + BLOCK + 3 <= length; i += BLOCK) {
        auto hits =
            (LoadBlock(data + i) == zero) & (LoadBlock(data + i + 1) == zero) & (LoadBlock(data + i + 2) == one);
        if (skipSlices) hits &= (LoadBlock(data + i + 3) - firstSlice) > sliceSpan;
        const Halves16 halves = reinterpret_cast<Halves16>(hits);
        if ((halves[0] | halves[1]) == 0) continue;
        // Little-endian: the block's first byte is the low byte of halves[0].
        const std::uint32_t k = halves[0] != 0 ? static_cast<std::uint32_t>(__builtin_ctzll(halves[0])) / 8
                                               : 8 + static_cast<std::uint32_t>(__builtin_ctzll(halves[1])) / 8;
        return i + k;
    }
#endif
    return FindByteWiseFrom<skipSlices>(data, length, i);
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
    return static_cast<std::uint16_t>(FindFrom<false>(kind, data, length));
}

std::uint16_t FindNonSliceStartCodeBy(StartCodeSearch kind, const std::uint8_t* data, std::uint32_t length) {
    if (length > 0xFFFF) length = 0xFFFF;
    return static_cast<std::uint16_t>(FindFrom<true>(kind, data, length));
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
