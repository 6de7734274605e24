// The continued clock on real streams: timestamps taken with all 33 bits, a
// clock that wraps counted on, and sources past 2 GB and past 4 GB. The
// timeline alone is tested in timeline_test.cpp.
//
// The expected values are the library's answers on the committed streams as
// they are (which the stream tests check against ffprobe), moved by the
// known shifts: a stream whose timestamps were all moved by the same number
// of ticks must play, last and seek exactly as the original does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "psreader.h"
#include "support/memory_source.h"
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
        crossed =
            crossed || (GetParam().crossing == PERIOD ? field.ticks < SECOND * 10 : field.ticks >= GetParam().crossing);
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
                                           HighClockCase{"mpeg1_system", PERIOD}, HighClockCase{"mplex_dvd", PERIOD}),
                         [](const ::testing::TestParamInfo<HighClockCase>& info) {
                             return std::string(info.param.stream) +
                                    (info.param.crossing == PERIOD ? "_wraps" : "_bit32");
                         });

// The expected run of a source of laps: the base stream's own samples, lap
// after lap, each lap's times later by lapMs.
std::vector<PlayedSample> Laps(const std::vector<PlayedSample>& base, std::uint32_t fromLap, std::uint32_t toLap,
                               std::uint32_t lapMs) {
    std::vector<PlayedSample> all;
    for (std::uint32_t lap = fromLap; lap <= toLap; ++lap) {
        for (PlayedSample sample : base) {
            sample.time += lap * lapMs;
            all.push_back(sample);
        }
    }
    return all;
}

// Whether got is want, or want led by a sequence header: each lap ends with
// a sequence end code, so the next lap's first header leads its first
// picture (a decoder needs it to start the new sequence).
bool SameOrLed(const Bytes& got, const Bytes& want) {
    if (got == want) return true;
    return got.size() > want.size() + 4 && got[0] == 0 && got[1] == 0 && got[2] == 1 && got[3] == 0xB3 &&
           std::equal(want.begin(), want.end(), got.end() - static_cast<std::ptrdiff_t>(want.size()));
}

// got is a run of consecutive samples of want: the same bytes (SameOrLed)
// and key bits in the same order, each time within tolerance of the lap's (samples that a
// lap's last timestamp leaves untimed are interpolated towards the next lap
// rather than counted on, which moves them by less than a frame). Answers
// the index in want of got's first sample, or -1.
long ExpectRunOf(const std::vector<PlayedSample>& got, const std::vector<PlayedSample>& want, std::uint32_t tolerance) {
    if (got.empty()) {
        ADD_FAILURE() << "nothing played";
        return -1;
    }
    long start = -1;
    for (std::size_t p = 0; p < want.size() && start < 0; ++p) {
        const std::uint32_t distance =
            want[p].time > got[0].time ? want[p].time - got[0].time : got[0].time - want[p].time;
        if (SameOrLed(got[0].bytes, want[p].bytes) && distance <= tolerance) start = static_cast<long>(p);
    }
    if (start < 0) {
        ADD_FAILURE() << "the first sample, at " << got[0].time << " ms, is not one of the laps'";
        return -1;
    }
    for (std::size_t i = 0; i < got.size() && start + i < want.size(); ++i) {
        const PlayedSample& w = want[start + i];
        EXPECT_TRUE(SameOrLed(got[i].bytes, w.bytes)) << "sample " << i;
        EXPECT_EQ(got[i].key, w.key) << "sample " << i;
        EXPECT_LE(got[i].time, w.time + tolerance) << "sample " << i;
        EXPECT_GE(got[i].time + tolerance, w.time) << "sample " << i;
        if (i > 0) {
            EXPECT_GE(got[i].time + tolerance, got[i - 1].time) << "sample " << i;
        }
    }
    return start;
}

// A source of about `bytes` bytes of a constant-rate VCD stream, its
// 2-second laps restamped to run on as one recording whose clock starts 2 h
// below the 33-bit wrap, opened through the 32-bit or the 64-bit table. It
// lasts the laps together, the opening reads only its start and its end,
// and seeks to the start, just after byte `crossing`, the middle and the end
// play the laps' own samples from a key frame at or before the target. No
// byte of it is held in memory but the one lap.
void PlayLappedSource(std::uint64_t bytes, std::uint64_t crossing, bool wide) {
    const Bytes base = LoadTestFile("mplex_vcd.mpg");
    ASSERT_FALSE(base.empty());
    constexpr std::uint64_t LAP_TICKS = 50 * 3600;  // 50 pictures at 25 per second
    constexpr std::uint32_t LAP_MS = 2000;
    const std::uint32_t laps = static_cast<std::uint32_t>(bytes / base.size()) + 1;
    const std::uint64_t firstTicks = test::FindTimestampFields(base).front().ticks;
    const std::uint64_t shift = ShiftBelow(PERIOD, firstTicks, 2 * 3600 * SECOND);
    test::LapSource source(base, laps, shift, LAP_TICKS);
    ASSERT_GT(source.Size(), crossing + 100000000u);

    // The base stream alone, restamped as lap 0 is.
    Player single(test::ShiftTimestamps(base, static_cast<std::int64_t>(shift)));
    ASSERT_EQ(single.Open(), ERR_NONE);
    const Playback lap = single.Play();
    ASSERT_FALSE(lap.video.samples.empty());
    ASSERT_FALSE(lap.audio.samples.empty());
    const std::uint32_t baseDuration = single.DurationMs();

    Player player(source.Name(), test::LapSource::Operations());
    OpenOptions options = {sizeof(OpenOptions), OPEN_MODE_WORKER, STREAM_CHOICE_DEFAULT, STREAM_CHOICE_DEFAULT, 0,
                           test::LapSource::Operations64(), 0};
    const auto openStart = std::chrono::steady_clock::now();
    ASSERT_EQ(wide ? player.OpenEx(&options) : player.Open(), ERR_NONE);
    const auto openTime = std::chrono::steady_clock::now() - openStart;
    const std::uint32_t duration = player.DurationMs();
    EXPECT_EQ(duration, (laps - 1) * LAP_MS + baseDuration);
    // Opening reads the start and the end, not the gigabytes between.
    EXPECT_LT(source.BytesRead(), 8u * 1024 * 1024);
    ::testing::Test::RecordProperty("open_bytes_read", std::to_string(source.BytesRead()));
    ::testing::Test::RecordProperty("open_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(openTime).count()));

    // The time at byte `crossing` (the stream's rate is constant), and the
    // targets: the start, just after that byte, the middle and the end.
    const auto crossingMs =
        static_cast<std::uint32_t>(crossing / base.size() * LAP_MS + crossing % base.size() * LAP_MS / base.size());
    const std::uint32_t targets[] = {0, crossingMs + 300, duration / 2, duration - 1500};
    for (std::uint32_t target : targets) {
        SCOPED_TRACE("target " + std::to_string(target));
        ASSERT_EQ(player.Seek(target), ERR_NONE);
        // Fewer samples than the five seconds the rings hold.
        const Playback play = player.Play(Samples(45));
        const std::uint32_t around = target / LAP_MS;
        const std::uint32_t fromLap = around >= 2 ? around - 2 : 0;
        const std::uint32_t toLap = std::min(around + 3, laps - 1);
        const long video = ExpectRunOf(play.video.samples, Laps(lap.video.samples, fromLap, toLap, LAP_MS), 40);
        ExpectRunOf(play.audio.samples, Laps(lap.audio.samples, fromLap, toLap, LAP_MS), 27);
        ASSERT_GE(video, 0);
        EXPECT_FALSE(play.timedOut);
        // From a key frame at or before the target.
        EXPECT_LE(play.video.samples.front().time, target);
        auto key = std::find_if(play.video.samples.begin(), play.video.samples.end(),
                                [](const PlayedSample& sample) { return sample.key; });
        ASSERT_NE(key, play.video.samples.end());
        EXPECT_LE(key->time, target);
        if (target == crossingMs + 300) {
            // The restart lies before the crossing byte (a second ahead of
            // the target, at a key frame) and the run goes on past it.
            EXPECT_LT(play.video.samples.front().time, crossingMs);
            EXPECT_GT(play.video.samples.back().time, crossingMs);
        }
    }
}

// A lap of a lapped source is its base with every clock field moved on by
// the laps before it: the PES timestamps and the packs' clock references
// of both forms (MPEG-1 packs on VCD, MPEG-2 packs with their 9-bit
// extension kept on DVD), and every other byte as it is.
TEST(LargeSource, ALapMovesEveryTimestampAndPackClockReference) {
    constexpr std::uint64_t LAP_TICKS = 50 * 3600;
    for (const char* name : {"mplex_vcd.mpg", "mplex_dvd.mpg"}) {
        SCOPED_TRACE(name);
        const Bytes base = LoadTestFile(name);
        ASSERT_FALSE(base.empty());
        test::LapSource source(base, 3, 0, LAP_TICKS);
        Bytes lap(base.size());
        source.ReadAt(2 * base.size(), lap.data(), lap.size());
        const auto references = test::FindClockReferences(base);
        const auto timestamps = test::FindTimestampFields(base);
        ASSERT_FALSE(references.empty());
        const auto movedReferences = test::FindClockReferences(lap);
        const auto movedTimestamps = test::FindTimestampFields(lap);
        ASSERT_EQ(movedReferences.size(), references.size());
        ASSERT_EQ(movedTimestamps.size(), timestamps.size());
        std::vector<bool> field(base.size(), false);
        for (std::size_t k = 0; k < references.size(); ++k) {
            EXPECT_EQ(movedReferences[k].offset, references[k].offset);
            EXPECT_EQ(movedReferences[k].ticks, (references[k].ticks + 2 * LAP_TICKS) & ((1ull << 33) - 1)) << k;
            // Five bytes of either form: an MPEG-2 pack's sixth holds only
            // the extension, which stays, as do its two top bits in the
            // fifth and the marker bits.
            for (std::size_t b = 0; b < 5; ++b) field[references[k].offset + b] = true;
            if (references[k].prefix == 4) {
                const std::size_t at = references[k].offset;
                EXPECT_EQ(lap[at + 4] & 0x07, base[at + 4] & 0x07) << k;
                EXPECT_EQ(lap[at] & 0xC4, 0x44) << k;
                EXPECT_EQ(lap[at + 2] & 0x04, 0x04) << k;
            }
        }
        for (std::size_t k = 0; k < timestamps.size(); ++k) {
            EXPECT_EQ(movedTimestamps[k].ticks, (timestamps[k].ticks + 2 * LAP_TICKS) & ((1ull << 33) - 1)) << k;
            for (std::size_t b = 0; b < 5; ++b) field[timestamps[k].offset + b] = true;
        }
        std::size_t changedElsewhere = 0;
        for (std::size_t at = 0; at < base.size(); ++at) changedElsewhere += !field[at] && lap[at] != base[at];
        EXPECT_EQ(changedElsewhere, 0u);
    }
}

// About 3 GB through the 32-bit table, played across byte 2^31.
TEST(LargeSource, ThreeGigabytesOpenPlayAcrossTwoGigabytesAndSeek) {
    PlayLappedSource(3000000000ull, 1ull << 31, false);
}

// About 5 GB through the 64-bit table, played across byte 2^32.
TEST(LargeSource, FiveGigabytesThroughTheWideTableOpenPlayAcrossFourGigabytesAndSeek) {
    PlayLappedSource(5000000000ull, 1ull << 32, true);
}

// The same 5 GB: the 32-bit table cannot express it and refuses it at open,
// as before; the preview reader opens it through the 64-bit table, learns
// its duration from the end and hands out its first picture.
TEST(LargeSource, FiveGigabytesRefusedByTheNarrowTableAndPreviewedThroughTheWide) {
    const Bytes base = LoadTestFile("mplex_vcd.mpg");
    ASSERT_FALSE(base.empty());
    const std::uint32_t laps = static_cast<std::uint32_t>(5000000000ull / base.size()) + 1;
    test::LapSource source(base, laps, 0, 50 * 3600);
    void* reader = &source;
    EXPECT_EQ(kxDromoFileOpen(&reader, source.Name(), test::LapSource::Operations()), ERR_UNAVAILABLE);
    EXPECT_EQ(reader, static_cast<void*>(&source));

    Player single(base);
    ASSERT_EQ(single.Open(), ERR_NONE);
    const std::uint32_t baseDuration = single.DurationMs();
    std::vector<std::uint8_t> first;
    {
        const Playback play = single.Play(Samples(1));
        ASSERT_FALSE(play.video.samples.empty());
        first = play.video.samples.front().bytes;
    }

    // A preview reader's duration is its video's: the base file's as a
    // preview reader has it, then every lap's 2 s before the last.
    std::uint32_t basePreviewDuration = 0;
    {
        test::MemorySource baseSource(base);
        void* preview = nullptr;
        ASSERT_EQ(kxDromoFileOpenPrvw(&preview, baseSource.Name(), test::MemorySource::Operations()), ERR_NONE);
        ASSERT_EQ(kxDromoFileGetParameter(preview, PID_DURATION, &basePreviewDuration), ERR_NONE);
        EXPECT_EQ(kxDromoFileClose(preview), ERR_NONE);
    }
    EXPECT_LE(basePreviewDuration, baseDuration);

    OpenOptions options = {sizeof(OpenOptions), OPEN_MODE_PREVIEW, STREAM_CHOICE_DEFAULT, STREAM_CHOICE_DEFAULT, 0,
                           test::LapSource::Operations64(), 0};
    ASSERT_EQ(kxDromoFileOpenEx(&reader, source.Name(), nullptr, &options), ERR_NONE);
    std::uint32_t durationMs = 0;
    ASSERT_EQ(kxDromoFileGetParameter(reader, PID_DURATION, &durationMs), ERR_NONE);
    EXPECT_EQ(durationMs, (laps - 1) * 2000u + basePreviewDuration);
    void* track = nullptr;
    ASSERT_EQ(kxDromoTrackOpen(&track, reader, 0), ERR_NONE);
    TrackInfo info = {};
    ASSERT_EQ(kxDromoTrackInfo(reader, track, &info), ERR_NONE);
    std::vector<std::uint8_t> picture(info.maxSampleSize + 4);
    PreviewFrame frame = {picture.data(), 0, 0, 0};
    ASSERT_EQ(kxDromoTrackGetNextFramePrvw(reader, track, &frame), ERR_NONE);
    picture.resize(frame.size);
    EXPECT_EQ(picture, first);
    kxDromoFileClose(reader);
}

}  // namespace
}  // namespace psreader
