// The start-code search of the picture cutter runs over whole payloads (up
// to 65535 bytes) in blocks, with a byte-wise tail. Its answer must be that
// of the plain byte-by-byte search wherever a prefix lies relative to the
// blocks: across a block boundary, in the last bytes, after runs of zeros.
// Every kind of search the processor runs is checked, not only the one the
// library chooses.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "demux/mpeg_file_reader.h"
#include "demux/start_code_search.h"
#include "support/start_code_search.h"

namespace psreader {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint16_t Reference(const Bytes& data) {
    return test::FindStartCodeByteByByte(data.data(), static_cast<std::uint32_t>(data.size()));
}

std::uint16_t Search(const Bytes& data) { return FindStartCode(data.data(), static_cast<std::uint32_t>(data.size())); }

// The first prefix a byte-by-byte search finds that is not a slice's
// (code byte 0x01 to 0xAF) or that ends the data.
std::uint16_t NonSliceReference(const Bytes& data) {
    for (std::size_t from = 0;;) {
        const std::uint16_t found =
            test::FindStartCodeByteByByte(data.data() + from, static_cast<std::uint32_t>(data.size() - from));
        if (found == NO_START_CODE) return NO_START_CODE;
        const std::size_t at = from + found;
        if (at + 3 >= data.size() || data[at + 3] == 0 || data[at + 3] > 0xAF) return static_cast<std::uint16_t>(at);
        from = at + 1;
    }
}

const std::vector<StartCodeSearch>& Kinds() {
    static const std::vector<StartCodeSearch> kinds = [] {
        std::vector<StartCodeSearch> running;
        for (StartCodeSearch kind :
             {StartCodeSearch::WIDEST, StartCodeSearch::WIDE, StartCodeSearch::BLOCKS, StartCodeSearch::BYTES}) {
            if (StartCodeSearchRuns(kind)) running.push_back(kind);
        }
        return running;
    }();
    return kinds;
}

// Every search this processor runs gives the byte search's answer (with
// slices passed over, or not).
testing::AssertionResult AllSearchesAgree(const Bytes& data, bool passOverSlices) {
    const auto length = static_cast<std::uint32_t>(data.size());
    const std::uint16_t expected = passOverSlices ? NonSliceReference(data) : Reference(data);
    const std::uint16_t chosen =
        passOverSlices ? FindNonSliceStartCode(data.data(), length) : FindStartCode(data.data(), length);
    if (chosen != expected) {
        return testing::AssertionFailure()
               << "the library's choice answers " << chosen << ", the byte search " << expected;
    }
    for (StartCodeSearch kind : Kinds()) {
        const std::uint16_t got = passOverSlices ? FindNonSliceStartCodeBy(kind, data.data(), length)
                                                 : FindStartCodeBy(kind, data.data(), length);
        if (got != expected) {
            return testing::AssertionFailure()
                   << "search " << static_cast<int>(kind) << " answers " << got << ", the byte search " << expected;
        }
    }
    return testing::AssertionSuccess();
}

// One prefix, or a near miss (00 00 02, 00 01, a lone 00 00 at the end),
// planted at every offset of buffers of every length up to 200 bytes (three
// of the widest blocks and their joins), over a
// background with no zero bytes, with and without a zero just before it.
TEST(StartCodeSearchTest, PlantedPatternsAtEveryOffsetAndLength) {
    const std::vector<Bytes> patterns = {
        {0x00, 0x00, 0x01}, {0x00, 0x00, 0x00, 0x01}, {0x00, 0x00, 0x02}, {0x00, 0x01}, {0x00, 0x00},
    };
    for (std::size_t length = 0; length <= 200; ++length) {
        for (const Bytes& pattern : patterns) {
            for (std::size_t at = 0; at < length; ++at) {
                Bytes data(length, 0x47);
                for (std::size_t k = 0; k < pattern.size() && at + k < length; ++k) data[at + k] = pattern[k];
                ASSERT_TRUE(AllSearchesAgree(data, false)) << "length " << length << " at " << at;
                if (at > 0) {
                    data[at - 1] = 0x00;
                    ASSERT_TRUE(AllSearchesAgree(data, false)) << "length " << length << " at " << at << " after 00";
                }
            }
        }
    }
}

// Payload-sized buffers of coded-looking bytes: zeros now and then, 00 00
// pairs rarely, prefixes more rarely still, so that many blocks hold
// candidates that are not prefixes.
TEST(StartCodeSearchTest, LongPayloadsAgreeWithTheByteSearch) {
    std::mt19937 random(2024);
    for (int round = 0; round < 4000; ++round) {
        Bytes data(random() % 4096);
        for (auto& b : data) {
            std::uint32_t pick = random() % 1000;
            b = pick < 40 ? 0x00 : pick < 60 ? 0x01 : static_cast<std::uint8_t>(random());
        }
        ASSERT_TRUE(AllSearchesAgree(data, false)) << "round " << round;
    }
    // The largest payload, its only prefix in its last three bytes.
    Bytes largest(0xFFFF, 0x11);
    largest[0xFFFC] = 0x00;
    largest[0xFFFD] = 0x00;
    largest[0xFFFE] = 0x01;
    EXPECT_EQ(Search(largest), 0xFFFC);
    EXPECT_TRUE(AllSearchesAgree(largest, false));
}

// Slices passed over: the first start code left is the one a byte search
// that skips slices finds, with slices packed at every spacing (before,
// across and after the joins of the blocks), the code byte of the last
// prefix beyond the data, and coded-looking bytes full of prefixes.
TEST(StartCodeSearchTest, PassingOverSlicesLeavesTheFirstOtherStartCode) {
    auto check = [](const Bytes& data, const char* what) {
        ASSERT_TRUE(AllSearchesAgree(data, true)) << what << ", length " << data.size();
    };
    for (std::size_t spacing = 4; spacing <= 70; spacing += 3) {
        for (std::size_t length = 0; length <= 300; length += 7) {
            Bytes data(length, 0x47);
            for (std::size_t at = 0; at + 4 <= length; at += spacing) {
                const std::uint8_t code = static_cast<std::uint8_t>(1 + at % 0xAF);
                data[at] = 0x00;
                data[at + 1] = 0x00;
                data[at + 2] = 0x01;
                data[at + 3] = code;
            }
            check(data, "slices only");
            if (length >= 3) {
                Bytes cut = data;
                cut[length - 3] = 0x00;
                cut[length - 2] = 0x00;
                cut[length - 1] = 0x01;
                check(cut, "a prefix ending the data");
            }
            for (std::uint8_t other : {0x00, 0xB3, 0xB5, 0xB8}) {
                Bytes mixed = data;
                if (length >= 8) mixed[length - 5] = other;  // the last slice's code, or a byte after it
                check(mixed, "another code late");
            }
        }
    }
    std::mt19937 random(7);
    for (int round = 0; round < 4000; ++round) {
        Bytes data(random() % 4096);
        for (auto& b : data) {
            const std::uint32_t pick = random() % 100;
            b = pick < 30 ? 0x00 : pick < 45 ? 0x01 : pick < 50 ? 0xB3 : static_cast<std::uint8_t>(random());
        }
        check(data, "coded-looking");
    }
}

}  // namespace
}  // namespace psreader
