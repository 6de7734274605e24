// The seek's arithmetic on numbers alone: the target of a position, the
// first estimate and the steps back, which must reach byte 0 in a bounded number of steps from any
// position, whatever the first step.
#include "demux/seek_steps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace psreader {
namespace {

TEST(SeekStepsTest, TargetIsTheWholeMsOfThePositionAndNeverWraps) {
    struct Case {
        std::uint64_t position100ns;
        std::uint32_t ms;
    };
    for (const Case& c : {Case{0, 0}, Case{9999, 0}, Case{10000, 1}, Case{123456789, 12345},
                          Case{0xFFFFFFFFull * 10000 + 9999, 0xFFFFFFFFu},
                          // 2^32 ms + 7 ms lies past any source: the latest time, not 7 ms.
                          Case{(1ull << 32) * 10000 + 70000, 0xFFFFFFFFu}, Case{~0ull, 0xFFFFFFFFu}}) {
        EXPECT_EQ(SeekTargetMs(c.position100ns), c.ms) << c.position100ns;
    }
}

TEST(SeekStepsTest, EstimateIsProportionalWithoutOverflow) {
    EXPECT_EQ(EstimatePosition(1000000, 2500, 10000), 250000u);
    // fileSize x time exceeds 32 bits: half of the largest source.
    EXPECT_EQ(EstimatePosition(0xFFFFFFFFu, 3000, 6000), 0x7FFFFFFFu);
    EXPECT_EQ(EstimatePosition(1000000, 2500, 0), 0u) << "unknown duration";
    // Sources past 4 GB: a third of 6 GB, and a terabyte over the longest
    // duration, where size x time passes 64 bits.
    EXPECT_EQ(EstimatePosition(6000000000ull, 1000, 3000), 2000000000ull);
    EXPECT_EQ(EstimatePosition(1ull << 40, 0x80000000u, 0xFFFFFFFFu), 549755814016ull);
}

TEST(SeekStepsTest, StepsDoubleAndReachTheStart) {
    StepBack back(100);
    std::vector<std::uint32_t> positions;
    std::uint32_t position = 1000;
    while (position != 0) positions.push_back(position = back.From(position));
    // 1000 - 100 - 200 - 400, then 300 is less than the next step of 800.
    EXPECT_EQ(positions, (std::vector<std::uint32_t>{900, 700, 300, 0}));

    // From the furthest position with the smallest step the doubling still
    // ends at 0, and the step stops growing instead of wrapping to 0.
    for (std::uint32_t first : {1u, 0x80000000u, 0xFFFFFFFFu}) {
        StepBack far(first);
        std::uint32_t at = 0xFFFFFFFFu;
        int steps = 0;
        while (at != 0 && steps < 40) {
            at = far.From(at);
            ++steps;
        }
        EXPECT_EQ(at, 0u) << first;
        EXPECT_LE(steps, 33) << first;
        EXPECT_EQ(far.From(5), 0u) << "the step never wraps to a small one";
    }
    // From a position past 4 GB the steps go on doubling past 4 GB.
    StepBack beyond(1);
    FileOffset at = 1ull << 40;
    int steps = 0;
    while (at != 0 && steps < 50) {
        at = beyond.From(at);
        ++steps;
    }
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(steps, 41);
}

}  // namespace
}  // namespace psreader
