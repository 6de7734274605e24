// The continued clock: timestamps taken with all 33 bits, a clock that wraps
// counted on, and sources between 2 GB and 4 GB.
//
// The expected values are the library's answers on the committed streams as
// they are (which the stream tests check against ffprobe), moved by the
// known shifts: a stream whose timestamps were all moved by the same number
// of ticks must play, last and seek exactly as the original does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "demux/clock_timeline.h"
#include "psreader.h"
#include "support/player.h"
#include "support/restamped_source.h"
#include "support/test_data.h"

namespace psreader {
namespace {

using test::Bytes;
using test::LoadTestFile;
using test::Playback;
using test::PlayedSample;
using test::Player;
using test::PlayOptions;

constexpr std::uint64_t PERIOD = 1ull << 33;
constexpr std::uint64_t SECOND = 90000;

TEST(ClockTimelineTest, CountsOnAcrossTheWrapAndFromEachSegment) {
    ClockTimeline timeline;
    timeline.Reset();
    EXPECT_FALSE(timeline.HasOrigin());
    // The first timestamp, 2 s below the wrap, keeps its value.
    const std::uint64_t first = PERIOD - 2 * SECOND;
    EXPECT_EQ(timeline.ToTicks(first, 100), first);
    EXPECT_TRUE(timeline.HasOrigin());
    struct Case {
        std::uint64_t ticks;
        std::uint32_t position;
        std::uint64_t want;
    };
    const Case cases[] = {
        {first + SECOND, 200, first + SECOND},
        {SECOND, 300, first + 3 * SECOND},                 // after the wrap
        {first - SECOND / 2, 50, first - SECOND / 2},      // a little before the first
        {PERIOD + SECOND, 400, first + 3 * SECOND},        // bits above the 33 ignored
        {first - PERIOD / 8, 60, first - PERIOD / 8},               // still behind
        {first - PERIOD / 8 - 1, 70, first + PERIOD - PERIOD / 8 - 1},  // read as ahead
    };
    for (const Case& c : cases) EXPECT_EQ(timeline.ToTicks(c.ticks, c.position), c.want) << c.ticks;

    // A segment from byte 1000 whose clock restarted at 0 continues at 10 s.
    ASSERT_TRUE(timeline.AddSegment(1000, 0, first + 10 * SECOND));
    EXPECT_FALSE(timeline.AddSegment(1000, 0, 0));
    EXPECT_EQ(timeline.ToTicks(SECOND, 1500), first + 11 * SECOND);
    EXPECT_EQ(timeline.ToTicks(first + SECOND, 999), first + SECOND);
    EXPECT_EQ(timeline.ToMs(SECOND, 1500), (first + 11 * SECOND) / 90);
}

// A shift that puts the stream's first timestamp `lead` before `crossing`,
// in whole milliseconds so that truncating to ms cannot differ.
std::uint64_t ShiftBelow(std::uint64_t crossing, std::uint64_t firstTicks, std::uint64_t lead) {
    const std::uint64_t shift = crossing - firstTicks - lead;
    return shift - shift % 90;
}

PlayOptions Samples(std::size_t count) {
    PlayOptions options;
    options.maxSamples = count;
    options.copyBytes = true;
    options.timeout = std::chrono::milliseconds(30000);
    return options;
}

void ExpectSamePlay(const std::vector<PlayedSample>& got, const std::vector<PlayedSample>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].time, want[i].time) << "sample " << i;
        EXPECT_EQ(got[i].key, want[i].key) << "sample " << i;
        EXPECT_EQ(got[i].bytes, want[i].bytes) << "sample " << i;
    }
}

struct HighClockCase {
    const char* stream;
    std::uint64_t crossing;
};

class HighClock : public ::testing::TestWithParam<HighClockCase> {};

// Clocks that start 1 s below 2^32 ticks (where a 32-bit clock would lose
// its top bit) and 1 s below 2^33 (where the 33-bit clock wraps to 0).
TEST_P(HighClock, PlaysLastsAndSeeksAsTheSameStreamFromItsOwnStart) {
    const Bytes original = LoadTestFile(std::string(GetParam().stream) + ".mpg");
    ASSERT_FALSE(original.empty());
    const std::vector<test::TimestampFieldAt> fields = test::FindTimestampFields(original);
    ASSERT_FALSE(fields.empty());
    const std::uint64_t shift = ShiftBelow(GetParam().crossing, fields.front().ticks, SECOND);
    const Bytes shifted = test::ShiftTimestamps(original, static_cast<std::int64_t>(shift));
    // The shifted stream does cross the point within its first seconds.
    bool crossed = false;
    for (const test::TimestampFieldAt& field : test::FindTimestampFields(shifted)) {
        crossed = crossed || (GetParam().crossing == PERIOD ? field.ticks < SECOND * 10 : field.ticks >= GetParam().crossing);
    }
    ASSERT_TRUE(crossed);

    Player reference(original);
    Player player(shifted);
    ASSERT_EQ(reference.Open(), ERR_NONE);
    ASSERT_EQ(player.Open(), ERR_NONE);
    const std::uint32_t duration = reference.DurationMs();
    EXPECT_EQ(player.DurationMs(), duration);
    Playback want = reference.Play();
    Playback got = player.Play();
    ExpectSamePlay(got.audio.samples, want.audio.samples);
    ExpectSamePlay(got.video.samples, want.video.samples);

    for (std::uint32_t target : {duration / 10, duration / 3, duration / 2, duration * 3 / 4, duration - 500, 0u}) {
        SCOPED_TRACE("target " + std::to_string(target));
        ASSERT_EQ(reference.Seek(target), ERR_NONE);
        ASSERT_EQ(player.Seek(target), ERR_NONE);
        want = reference.Play(Samples(20));
        got = player.Play(Samples(20));
        ExpectSamePlay(got.audio.samples, want.audio.samples);
        ExpectSamePlay(got.video.samples, want.video.samples);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, HighClock,
                         ::testing::Values(HighClockCase{"long_seek", 1ull << 32}, HighClockCase{"long_seek", PERIOD},
                                           HighClockCase{"mpeg1_system", 1ull << 32},
                                           HighClockCase{"mpeg1_system", PERIOD},
                                           HighClockCase{"mplex_dvd", PERIOD}),
                         [](const ::testing::TestParamInfo<HighClockCase>& info) {
                             return std::string(info.param.stream) + (info.param.crossing == PERIOD ? "_wraps" : "_bit32");
                         });

}  // namespace
}  // namespace psreader
