// The sample index shared by both tracks, driven through the audio track
// (the index code is MediaTrack's; the audio track adds only the format).
#include "tracks/media_track.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "internals.h"
#include "platform/platform.h"
#include "support/test_track_owner.h"
#include "tracks/mpeg_audio_track.h"
#include "tracks/mpeg_video_track.h"

namespace psreader {
namespace {

constexpr std::uint32_t U = NO_TIME;

class MediaTrackTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ResetFaults();
        const std::uint8_t header[4] = {0xFF, 0xFD, 0x80, 0x04};  // MPEG-1 Layer II, 44.1 kHz
        ASSERT_TRUE(track.ParseHeader(header, 4));
    }
    void TearDown() override { platform::ResetFaults(); }

    // Appends one node per time, each of size 10 + its position.
    void Append(const std::vector<std::uint32_t>& times) {
        for (std::uint32_t time : times) {
            SampleIndexNode* node = NewIndexNode(time, 0, 10 + appended++);
            ASSERT_NE(node, nullptr);
            ASSERT_TRUE(track.AppendNode(node));
        }
    }
    std::vector<std::uint32_t> IndexTimes() {
        std::vector<std::uint32_t> times;
        for (SampleIndexNode* n = TrackInternals(track).indexHead.load(); n != nullptr; n = n->next.load()) {
            times.push_back(n->time);
        }
        return times;
    }
    std::set<SampleIndexNode*> IndexNodes() {
        std::set<SampleIndexNode*> nodes;
        for (SampleIndexNode* n = TrackInternals(track).indexHead.load(); n != nullptr; n = n->next.load()) {
            nodes.insert(n);
        }
        return nodes;
    }
    std::uint32_t Fetch(std::uint32_t index, SampleInfo* info) {
        *info = SampleInfo{nullptr, 0xDEAD, 0xDEAD, 0, index};
        return track.GetSampleByIndex(info);
    }
    std::uint32_t FetchAt(std::uint32_t time, SampleInfo* info) {
        *info = SampleInfo{nullptr, 0xDEAD, time, 0, 0xDEAD};
        return track.GetSampleByTime(info);
    }

    test::TestTrackOwner owner;
    MpegAudioTrack track{&owner, 0xC0};
    std::uint32_t appended = 0;
};

TEST_F(MediaTrackTest, UntimedSamplesGetTimesBetweenTheirNeighbours) {
    struct Case {
        std::vector<std::uint32_t> appended;
        std::vector<std::uint32_t> indexed;
    };
    const Case cases[] = {
        {{100, U, U, 400}, {100, 200, 300, 400}},
        {{100, U, U, U, 110}, {100, 102, 104, 106, 110}},  // step 10 / 4 = 2, truncated
        // Leading untimed samples timed back by their own durations at
        // 16000 B/s: 19 bytes last 1.19 ms (1); 22 + 23 bytes 2.81 ms (2)
        // and 23 bytes 1.44 ms (1). The trailing one waits.
        {{U, 500, U}, {499, 500, U}},
        {{U, U, 100, U, 300}, {98, 99, 100, 200, 300}},
        {{100, U, 400, U, U, U, 800}, {100, 250, 400, 500, 600, 700, 800}},
        {{100, 200, U, U}, {100, 200, U, U}},
        {{400, U, 100}, {400, 400 + (100u - 400u) / 2, 100}},  // a clock that went back: modulo 2^32
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.appended));
        track.Reset();
        Append(c.appended);
        EXPECT_EQ(IndexTimes(), c.indexed);
    }
}

// When parsing ends, the untimed samples after the last timed one are timed
// on from it: here audio, where a payload lasts its size at the byte rate.
TEST_F(MediaTrackTest, TrailingUntimedSamplesAreTimedOnWhenParsingEnds) {
    struct Case {
        const char* what;
        std::uint32_t byteRate;
        std::vector<std::uint32_t> times;
        std::vector<std::uint32_t> sizes;
        std::vector<std::uint32_t> indexed;
    };
    const Case cases[] = {
        // 2000 bytes at 16000 B/s: 125 ms per payload, each from its own size.
        {"byte rate", 16000, {1000, U, U}, {2000, 2000, 4000}, {1000, 1125, 1250}},
        {"sizes differ", 16000, {1000, U, U}, {1000, 3000, 9}, {1000, 1062, 1250}},
        // 100 bytes last 6.25 ms: summed exactly, the fourth starts at 25,
        // where truncating each payload first would drift to 24.
        {"no drift", 16000, {1000, U, U, U, U}, {100, 100, 100, 100, 100}, {1000, 1006, 1012, 1018, 1025}},
        // Free format (no byte rate): the interpolation step last used ...
        {"step", 0, {100, U, 400, U, U}, {10, 10, 10, 10, 10}, {100, 250, 400, 550, 700}},
        // ... or the distance between the last two timed samples ...
        {"distance", 0, {100, 130, U, U}, {10, 10, 10, 10}, {100, 130, 160, 190}},
        // ... but not a clock that went back, which keeps the one before.
        {"backwards", 0, {100, 200, 150, U}, {10, 10, 10, 10}, {100, 200, 150, 250}},
        // Nothing to go on: the last timed time itself.
        {"nothing", 0, {100, U, U}, {10, 10, 10}, {100, 100, 100}},
        // Nothing trails: the index is left as it was.
        {"no tail", 16000, {100, U, 400}, {10, 10, 10}, {100, 250, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        track.Reset();
        TrackInternals(track).byteRate = c.byteRate;
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            ASSERT_TRUE(track.AppendNode(NewIndexNode(c.times[i], 0, c.sizes[i])));
        }
        track.TimeTrailingSamples();
        TrackInternals(track).endOfStream = true;
        EXPECT_EQ(IndexTimes(), c.indexed);
        EXPECT_EQ(TrackInternals(track).lastTimedNode.load(), TrackInternals(track).indexTail.load());
        // Every sample is delivered with its time; past the index is the end.
        for (std::uint32_t i = 0; i < c.indexed.size(); ++i) {
            SampleInfo info;
            ASSERT_EQ(Fetch(i, &info), ERR_NONE) << i;
            EXPECT_EQ(info.time, c.indexed[i]) << i;
        }
        SampleInfo info;
        EXPECT_EQ(Fetch(static_cast<std::uint32_t>(c.indexed.size()), &info), ERR_END_OF_STREAM);
        // A second call finds nothing left to time.
        track.TimeTrailingSamples();
        EXPECT_EQ(IndexTimes(), c.indexed);
    }
    track.Reset();
    track.TimeTrailingSamples();  // an empty index
    EXPECT_EQ(TrackInternals(track).indexHead.load(), nullptr);
}

// Video: one frame period per picture, in the index's (decoding) order.
TEST(MediaTrackVideoTest, TrailingPicturesAreOneFramePeriodApart) {
    struct Case {
        std::uint8_t rateCode;
        std::vector<std::uint32_t> indexed;
    };
    const Case cases[] = {
        {3, {1000, 1040, 1080, 1120}},  // 25 fps
        {4, {1000, 1033, 1066, 1100}},  // 29.97 fps: 33.37 ms summed exactly, not 3 x 33
        {0, {1000, 1040, 1080, 1120}},  // reserved code, no rate: the last spacing (1000 - 960)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.rateCode));
        test::TestTrackOwner owner;
        MpegVideoTrack video(&owner, 0xE0);
        // 352 x 288 with the case's frame_rate_code.
        const std::uint8_t header[13] = {
            0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, static_cast<std::uint8_t>(0x20 | c.rateCode),
            0x02, 0xCE, 0xE0, 0x00, 0x10};
        ASSERT_TRUE(video.ParseHeader(header, sizeof header));
        for (std::uint32_t time : {960u, 1000u, U, U, U}) ASSERT_TRUE(video.AppendNode(NewIndexNode(time, 0, 100)));
        video.TimeTrailingSamples();
        std::vector<std::uint32_t> times;
        SampleIndexNode* second = TrackInternals(video).indexHead.load()->next.load();
        for (SampleIndexNode* n = second; n != nullptr; n = n->next.load()) {
            times.push_back(n->time);
        }
        EXPECT_EQ(times, c.indexed);
    }
}

// Pictures before the first timestamp (a first I picture without one) stay
// in the index, untimed until the first timed picture comes, then timed back
// from it one frame period each, summed exactly; never before 0.
TEST_F(MediaTrackTest, LeadingUntimedPicturesAreTimedBackFromTheFirstTimedOne) {
    struct Case {
        std::uint8_t rateCode;
        std::vector<std::uint32_t> appended;
        std::vector<std::uint32_t> indexed;
    };
    const Case cases[] = {
        {3, {U, U, 1000, U, 1120}, {920, 960, 1000, 1060, 1120}},  // 25 fps: 40 ms each
        {4, {U, U, 1000}, {934, 967, 1000}},                       // 29.97 fps: 66.73 and 33.37 ms
        {3, {U, U, U, 100}, {0, 20, 60, 100}},                     // 120 ms back from 100: 0
        {0, {U, U, 500}, {500, 500, 500}},                         // no rate: the first time itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.appended));
        test::TestTrackOwner owner;
        MpegVideoTrack video(&owner, 0xE0);
        const std::uint8_t header[13] = {
            0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, static_cast<std::uint8_t>(0x20 | c.rateCode),
            0x02, 0xCE, 0xE0, 0x00, 0x10};
        ASSERT_TRUE(video.ParseHeader(header, sizeof header));
        std::vector<std::uint32_t> times;
        for (std::uint32_t time : c.appended) {
            ASSERT_TRUE(video.AppendNode(NewIndexNode(time, 0, 100)));
            // Until the first timed picture comes, the leading ones wait.
            if (times.empty() && time == U) {
                EXPECT_EQ(video.FirstSampleTime(), U);
            }
            if (time != U) times.push_back(time);
        }
        times.clear();
        for (SampleIndexNode* n = TrackInternals(video).indexHead.load(); n != nullptr; n = n->next.load()) {
            times.push_back(n->time);
        }
        EXPECT_EQ(times, c.indexed);
    }
    EXPECT_FALSE(track.AppendNode(nullptr));
}

TEST_F(MediaTrackTest, FetchByIndexReportsTimesFromTheStartOffset) {
    Append({100, U, U, 400, 90});
    TrackInternals(track).startOffset = 100;
    const std::uint32_t expected[] = {0, 100, 200, 300, 0};  // 90 lies before the offset
    for (std::uint32_t i = 0; i < 5; ++i) {
        SampleInfo info;
        ASSERT_EQ(Fetch(i, &info), ERR_NONE) << i;
        EXPECT_EQ(info.time, expected[i]) << i;
        EXPECT_EQ(info.filled, 1u);
        EXPECT_EQ(info.size, 10 + i);
        EXPECT_EQ(info.index, i);
    }
}

TEST_F(MediaTrackTest, MissingSamplesRetryUntilTheEndOfStream) {
    Append({100, 200, U});
    SampleInfo info;
    ASSERT_EQ(Fetch(1, &info), ERR_NONE);
    // Past the index, or a trailing sample still without a time.
    for (bool ended : {false, true}) {
        TrackInternals(track).endOfStream = ended;
        const std::uint32_t missing = ended ? ERR_END_OF_STREAM : ERR_RETRY;
        EXPECT_EQ(Fetch(2, &info), missing);
        EXPECT_EQ(info.filled, 0u);
        ASSERT_EQ(Fetch(1, &info), ERR_NONE);
        for (std::uint32_t index : {3u, 1000u}) {
            EXPECT_EQ(Fetch(index, &info), missing) << index;
            EXPECT_EQ(info.filled, 0u);
            EXPECT_EQ(TrackInternals(track).cursorIndex, 1u);  // no node: the cursor stays
        }
        EXPECT_EQ(FetchAt(101, &info), ERR_NONE);
        EXPECT_EQ(FetchAt(201, &info), missing);
    }
}

TEST_F(MediaTrackTest, FetchesAnswerRetryWhileTheOwnerSeeks) {
    Append({100, 200});
    TrackInternals(track).endOfStream = true;
    owner.seeking = true;
    SampleInfo info;
    EXPECT_EQ(Fetch(0, &info), ERR_RETRY);
    EXPECT_EQ(info.filled, 0u);
    EXPECT_EQ(FetchAt(0, &info), ERR_RETRY);
    EXPECT_EQ(info.filled, 0u);
    owner.seeking = false;
    EXPECT_EQ(Fetch(0, &info), ERR_NONE);
}

TEST_F(MediaTrackTest, FetchByTimeFindsTheFirstSampleAtOrAfterTheTarget) {
    Append({900, 1000, 1040, 1080, 1120, U});
    TrackInternals(track).startOffset = 1000;
    struct Case {
        std::uint32_t target;
        std::uint32_t index;
    };
    // 900 lies before the start offset and counts as time 0.
    const Case cases[] = {{0, 0}, {1, 2}, {40, 2}, {41, 3}, {120, 4}};
    for (const Case& c : cases) {
        SampleInfo info;
        ASSERT_EQ(FetchAt(c.target, &info), ERR_NONE) << c.target;
        EXPECT_EQ(info.index, c.index) << c.target;
        EXPECT_EQ(TrackInternals(track).cursorIndex, c.index);
        EXPECT_EQ(info.time, c.target);  // left as the caller gave it
        EXPECT_EQ(info.filled, 1u);
        EXPECT_EQ(info.size, 10 + c.index);
    }
    // The trailing untimed sample is never chosen.
    SampleInfo info;
    EXPECT_EQ(FetchAt(121, &info), ERR_RETRY);
    EXPECT_EQ(TrackInternals(track).cursorIndex, 4u);
}

TEST_F(MediaTrackTest, CursorMovesForwardAndRestartsFromTheHeadOnlyBackwards) {
    Append({0, 10, 20, 30, 40, 50, 60, 70});
    SampleInfo info;
    ASSERT_EQ(Fetch(5, &info), ERR_NONE);
    EXPECT_EQ(TrackInternals(track).cursorIndex, 5u);

    // With the head hidden, only a walk from the cursor can find anything:
    // a forward step still works, a step back cannot.
    SampleIndexNode* head = TrackInternals(track).indexHead.load();
    TrackInternals(track).indexHead = nullptr;
    EXPECT_EQ(Fetch(6, &info), ERR_NONE);
    EXPECT_EQ(info.time, 60u);
    EXPECT_EQ(Fetch(6, &info), ERR_NONE);
    EXPECT_EQ(Fetch(2, &info), ERR_RETRY);
    EXPECT_EQ(TrackInternals(track).cursorIndex, 6u);
    TrackInternals(track).indexHead = head;

    ASSERT_EQ(Fetch(2, &info), ERR_NONE);
    EXPECT_EQ(info.time, 20u);
    EXPECT_EQ(TrackInternals(track).cursorIndex, 2u);
    EXPECT_EQ(TrackInternals::FindNodeByIndex(track, 2), TrackInternals(track).cursorNode);
}

TEST_F(MediaTrackTest, ResetEmptiesIndexAndStateButKeepsTheFormat) {
    TrackInternals(track).byteRate = 48000;
    ASSERT_TRUE(track.AllocateBuffer(5));
    Append({100, 200, U});
    TrackInternals(track).startOffset = 100;
    TrackInternals(track).endOfStream = true;
    SampleInfo info;
    ASSERT_EQ(Fetch(1, &info), ERR_NONE);
    const std::set<SampleIndexNode*> before = IndexNodes();

    track.Reset();
    EXPECT_EQ(TrackInternals(track).indexHead.load(), nullptr);
    EXPECT_EQ(TrackInternals(track).indexTail.load(), nullptr);
    EXPECT_FALSE(TrackInternals(track).endOfStream.load());
    EXPECT_EQ(Fetch(0, &info), ERR_RETRY);
    EXPECT_EQ(TrackInternals(track).ringBuffer->FreeBytes(), 240000u);
    EXPECT_EQ(TrackInternals(track).startOffset.load(), 100u);
    EXPECT_EQ(track.SampleRate(), 44100u);

    // The interpolation state went too: an untimed sample is a leading one
    // again, timed back from the first timed one (13 bytes at 16000 B/s:
    // under 1 ms).
    Append({U, 300});
    EXPECT_EQ(IndexTimes(), (std::vector<std::uint32_t>{300, 300}));
    ASSERT_EQ(Fetch(0, &info), ERR_NONE);
    EXPECT_EQ(info.time, 200u);
    // Every node of the old index went back to the pool and is being reused.
    for (SampleIndexNode* node : IndexNodes()) EXPECT_EQ(before.count(node), 1u);
}

TEST_F(MediaTrackTest, DestructionGivesEveryNodeBack) {
    FreeIndexNode(NewIndexNode(0, 0, 0));  // the pool's block does not count
    const long live = platform::LiveAllocations();
    std::set<SampleIndexNode*> nodes;
    {
        auto other = std::make_unique<MpegAudioTrack>(&owner, 0xC1);
        TrackInternals(*other).byteRate = 1000;
        ASSERT_TRUE(other->AllocateBuffer(1));
        for (std::uint32_t t : {10u, U, 30u, U}) {
            SampleIndexNode* node = NewIndexNode(t, 0, 1);
            nodes.insert(node);
            ASSERT_TRUE(other->AppendNode(node));
        }
    }
    // The ring went back to the heap (the pool's blocks stay), and the pool
    // hands out exactly the four nodes again before anything else.
    EXPECT_EQ(platform::LiveAllocations(), live);
    std::set<SampleIndexNode*> again;
    for (int i = 0; i < 4; ++i) again.insert(NewIndexNode(0, 0, 0));
    EXPECT_EQ(again, nodes);
    for (SampleIndexNode* node : again) FreeIndexNode(node);
}

TEST_F(MediaTrackTest, RingCapacityFollowsRateWithinMinimumAndCeiling) {
    const std::uint32_t minimum = track.MinimumRingCapacity();
    ASSERT_EQ(minimum, 2u * 65535u + 16u);
    struct Case {
        std::uint32_t byteRate;
        std::uint32_t seconds;
        std::uint32_t capacity;
    };
    const Case cases[] = {
        {48000, 5, 240000},
        {16000, 5, minimum},  // 80000 would not hold two payloads
        {0, 5, minimum},      // free format: no known rate
        {48000, 0, minimum},
        {0x40000000, 5, MAX_RING_CAPACITY},  // the 32-bit product would wrap to 1 GiB
        {0xFFFFFFFF, 5, MAX_RING_CAPACITY},
    };
    const long live = platform::LiveAllocations();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byteRate);
        TrackInternals(track).byteRate = c.byteRate;
        ASSERT_TRUE(track.AllocateBuffer(c.seconds));
        EXPECT_EQ(TrackInternals(track).ringBuffer->Capacity(), c.capacity);
        EXPECT_TRUE(TrackInternals(track).ringBuffer->HasSpace(c.capacity));
        // Each new ring replaces the old one.
        EXPECT_EQ(platform::LiveAllocations(), live + 2);
    }
}

TEST_F(MediaTrackTest, RingAllocationFailureIsAResult) {
    TrackInternals(track).byteRate = 48000;
    platform::FailAllocationAfter(0);  // the ring object
    EXPECT_FALSE(track.AllocateBuffer(5));
    EXPECT_EQ(TrackInternals(track).ringBuffer, nullptr);
    platform::FailAllocationAfter(1);  // its storage
    EXPECT_FALSE(track.AllocateBuffer(5));
    ASSERT_NE(TrackInternals(track).ringBuffer, nullptr);
    EXPECT_FALSE(TrackInternals(track).ringBuffer->HasSpace(1));
    platform::ResetFaults();
    EXPECT_TRUE(track.AllocateBuffer(5));
}

}  // namespace
}  // namespace psreader
