// psreader preview: each file is the stored sequence header, one whole
// picture of the stream and a sequence end code; the pictures come in
// stream order from the first one with a time, without the B pictures right
// after a first I picture, up to the source's last picture. With --png each
// is decoded, P and B pictures from the pictures before them, into a PNG at
// its stored height and the width of its display shape.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "support/png_file.h"
#include "support/stream_model.h"
#include "support/test_data.h"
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

#ifdef PSREADER_WITH_THUMBNAILS
// Every PNG against ffmpeg's decoding of the whole stream, which comes out
// in display order; ffprobe's coded_picture_number says which picture in
// stream order each decoded frame is. Each PNG must be that frame (within
// the rounding of two decoders and colour conversions) and nearer to it
// than to the frames shown before and after it, so that a picture decoded
// without its references, or written under another picture's number, is
// caught. Two streams have B pictures (GStreamer's puts each picture in a
// packet of its own); the 16:9 DVD picture is drawn wider than stored, as
// ffmpeg's bilinear scaler draws it (our weights differ a little, hence
// more room).
TEST(PreviewPngTest, EveryPictureIsFfmpegsDecodingOfIt) {
    struct Case {
        const char* name;
        long count;
        int width;
        int height;
        double within;  // mean difference per channel
    };
    for (const Case& c : {Case{"mpeg2_program", 40, 352, 288, 2.0}, Case{"gst_mpegpsmux", 40, 352, 288, 2.0},
                          Case{"dvd_wide", 6, 1024, 576, 4.0}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string mpg = DataPath(std::string(c.name) + ".mpg");
        const long count = c.count;
        ToolResult run = RunTool({"preview", mpg, "--png", "--count", std::to_string(count), "--out", dir.Path()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        std::vector<Line> lines = ParseListing(run.out);
        ToolResult streams = RunTool({"preview", mpg, "--count", std::to_string(count), "--out", dir.File("es")});
        ASSERT_EQ(streams.exitCode, 0) << streams.err;
        std::vector<Line> listed = ParseListing(streams.out);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(count));
        ASSERT_EQ(listed.size(), lines.size());
        std::vector<Png> pictures(lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE("picture " + std::to_string(i));
            // The listing is the same as without --png, in stream order.
            EXPECT_EQ(lines[i].number, static_cast<long>(i));
            EXPECT_EQ(lines[i].type, listed[i].type);
            EXPECT_EQ(lines[i].size, listed[i].size);
            EXPECT_EQ(lines[i].time, listed[i].time);
            char file[48];
            std::snprintf(file, sizeof file, "picture_%04zu.png", i);
            EXPECT_EQ(lines[i].file, dir.File(file));
            ASSERT_TRUE(ReadPng(lines[i].file, &pictures[i]));
            EXPECT_EQ(pictures[i].width, c.width);
            EXPECT_EQ(pictures[i].height, c.height);
        }

        if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
        ToolResult order = RunProgram("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries",
                                                  "frame=coded_picture_number", "-of", "csv=p=0", mpg});
        ASSERT_EQ(order.exitCode, 0) << order.err;
        std::vector<long> shownAt(lines.size(), -1);
        std::vector<std::string> coded;  // one line per frame, "N," (and empty lines between)
        for (const std::string& line : Lines(order.out)) {
            if (!line.empty()) coded.push_back(line);
        }
        for (std::size_t frame = 0; frame < coded.size(); ++frame) {
            long number = std::atol(coded[frame].c_str());
            if (number >= 0 && number < count) shownAt[static_cast<std::size_t>(number)] = static_cast<long>(frame);
        }
        const std::string scale =
            "scale=" + std::to_string(c.width) + ":" + std::to_string(c.height) + ":flags=bilinear";
        ToolResult decode =
            RunProgram("ffmpeg", {"-nostdin", "-v", "error", "-i", mpg, "-map", "0:v", "-fps_mode", "passthrough",
                                  "-vf", scale, "-pix_fmt", "rgb24", "-f", "rawvideo", dir.File("frames.rgb")});
        ASSERT_EQ(decode.exitCode, 0) << decode.err;
        const std::vector<std::uint8_t> frames = ReadBytes(dir.File("frames.rgb"));
        const std::size_t frameBytes = static_cast<std::size_t>(c.width) * c.height * 3;
        ASSERT_EQ(frames.size(), coded.size() * frameBytes);
        auto difference = [&](const Png& picture, long frame) {
            long sum = 0;
            for (std::size_t i = 0; i < frameBytes; ++i) {
                sum += std::abs(picture.rgb[i] - frames[static_cast<std::size_t>(frame) * frameBytes + i]);
            }
            return static_cast<double>(sum) / static_cast<double>(frameBytes);
        };
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            SCOPED_TRACE("picture " + std::to_string(i) + " (" + lines[i].type + ")");
            const long frame = shownAt[i];
            ASSERT_GE(frame, 0);
            const double own = difference(pictures[i], frame);
            EXPECT_LT(own, c.within);
            for (long neighbour : {frame - 1, frame + 1}) {
                if (neighbour < 0 || neighbour >= static_cast<long>(coded.size())) continue;
                EXPECT_LT(own, difference(pictures[i], neighbour)) << "nearer to frame " << neighbour;
            }
        }
    }
}

// Each PNG keeps the stored height and takes the width of the display
// shape ffprobe reports (display_aspect_ratio in aspect_ratios.csv): 16:9
// and 4:3 pictures of 576 lines, MPEG-1 pixel aspect code 8 (1958:1467),
// NTSC 352 x 240 at 22:15. A sequence header that changes the size in
// mid-stream changes the PNGs' size with it (joined_sizes.mpg: 25 pictures
// at 352 x 288, then 480 x 576, both with square samples by ffprobe's frame
// list).
TEST(PreviewPngTest, PicturesAtTheirDisplayShape) {
    struct Case {
        const char* file;
        long number;
        int width;
        int height;
    };
    const Case cases[] = {
        {"dvd_wide.mpg", 0, 1024, 576},     {"svcd_4x3.mpg", 0, 768, 576},      {"vcd_4x3.mpg", 0, 384, 288},
        {"ntsc_2997.mpg", 0, 352, 240},     {"joined_sizes.mpg", 24, 352, 288}, {"joined_sizes.mpg", 25, 480, 576},
        {"joined_sizes.mpg", 49, 480, 576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " picture " + std::to_string(c.number));
        TempDir dir;
        ToolResult run = RunTool(
            {"preview", DataPath(c.file), "--png", "--count", std::to_string(c.number + 1), "--out", dir.Path()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::vector<Line> lines = ParseListing(run.out);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.number + 1));
        Png png;
        ASSERT_TRUE(ReadPng(lines.back().file, &png));
        EXPECT_EQ(png.width, c.width);
        EXPECT_EQ(png.height, c.height);
        // The listing's last column says so.
        const std::string pixels = std::to_string(c.width) + "x" + std::to_string(c.height);
        const std::string last = Lines(run.out).back();
        EXPECT_EQ(last.substr(last.size() - pixels.size() - 2), "  " + pixels);
    }
}
// late_video.mpg's first timed picture is a B picture: the I and P pictures
// before it have no time and are not handed out (tests/data/README.md).
// Every picture up to the next I picture, and the B pictures right after
// that (open GOP), is predicted from them, so it gets no PNG: '-' in the
// listing and a warning each; from the next P picture on all decode.
TEST(PreviewPngTest, PicturesWithoutTheirReferencesAreLeftOut) {
    TempDir dir;
    ToolResult run =
        RunTool({"preview", DataPath("late_video.mpg"), "--png", "--count", "14", "--out", dir.File("pictures")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<Line> lines = ParseListing(run.out);
    ASSERT_EQ(lines.size(), 14u);
    std::size_t intra = 0;
    while (intra < lines.size() && lines[intra].type != 'I') ++intra;
    ASSERT_GT(intra, 0u);
    ASSERT_LT(intra + 3, lines.size());
    std::size_t left = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i) + " (" + lines[i].type + ")");
        const bool leadingB =
            i > intra && lines[i].type == 'B' &&
            std::all_of(lines.begin() + static_cast<long>(intra) + 1, lines.begin() + static_cast<long>(i),
                        [](const Line& l) { return l.type == 'B'; });
        const bool unreferenced = i < intra || leadingB;
        Png png;
        if (unreferenced) {
            ++left;
            EXPECT_EQ(lines[i].file, "-");
            char file[48];
            std::snprintf(file, sizeof file, "pictures/picture_%04zu.png", i);
            EXPECT_FALSE(ReadPng(dir.File(file), &png));
        } else {
            EXPECT_TRUE(ReadPng(lines[i].file, &png));
        }
    }
    EXPECT_GT(left, intra);  // the B pictures after the I picture too
    EXPECT_EQ(Lines(run.err).size(), left) << run.err;
}
#else
TEST(PreviewPngTest, RefusedWithoutTheDecoder) {
    TempDir dir;
    ToolResult run = RunTool({"preview", DataPath("mpeg2_program.mpg"), "--png", "--out", dir.File("pictures")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind("psreader: --png is not built into this psreader: it needs lib", 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
    struct stat status;
    EXPECT_NE(::stat(dir.File("pictures").c_str(), &status), 0);
}
#endif

}  // namespace
}  // namespace psreader_tool_test
