// psreader samples: every row against the samples worked out from ffprobe's
// PES and picture tables and the extracted elementary streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "support/stream_model.h"
#include "support/tool_runner.h"

namespace psreader_tool_test {
namespace {

struct Row {
    std::string track;
    std::uint32_t index;
    std::uint32_t time;
    std::uint32_t size;
    bool key;
};

std::vector<Row> ParseCsv(const std::string& text) {
    std::vector<std::string> lines = Lines(text);
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return {};
    EXPECT_EQ(lines[0], "track,index,time_ms,size,key");
    std::vector<Row> rows;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::stringstream in(lines[i]);
        std::string cells[5];
        for (std::string& cell : cells) std::getline(in, cell, ',');
        rows.push_back(Row{cells[0], static_cast<std::uint32_t>(std::stoul(cells[1])),
                           static_cast<std::uint32_t>(std::stoul(cells[2])),
                           static_cast<std::uint32_t>(std::stoul(cells[3])), cells[4] == "1"});
    }
    return rows;
}

// Rows of one track against the expected samples: sizes and key flags
// exactly, times exactly where the PES packet had one or the sample follows
// the last timestamp, and in between the neighbouring timed samples
// elsewhere.
void ExpectTrack(const std::vector<ExpectedSample>& samples, const std::vector<Row>& rows) {
    ASSERT_EQ(rows.size(), samples.size());
    std::uint32_t previousTimed = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        EXPECT_EQ(rows[i].index, i);
        EXPECT_EQ(rows[i].size, samples[i].Size());
        EXPECT_EQ(rows[i].key, samples[i].key);
        if (samples[i].ExactTime()) {
            EXPECT_EQ(rows[i].time, samples[i].time);
            previousTimed = rows[i].time;
        } else {
            std::size_t next = i + 1;
            while (!samples[next].ExactTime()) ++next;  // the last sample's time is always exact
            EXPECT_GE(rows[i].time, previousTimed);
            EXPECT_LE(rows[i].time, samples[next].time);
        }
    }
}

class SamplesTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SamplesTest, EveryRowMatchesTheStream) {
    const ExpectedStream expected = LoadExpectedStream(GetParam());
    ToolResult run = RunTool({"samples", expected.MpgPath(), "--csv"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<Row> rows = ParseCsv(run.out);
    std::vector<Row> audio, video;
    for (const Row& row : rows) {
        (row.track == "audio" ? audio : video).push_back(row);
    }
    // Track by track: every audio row comes before the video rows.
    ASSERT_EQ(rows.size(), audio.size() + video.size());
    if (!audio.empty() && !video.empty()) {
        EXPECT_EQ(rows[audio.size() - 1].track, "audio");
    }
    {
        SCOPED_TRACE("audio");
        ExpectTrack(expected.audio, audio);
    }
    {
        SCOPED_TRACE("video");
        ExpectTrack(expected.video, video);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, SamplesTest,
                         ::testing::Values("mpeg1_system", "mpeg2_program", "mplex_vcd", "mplex_dvd", "ntsc_2997",
                                           "video_only", "audio_mp3", "audio_lsf"));

// --track keeps one track; --json carries the same rows as --csv.
TEST(SamplesFormatTest, TrackFilterAndJson) {
    std::string path = DataPath("mpeg2_program.mpg");
    ToolResult csv = RunTool({"samples", path, "--csv", "--track", "video"});
    ToolResult json = RunTool({"samples", path, "--json", "--track=video"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    ASSERT_EQ(json.exitCode, 0) << json.err;
    std::vector<Row> rows = ParseCsv(csv.out);
    ASSERT_FALSE(rows.empty());
    for (const Row& row : rows) EXPECT_EQ(row.track, "video");

    JsonValue document;
    std::string error;
    ASSERT_TRUE(JsonValue::Parse(json.out, &document, &error)) << error;
    ASSERT_EQ(document["tracks"].size(), 1u);
    const JsonValue& track = document["tracks"][0];
    EXPECT_EQ(track["type"].AsString(), "video");
    EXPECT_EQ(track["index"].AsInt(), 1);
    const JsonValue& samples = track["samples"];
    ASSERT_EQ(samples.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(samples[i]["index"].AsInt(), rows[i].index);
        EXPECT_EQ(samples[i]["time_ms"].AsInt(), rows[i].time);
        EXPECT_EQ(samples[i]["size"].AsInt(), rows[i].size);
        EXPECT_EQ(samples[i]["key"].AsBool(), rows[i].key);
    }
}

TEST(SamplesFormatTest, MissingTrack) {
    ToolResult noVideo = RunTool({"samples", DataPath("audio_only.mpg"), "--track", "video"});
    EXPECT_EQ(noVideo.exitCode, 1);
    EXPECT_NE(noVideo.err.find("no video track"), std::string::npos) << noVideo.err;
}

// The chosen DVD audio stream's rows: one per PES packet of the stream,
// each as long as ffprobe's packet less its substream header
// (tests/data/NAME.aN.csv), in rising time.
TEST(SamplesAudioStreamTest, RowsOfTheChosenStream) {
    struct Case {
        const char* file;
        const char* choice;
        const char* packets;
    };
    for (const Case& c :
         {Case{"dvd_ac3_two", "0x81", "dvd_ac3_two.a1.csv"}, Case{"dvd_mixed", "dts", "dvd_mixed.a2.csv"},
          Case{"dvd_lpcm", "0xA1", "dvd_lpcm.a1.csv"}, Case{"mplex_dvd_audio", "0xA3", "mplex_dvd_audio.a3.csv"}}) {
        SCOPED_TRACE(c.file);
        ToolResult run = RunTool({"samples", DataPath(std::string(c.file) + ".mpg"), "--csv", "--track", "audio",
                                  "--audio-stream", c.choice});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<Row> rows = ParseCsv(run.out);
        const std::vector<std::string> lines = Lines(ReadText(DataPath(c.packets)));
        ASSERT_EQ(rows.size() + 1, lines.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].track, "audio");
            EXPECT_EQ(std::to_string(rows[i].size), lines[i + 1].substr(lines[i + 1].find(',') + 1)) << i;
            if (i > 0) {
                EXPECT_GE(rows[i].time, rows[i - 1].time) << i;
            }
        }
    }
}

}  // namespace
}  // namespace psreader_tool_test
