// psreader plot: what the SVG holds, counted by the classes of its shapes,
// against ffprobe's view of the stream (every picture by its coding type,
// the key frames, one GOP per key frame, a rate line per track); the clock
// jump of two streams joined; the PNG form; and the refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "support/stream_model.h"
#include "support/tool_runner.h"

namespace psreader_tool_test {
namespace {

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

std::string Text(const std::string& path) {
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(PlotTest, SvgShowsEveryPictureGopAndTrack) {
    for (const char* name : {"mpeg1_system", "mplex_dvd", "audio_only"}) {
        SCOPED_TRACE(name);
        const ExpectedStream expected = LoadExpectedStream(name);
        TempDir dir;
        const std::string out = dir.File("plot.svg");
        ToolResult run = RunTool({"plot", expected.MpgPath(), "--out", out});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const std::string svg = Text(out);
        EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
        EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");

        std::size_t types[3] = {0, 0, 0};
        std::size_t keys = 0;
        for (const ExpectedSample& picture : expected.video) {
            types[0] += picture.pictureType == 'I';
            types[1] += picture.pictureType == 'P';
            types[2] += picture.pictureType == 'B';
            keys += picture.key;
        }
        EXPECT_EQ(Count(svg, "class=\"picture type-I\""), types[0]);
        EXPECT_EQ(Count(svg, "class=\"picture type-P\""), types[1]);
        EXPECT_EQ(Count(svg, "class=\"picture type-B\""), types[2]);
        EXPECT_EQ(Count(svg, "class=\"picture "), expected.video.size());
        EXPECT_EQ(Count(svg, "class=\"key-frame\""), keys);
        EXPECT_EQ(Count(svg, "class=\"gop\""), keys);
        EXPECT_EQ(Count(svg, "class=\"rate video\""), expected.hasVideo ? 1u : 0u);
        EXPECT_EQ(Count(svg, "class=\"rate audio\""), expected.hasAudio ? 1u : 0u);
        EXPECT_EQ(Count(svg, "class=\"clock-jump\""), 0u);
        // Axes with their units.
        for (const char* label : {"bit rate (kbit/s)", "picture size (kB)", "GOP length (frames)", "time (s)"}) {
            EXPECT_NE(svg.find(label), std::string::npos) << label;
        }
        const std::string summary =
            out + ": 960 x 640 pixels, " + std::to_string(expected.hasAudio + expected.hasVideo) + " track";
        EXPECT_EQ(run.out.rfind(summary, 0), 0u) << run.out;
    }
}

// Two recordings back to back: the second one's clock starts again, which
// the library's times run on over and the plot marks, with the part after
// it shaded in every panel.
TEST(PlotTest, MarksTheClockJumpOfJoinedStreams) {
    TempDir dir;
    std::vector<std::uint8_t> joined = ReadBytes(DataPath("long_seek.mpg"));
    const std::vector<std::uint8_t> second = ReadBytes(DataPath("mpeg2_program.mpg"));
    joined.insert(joined.end(), second.begin(), second.end());
    WriteBytes(dir.File("joined.mpg"), joined);
    ToolResult run = RunTool({"plot", dir.File("joined.mpg"), "--out", dir.File("joined.svg")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(", 1 clock jump,"), std::string::npos) << run.out;
    const std::string svg = Text(dir.File("joined.svg"));
    EXPECT_EQ(Count(svg, "class=\"clock-jump\""), 1u);
    EXPECT_EQ(Count(svg, "class=\"segment\""), 3u);
    // long_seek.mpg's clock ends near 20.5 s, mpeg2_program.mpg's starts
    // near 0.5 s again. The second part begins where long_seek.mpg's latest
    // sample of either track ends: its audio, whose last payload ends after
    // its last picture, as ffprobe's frames give it (its duration) and up
    // to a frame later (the payload's bytes at the bit rate, the bytes of
    // the frame before its first one included). The label is at the second
    // part's first picture, as far into it as in mpeg2_program.mpg.
    const ExpectedStream first = LoadExpectedStream("long_seek");
    const ExpectedStream after = LoadExpectedStream("mpeg2_program");
    const std::uint32_t from = first.durationMs + after.video.front().time;
    bool labelled = false;
    for (std::uint32_t ms = from; ms <= from + 40 && !labelled; ++ms) {
        char label[64];
        std::snprintf(label, sizeof label, " at %.3f s<", ms / 1000.0);
        labelled = svg.find(label) != std::string::npos;
    }
    EXPECT_NE(svg.find(">clock -20."), std::string::npos);
    EXPECT_TRUE(labelled) << "no label from " << from << " ms to a frame later";
}

// The file name in the title stays text: markup characters escaped, bytes
// that are no UTF-8 (and control characters, which XML does not allow)
// shown as '?'.
TEST(PlotTest, TitleEscapesTheFileName) {
    TempDir dir;
    const std::string name = dir.File("a&<b>\xff\x01.mpg");
    WriteBytes(name, ReadBytes(DataPath("mpeg1_system.mpg")));
    ToolResult run = RunTool({"plot", name, "--out", dir.File("name.svg")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string svg = Text(dir.File("name.svg"));
    EXPECT_NE(svg.find("a&amp;&lt;b&gt;??.mpg: "), std::string::npos);
    EXPECT_EQ(svg.find('\xff'), std::string::npos);
    EXPECT_EQ(svg.find('\x01'), std::string::npos);
}

#ifdef PSREADER_WITH_PNG
TEST(PlotTest, PngOfThePlotsSize) {
    TempDir dir;
    ToolResult run = RunTool({"plot", DataPath("ntsc_2997.mpg"), "--out", dir.File("plot.PNG")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::uint8_t> png = ReadBytes(dir.File("plot.PNG"));
    ASSERT_GT(png.size(), 24u);
    const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_TRUE(std::equal(signature, signature + 8, png.begin()));
    // IHDR: width and height, big-endian, at bytes 16 and 20.
    auto word = [&](std::size_t at) {
        return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (png[at + 2] << 8) | png[at + 3];
    };
    EXPECT_EQ(word(16), 960u);
    EXPECT_EQ(word(20), 640u);
}
#endif

TEST(PlotTest, Refusals) {
    TempDir dir;
    const std::string input = DataPath("mpeg1_system.mpg");
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;  // part of the one line on stderr
    };
    const std::string existing = dir.File("kept.svg");
    WriteBytes(existing, {'k', 'e', 'p', 't'});
    // The input under another name.
    const std::string alias = dir.File("input.svg");
    ASSERT_EQ(::symlink(input.c_str(), alias.c_str()), 0);
    const Case cases[] = {
        {"no output", {"plot", input}, 2, "--out"},
        {"unknown form", {"plot", input, "--out", dir.File("plot.gif")}, 2, "written as .svg or .png"},
        {"existing file", {"plot", input, "--out", existing}, 1, "kept.svg"},
        {"the input", {"plot", input, "--out", alias, "--force"}, 1, "input.svg"},
        {"not a program stream",
         {"plot", DataPath("transport.ts"), "--out", dir.File("ts.svg")},
         1,
         "not an MPEG program stream"},
        {"missing file",
         {"plot", dir.File("missing.mpg"), "--out", dir.File("missing.svg")},
         1,
         "No such file or directory"},
#ifndef PSREADER_WITH_PNG
        {"PNG without libpng", {"plot", input, "--out", dir.File("plot.png")}, 1, "write .svg"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToolResult run = RunTool(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // Nothing was written: the existing file is kept, no plot of the
    // refused files is left behind.
    EXPECT_EQ(ReadBytes(existing), (std::vector<std::uint8_t>{'k', 'e', 'p', 't'}));
    EXPECT_TRUE(ReadBytes(dir.File("ts.svg")).empty());
    ToolResult forced = RunTool({"plot", input, "--out", existing, "-f"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(Text(existing).rfind("<?xml", 0), 0u);
}

}  // namespace
}  // namespace psreader_tool_test
