// psreader seek: after a seek the listed samples are a run of the stream's
// own samples starting before the target, and the key frame named is the
// stream's last I picture at or before the target.
#include <gtest/gtest.h>

#include "support/stream_model.h"
#include "support/tool_runner.h"

namespace psreader_tool_test {
namespace {

JsonValue SeekJson(const std::string& path, const std::string& time, const std::string& count) {
    ToolResult run = RunTool({"seek", path, time, "--json", "--count", count});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    JsonValue document;
    std::string error;
    EXPECT_TRUE(JsonValue::Parse(run.out, &document, &error)) << error << "\n" << run.out;
    return document;
}

// Where the rows sit in the expected samples: the first position at which
// sizes, key flags and (for samples with their own time) times all agree.
// samples.size() when they fit nowhere.
std::size_t FindRun(const std::vector<ExpectedSample>& samples, const JsonValue& rows) {
    for (std::size_t start = 0; start + rows.size() <= samples.size(); ++start) {
        bool match = true;
        for (std::size_t i = 0; i < rows.size() && match; ++i) {
            const ExpectedSample& sample = samples[start + i];
            match = rows[i]["index"].AsInt() == static_cast<std::int64_t>(i) &&
                    rows[i]["size"].AsInt() == sample.Size() && rows[i]["key"].AsBool() == sample.key &&
                    (!sample.ExactTime() || rows[i]["time_ms"].AsInt() == sample.time);
        }
        if (match) return start;
    }
    return samples.size();
}

class SeekTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(SeekTest, StartsFromTheKeyFrameBeforeTheTarget) {
    const std::uint32_t target = GetParam();
    const ExpectedStream expected = LoadExpectedStream("long_seek");
    JsonValue seek = SeekJson(expected.MpgPath(), std::to_string(target) + "ms", "8");
    EXPECT_EQ(seek["target_ms"].AsInt(), target);
    ASSERT_EQ(seek["tracks"].size(), 2u);

    for (std::size_t t = 0; t < 2; ++t) {
        const JsonValue& track = seek["tracks"][t];
        const auto& samples = track["type"].AsString() == "audio" ? expected.audio : expected.video;
        SCOPED_TRACE(track["type"].AsString());
        ASSERT_EQ(track["samples"].size(), 8u);
        std::size_t start = FindRun(samples, track["samples"]);
        ASSERT_LT(start, samples.size()) << "the samples after the seek are no run of the stream's samples";
        // Playback restarts before the target (at the start for targets up
        // to a second), never after it.
        EXPECT_LE(track["samples"][0]["time_ms"].AsInt(), target);
        if (target <= 1000) {
            EXPECT_EQ(start, 0u);
        }
    }

    // The stream's last I picture at or before the target.
    const ExpectedSample* key = nullptr;
    std::uint32_t previous = 0;
    for (const ExpectedSample& picture : expected.video) {
        if (picture.ExactTime()) previous = picture.time;
        if (previous > target) break;
        if (picture.key) key = &picture;
    }
    ASSERT_NE(key, nullptr);
    ASSERT_FALSE(seek["key_frame"].IsNull());
    EXPECT_LE(seek["key_frame"]["time_ms"].AsInt(), target);
    if (key->ExactTime()) {
        EXPECT_EQ(seek["key_frame"]["time_ms"].AsInt(), key->time);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, SeekTest, ::testing::Values(500u, 1000u, 1001u, 5000u, 12340u, 19000u));

TEST(SeekEdgeTest, TimeSpellings) {
    for (const char* spelling : {"12.5", "12.5s", "12500ms", "0:12.5", "0:00:12.500", "12.5004"}) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(SeekJson(DataPath("mpeg2_program.mpg"), spelling, "1")["target_ms"].AsInt(), 12500);
    }
    EXPECT_EQ(SeekJson(DataPath("mpeg2_program.mpg"), "1:01:02.5", "1")["target_ms"].AsInt(), 3662500);
}

TEST(SeekEdgeTest, PastTheEndAndWithoutVideo) {
    // Past the end: the seek succeeds and nothing follows it.
    JsonValue late = SeekJson(DataPath("long_seek.mpg"), "1:00", "3");
    ASSERT_EQ(late["tracks"].size(), 2u);
    EXPECT_EQ(late["tracks"][0]["samples"].size(), 0u);
    EXPECT_EQ(late["tracks"][1]["samples"].size(), 0u);
    EXPECT_TRUE(late["key_frame"].IsNull());

    // Audio only: no video times to search, the audio still plays from a
    // point at or before the target.
    const ExpectedStream audio = LoadExpectedStream("audio_only");
    JsonValue seek = SeekJson(audio.MpgPath(), "1.5", "3");
    ASSERT_EQ(seek["tracks"].size(), 1u);
    const JsonValue& rows = seek["tracks"][0]["samples"];
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_LT(FindRun(audio.audio, rows), audio.audio.size());
    EXPECT_LE(rows[0]["time_ms"].AsInt(), 1500);
}

}  // namespace
}  // namespace psreader_tool_test
