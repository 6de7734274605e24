// psreader extract: the written streams byte for byte against the streams
// ffmpeg extracted, and, when ffmpeg is installed, decoded by it.
#include <gtest/gtest.h>

#include "support/stream_model.h"
#include "support/tool_runner.h"

namespace psreader_tool_test {
namespace {

class ExtractTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ExtractTest, WritesTheDeliveredStreams) {
    const ExpectedStream expected = LoadExpectedStream(GetParam());
    TempDir dir;
    std::vector<std::string> arguments = {"extract", expected.MpgPath()};
    if (expected.hasVideo) arguments.insert(arguments.end(), {"--video", dir.File("video.es")});
    if (expected.hasAudio) arguments.insert(arguments.end(), {"--audio", dir.File("audio.es")});
    ToolResult run = RunTool(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // stderr is no terminal here: no progress bar.
    EXPECT_EQ(run.err, "");

    if (expected.hasAudio) {
        std::vector<std::uint8_t> audio = ReadBytes(dir.File("audio.es"));
        // Every payload is delivered, those after the last timestamp too:
        // the audio is ffmpeg's whole stream.
        EXPECT_TRUE(audio == expected.DeliveredAudioStream()) << "audio differs, " << audio.size() << " bytes";
        EXPECT_TRUE(audio == expected.audioEs) << "audio is not the whole stream, " << audio.size() << " bytes";
    }
    if (expected.hasVideo) {
        std::vector<std::uint8_t> video = ReadBytes(dir.File("video.es"));
        // Every picture with the sequence and GOP headers before it: ffmpeg's
        // copy of the stream, byte for byte.
        EXPECT_TRUE(video == expected.videoEs) << "video differs, " << video.size() << " bytes";
        // Every picture of the stream, the ones after its last timestamp too.
        EXPECT_EQ(expected.video.size(), expected.allPictures.size());
        EXPECT_NE(run.out.find("video: " + std::to_string(expected.video.size()) + " pictures"), std::string::npos)
            << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, ExtractTest,
                         ::testing::Values("mpeg1_system", "mpeg2_program", "mplex_vcd", "mplex_dvd", "ntsc_2997",
                                           "video_only", "audio_only", "audio_mp3", "audio_lsf", "long_seek"));

// The video output is a stream a decoder plays through: ffmpeg decodes every
// delivered picture without a complaint.
TEST(ExtractDecodeTest, FfmpegDecodesTheVideo) {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    for (const char* name : {"mpeg1_system.m1v", "mplex_dvd.m2v"}) {
        SCOPED_TRACE(name);
        std::string file = name;
        const ExpectedStream expected = LoadExpectedStream(file.substr(0, file.find('.')));
        TempDir dir;
        std::string out = dir.File(file);
        ToolResult run = RunTool({"extract", expected.MpgPath(), "--video", out});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ToolResult decode = RunProgram("ffmpeg", {"-nostdin", "-v", "error", "-i", out, "-f", "framemd5", "-"});
        EXPECT_EQ(decode.exitCode, 0);
        EXPECT_EQ(decode.err, "");
        std::size_t frames = 0;
        for (const std::string& line : Lines(decode.out)) frames += !line.empty() && line[0] != '#';
        EXPECT_EQ(frames, expected.video.size());
    }
}

TEST(ExtractOptionsTest, StandardOutputAndUsage) {
    const ExpectedStream expected = LoadExpectedStream("audio_only");
    ToolResult run = RunTool({"extract", expected.MpgPath(), "--audio", "-"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::vector<std::uint8_t>(run.out.begin(), run.out.end()) == expected.DeliveredAudioStream());
    // The summary moves to stderr so that it cannot mix with the stream.
    EXPECT_NE(run.err.find("audio: "), std::string::npos);

    ToolResult noVideo = RunTool({"extract", expected.MpgPath(), "--video", "-"});
    EXPECT_EQ(noVideo.exitCode, 1);
    EXPECT_NE(noVideo.err.find("no video track"), std::string::npos) << noVideo.err;
    EXPECT_EQ(noVideo.out, "");
    ToolResult nothing = RunTool({"extract", expected.MpgPath()});
    EXPECT_EQ(nothing.exitCode, 2);
    ToolResult unwritable = RunTool({"extract", expected.MpgPath(), "--audio", "/nonexistent-dir/a.mp2"});
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_EQ(unwritable.err, "psreader: /nonexistent-dir/a.mp2: No such file or directory\n");
}

}  // namespace
}  // namespace psreader_tool_test
