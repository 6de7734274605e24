// The timeline alone, on tables of timestamps and their packets'
// positions: the continued clock across the wrap and the segments, the jump
// rule and the first parse's marks, the rate check that decides whether a
// source is searched for jumps, and the end and duration.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "demux/timeline.h"
#include "tracks/track_set.h"

namespace psreader {
namespace {

constexpr std::uint64_t PERIOD = 1ull << 33;
constexpr std::uint64_t SECOND = 90000;
constexpr std::uint64_t MS = 90;

// The indexing parse's tracks, for tables of timestamps alone.
const TrackSet& NoTracks() {
    static const TrackSet none;
    return none;
}

TEST(TimelineTest, CountsOnAcrossTheWrapAndFromEachSegment) {
    Timeline timeline;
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
        {SECOND, 300, first + 3 * SECOND},                              // after the wrap
        {first - SECOND / 2, 50, first - SECOND / 2},                   // a little before the first
        {PERIOD + SECOND, 400, first + 3 * SECOND},                     // bits above the 33 ignored
        {first - PERIOD / 8, 60, first - PERIOD / 8},                   // still behind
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

TEST(TimelineTest, JumpRuleAndTheMarksThatStopAtTheFirstJump) {
    // More than a second either way, on the 33-bit clock (across its wrap)
    // as on the continued one.
    struct Step {
        std::uint64_t from;
        std::uint64_t to;
        bool jump;
    };
    const Step steps[] = {
        {5 * SECOND, 6 * SECOND, false},       {5 * SECOND, 6 * SECOND + 1, true},
        {5 * SECOND, 4 * SECOND, false},       {5 * SECOND, 4 * SECOND - 1, true},
        {PERIOD - SECOND / 2, SECOND / 2, false}, {PERIOD - SECOND / 2, SECOND, true},
        {SECOND / 2, PERIOD - SECOND / 2, false}, {0, PERIOD / 2, true},
    };
    for (const Step& c : steps) {
        EXPECT_EQ(IsClockJump(ClockDistance(c.from, c.to)), c.jump) << c.from << " to " << c.to;
    }

    // The marks of each kind follow the parse until its first jump; the
    // other kind goes on.
    RateMarks marks;
    marks.Clear();
    EXPECT_FALSE(marks.First(VIDEO_TRACK).Known());
    marks.Note(VIDEO_TRACK, 100, 10 * SECOND);
    marks.Note(AUDIO_TRACK, 150, 10 * SECOND);
    marks.Note(VIDEO_TRACK, 200, 11 * SECOND);
    marks.Note(VIDEO_TRACK, 300, 20 * SECOND);  // a jump: the video marks stop here
    marks.Note(VIDEO_TRACK, 400, 21 * SECOND);
    marks.Note(AUDIO_TRACK, 500, 11 * SECOND);
    EXPECT_TRUE(marks.JumpSeen());
    EXPECT_EQ(marks.First(VIDEO_TRACK).position, 100u);
    EXPECT_EQ(marks.Last(VIDEO_TRACK).position, 200u);
    EXPECT_EQ(marks.Last(VIDEO_TRACK).ms, 11000u);
    EXPECT_EQ(marks.Last(AUDIO_TRACK).position, 500u);
    marks.Clear();
    EXPECT_FALSE(marks.JumpSeen());
    EXPECT_FALSE(marks.Last(AUDIO_TRACK).Known());
}

TickMark At(FileOffset position, std::uint64_t ms) {
    TickMark mark;
    mark.position = position;
    mark.ticks = ms * MS;
    return mark;
}

TEST(TimelineTest, RateCheckSearchesOnlyWhereTheEndDisagreesWithTheRate) {
    // The video's marks of a first parse and the scan near the end; about
    // 250 bytes a millisecond throughout, unless the clock jumps.
    struct Mark {
        FileOffset position;
        std::uint64_t ms;
    };
    struct Case {
        const char* name;
        std::vector<Mark> firstParse;
        TickMark scanFirst;
        TickMark scanLast;
        bool disagrees;
    };
    // Timestamps 400 ms apart, as a stream gives them: further apart than
    // a second would be a jump.
    std::vector<Mark> steady;
    for (std::uint32_t i = 0; i <= 10; ++i) steady.push_back({1000 + 100000 * i, 400 * i});
    std::vector<Mark> jumping = steady;
    jumping.push_back({1101000, 9000});
    const std::vector<Mark> shortParse = {{1000, 0}, {101000, 400}};
    const Case cases[] = {
        {"steady", steady, At(9000000, 36000), At(9500000, 38000), false},
        {"two copies joined: the end's clock restarted", steady, At(9000000, 16000), At(9500000, 18000), true},
        {"a jump within the first parse", jumping, At(9000000, 36000), At(9500000, 38000), true},
        {"short first parse, steady over the source", shortParse, At(9000000, 36000), At(9500000, 38000), false},
        {"short first parse, half the time the bytes take", shortParse, At(9000000, 17000), At(9500000, 19000),
         true},
        {"no first parse", {}, At(9000000, 36000), At(9500000, 38000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline timeline;
        timeline.Reset();
        ScanFacts facts;
        facts.firstOf[VIDEO_TRACK] = c.scanFirst;
        facts.lastOf[VIDEO_TRACK] = facts.last = c.scanLast;
        timeline.SetScanFacts(facts);
        for (const Mark& m : c.firstParse) {
            // The parse begins a segment at the jump, which goes on from the
            // timestamp before it (no tracks here whose samples end later).
            const std::uint64_t want = m.position == 1101000 ? 4000 : m.ms;
            EXPECT_EQ(timeline.Indexed(VIDEO_TRACK, m.ms * MS, m.position, NoTracks()), want);
        }
        EXPECT_EQ(timeline.ClockDisagreesWithRate(VIDEO_TRACK), c.disagrees);
    }
    // The rates measured on the steady source are the search's yardstick.
    Timeline timeline;
    timeline.Reset();
    ScanFacts facts;
    facts.firstOf[VIDEO_TRACK] = At(9000000, 36000);
    facts.lastOf[VIDEO_TRACK] = facts.last = At(9500000, 38000);
    timeline.SetScanFacts(facts);
    for (const Mark& m : steady) timeline.Indexed(VIDEO_TRACK, m.ms * MS, m.position, NoTracks());
    ASSERT_FALSE(timeline.ClockDisagreesWithRate(VIDEO_TRACK));
    EXPECT_TRUE(timeline.RunsAtRate(4000, 1000000));
    EXPECT_FALSE(timeline.RunsAtRate(2000, 1000000));
    EXPECT_FALSE(timeline.RunsAtRate(-1, 1000000));
}

TEST(TimelineTest, EndOnTheContinuedClockAndDurationFromTheFirstSample) {
    Timeline timeline;
    timeline.Reset();
    ScanFacts facts;
    facts.last = At(9500000, 18000);
    timeline.SetScanFacts(facts);
    // Before the first parse has fixed the origin, the scan's own count.
    EXPECT_EQ(timeline.EndMs(18001), 18001u);
    EXPECT_EQ(timeline.Indexed(VIDEO_TRACK, 40 * MS, 1000, NoTracks()), 40u);
    // A second part from byte 5000000 whose clock restarted at 0 goes on
    // from 20 s: the end lies 18 s into it.
    ASSERT_TRUE(timeline.AddSegment(5000000, 0, 20000 * MS));
    EXPECT_EQ(timeline.EndMs(18001), 38001u);

    struct Case {
        std::uint32_t endMs;
        std::uint32_t firstSample;
        std::uint32_t duration;
        std::uint32_t startOffset;
    };
    const Case cases[] = {
        {38001, 40, 37961, 40},
        {100, NO_TIME, 100, 0},  // nothing indexed: counts from 0
        {50, 60, 0, 60},         // the first sample after the end
    };
    for (const Case& c : cases) {
        std::uint32_t start = 12345;
        EXPECT_EQ(Timeline::DurationFrom(c.endMs, c.firstSample, &start), c.duration) << c.endMs;
        EXPECT_EQ(start, c.startOffset) << c.endMs;
    }
}

}  // namespace
}  // namespace psreader
