// Opening in the caller's thread (kxDromoFileOpenFP): the tracks, their
// parameters and the duration of real program streams, compared with what
// ffprobe reports for them; the index parsed so far; the duration scan from
// the end of the source; and the failures of opening.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "demux/mpeg_file_reader.h"
#include "platform/platform.h"
#include "psreader.h"
#include "support/expected_stream.h"
#include "support/memory_source.h"
#include "support/player.h"
#include "support/ps_writer.h"

namespace psreader {
namespace test {
namespace {

std::uint32_t TrackParameter(void* reader, void* track, std::uint32_t id) {
    std::uint32_t value = 0;
    EXPECT_EQ(kxDromoTrackGetParameter(reader, track, id, &value), ERR_NONE) << std::hex << id;
    return value;
}

class RealStreamOpenFP : public ::testing::TestWithParam<const char*> {};

TEST_P(RealStreamOpenFP, ReportsWhatFfprobeReports) {
    const ExpectedStream expected = LoadExpectedStream(GetParam());
    Player player(LoadTestFile(expected.name + ".mpg"));
    ASSERT_EQ(player.OpenFP(), ERR_NONE);

    EXPECT_EQ(player.TrackCount(), (expected.hasAudio ? 1u : 0u) + (expected.hasVideo ? 1u : 0u));
    EXPECT_NEAR(player.DurationMs(), expected.durationMs, 1.0);
    ASSERT_EQ(player.AudioTrack() != nullptr, expected.hasAudio);
    ASSERT_EQ(player.VideoTrack() != nullptr, expected.hasVideo);

    if (expected.hasAudio) {
        void* audio = player.AudioTrack();
        EXPECT_EQ(TrackParameter(player.Reader(), audio, PID_AUDIO_SAMPLERATE), expected.sampleRate);
        EXPECT_EQ(TrackParameter(player.Reader(), audio, PID_AUDIO_CHANNELS), expected.channels);
        EXPECT_EQ(TrackParameter(player.Reader(), audio, PID_CODEC), expected.audioCodec);
        TrackInfo info = {};
        ASSERT_EQ(kxDromoTrackInfo(player.Reader(), audio, &info), ERR_NONE);
        EXPECT_EQ(info.type, TRACK_TYPE_AUDIO);
        EXPECT_NEAR(info.durationMs, expected.durationMs, 1.0);
    }
    if (expected.hasVideo) {
        void* video = player.VideoTrack();
        EXPECT_EQ(TrackParameter(player.Reader(), video, PID_VIDEO_WIDTH), expected.width);
        EXPECT_EQ(TrackParameter(player.Reader(), video, PID_VIDEO_HEIGHT), expected.height);
        EXPECT_EQ(TrackParameter(player.Reader(), video, PID_VIDEO_FRAMERATE), expected.frameRate100);
        EXPECT_EQ(TrackParameter(player.Reader(), video, PID_CODEC), expected.videoCodec);
        TrackInfo info = {};
        ASSERT_EQ(kxDromoTrackInfo(player.Reader(), video, &info), ERR_NONE);
        EXPECT_EQ(info.type, TRACK_TYPE_VIDEO);
        EXPECT_NEAR(info.durationMs, expected.durationMs, 1.0);
        // The codec header is the elementary stream up to the first picture.
        HeaderData header = {nullptr, 0};
        ASSERT_EQ(kxDromoTrackGetParameter(player.Reader(), video, PID_HEADER_DATA, &header), ERR_NONE);
        std::vector<std::uint8_t> bytes(header.length);
        header.buffer = bytes.data();
        ASSERT_EQ(kxDromoTrackGetParameter(player.Reader(), video, PID_HEADER_DATA, &header), ERR_NONE);
        EXPECT_EQ(bytes, expected.videoHeader);
    }

    // The index parsed so far: sizes and times of the first samples (no
    // bytes are kept before a seek). Parsing stopped as soon as both tracks
    // existed, or the only track held 2000 ms; the picture open at that
    // moment was closed with the bytes it had, so only its size may fall
    // short.
    PlayOptions sizesOnly;
    sizesOnly.copyBytes = false;
    sizesOnly.timeout = std::chrono::milliseconds(200);
    Playback play = player.Play(sizesOnly);
    EXPECT_TRUE(play.timedOut) << "nothing parses after OpenFP, so the index ends in ERR_RETRY";
    EXPECT_FALSE(play.audio.ended || play.video.ended);
    struct Side {
        const TrackPlay& played;
        const std::vector<ExpectedSample>& expected;
    };
    for (const Side& side : {Side{play.audio, expected.audio}, Side{play.video, expected.video}}) {
        ASSERT_LE(side.played.samples.size(), side.expected.size());
        for (std::size_t i = 0; i < side.played.samples.size(); ++i) {
            const PlayedSample& got = side.played.samples[i];
            const ExpectedSample& want = side.expected[i];
            if (i + 1 < side.played.samples.size()) {
                EXPECT_EQ(got.size, want.bytes.size()) << "sample " << i;
            } else {
                EXPECT_LE(got.size, want.bytes.size()) << "sample " << i;
            }
            EXPECT_EQ(got.key, want.key) << "sample " << i;
            EXPECT_EQ(got.time, want.time) << "sample " << i;
        }
    }
    if (expected.hasAudio && expected.hasVideo) {
        EXPECT_FALSE(play.audio.samples.empty() && play.video.samples.empty());
    } else {
        const TrackPlay& only = expected.hasVideo ? play.video : play.audio;
        ASSERT_FALSE(only.samples.empty());
        EXPECT_GE(only.samples.back().time - only.samples.front().time, 2000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, RealStreamOpenFP,
                         ::testing::Values("mpeg1_system", "mpeg2_program", "mplex_vcd", "mplex_dvd", "ntsc_2997",
                                           "video_only", "audio_only", "audio_mp3", "audio_lsf", "long_seek"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace test
}  // namespace psreader
