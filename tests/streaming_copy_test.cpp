// The streamed copy into a ring: for every placement of the destination in
// its cache line and every length up to a few lines, the bytes copied are
// the source's and no byte around them changes.
#include "memory/streaming_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace psreader {
namespace {

TEST(StreamingCopyTest, CopiesExactlyTheBytesAtEveryAlignmentAndLength) {
    std::vector<std::uint8_t> source(512);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 13 + 1);
    // Room for a guard before and after any placement.
    std::vector<std::uint8_t> store(1024);
    const auto base = reinterpret_cast<std::uintptr_t>(store.data());
    const std::size_t aligned = static_cast<std::size_t>((64 - base % 64) % 64) + 64;
    for (std::uint32_t shift = 0; shift < 64; ++shift) {
        for (std::uint32_t sourceShift : {0u, 3u}) {
            for (std::uint32_t count = 0; count <= 300; ++count) {
                std::fill(store.begin(), store.end(), 0xEE);
                std::uint8_t* destination = store.data() + aligned + shift;
                StreamingCopy(destination, source.data() + sourceShift, count);
                FenceStreamingCopies();
                for (std::size_t i = 0; i < store.size(); ++i) {
                    const std::size_t at = static_cast<std::size_t>(store.data() + i - destination);
                    const bool inside = store.data() + i >= destination && at < count;
                    const std::uint8_t expected = inside ? source[sourceShift + at] : 0xEE;
                    ASSERT_EQ(store[i], expected) << "shift " << shift << " count " << count << " byte " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace psreader
