// The two tables of source calls at the 32-bit edge, and the stream buffer
// over a source past it: positions 2^32 - 1, 2^32 and 2^32 + 1 reach the
// caller's table whole through the 64-bit table, and the 32-bit table is
// never asked for one it cannot hold.
#include "source/source_operations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "source/stream_buffer.h"

namespace psreader {
namespace {

constexpr std::uint64_t kFourGb = 1ull << 32;
constexpr std::uint64_t kSize = kFourGb + 300000;

// A source of kSize bytes whose byte i is a function of i; it keeps its
// position and the offsets it was asked to seek to. One at a time.
struct Computed {
    std::uint64_t position = 0;
    std::vector<std::uint64_t> seeks;
};
Computed computed;

std::uint8_t ByteAt(std::uint64_t i) { return static_cast<std::uint8_t>((i * 7u) ^ (i >> 9) ^ (i >> 32)); }

void* Open(const std::uint16_t*, std::uint32_t) { return &computed; }
std::int32_t Seek64(void*, std::uint64_t offset, std::uint32_t origin) {
    computed.seeks.push_back(offset);
    computed.position = origin == SEEK_FROM_CURRENT ? computed.position + offset : offset;
    return computed.position <= kSize ? 0 : -1;
}
std::int32_t Seek32(void* handle, std::uint32_t offset, std::uint32_t origin) { return Seek64(handle, offset, origin); }
std::int32_t Read(void*, void* buffer, std::uint32_t count, std::uint32_t* countRead) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t got = 0;
    while (got < count && computed.position < kSize) out[got++] = ByteAt(computed.position++);
    *countRead = got;
    return got > 0 ? 1 : 0;
}
std::uint64_t Size64(void*) { return kSize; }
std::uint32_t Size32(void*, std::uint32_t) { return static_cast<std::uint32_t>(kSize); }
std::int32_t Close(void*) { return 0; }

const FileOperations64 kWide = {&Open, &Seek64, &Read, &Size64, &Close};
const FileOperations kNarrow = {&Open, &Seek32, &Read, nullptr, &Size32, &Close};

TEST(SourceOperations, TheNarrowTableIsNeverAskedPastItsReachAndTheWideOneGetsWholeOffsets) {
    const SourceOperations narrow(&kNarrow);
    const SourceOperations wide(&kWide);
    EXPECT_FALSE(narrow.IsWide());
    EXPECT_TRUE(wide.IsWide());
    EXPECT_TRUE(narrow.CanRead());
    EXPECT_TRUE(wide.CanRead());
    EXPECT_FALSE(SourceOperations().CanRead());
    EXPECT_EQ(wide.Size(&computed), kSize);

    computed.seeks.clear();
    EXPECT_EQ(narrow.Seek(&computed, kFourGb - 1, SEEK_FROM_START), 0);
    EXPECT_EQ(narrow.Seek(&computed, kFourGb, SEEK_FROM_START), -1);
    EXPECT_EQ(narrow.Seek(&computed, kFourGb + 1, SEEK_FROM_CURRENT), -1);
    EXPECT_EQ(computed.seeks, (std::vector<std::uint64_t>{kFourGb - 1})) << "no call past 32 bits";

    computed.seeks.clear();
    for (std::uint64_t at : {kFourGb - 1, kFourGb, kFourGb + 1}) EXPECT_EQ(wide.Seek(&computed, at, SEEK_FROM_START), 0);
    EXPECT_EQ(computed.seeks, (std::vector<std::uint64_t>{kFourGb - 1, kFourGb, kFourGb + 1}));
}

TEST(SourceOperations, TheStreamBufferReadsSkipsAndStepsBackAcrossFourGigabytes) {
    StreamBuffer stream;
    ASSERT_TRUE(stream.Attach(&computed, SourceOperations(&kWide), kFourGb - 1, 0x10000));
    EXPECT_EQ(stream.FilePosition(), kFourGb - 1);
    std::uint8_t three[3] = {};
    ASSERT_TRUE(stream.ReadBytes(three, 3));
    EXPECT_EQ(three[0], ByteAt(kFourGb - 1));
    EXPECT_EQ(three[1], ByteAt(kFourGb));
    EXPECT_EQ(three[2], ByteAt(kFourGb + 1));
    EXPECT_EQ(stream.FilePosition(), kFourGb + 2);

    // From below the edge, a skip of several windows (a relative seek of
    // the source) lands past it; a step back crosses it again.
    ASSERT_TRUE(stream.SeekTo(kFourGb - 100000));
    ASSERT_TRUE(stream.SkipBytes(200001));
    EXPECT_EQ(stream.FilePosition(), kFourGb + 100001);
    std::uint8_t byte = 0;
    ASSERT_TRUE(stream.ReadBytes(&byte, 1));
    EXPECT_EQ(byte, ByteAt(kFourGb + 100001));
    ASSERT_TRUE(stream.StepBack(100003));
    EXPECT_EQ(stream.FilePosition(), kFourGb - 1);
    ASSERT_TRUE(stream.ReadBytes(&byte, 1));
    EXPECT_EQ(byte, ByteAt(kFourGb - 1));

    // A read of many windows straight into the caller's buffer, across the
    // edge, up to the source's last byte.
    std::vector<std::uint8_t> tail(kSize - (kFourGb - 150000));
    ASSERT_TRUE(stream.SeekTo(kFourGb - 150000));
    ASSERT_TRUE(stream.ReadBytes(tail.data(), static_cast<std::uint32_t>(tail.size())));
    for (std::size_t i = 0; i < tail.size(); ++i) ASSERT_EQ(tail[i], ByteAt(kFourGb - 150000 + i)) << i;
    EXPECT_EQ(stream.FilePosition(), kSize);
    EXPECT_FALSE(stream.ReadBytes(&byte, 1)) << "the source's end";
    stream.Detach();
}

}  // namespace
}  // namespace psreader
