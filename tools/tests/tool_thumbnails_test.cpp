// psreader thumbnails: the sheet is a PNG of the size the tool reports,
// every picture on it is an I picture of the stream, and the first one looks
// like ffmpeg's decoding of that picture.
#include <gtest/gtest.h>

#ifdef PSREADER_WITH_THUMBNAILS
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/png_file.h"
#include "support/stream_model.h"
#include "support/tool_runner.h"

namespace psreader_tool_test {
namespace {

struct Placed {
    std::uint32_t time;
    int x, y, width, height;
};

struct Sheet {
    int width = 0, height = 0;
    std::vector<Placed> pictures;
};

// "SHEET: N pictures in C x R cells, W x H pixels" and one
// "  0:01.120 at X,Y, W x H" line per picture.
Sheet ParseReport(const std::string& text) {
    Sheet sheet;
    std::vector<std::string> lines = Lines(text);
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return sheet;
    EXPECT_EQ(std::sscanf(lines[0].c_str() + lines[0].find(" cells, "), " cells, %d x %d pixels", &sheet.width,
                          &sheet.height),
              2);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        unsigned minutes = 0, seconds = 0, ms = 0;
        Placed placed{};
        EXPECT_EQ(std::sscanf(lines[i].c_str(), " %u:%u.%u at %d,%d, %d x %d", &minutes, &seconds, &ms, &placed.x,
                              &placed.y, &placed.width, &placed.height),
                  7)
            << lines[i];
        placed.time = minutes * 60000 + seconds * 1000 + ms;
        sheet.pictures.push_back(placed);
    }
    return sheet;
}

TEST(ThumbnailsTest, SheetOfIntraPictures) {
    const ExpectedStream expected = LoadExpectedStream("mpeg1_system");
    TempDir dir;
    std::string out = dir.File("sheet.png");
    ToolResult run = RunTool({"thumbnails", expected.MpgPath(), "--out", out, "--count", "5", "--width", "100"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Sheet sheet = ParseReport(run.out);
    Png png;
    ASSERT_TRUE(ReadPng(out, &png));
    EXPECT_EQ(png.width, sheet.width);
    EXPECT_EQ(png.height, sheet.height);
    ASSERT_EQ(sheet.pictures.size(), 5u);

    // Preview times count from the first picture the preview reader gives,
    // the stream's first picture with a time.
    const ExpectedSample* first = nullptr;
    for (const ExpectedSample& picture : expected.allPictures) {
        if (picture.timed && first == nullptr) first = &picture;
    }
    ASSERT_NE(first, nullptr);
    // An I picture that shares its packet with an earlier picture has no
    // timestamp of its own: its preview time is counted on from the last one.
    const std::vector<ExpectedSample> previews = expected.PreviewPictures();
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < sheet.pictures.size(); ++i) {
        const Placed& placed = sheet.pictures[i];
        SCOPED_TRACE("picture " + std::to_string(i));
        if (i > 0) {
            EXPECT_GT(placed.time, previous);
        }
        previous = placed.time;
        EXPECT_EQ(placed.width, 100);
        // 352 x 288 square samples are shown at 11:9: 100 x 9 / 11 = 81.8.
        EXPECT_EQ(placed.height, 82);
        EXPECT_LE(placed.x + placed.width, png.width);
        EXPECT_LE(placed.y + placed.height, png.height);
        bool isIntra = false;
        for (const ExpectedSample& picture : previews)
            isIntra = isIntra || (picture.key && picture.time == placed.time);
        EXPECT_TRUE(isIntra) << "no I picture at " << placed.time << " ms";
    }

    // Five pictures need a second row; four fit in one. The sheet is there
    // now, so it is replaced only with --force.
    ToolResult four = RunTool({"thumbnails", expected.MpgPath(), "--out", out, "--count", "4", "--width", "100", "-f"});
    ASSERT_EQ(four.exitCode, 0) << four.err;
    Sheet oneRow = ParseReport(four.out);
    EXPECT_EQ(oneRow.width, sheet.width);
    EXPECT_LT(oneRow.height, sheet.height);
    EXPECT_EQ(oneRow.pictures.size(), 4u);

    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    // The first picture against ffmpeg's decoding of the same I picture.
    const Placed& placed = sheet.pictures[0];
    const ExpectedSample* source = nullptr;
    for (const ExpectedSample& picture : expected.allPictures) {
        if (source == nullptr && picture.key && picture.timed &&
            picture.sourceTime - first->sourceTime == placed.time) {
            source = &picture;
        }
    }
    ASSERT_NE(source, nullptr);
    std::vector<std::uint8_t> stream = expected.videoHeader;
    std::vector<std::uint8_t> bytes = source->bytes;
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    WriteBytes(dir.File("intra.m1v"), stream);
    std::string scale = "scale=" + std::to_string(placed.width) + ":" + std::to_string(placed.height) + ":flags=area";
    ToolResult decode = RunProgram("ffmpeg", {"-nostdin", "-v", "error", "-i", dir.File("intra.m1v"), "-vf", scale,
                                              "-pix_fmt", "rgb24", "-f", "rawvideo", dir.File("intra.rgb")});
    ASSERT_EQ(decode.exitCode, 0) << decode.err;
    std::vector<std::uint8_t> reference = ReadBytes(dir.File("intra.rgb"));
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(placed.width) * placed.height * 3);
    long difference = 0;
    for (int y = 0; y < placed.height; ++y) {
        for (int x = 0; x < placed.width * 3; ++x) {
            int ours = png.rgb[static_cast<std::size_t>(placed.y + y) * png.width * 3 + placed.x * 3 + x];
            int theirs = reference[static_cast<std::size_t>(y) * placed.width * 3 + x];
            difference += std::abs(ours - theirs);
        }
    }
    double mean = static_cast<double>(difference) / static_cast<double>(reference.size());
    EXPECT_LT(mean, 10.0) << "the thumbnail differs from ffmpeg's decoding by " << mean << " per channel";
}

// Pictures come out at the shape they are shown at (ffprobe's
// display_aspect_ratio, tests/data/aspect_ratios.csv), not the shape they
// are stored at: 720 x 576 at 16:9, 480 x 576 at 4:3, MPEG-1 352 x 288 with
// pixel aspect code 8 at 1958:1467 (nearly 4:3).
TEST(ThumbnailsTest, PicturesAtTheirDisplayShape) {
    struct Case {
        const char* file;
        int height;  // at the default width of 160
    };
    const Case cases[] = {{"dvd_wide.mpg", 90}, {"svcd_4x3.mpg", 120}, {"vcd_4x3.mpg", 120}, {"ntsc_2997.mpg", 109}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string out = dir.File(std::string(c.file) + ".png");
        ToolResult run = RunTool({"thumbnails", DataPath(c.file), "--out", out, "--count", "1"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        Sheet sheet = ParseReport(run.out);
        ASSERT_EQ(sheet.pictures.size(), 1u);
        EXPECT_EQ(sheet.pictures[0].width, 160);
        EXPECT_EQ(sheet.pictures[0].height, c.height);
        Png png;
        ASSERT_TRUE(ReadPng(out, &png));
        EXPECT_EQ(png.height, sheet.height);
    }
}

TEST(ThumbnailsTest, Failures) {
    TempDir dir;
    ToolResult audio = RunTool({"thumbnails", DataPath("audio_only.mpg"), "--out", dir.File("a.png")});
    EXPECT_EQ(audio.exitCode, 1);
    EXPECT_EQ(Lines(audio.err).size(), 1u) << audio.err;
    ToolResult unwritable = RunTool({"thumbnails", DataPath("mpeg1_system.mpg"), "--out", "/nonexistent-dir/s.png"});
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_EQ(unwritable.err, "psreader: /nonexistent-dir/s.png: No such file or directory\n");
    ToolResult noOut = RunTool({"thumbnails", DataPath("mpeg1_system.mpg")});
    EXPECT_EQ(noOut.exitCode, 2);
}

}  // namespace
}  // namespace psreader_tool_test
#endif
