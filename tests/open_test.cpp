// Opening with the worker (kxDromoFileOpen) and playing real program streams
// from start to end through the exported functions, both tracks interleaved,
// as a player does: every audio sample is one PES payload of the stream
// ffmpeg extracts, every video sample one picture of the video stream it
// extracts, key frames are the I pictures ffprobe reports and times are the
// PES times. Also: what Open waits for, and how it fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "demux/mpeg_file_reader.h"
#include "platform/platform.h"
#include "psreader.h"
#include "support/expected_stream_check.h"
#include "support/json_value.h"
#include "support/memory_source.h"
#include "support/player.h"
#include "support/ps_writer.h"
#include "support/test_data.h"

namespace psreader {
namespace test {
namespace {

// Compares a played track with its expectation sample by sample, stopping
// at the first difference so a fault gives one message, not thousands.
void ExpectSamples(const TrackPlay& played, const std::vector<ExpectedSample>& expected, const char* what) {
    EXPECT_EQ(played.samples.size(), expected.size()) << what;
    const std::size_t count = std::min(played.samples.size(), expected.size());
    for (std::size_t i = 0; i < count; ++i) {
        const PlayedSample& got = played.samples[i];
        const ExpectedSample& want = expected[i];
        if (got.bytes != want.bytes || got.time != want.time || got.key != want.key) {
            ADD_FAILURE() << what << " sample " << i << ": size " << got.bytes.size() << " (want " << want.bytes.size()
                          << "), time " << got.time << " (want " << want.time << "), key " << got.key << " (want "
                          << want.key << ")";
            return;
        }
    }
}

class RealStreamPlay : public ::testing::TestWithParam<const char*> {};

TEST_P(RealStreamPlay, DeliversTheElementaryStreamsSampleBySample) {
    const ExpectedStream expected = LoadExpectedStream(GetParam());
    Player player(LoadTestFile(expected.name + ".mpg"));
    ASSERT_EQ(player.Open(), ERR_NONE);
    EXPECT_NEAR(player.DurationMs(), expected.durationMs, 1.0);

    Playback play = player.Play();
    ASSERT_FALSE(play.timedOut);
    for (const TrackPlay* track : {&play.audio, &play.video}) {
        EXPECT_EQ(track->failure, ERR_NONE);
        EXPECT_FALSE(track->overrun);
    }
    ASSERT_EQ(play.audio.present, expected.hasAudio);
    ASSERT_EQ(play.video.present, expected.hasVideo);
    if (expected.hasAudio) {
        EXPECT_TRUE(play.audio.ended);
        ExpectSamples(play.audio, expected.audio, "audio");
        // The payloads back to back are the extracted stream, up to its last
        // byte: payloads after the last timestamp are delivered too.
        EXPECT_EQ(Concatenate(play.audio.samples), expected.audioEs);
    }
    if (expected.hasVideo) {
        EXPECT_TRUE(play.video.ended);
        ExpectSamples(play.video, expected.video, "video");
        std::size_t keys = 0;
        for (const PlayedSample& sample : play.video.samples) keys += sample.key ? 1 : 0;
        EXPECT_EQ(keys, expected.iPictures);
        // The header, the pictures and the repeated sequence headers (which
        // belong to no sample) make up the whole extracted stream, the
        // pictures after the last timestamp included.
        std::size_t total = expected.videoHeader.size() + expected.skippedHeaderBytes;
        for (const PlayedSample& sample : play.video.samples) total += sample.bytes.size();
        EXPECT_EQ(total, expected.videoEs.size());
    }
}

// Every picture's time against ffprobe's decoding time for it (its DTS, or
// its PTS where the stream has no DTS): a picture that begins first in a
// timed packet has that packet's timestamp, to the ms; the rest of the
// packet's pictures, and those of untimed packets, are spread between timed
// neighbours on a steady clock, so within half a frame period. Streams whose
// muxer starts several pictures in one packet (ffmpeg's) show pictures given
// an earlier picture's time, a whole frame period or more off.
TEST_P(RealStreamPlay, PictureTimesAreTheDecodingTimesFfprobeReports) {
    const ExpectedStream expected = LoadExpectedStream(GetParam());
    if (!expected.hasVideo) GTEST_SKIP() << "no video";
    ASSERT_NE(expected.frameRate100, 0u);
    Player player(LoadTestFile(expected.name + ".mpg"));
    ASSERT_EQ(player.Open(), ERR_NONE);
    const Playback play = player.Play();
    ASSERT_FALSE(play.timedOut);
    ASSERT_EQ(play.video.samples.size(), expected.video.size());
    const std::uint32_t halfFrame = 50000u / expected.frameRate100;
    std::size_t checked = 0;
    for (std::size_t i = 0; i < expected.video.size(); ++i) {
        const ExpectedSample& picture = expected.video[i];
        ASSERT_NE(picture.probeTime, 0xFFFFFFFFu) << "picture " << i << ": no ffprobe time";
        const std::int64_t got = static_cast<std::int64_t>(play.video.samples[i].time) + expected.startOffset;
        const std::int64_t want = picture.probeTime;
        const std::int64_t tolerance = picture.timed ? 1 : halfFrame;
        if (std::llabs(got - want) > tolerance) {
            ADD_FAILURE() << "picture " << i << " (" << picture.pictureType << "): " << got << " ms, ffprobe " << want
                          << " ms" << (picture.timed ? " (timestamped)" : "");
            return;
        }
        ++checked;
    }
    EXPECT_EQ(checked, expected.video.size());
}

INSTANTIATE_TEST_SUITE_P(Streams, RealStreamPlay,
                         ::testing::Values("mpeg1_system", "mpeg2_program", "mplex_vcd", "mplex_dvd", "ntsc_2997",
                                           "video_only", "audio_only", "audio_mp3", "audio_lsf", "long_seek",
                                           "late_video", "joined_sizes"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Only a program stream opens: a source in which no pack header lies within
// its first 256 KB answers ERR_UNAVAILABLE from every open function, however
// many bytes in it look like PES headers. A program stream cut at its head,
// or behind bytes of another kind, still opens where a pack header follows
// soon enough.
TEST(OpenTest, OnlyProgramStreamsOpen) {
    // ffprobe's word on what the transport stream is.
    JsonValue probe;
    std::string error;
    ASSERT_TRUE(JsonValue::Parse(LoadTestText("transport.json"), &probe, &error)) << error;
    ASSERT_EQ(probe["format"]["format_name"].AsString(), "mpegts");

    const std::vector<std::uint8_t> program = LoadTestFile("mpeg2_program.mpg");
    ASSERT_FALSE(program.empty());
    auto behind = [&program](std::size_t count, std::uint8_t value) {
        // Sized once and filled in place (GCC 12 at -O3 takes an insert
        // behind a filled vector for a copy out of bounds).
        std::vector<std::uint8_t> bytes(count + program.size(), value);
        std::copy(program.begin(), program.end(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint32_t result;
    };
    const Case cases[] = {
        {"transport stream", LoadTestFile("transport.ts"), ERR_UNAVAILABLE},
        {"video elementary stream", LoadTestFile("mpeg2_program.m2v"), ERR_UNAVAILABLE},
        {"Layer III elementary stream", LoadTestFile("audio_mp3.mp3"), ERR_UNAVAILABLE},
        {"a program stream behind 256 KB of other bytes", behind(0x40000, 0x47), ERR_UNAVAILABLE},
        {"a program stream cut 1000 bytes into its first pack",
         std::vector<std::uint8_t>(program.begin() + 1000, program.end()), ERR_NONE},
        {"a program stream behind 100 KB of other bytes", behind(100000, 0x47), ERR_NONE},
        {"a program stream", program, ERR_NONE},
    };
    using OpenFunction = std::uint32_t (*)(void**, const std::uint16_t*, const FileOperations*);
    const std::pair<const char*, OpenFunction> opens[] = {
        {"Open", kxDromoFileOpen}, {"OpenFP", kxDromoFileOpenFP}, {"OpenPrvw", kxDromoFileOpenPrvw}};
    for (const Case& c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.what;
        for (const auto& open : opens) {
            SCOPED_TRACE(std::string(c.what) + ", " + open.first);
            MemorySource source(c.bytes);
            void* reader = nullptr;
            EXPECT_EQ(open.second(&reader, source.Name(), MemorySource::Operations()), c.result);
            if (c.result == ERR_NONE) {
                ASSERT_NE(reader, nullptr);
                std::uint32_t tracks = 0;
                EXPECT_EQ(kxDromoFileGetParameter(reader, PID_TRACK_COUNT, &tracks), ERR_NONE);
                EXPECT_GE(tracks, 1u);
                EXPECT_EQ(kxDromoFileClose(reader), ERR_NONE);
            } else {
                EXPECT_EQ(reader, nullptr);
            }
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace psreader
