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
#include "support/unfollowed_streams.h"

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

// What each open answers for a program stream of streams the reader does
// not follow, next to one without timestamps. H.264 video is timed, so
// OpenFP opens it with no track and its duration while the others find no
// stream (ERR_FAILED). Subpictures alone, and MPEG video without
// timestamps, leave the duration scan without an MPEG timestamp
// (ERR_UNAVAILABLE); the tool's own survey of the streams tells the two
// apart for its messages.
TEST(OpenTest, StreamsNotFollowedAndMissingTimestamps) {
    struct Refusal {
        const char* what;
        Bytes bytes;
        std::uint32_t open;
        std::uint32_t openFP;
        std::uint32_t openPreview;
    };
    const Refusal refusals[] = {
        {"H.264 video", H264Program(), ERR_FAILED, ERR_NONE, ERR_FAILED},
        {"subpictures only", SubpictureProgram(), ERR_UNAVAILABLE, ERR_UNAVAILABLE, ERR_UNAVAILABLE},
        {"MPEG video without timestamps", UntimedVideoProgram(), ERR_UNAVAILABLE, ERR_UNAVAILABLE, ERR_UNAVAILABLE},
    };
    for (const Refusal& r : refusals) {
        using OpenFunction = std::uint32_t (*)(void**, const std::uint16_t*, const FileOperations*);
        const std::pair<OpenFunction, std::uint32_t> opens[] = {
            {kxDromoFileOpen, r.open}, {kxDromoFileOpenFP, r.openFP}, {kxDromoFileOpenPrvw, r.openPreview}};
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::string(r.what) + ", open function " + std::to_string(i));
            MemorySource source(r.bytes);
            void* reader = nullptr;
            ASSERT_EQ(opens[i].first(&reader, source.Name(), MemorySource::Operations()), opens[i].second);
            if (reader == nullptr) {
                EXPECT_EQ(source.OpenHandles(), 0);
                continue;
            }
            // Opened to say that there is nothing to play: no track, and the
            // duration of the timestamps: the last at 1540 ms, + 1 ms, counted
            // from 0 since no track has a first sample.
            std::uint32_t tracks = 1;
            std::uint32_t duration = 0;
            EXPECT_EQ(kxDromoFileGetParameter(reader, PID_TRACK_COUNT, &tracks), ERR_NONE);
            EXPECT_EQ(tracks, 0u);
            EXPECT_EQ(kxDromoFileGetParameter(reader, PID_DURATION, &duration), ERR_NONE);
            EXPECT_EQ(duration, 1541u);
            EXPECT_EQ(kxDromoFileClose(reader), ERR_NONE);
        }
    }
}

// The duration of each committed single stream is where the last sample of
// the streams the reader follows ends: ffprobe's span of those streams (the
// latest packet end less the earliest decoding time, durations.csv, made by
// make_durations.sh), within one frame period, opened either way; and no
// sample starts at or after it. A DVD stream's rows name the audio
// substream followed.
TEST(Duration, EndsWhereTheLastSampleEndsAsFfprobeSpansTheStreams) {
    const CsvTable table = CsvTable::Load("durations.csv");
    ASSERT_GT(table.Rows(), 10u);
    for (std::size_t row = 0; row < table.Rows(); ++row) {
        const std::string name = table.At(row, "name");
        const std::string substream = table.At(row, "audio_stream");
        SCOPED_TRACE(name + " " + substream);
        const double span = std::strtod(table.At(row, "span_ms").c_str(), nullptr);
        const double frame = std::strtod(table.At(row, "frame_ms").c_str(), nullptr);
        const std::uint32_t audio = substream == "default"
                                        ? STREAM_CHOICE_DEFAULT
                                        : STREAM_CHOICE_SUBSTREAM(std::strtoul(substream.c_str(), nullptr, 16));
        const OpenOptions worker = {sizeof(OpenOptions), OPEN_MODE_WORKER, STREAM_CHOICE_DEFAULT, audio, 0, nullptr, 0};
        const OpenOptions foregroundMode = {
            sizeof(OpenOptions), OPEN_MODE_FOREGROUND, STREAM_CHOICE_DEFAULT, audio, 0, nullptr, 0};
        const std::vector<std::uint8_t> bytes = LoadTestFile(name + ".mpg");
        Player player(bytes);
        ASSERT_EQ(player.OpenEx(&worker), ERR_NONE);
        const std::uint32_t duration = player.DurationMs();
        EXPECT_NEAR(duration, span, frame);
        const Playback play = player.Play();
        ASSERT_FALSE(play.timedOut);
        for (const TrackPlay* track : {&play.audio, &play.video}) {
            for (const PlayedSample& sample : track->samples) {
                EXPECT_LT(sample.time, duration) << "sample " << sample.index;
            }
        }
        // In the caller's thread, a track that starts seconds late is not
        // there yet at open: its stream counts up to its last timestamp.
        Player foreground(bytes);
        ASSERT_EQ(foreground.OpenEx(&foregroundMode), ERR_NONE);
        EXPECT_NEAR(foreground.DurationMs(), span, frame + 1);  // whole ms, truncated
    }
}

}  // namespace
}  // namespace test
}  // namespace psreader
