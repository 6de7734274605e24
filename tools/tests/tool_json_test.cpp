// The JSON documents as scripts rely on them: every key the README lists,
// in its order and of its type, and nothing else; format_version first; the
// same bytes from two runs on the same file; the timing keys only with
// --timing.
#include <gtest/gtest.h>

#include <map>

#include "support/stream_model.h"
#include "support/tool_runner.h"

namespace psreader_tool_test {
namespace {

// "int", "number", "string", "bool", "array", "object", with "|null" when
// the key may be null.
using Schema = std::vector<std::pair<std::string, std::string>>;

const Schema kInfo = {{"format_version", "int"}, {"file", "string"},     {"size", "int"},     {"duration_ms", "int"},
                      {"byte_rate", "int"},      {"track_count", "int"}, {"tracks", "array"}, {"streams", "array"}};
const Schema kTrackStart = {{"index", "int"},          {"type", "string"},         {"codec", "string"},
                            {"codec_code", "int"},     {"codec_tag", "int"},       {"duration_ms", "int"},
                            {"duration_100ns", "int"}, {"max_sample_size", "int"}, {"header_size", "int"}};
const Schema kAudioFields = {
    {"sample_rate", "int"}, {"channels", "int"}, {"bits_per_sample", "int"}, {"bit_rate", "int|null"}};
const Schema kVideoFields = {{"width", "int"},
                             {"height", "int"},
                             {"sample_aspect_ratio", "string|null"},
                             {"display_aspect_ratio", "string|null"},
                             {"frame_rate", "number"},
                             {"frame_rate_x100", "int"},
                             {"frame_rate_rational", "string|null"},
                             {"bit_rate", "int|null"}};
const Schema kTrackCounts = {{"samples", "int"},        {"bytes", "int"},         {"byte_rate", "int"},
                             {"largest_sample", "int"}, {"first_time_ms", "int"}, {"last_time_ms", "int"}};
const Schema kVideoGops = {{"key_frames", "int"}, {"gop", "object|null"}};
const Schema kGop = {{"count", "int"}, {"min", "int"}, {"max", "int"}, {"mean", "number"}, {"leading_frames", "int"}};
const Schema kStream = {
    {"stream_id", "int"}, {"substream_id", "int|null"}, {"kind", "string"}, {"followed", "bool"}, {"state", "string"}};
const Schema kSamples = {{"format_version", "int"}, {"file", "string"}, {"tracks", "array"}};
// Shared by the samples and the seek documents, whose track entries must therefore keep the same
// shape.
const Schema kSampleTrack = {{"index", "int"}, {"type", "string"}, {"samples", "array"}};
const Schema kSample = {{"index", "int"}, {"time_ms", "int"}, {"size", "int"}, {"key", "bool"}};
const Schema kSeek = {{"format_version", "int"},
                      {"file", "string"},
                      {"target_ms", "int"},
                      {"key_frame", "object|null"},
                      {"tracks", "array"}};
const Schema kKeyFrame = {{"index", "int"}, {"time_ms", "int"}};

// Takes the first schema by value, so the shared constants stay unchanged. The argument order is
// the expected key order: Plus(a, b) wants b's keys after a's.
Schema Plus(Schema schema, const Schema& more) {
    schema.insert(schema.end(), more.begin(), more.end());
    return schema;
}

std::string TypeOf(const JsonValue& value) {
    switch (value.kind()) {
    case JsonValue::Kind::Null:
        return "null";
    case JsonValue::Kind::Bool:
        return "bool";
    case JsonValue::Kind::Number:
        // Decided by the number's text, not its value: 25 is an "int", while 25.00 and 1e3 are
        // "number" although both are whole.
        return value.AsString().find_first_of(".eE") == std::string::npos ? "int" : "number";
    case JsonValue::Kind::String:
        return "string";
    case JsonValue::Kind::Array:
        return "array";
    case JsonValue::Kind::Object:
        return "object";
    }
    // Matches no type a schema names, so a kind outside the cases above fails ExpectShape.
    return "?";
}

// The object has exactly the schema's keys, in its order, of its types.
void ExpectShape(const JsonValue& object, const Schema& schema, const std::string& where) {
    SCOPED_TRACE(where);
    // A failed ASSERT leaves only this function; the calling test records the failure and carries
    // on with its next statement.
    ASSERT_EQ(object.kind(), JsonValue::Kind::Object);
    std::vector<std::string> keys;
    for (const auto& entry : schema) keys.push_back(entry.first);
    // Comparing the whole vectors catches a missing key, an extra key and a changed order in one
    // step.
    EXPECT_EQ(object.Keys(), keys);
    for (const auto& entry : schema) {
        std::string type = TypeOf(object[entry.first]);
        std::string allowed = entry.second;
        // Four ways to pass: "int" for "int"; "int" for "int|null"; "null" for "int|null"; and
        // "int" for "number", since a fractional field may be printed without a fraction. The
        // reverse fails: 1.5 is not accepted where "int" is documented.
        bool ok = type == allowed || allowed == type + "|null" ||
                  (type == "null" && allowed.find("|null") != std::string::npos) ||
                  (type == "int" && allowed.rfind("number", 0) == 0);
        EXPECT_TRUE(ok) << entry.first << " is " << type << ", documented as " << allowed;
    }
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions need a function returning void.
// After a failed run or parse the caller still gets a value and continues with it.
JsonValue Document(const std::vector<std::string>& arguments, std::string* text = nullptr) {
    ToolResult run = RunTool(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Copied before parsing, so the caller has the raw output even when it is not valid JSON.
    if (text != nullptr) *text = run.out;
    JsonValue value;
    std::string error;
    EXPECT_TRUE(JsonValue::Parse(run.out, &value, &error)) << error << "\n" << run.out;
    return value;
}

// The two flags say which tracks the file should yield; the info test adds them up to get the
// expected track count.
struct File {
    std::string path;
    bool audio;
    bool video;
};

std::vector<File> Files() {
    return {{DataPath("mpeg1_system.mpg"), true, true},
            {DataPath("audio_only.mpg"), true, false},
            {DataPath("video_only.mpg"), false, true},
            {ToolDataPath("mplex_dvd_nav.mpg"), true, true}};
}

TEST(JsonSchemaTest, InfoHasTheDocumentedKeys) {
    for (const File& file : Files()) {
        SCOPED_TRACE(file.path);
        JsonValue info = Document({"info", file.path, "--json"});
        ExpectShape(info, kInfo, "info");
        EXPECT_EQ(info["format_version"].AsInt(), 1);
        // For audio_only.mpg this is 1 + 0 = 1 track. Being an ASSERT in the test body, a wrong
        // count ends the whole test, including the files still to come.
        ASSERT_EQ(info["tracks"].size(), (file.audio ? 1u : 0u) + (file.video ? 1u : 0u));
        for (std::size_t t = 0; t < info["tracks"].size(); ++t) {
            const JsonValue& track = info["tracks"][t];
            if (track["type"].AsString() == "audio") {
                ExpectShape(track, Plus(Plus(kTrackStart, kAudioFields), kTrackCounts), "audio track");
            } else {
                ExpectShape(track, Plus(Plus(Plus(kTrackStart, kVideoFields), kTrackCounts), kVideoGops),
                            "video track");
                if (!track["gop"].IsNull()) ExpectShape(track["gop"], kGop, "gop");
            }
        }
        // Every followed stream is a track; plain streams have nothing else.
        std::size_t followed = 0;
        for (std::size_t s = 0; s < info["streams"].size(); ++s) {
            ExpectShape(info["streams"][s], kStream, "stream");
            followed += info["streams"][s]["followed"].AsBool() ? 1 : 0;
        }
        EXPECT_EQ(followed, info["tracks"].size());

        JsonValue timed = Document({"info", file.path, "--json", "--timing"});
        // The timing key must come last, after the unchanged default keys. The run without
        // --timing was held to kInfo alone, so a timing key leaking into it would already have
        // failed.
        ExpectShape(timed, Plus(kInfo, {{"timing", "object"}}), "info --timing");
        ExpectShape(timed["timing"], {{"buffer_full_at_open", "bool"}}, "timing");
    }
}

TEST(JsonSchemaTest, SamplesAndSeekHaveTheDocumentedKeys) {
    for (const File& file : Files()) {
        SCOPED_TRACE(file.path);
        JsonValue samples = Document({"samples", file.path, "--json"});
        ExpectShape(samples, kSamples, "samples");
        EXPECT_EQ(samples["format_version"].AsInt(), 1);
        ASSERT_GT(samples["tracks"].size(), 0u);
        for (std::size_t t = 0; t < samples["tracks"].size(); ++t) {
            const JsonValue& track = samples["tracks"][t];
            ExpectShape(track, kSampleTrack, "samples track");
            // Guards the [0] below. Only the first row's shape is checked.
            ASSERT_GT(track["samples"].size(), 0u);
            ExpectShape(track["samples"][0], kSample, "sample");
        }

        JsonValue seek = Document({"seek", file.path, "0.5", "--json", "--count", "2"});
        ExpectShape(seek, kSeek, "seek");
        EXPECT_EQ(seek["format_version"].AsInt(), 1);
        if (!seek["key_frame"].IsNull()) ExpectShape(seek["key_frame"], kKeyFrame, "key_frame");
        for (std::size_t t = 0; t < seek["tracks"].size(); ++t) {
            ExpectShape(seek["tracks"][t], kSampleTrack, "seek track");
            ASSERT_GT(seek["tracks"][t]["samples"].size(), 0u);
            ExpectShape(seek["tracks"][t]["samples"][0], kSample, "seek sample");
        }
        JsonValue timed = Document({"seek", file.path, "0.5", "--json", "--count", "2", "--timing"});
        ExpectShape(timed, Plus(kSeek, {{"timing", "object"}}), "seek --timing");
        // "number" also accepts a whole value, so the check does not depend on how long the seek
        // took.
        ExpectShape(timed["timing"], {{"seek_ms", "number"}}, "timing");
    }
}

// Two runs on one file print the same bytes: nothing that depends on timing
// is in the default output.
TEST(JsonStabilityTest, TwoRunsPrintTheSameDocument) {
    for (const File& file : Files()) {
        // The element type is spelled out because a range-for cannot deduce one from nested
        // braces.
        for (const std::vector<std::string>& arguments :
             std::vector<std::vector<std::string>>{{"info", file.path, "--json"},
                                                   {"samples", file.path, "--json"},
                                                   {"seek", file.path, "1.2", "--json", "--count", "3"}}) {
            SCOPED_TRACE(arguments[0] + " " + file.path);
            std::string first, second;
            Document(arguments, &first);
            Document(arguments, &second);
            // Compares the raw text, so a change in spacing or number format counts as a
            // difference too. Document has already checked both runs' exit codes and JSON, so two
            // identical failures do not pass.
            EXPECT_EQ(first, second);
        }
    }
}

}  // namespace
}  // namespace psreader_tool_test
