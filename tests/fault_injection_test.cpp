// Systematic fault injection. A committed real stream is opened with each
// of the three open functions, read for a while, sought to its middle and
// read again; the same scenario is then repeated with the caller's source
// failing, or answering -2, at each one of its calls in turn, and with each
// heap allocation of the library failing in turn.
//
// Whatever fails: every call answers a documented result code, nothing
// hangs, closeSource is called once for each handle openSource gave, and
// the platform heap holds no more blocks afterwards (the node pool's blocks
// excepted: the pool keeps them for the process). An answer of -2 must be
// invisible: the stream buffer repeats the call, so the scenario delivers
// exactly what it delivers undisturbed. A single failure may end parsing
// early, but the samples delivered before it are the undisturbed ones.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memory/node_pool.h"
#include "platform/platform.h"
#include "support/memory_source.h"
#include "support/player.h"

namespace psreader {
namespace test {
namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Opening { Play, Foreground, Preview };

const char* OpeningName(Opening opening) {
    switch (opening) {
    case Opening::Play:
        return "kxDromoFileOpen";
    case Opening::Foreground:
        return "kxDromoFileOpenFP";
    case Opening::Preview:
        return "kxDromoFileOpenPrvw";
    }
    return "";
}

constexpr std::size_t SAMPLES_PER_PLAY = 40;
constexpr std::uint32_t SEEK_MS = 2000;
constexpr auto PLAY_TIMEOUT = std::chrono::seconds(20);

long HeldBlocks() { return platform::LiveAllocations() - 2 * static_cast<long>(NodePool::Global().BlockCount()); }

struct Picture {
    Bytes bytes;
    std::uint32_t time = 0;
    bool operator==(const Picture& other) const { return bytes == other.bytes && time == other.time; }
};

struct Outcome {
    std::uint32_t openResult = ERR_FAILED;
    std::uint32_t seekResult = ERR_NONE;
    Playback beforeSeek;
    Playback afterSeek;
    std::vector<Picture> pictures;
    std::uint32_t pictureResult = ERR_NONE;
    int opens = 0;
    int closes = 0;
    long sourceCalls = 0;
    long allocations = 0;  // since the faults were armed
    long heldBefore = 0;
    long heldAfter = 0;
};

bool IsResultCode(std::uint32_t r) {
    return r == ERR_NONE || r == ERR_INVALID_ARG || r == ERR_NOT_IMPLEMENTED || r == ERR_END_OF_STREAM ||
           r == ERR_RETRY || r == ERR_UNAVAILABLE || r == ERR_FAILED;
}

// A reader opened in the foreground keeps no sample bytes: it is played
// with null buffers, and its samples compare by size and time.
Playback PlaySome(Player& player, bool copyBytes) {
    PlayOptions options;
    options.maxSamples = SAMPLES_PER_PLAY;
    options.copyBytes = copyBytes;
    options.timeout = PLAY_TIMEOUT;
    return player.Play(options);
}

void ReadPictures(void* reader, Outcome* outcome) {
    void* track = nullptr;
    TrackInfo info = {};
    if (kxDromoTrackOpen(&track, reader, 0) != ERR_NONE || kxDromoTrackInfo(nullptr, track, &info) != ERR_NONE) {
        outcome->pictureResult = ERR_FAILED;
        return;
    }
    Bytes buffer(info.maxSampleSize + 4);
    while (outcome->pictures.size() < SAMPLES_PER_PLAY) {
        PreviewFrame frame = {buffer.data(), 0, 0, 0};
        std::uint32_t result = kxDromoTrackGetNextFramePrvw(reader, nullptr, &frame);
        if (result != ERR_NONE) {
            outcome->pictureResult = result;
            return;
        }
        outcome->pictures.push_back({Bytes(buffer.begin(), buffer.begin() + frame.size), frame.time});
    }
}

// The scenario, with the faults that `arm` sets on the source (and the
// platform) just before the open.
Outcome RunScenario(Opening opening, const Bytes& stream, const std::function<void(MemorySource&)>& arm) {
    Outcome outcome;
    outcome.heldBefore = HeldBlocks();
    {
        Player player(stream);
        arm(player.Source());
        if (opening == Opening::Preview) {
            void* reader = nullptr;
            outcome.openResult = kxDromoFileOpenPrvw(&reader, player.Source().Name(), MemorySource::Operations());
            if (outcome.openResult == ERR_NONE) {
                ReadPictures(reader, &outcome);
                kxDromoFileClose(reader);
            }
        } else {
            outcome.openResult = opening == Opening::Play ? player.Open() : player.OpenFP();
            if (outcome.openResult == ERR_NONE) {
                // A reader opened in the foreground parses nothing more
                // before its first seek, so its reading starts after it.
                const bool play = opening == Opening::Play;
                if (play) outcome.beforeSeek = PlaySome(player, true);
                outcome.seekResult = player.Seek(SEEK_MS);
                player.RefreshTracks();
                outcome.afterSeek = PlaySome(player, play);
                EXPECT_EQ(player.Close(), ERR_NONE);
            }
        }
        outcome.allocations = platform::AllocationCount();
        platform::ResetFaults();
        outcome.opens = player.Source().Opens();
        outcome.closes = player.Source().Closes();
        outcome.sourceCalls = player.Source().SourceCalls();
    }
    outcome.heldAfter = HeldBlocks();
    return outcome;
}

// What holds whatever the fault.
void ExpectOrderly(const Outcome& outcome, const std::string& what) {
    EXPECT_TRUE(IsResultCode(outcome.openResult)) << what;
    EXPECT_NE(outcome.openResult, ERR_RETRY) << what;
    EXPECT_NE(outcome.openResult, ERR_END_OF_STREAM) << what;
    EXPECT_TRUE(outcome.seekResult == ERR_NONE || outcome.seekResult == ERR_FAILED) << what;
    EXPECT_TRUE(outcome.pictureResult == ERR_NONE || outcome.pictureResult == ERR_END_OF_STREAM ||
                outcome.pictureResult == ERR_FAILED)
        << what << ": " << std::hex << outcome.pictureResult;
    for (const Playback* play : {&outcome.beforeSeek, &outcome.afterSeek}) {
        EXPECT_FALSE(play->timedOut) << what << ": reading did not end";
        for (const TrackPlay* track : {&play->audio, &play->video}) {
            EXPECT_EQ(track->failure, ERR_NONE) << what;
            EXPECT_FALSE(track->overrun) << what;
        }
    }
    EXPECT_EQ(outcome.opens, outcome.closes) << what << ": openSource and closeSource do not pair";
    EXPECT_EQ(outcome.heldAfter, outcome.heldBefore) << what << ": heap blocks left behind";
}

void ExpectSameSamples(const TrackPlay& got, const TrackPlay& want, const std::string& what) {
    ASSERT_EQ(got.samples.size(), want.samples.size()) << what;
    for (std::size_t i = 0; i < want.samples.size(); ++i) {
        EXPECT_EQ(got.samples[i].size, want.samples[i].size) << what << ": sample " << i;
        EXPECT_EQ(got.samples[i].bytes, want.samples[i].bytes) << what << ": sample " << i;
        EXPECT_EQ(got.samples[i].time, want.samples[i].time) << what << ": sample " << i;
    }
}

void ExpectSame(const Outcome& got, const Outcome& want, const std::string& what) {
    EXPECT_EQ(got.openResult, want.openResult) << what;
    EXPECT_EQ(got.seekResult, want.seekResult) << what;
    ExpectSameSamples(got.beforeSeek.audio, want.beforeSeek.audio, what + ", before the seek");
    ExpectSameSamples(got.beforeSeek.video, want.beforeSeek.video, what + ", before the seek");
    ExpectSameSamples(got.afterSeek.audio, want.afterSeek.audio, what + ", after the seek");
    ExpectSameSamples(got.afterSeek.video, want.afterSeek.video, what + ", after the seek");
    EXPECT_EQ(got.pictures, want.pictures) << what;
}

// After a failure, what was delivered is the start of what the undisturbed
// scenario delivers; the picture open when parsing stopped is closed with
// the bytes it had.
void ExpectPrefix(const TrackPlay& got, const TrackPlay& want, const std::string& what) {
    ASSERT_LE(got.samples.size(), want.samples.size()) << what;
    for (std::size_t i = 0; i < got.samples.size(); ++i) {
        const Bytes& g = got.samples[i].bytes;
        const Bytes& w = want.samples[i].bytes;
        if (i + 1 == got.samples.size() && got.samples[i].size < want.samples[i].size) {
            EXPECT_TRUE(std::equal(g.begin(), g.end(), w.begin())) << what << ": sample " << i;
        } else {
            EXPECT_EQ(got.samples[i].size, want.samples[i].size) << what << ": sample " << i;
            EXPECT_EQ(g, w) << what << ": sample " << i;
        }
    }
}

class FaultInjection : public ::testing::TestWithParam<Opening> {
protected:
    void SetUp() override {
        stream = LoadTestFile("mpeg1_system.mpg");
        ASSERT_FALSE(stream.empty());
        platform::ResetFaults();
        base = RunScenario(GetParam(), stream, [](MemorySource&) {});
        ExpectOrderly(base, "undisturbed");
        ASSERT_EQ(base.openResult, ERR_NONE);
        if (GetParam() == Opening::Preview) {
            ASSERT_EQ(base.pictures.size(), SAMPLES_PER_PLAY);
        } else {
            ASSERT_EQ(base.seekResult, ERR_NONE);
            ASSERT_EQ(base.afterSeek.video.samples.size(), SAMPLES_PER_PLAY);
            ASSERT_FALSE(base.afterSeek.audio.samples.empty());
        }
        // Every call of the scenario, and a few past its end.
        calls = base.sourceCalls + 3;
        ASSERT_GT(base.sourceCalls, 5);
    }

    std::string What(const char* fault, long n) const {
        return std::string(OpeningName(GetParam())) + ", " + fault + " at source call " + std::to_string(n);
    }

    Bytes stream;
    Outcome base;
    long calls = 0;
};

TEST_P(FaultInjection, AnAnswerOfRetryAtAnyCallChangesNothing) {
    for (long n = 1; n <= calls; ++n) {
        Outcome outcome = RunScenario(GetParam(), stream, [n](MemorySource& source) { source.AnswerAgainAtCall(n); });
        ExpectOrderly(outcome, What("-2", n));
        ExpectSame(outcome, base, What("-2", n));
        // Several -2 answers in a row, too.
        outcome = RunScenario(GetParam(), stream, [n](MemorySource& source) {
            source.AnswerAgainAtCall(n);
            source.AnswerAgainNext(n % 4);
        });
        ExpectSame(outcome, base, What("several -2", n));
    }
}

TEST_P(FaultInjection, AFailureAtAnyCallEndsCleanly) {
    for (long n = 1; n <= calls; ++n) {
        Outcome once = RunScenario(GetParam(), stream, [n](MemorySource& source) { source.FailAtCall(n); });
        ExpectOrderly(once, What("a failure", n));
        if (once.openResult == ERR_NONE) {
            ExpectPrefix(once.beforeSeek.audio, base.beforeSeek.audio, What("a failure", n));
            ExpectPrefix(once.beforeSeek.video, base.beforeSeek.video, What("a failure", n));
            EXPECT_LE(once.pictures.size(), base.pictures.size());
            for (std::size_t i = 0; i + 1 < once.pictures.size(); ++i) {
                EXPECT_EQ(once.pictures[i], base.pictures[i]) << What("a failure", n) << ": picture " << i;
            }
        }
        // The source failing for good from that call on.
        Outcome dead = RunScenario(GetParam(), stream, [n](MemorySource& source) { source.FailFromCall(n); });
        ExpectOrderly(dead, What("failing for good", n));
    }
}

TEST_P(FaultInjection, AFailedAllocationAnywhereEndsCleanly) {
    // Count the scenario's allocations, then fail each one in turn.
    long allocations = RunScenario(GetParam(), stream, [](MemorySource&) { platform::ResetFaults(); }).allocations;
    ASSERT_GT(allocations, 3);
    for (long n = 0; n <= allocations; ++n) {
        Outcome outcome = RunScenario(GetParam(), stream, [n](MemorySource&) {
            platform::ResetFaults();
            platform::FailAllocationAfter(n);
        });
        ExpectOrderly(outcome, std::string(OpeningName(GetParam())) + ", allocation " + std::to_string(n) + " failing");
    }
    // With no memory at all, the reader itself cannot be made.
    Outcome none = RunScenario(GetParam(), stream, [](MemorySource&) { platform::FailAllAllocations(true); });
    EXPECT_EQ(none.openResult, ERR_INVALID_ARG);
    EXPECT_EQ(none.opens, 0);
}

INSTANTIATE_TEST_SUITE_P(OpenFunctions, FaultInjection,
                         ::testing::Values(Opening::Play, Opening::Foreground, Opening::Preview),
                         [](const ::testing::TestParamInfo<Opening>& info) {
                             switch (info.param) {
                             case Opening::Play:
                                 return std::string("Open");
                             case Opening::Foreground:
                                 return std::string("OpenFP");
                             case Opening::Preview:
                                 return std::string("OpenPrvw");
                             }
                             return std::string();
                         });

// No thread for the worker: at the open, or at the seek of a reader opened
// in the foreground (which starts its first worker there).
TEST(ThreadFailure, OpenAndSeekAnswerFailedAndReleaseEverything) {
    Bytes stream = LoadTestFile("mpeg1_system.mpg");
    long held = HeldBlocks();
    {
        Player player(stream);
        platform::FailThreadCreation(true);
        EXPECT_EQ(player.Open(), ERR_FAILED);
        platform::ResetFaults();
        EXPECT_EQ(player.Source().Opens(), player.Source().Closes());
    }
    {
        Player player(stream);
        ASSERT_EQ(player.OpenFP(), ERR_NONE);
        platform::FailThreadCreation(true);
        EXPECT_EQ(player.Seek(SEEK_MS), ERR_FAILED);
        platform::ResetFaults();
        // Nothing parses after the failed seek: the tracks end rather than
        // ask the player to retry for ever.
        PlayOptions options;
        options.maxSamples = 10;
        options.timeout = PLAY_TIMEOUT;
        Playback play = player.Play(options);
        EXPECT_FALSE(play.timedOut);
        EXPECT_TRUE(play.audio.ended && play.video.ended);
        // A later seek starts the worker, which indexes only.
        EXPECT_EQ(player.Seek(SEEK_MS), ERR_NONE);
        options.copyBytes = false;
        play = player.Play(options);
        EXPECT_FALSE(play.timedOut);
        EXPECT_EQ(play.video.samples.size(), 10u);
        EXPECT_EQ(player.Close(), ERR_NONE);
        EXPECT_EQ(player.Source().Opens(), player.Source().Closes());
    }
    EXPECT_EQ(HeldBlocks(), held);
}

}  // namespace
}  // namespace test
}  // namespace psreader
