// The waits of the parse-ahead end as soon as what they wait for may have
// happened, and after their bound when nothing does: the worker's wait for
// ring space ends when the player reads a sample (which frees the space
// before it) or a stop is requested; the caller's wait for readiness ends
// when the worker indexes a sample that may make the tracks ready (a span
// reaching the preroll, a key frame timed), finds a ring full or finishes.
//
// No test here measures a time. A wait that must end early is given a bound
// of an hour, so only the event it waits for can end it within the test's
// limit; a wait that must end by its bound is given one of a millisecond.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "demux/mpeg_file_reader.h"
#include "internals.h"
#include "platform/platform.h"
#include "psreader.h"
#include "support/memory_source.h"
#include "support/test_data.h"
#include "support/test_track_owner.h"

namespace psreader {
namespace {

constexpr std::uint32_t AN_HOUR_MS = 3600u * 1000u;
constexpr std::uint32_t U_TIME = NO_TIME;

// Polls condition every millisecond for at most ten seconds.
template <typename Condition>
bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs wait on a thread of its own; Ended tells whether it has returned.
class Waiter {
public:
    template <typename Wait>
    explicit Waiter(Wait wait)
        : thread([this, wait] {
              entered.store(true);
              answer.store(wait());
              ended.store(true);
          }) {}
    ~Waiter() { thread.join(); }
    bool Entered() const { return entered.load(); }
    bool Ended() const { return ended.load(); }
    bool Answer() const { return answer.load(); }

private:
    std::atomic<bool> entered{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> answer{false};
    std::thread thread;
};

TEST(Event, ARaiseEndsOneWaitWhetherItCameBeforeOrDuringIt) {
    platform::Event event;
    EXPECT_FALSE(event.WaitMs(1)) << "nothing raised: the bound ends the wait";

    event.Raise();
    event.Raise();  // up already: still one raise to take
    EXPECT_TRUE(event.WaitMs(AN_HOUR_MS));
    EXPECT_FALSE(event.WaitMs(1)) << "the wait lowered the event";

    event.Raise();
    event.Clear();
    EXPECT_FALSE(event.WaitMs(1));

    Waiter waiter([&event] { return event.WaitMs(AN_HOUR_MS); });
    ASSERT_TRUE(Eventually([&] { return waiter.Entered(); }));
    event.Raise();
    ASSERT_TRUE(Eventually([&] { return waiter.Ended(); }));
    EXPECT_TRUE(waiter.Answer());
}

TEST(SpaceWait, EndsWhenSpaceIsFreedOrAStopIsRequestedAndOtherwiseByItsBound) {
    {
        ParseWorker worker;
        EXPECT_TRUE(worker.WaitForSpace(1)) << "nothing happened: try again after the bound";
        EXPECT_TRUE(worker.BufferFull());
    }
    {
        ParseWorker worker;
        Waiter waiter([&worker] { return worker.WaitForSpace(AN_HOUR_MS); });
        ASSERT_TRUE(Eventually([&] { return waiter.Entered(); }));
        worker.SpaceFreed();
        ASSERT_TRUE(Eventually([&] { return waiter.Ended(); }));
        EXPECT_TRUE(waiter.Answer()) << "space freed: try again";
    }
    {
        // Freed between the caller's test of the ring and its wait: the wait
        // ends at once instead of missing it.
        ParseWorker worker;
        worker.SpaceFreed();
        EXPECT_TRUE(worker.WaitForSpace(AN_HOUR_MS));
    }
    {
        // What Stop does, on another thread, while the wait runs.
        MpegFileReader reader;
        Waiter waiter([&reader] { return ReaderInternals(reader).worker.WaitForSpace(AN_HOUR_MS); });
        ASSERT_TRUE(Eventually([&] { return waiter.Entered(); }));
        ReaderInternals(reader).stopRequested.store(true);
        ReaderInternals(reader).spaceOrStop.Raise();
        ASSERT_TRUE(Eventually([&] { return waiter.Ended(); }));
        EXPECT_FALSE(waiter.Answer());
        // Asked again with the stop standing, it answers at once.
        EXPECT_FALSE(ReaderInternals(reader).worker.WaitForSpace(AN_HOUR_MS));
    }
}

TEST(ReadinessWait, EndsWhenTheWorkerProgressesFindsARingFullOrFinishes) {
    ParseWorker worker;
    worker.WaitForProgress(1);  // nothing happened: the bound ends it
    const struct {
        const char* what;
        void (*step)(ParseWorker&);
    } steps[] = {
        {"a sample indexed", [](ParseWorker& w) { w.Progressed(); }},
        {"a ring found full", [](ParseWorker& w) { w.WaitForSpace(1); }},
        {"parsing ended", [](ParseWorker& w) { w.MarkDone(); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        Waiter waiter([&worker] {
            worker.WaitForProgress(AN_HOUR_MS);
            return true;
        });
        ASSERT_TRUE(Eventually([&] { return waiter.Entered(); }));
        step.step(worker);
        ASSERT_TRUE(Eventually([&] { return waiter.Ended(); }));
    }
}

// The track tells its owner of every node it links (not of a leading
// untimed one it drops) and of every read that moves the ring's read mark;
// a fetch without a buffer, and the copy of a sample before the one read
// last, free nothing and tell nothing.
TEST(TrackSignals, LinkedNodesAndReadsThatFreeSpaceAreTold) {
    test::TestTrackOwner owner;
    MpegAudioTrack track(&owner, 0xC0);
    const std::uint8_t header[4] = {0xFF, 0xFD, 0xA0, 0x04};  // MPEG-1 Layer II 160k 44.1k
    ASSERT_TRUE(track.ParseHeader(header, 4));
    ASSERT_TRUE(track.AllocateBuffer(5));
    std::vector<std::uint8_t> payload(400, 0x55);
    std::copy(header, header + 4, payload.begin());

    // Every node linked is told, the untimed one before the first time too
    // (it is kept and timed back from it).
    EXPECT_TRUE(track.AddPayload(NO_TIME, payload.data(), 400));
    EXPECT_EQ(owner.indexedCalls.load(), 1);
    EXPECT_TRUE(track.AddPayload(100, payload.data(), 400));
    EXPECT_TRUE(track.AddPayload(NO_TIME, payload.data(), 400));
    EXPECT_TRUE(track.AddPayload(126, payload.data(), 400));
    EXPECT_EQ(owner.indexedCalls.load(), 4);

    std::vector<std::uint8_t> buffer(track.MaxSampleSize());
    SampleInfo info = {nullptr, 0, 0, 0, 1};
    ASSERT_EQ(track.GetSampleByIndex(&info), ERR_NONE);
    EXPECT_EQ(owner.spaceFreedCalls.load(), 0) << "a size query reads no bytes";
    info = SampleInfo{buffer.data(), 0, 0, 0, 2};
    ASSERT_EQ(track.GetSampleByIndex(&info), ERR_NONE);
    EXPECT_EQ(owner.spaceFreedCalls.load(), 1);
    info = SampleInfo{buffer.data(), 0, 0, 0, 1};
    ASSERT_EQ(track.GetSampleByIndex(&info), ERR_NONE);
    EXPECT_EQ(owner.spaceFreedCalls.load(), 1) << "a sample before the one read last frees nothing";
}

// The track tells, with each node it links, whether a key frame has its
// time from that link on: a timed key frame, or the timed node that times
// an untimed key frame before it (at the head or after an earlier time).
TEST(TrackSignals, AKeyFrameIsToldWhenItGetsItsTime) {
    const struct Link {
        std::uint32_t time;
        bool key;
        bool told;
    } links[] = {
        {U_TIME, true, false},  // a leading key frame waits for a time...
        {40, false, true},      // ...which the first timed node gives it
        {80, false, false},    {U_TIME, false, false},
        {U_TIME, true, false}, {200, false, true},  // spread over the untimed nodes, the key frame among them
        {240, true, true},     {280, false, false},
    };
    test::TestTrackOwner owner;
    MpegAudioTrack track(&owner, 0xC0);
    long told = 0;
    for (const Link& link : links) {
        SCOPED_TRACE(link.time);
        ASSERT_TRUE(track.AppendNode(NewIndexNode(link.time, link.key ? KEY_FRAME_BIT : 0, 100)));
        if (link.told) ++told;
        EXPECT_EQ(owner.keyFramesTimed.load(), told);
    }
}

// The reader wakes a caller waiting for readiness only for the sample that
// makes its test pass where it failed: the one that completes the preroll
// (a span of PREROLL_SPAN_MS on every track, as the test measures it: audio
// by its last sample, video by its last timed picture), and in a seek the
// one after which the first key frame after the head of the video index is
// timed and the preroll there too, or that key frame is timed later than
// the seek can use. The samples in between would only wake it to fail
// again.
TEST(ReadinessWait, ASampleWakesTheCallerOnlyWhenItMakesTheTracksReady) {
    struct Sample {
        bool video;
        std::uint32_t time;
        bool key;
        bool wakes;
    };
    const struct {
        const char* what;
        std::uint32_t keyFrameLimit;
        std::vector<Sample> samples;
    } cases[] = {
        {"the preroll",
         U_TIME,
         {{true, 0, true, false},
          {true, 1500, true, false},   // key frames do not matter to an opening
          {true, 3000, false, false},  // video has its span, audio not yet
          {false, 0, false, false},
          {false, 2999, false, false},
          {false, 3000, false, true},  // both have it now
          {true, 3040, false, false},
          {false, 3100, false, false}}},
        {"a seek's key frame in time",
         1000,
         {{true, 0, true, false},  // the head is passed over
          {true, 40, false, false},
          {true, U_TIME, true, false},  // a key frame still without a time
          {true, 120, false, false},    // timed now, but the preroll is not there
          {true, 3000, false, false},
          {false, 0, false, false},
          {false, 3000, false, true},  // both are there
          {true, 3040, true, false}}},
        {"a seek's key frame too late",
         1000,
         {{true, 0, true, false}, {true, 40, false, false}, {true, 1500, true, true}, {true, 1540, false, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MpegFileReader reader;
        ReaderInternals internals(reader);
        auto* video = platform::New<MpegVideoTrack>(static_cast<TrackOwner*>(&reader), 0xE0);
        auto* audio = platform::New<MpegAudioTrack>(static_cast<TrackOwner*>(&reader), 0xC0);
        ASSERT_NE(video, nullptr);
        ASSERT_NE(audio, nullptr);
        // The reader owns them from here and destroys them.
        internals.videoTrack.store(video);
        internals.audioTrack.store(audio);
        internals.keyFrameLimit = c.keyFrameLimit;
        for (const Sample& sample : c.samples) {
            SCOPED_TRACE(testing::Message() << (sample.video ? "video " : "audio ") << sample.time);
            MediaTrack& track = sample.video ? static_cast<MediaTrack&>(*video) : *audio;
            ASSERT_TRUE(track.AppendNode(NewIndexNode(sample.time, sample.key ? KEY_FRAME_BIT : 0, 100)));
            EXPECT_EQ(internals.progress.WaitMs(0), sample.wakes);
        }
    }
}

// A reader whose wait for space lasts an hour unless something ends it.
class LongSpaceWaitReader : public MpegFileReader {
public:
    bool WaitForSpace() override {
        waiting.store(true);
        const bool again = ReaderInternals(*this).worker.WaitForSpace(AN_HOUR_MS);
        waiting.store(false);
        return again;
    }
    std::atomic<bool> waiting{false};
};

std::uint32_t IndexLength(const MediaTrack& track) {
    std::uint32_t count = 0;
    for (SampleIndexNode* n = TrackInternals(track).indexHead.load(); n != nullptr; n = n->next.load()) ++count;
    return count;
}

// A reader that tells when its worker is in the reader's own wait for space.
class WatchedSpaceWaitReader : public MpegFileReader {
public:
    bool WaitForSpace() override {
        waiting.store(true);
        const bool again = MpegFileReader::WaitForSpace();
        waiting.store(false);
        return again;
    }
    std::atomic<bool> waiting{false};
};

// A worker that finds a ring full has published every sample it indexed:
// the player can read the last of them (and so free the space) however
// long ago the worker last read the source. Nothing is read before, so
// the worker stays in its wait until that read.
TEST(SpaceWait, EverySampleIndexedIsReadableWhileTheWorkerWaits) {
    test::MemorySource source(test::LoadTestFile("long_seek.mpg"));  // 20 s: the 5 s rings fill
    WatchedSpaceWaitReader reader;
    ASSERT_EQ(reader.Open(source.Name(), test::MemorySource::Operations()), ERR_NONE);
    ASSERT_TRUE(Eventually([&] { return reader.waiting.load(); }));
    std::vector<std::uint8_t> buffer(1 << 20);
    for (MediaTrack* track :
         {static_cast<MediaTrack*>(reader.AudioTrack()), static_cast<MediaTrack*>(reader.VideoTrack())}) {
        ASSERT_NE(track, nullptr);
        const std::vector<std::uint32_t> timed = TrackInternals::TimedIndexes(*track);
        ASSERT_FALSE(timed.empty());
        const std::uint32_t lastTimed = timed.back();
        SampleInfo info = {};
        std::uint32_t result = ERR_RETRY;
        EXPECT_TRUE(Eventually([&] {
            info = SampleInfo{buffer.data(), 0, 0, 0, lastTimed};
            result = track->GetSampleByIndex(&info);
            return result != ERR_RETRY;
        })) << "sample "
            << lastTimed << " stayed unpublished";
        EXPECT_EQ(result, ERR_NONE);
    }
    EXPECT_EQ(reader.Close(), ERR_NONE);
}

// The whole road: the player's read of a sample goes through the track to
// the reader and wakes the worker, which indexes on; Close ends the wait.
TEST(SpaceWait, APlayersReadWakesTheWorkerAndCloseEndsItsWait) {
    test::MemorySource source(test::LoadTestFile("long_seek.mpg"));  // 20 s: the 5 s rings fill
    LongSpaceWaitReader reader;
    ASSERT_EQ(reader.Open(source.Name(), test::MemorySource::Operations()), ERR_NONE);
    ASSERT_TRUE(Eventually([&] { return reader.waiting.load(); }));
    MpegVideoTrack* video = reader.VideoTrack();
    MpegAudioTrack* audio = reader.MpegAudio();
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    const std::uint32_t indexed = IndexLength(*video) + IndexLength(*audio);

    std::vector<std::uint8_t> buffer(1 << 20);
    for (MediaTrack* track : {static_cast<MediaTrack*>(video), static_cast<MediaTrack*>(audio)}) {
        for (std::uint32_t index = 0; index < 40; ++index) {
            SampleInfo info = {buffer.data(), 0, 0, 0, index};
            ASSERT_EQ(track->GetSampleByIndex(&info), ERR_NONE) << index;
        }
    }
    EXPECT_TRUE(Eventually([&] { return IndexLength(*video) + IndexLength(*audio) > indexed; }))
        << "the reads did not end the worker's wait for space";
    ASSERT_TRUE(Eventually([&] { return reader.waiting.load(); })) << "the rings fill again";
    EXPECT_EQ(reader.Close(), ERR_NONE);
    EXPECT_EQ(ReaderInternals(reader).workerThread, nullptr);
}

}  // namespace
}  // namespace psreader
