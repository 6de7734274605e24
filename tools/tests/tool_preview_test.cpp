// psreader preview: each file is the stored sequence header, one whole
// picture of the stream and a sequence end code; the pictures come in
// stream order from the first one with a time, without the B pictures right
// after a first I picture, up to the source's last picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "support/stream_model.h"
#include "support/tool_runner.h"

namespace psreader_tool_test {
namespace {

struct Line {
    long number;
    std::uint32_t time;
    char type;
    std::size_t size;
    std::string file;
};

// "0:01.480" back to milliseconds.
std::uint32_t ClockMs(const std::string& text) {
    std::size_t colon = text.find(':');
    std::size_t dot = text.find('.');
    return static_cast<std::uint32_t>(std::atoi(text.substr(0, colon).c_str()) * 60000 +
                                      std::atoi(text.substr(colon + 1, dot - colon - 1).c_str()) * 1000 +
                                      std::atoi(text.substr(dot + 1).c_str()));
}

std::vector<Line> ParseListing(const std::string& text) {
    std::vector<Line> lines;
    std::vector<std::string> rows = Lines(text);
    EXPECT_FALSE(rows.empty());
    for (std::size_t i = 1; i < rows.size(); ++i) {
        std::stringstream in(rows[i]);
        Line line;
        std::string time;
        in >> line.number >> time >> line.type >> line.size >> line.file;
        line.time = ClockMs(time);
        lines.push_back(line);
    }
    return lines;
}

class PreviewTest : public ::testing::TestWithParam<const char*> {};

TEST_P(PreviewTest, WritesEveryPreviewPicture) {
    const ExpectedStream expected = LoadExpectedStream(GetParam());
    TempDir dir;
    std::string out = dir.File("pictures");  // created by the tool
    ToolResult run = RunTool({"preview", expected.MpgPath(), "--count", "100000", "--out", out});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<Line> lines = ParseListing(run.out);
    std::vector<ExpectedSample> pictures = expected.PreviewPictures();
    ASSERT_EQ(lines.size(), pictures.size());

    const std::vector<std::uint8_t>& header = expected.videoHeader;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_EQ(lines[i].number, static_cast<long>(i));
        EXPECT_EQ(lines[i].type, pictures[i].pictureType);
        EXPECT_EQ(lines[i].size, pictures[i].Size());
        std::vector<std::uint8_t> file = ReadBytes(lines[i].file);
        std::vector<std::uint8_t> wanted = header;
        wanted.insert(wanted.end(), pictures[i].bytes.begin(), pictures[i].bytes.end());
        wanted.insert(wanted.end(), {0x00, 0x00, 0x01, 0xB7});
        EXPECT_TRUE(file == wanted) << lines[i].file;
        // Times count from the first picture.
        EXPECT_EQ(lines[i].time, pictures[i].time);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, PreviewTest,
                         ::testing::Values("mpeg1_system", "mpeg2_program", "mplex_vcd", "mplex_dvd"));

TEST(PreviewFileTest, CountLimitsAndTheFirstPictureDecodes) {
    TempDir dir;
    ToolResult run = RunTool({"preview", DataPath("mpeg2_program.mpg"), "--count", "2", "--out", dir.Path()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<Line> lines = ParseListing(run.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].file, dir.File("picture_0000.m2v"));
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    // An I picture with its sequence header is a stream of its own.
    ToolResult decode = RunProgram("ffmpeg", {"-nostdin", "-v", "error", "-i", lines[0].file, "-f", "framemd5", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.err, "");
    std::size_t frames = 0;
    for (const std::string& line : Lines(decode.out)) frames += !line.empty() && line[0] != '#';
    EXPECT_EQ(frames, 1u);
}

TEST(PreviewFileTest, NoVideoFails) {
    TempDir dir;
    ToolResult run = RunTool({"preview", DataPath("audio_only.mpg"), "--out", dir.Path()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "psreader: " + DataPath("audio_only.mpg") +
                           ": no MPEG video stream could be read from the source (ERR_FAILED)\n");
}

}  // namespace
}  // namespace psreader_tool_test
