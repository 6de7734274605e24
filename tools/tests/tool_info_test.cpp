// psreader info --json against what ffprobe reported for each committed
// stream, and the text form on one stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>

#include "support/ps_writer.h"
#include "support/restamped_source.h"
#include "support/stream_model.h"
#include "support/test_data.h"
#include "support/tool_runner.h"

namespace psreader_tool_test {
namespace {

std::uint32_t CodecCode(const std::string& ffprobeName) {
    if (ffprobeName == "mpeg1video") return 0x40;
    if (ffprobeName == "mpeg2video") return 0x20;
    if (ffprobeName == "mp2") return 0x400000;
    if (ffprobeName == "mp3") return 0x200000;
    return 0;
}

// ffprobe's "30000/1001" as the library's frames per second x 100, truncated.
JsonValue InfoJson(const std::string& path) {
    ToolResult run = RunTool({"info", path, "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    JsonValue info;
    std::string error;
    EXPECT_TRUE(JsonValue::Parse(run.out, &info, &error)) << error << "\n" << run.out;
    return info;
}

// The video's aspect ratios and exact frame rate as ffprobe wrote them
// for the file (tests/data/aspect_ratios.csv).
void ExpectProbedShape(const JsonValue& track, const std::string& file) {
    const psreader::test::CsvTable probed = psreader::test::CsvTable::Load("aspect_ratios.csv");
    std::size_t row = 0;
    while (row < probed.Rows() && probed.At(row, "file") != file) ++row;
    ASSERT_LT(row, probed.Rows()) << file << " is not in aspect_ratios.csv";
    EXPECT_EQ(track["sample_aspect_ratio"].AsString(), probed.At(row, "sample_aspect_ratio"));
    EXPECT_EQ(track["display_aspect_ratio"].AsString(), probed.At(row, "display_aspect_ratio"));
    EXPECT_EQ(track["frame_rate_rational"].AsString(), probed.At(row, "r_frame_rate"));
}

class InfoJsonTest : public ::testing::TestWithParam<const char*> {};

TEST_P(InfoJsonTest, MatchesProbe) {
    const ExpectedStream expected = LoadExpectedStream(GetParam());
    const JsonValue& facts = expected.facts;
    JsonValue info = InfoJson(expected.MpgPath());

    EXPECT_EQ(info["size"].AsInt(), facts["size"].AsInt());
    EXPECT_EQ(info["duration_ms"].AsInt(), expected.durationMs);
    std::size_t trackCount = (expected.hasAudio ? 1u : 0u) + (expected.hasVideo ? 1u : 0u);
    EXPECT_EQ(info["track_count"].AsInt(), static_cast<std::int64_t>(trackCount));
    ASSERT_EQ(info["tracks"].size(), trackCount);

    for (std::size_t t = 0; t < trackCount; ++t) {
        const JsonValue& track = info["tracks"][t];
        std::string type = track["type"].AsString();
        SCOPED_TRACE(type);
        // Index 0 is the audio track whenever there is one.
        EXPECT_EQ(track["index"].AsInt(), static_cast<std::int64_t>(t));
        EXPECT_EQ(type, t == 0 && expected.hasAudio ? "audio" : "video");
        EXPECT_EQ(track["duration_ms"].AsInt(), expected.durationMs);
        EXPECT_EQ(track["duration_100ns"].AsInt(), static_cast<std::int64_t>(expected.durationMs) * 10000);
        const JsonValue& probe = facts[type];
        EXPECT_EQ(track["codec_code"].AsInt(), CodecCode(probe["codec_name"].AsString()));

        const auto& samples = type == "audio" ? expected.audio : expected.video;
        std::int64_t bytes = 0;
        for (const ExpectedSample& sample : samples) bytes += sample.Size();
        EXPECT_EQ(track["samples"].AsInt(), static_cast<std::int64_t>(samples.size()));
        EXPECT_EQ(track["bytes"].AsInt(), bytes);
        EXPECT_EQ(track["first_time_ms"].AsInt(), samples.front().time);
        EXPECT_EQ(track["last_time_ms"].AsInt(), samples.back().time);

        if (type == "audio") {
            EXPECT_EQ(track["codec_tag"].AsInt(), 85);
            EXPECT_EQ(track["sample_rate"].AsInt(), probe["sample_rate"].AsInt());
            EXPECT_EQ(track["channels"].AsInt(), probe["channels"].AsInt());
            EXPECT_EQ(track["bits_per_sample"].AsInt(), 16);
            EXPECT_EQ(track["bit_rate"].AsInt(), probe["bit_rate"].AsInt());
            EXPECT_EQ(track["header_size"].AsInt(), 0);
        } else {
            EXPECT_EQ(track["codec_tag"].AsInt(), 0x4745504D);
            EXPECT_EQ(track["width"].AsInt(), probe["width"].AsInt());
            EXPECT_EQ(track["height"].AsInt(), probe["height"].AsInt());
            EXPECT_EQ(track["frame_rate_x100"].AsInt(), expected.frameRate100);
            EXPECT_NEAR(track["frame_rate"].AsDouble(), track["frame_rate_x100"].AsInt() / 100.0, 1e-9);
            ExpectProbedShape(track, expected.name + ".mpg");
            EXPECT_EQ(track["header_size"].AsInt(), static_cast<std::int64_t>(expected.videoHeader.size()));

            // Key frames and GOPs from ffprobe's picture types.
            std::vector<std::size_t> keys;
            for (std::size_t i = 0; i < samples.size(); ++i) {
                if (samples[i].key) keys.push_back(i);
            }
            EXPECT_EQ(track["key_frames"].AsInt(), static_cast<std::int64_t>(keys.size()));
            ASSERT_FALSE(keys.empty());
            std::size_t shortest = samples.size(), longest = 0;
            for (std::size_t k = 0; k < keys.size(); ++k) {
                std::size_t length = (k + 1 < keys.size() ? keys[k + 1] : samples.size()) - keys[k];
                shortest = std::min(shortest, length);
                longest = std::max(longest, length);
            }
            const JsonValue& gop = track["gop"];
            EXPECT_EQ(gop["count"].AsInt(), static_cast<std::int64_t>(keys.size()));
            EXPECT_EQ(gop["min"].AsInt(), static_cast<std::int64_t>(shortest));
            EXPECT_EQ(gop["max"].AsInt(), static_cast<std::int64_t>(longest));
            EXPECT_NEAR(gop["mean"].AsDouble(), static_cast<double>(samples.size() - keys.front()) / keys.size(),
                        0.006);
            EXPECT_EQ(gop["leading_frames"].AsInt(), static_cast<std::int64_t>(keys.front()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, InfoJsonTest,
                         ::testing::Values("mpeg1_system", "mpeg2_program", "mplex_vcd", "mplex_dvd", "ntsc_2997",
                                           "video_only", "audio_only", "audio_mp3", "audio_lsf", "long_seek"));

TEST(InfoTextTest, NamesTracksAndParametersInWords) {
    ToolResult run = RunTool({"info", DataPath("mpeg1_system.mpg")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char* line :
         {"track 0: audio, MPEG audio Layer II (codec 0x400000, tag 85)",
          "track 1: video, MPEG-1 video (codec 0x40, tag \"MPEG\")", "  picture    352 x 288, 25.00 frames per second",
          "  format     44100 Hz, 2 channels, 16 bits per sample", "  bit rate   128 kbit/s (first frame header)",
          "  key frames 9", "  aspect     11:9 as shown, samples 1:1"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << "missing: " << line << "\n" << run.out;
    }
}

// The streams shown at another shape than stored: the ratios in text and
// JSON as ffprobe gives them (tests/data/aspect_ratios.csv).
TEST(InfoAspectTest, AnamorphicPicturesShowTheirShape) {
    struct Case {
        const char* file;
        const char* line;
    };
    const Case cases[] = {{"dvd_wide.mpg", "  aspect     16:9 as shown, samples 64:45\n"},
                          {"svcd_4x3.mpg", "  aspect     4:3 as shown, samples 8:5\n"},
                          {"vcd_4x3.mpg", "  aspect     1958:1467 as shown, samples 178:163\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ToolResult text = RunTool({"info", DataPath(c.file)});
        ASSERT_EQ(text.exitCode, 0) << text.err;
        EXPECT_NE(text.out.find(c.line), std::string::npos) << text.out;
        JsonValue info = InfoJson(DataPath(c.file));
        ASSERT_EQ(info["tracks"].size(), 2u);
        ExpectProbedShape(info["tracks"][1], c.file);
    }
}

}  // namespace
}  // namespace psreader_tool_test

namespace psreader_tool_test {
namespace {

// The library carries the name as UTF-16 and hands it back to the tool's
// openSource: names that are not UTF-8, and paths longer than the 260 units
// the reader keeps, must still reach the file; the JSON stays valid and
// keeps the name's bytes.
TEST(InfoFileNameTest, AnyPathReachesTheSource) {
    TempDir dir;
    std::vector<std::uint8_t> stream = ReadBytes(DataPath("audio_only.mpg"));
    std::string odd = dir.File("caf\xE9 \xE2\x98\x83.mpg");  // a Latin-1 byte, then U+2603 in UTF-8
    WriteBytes(odd, stream);
    std::string deep = dir.Path();
    for (int i = 0; i < 6; ++i) {
        deep += "/" + std::string(60, static_cast<char>('a' + i));
        ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    }
    deep += "/stream.mpg";
    ASSERT_GT(deep.size(), 360u);
    WriteBytes(deep, stream);

    // The bytes that are no UTF-8 come back as they were; the text output
    // shows the name as it is.
    for (const std::string& path : {odd, deep}) {
        JsonValue info = InfoJson(path);
        EXPECT_EQ(info["file"].AsString(), path);
        EXPECT_EQ(info["size"].AsInt(), static_cast<std::int64_t>(stream.size()));
        EXPECT_EQ(RunTool({"info", path}).out.rfind(path + ": ", 0), 0u);
        EXPECT_EQ(info["tracks"][0]["type"].AsString(), "audio");
    }
    // The Latin-1 byte as the lone surrogate that carries it, the snowman
    // as itself.
    std::string json = RunTool({"info", odd, "--json"}).out;
    EXPECT_NE(json.find("caf\\udce9 \\u2603.mpg\""), std::string::npos) << json;
}

}  // namespace
}  // namespace psreader_tool_test

namespace psreader_tool_test {
namespace {

using psreader::test::Bytes;
using psreader::test::Join;
using psreader::test::PictureKind;

// A picture coded as one field: picture header, picture coding extension
// with picture_structure 1 (top) or 2 (bottom), one slice.
Bytes FieldPicture(std::uint16_t temporalReference, PictureKind kind, std::uint8_t structure) {
    Bytes extension = {0x00, 0x00, 0x01, 0xB5, 0x8F, 0xFF, static_cast<std::uint8_t>(0xF0 | structure), 0x80, 0x80};
    return Join({psreader::test::PictureHeader(temporalReference, kind), extension, psreader::test::Slice(1, 40)});
}

// GOP lengths count frames: on a stream coded as field pictures a frame is
// two samples, and an I field followed by another I field is one key frame
// that starts one GOP. The stream is laid out here, so its frames are known:
// GOPs of 4, 6 and 5 frames, the second opening with an I/I field pair.
TEST(InfoFieldPicturesTest, GopLengthsCountFrames) {
    const std::vector<std::size_t> gopFrames = {4, 6, 5};
    psreader::test::PsWriter writer;
    std::uint64_t field = 0;
    std::size_t keySamples = 0;
    for (std::size_t gop = 0; gop < gopFrames.size(); ++gop) {
        for (std::size_t frame = 0; frame < gopFrames[gop]; ++frame) {
            for (std::uint8_t structure = 1; structure <= 2; ++structure) {
                bool key = frame == 0 && (structure == 1 || gop == 1);
                keySamples += key ? 1 : 0;
                Bytes payload =
                    FieldPicture(static_cast<std::uint16_t>(frame), key ? PictureKind::I : PictureKind::P, structure);
                if (frame == 0 && structure == 1) payload = Join({psreader::test::GopHeader(), payload});
                if (field == 0) {
                    payload = Join({psreader::test::SequenceHeader(), psreader::test::SequenceExtension(), payload});
                }
                psreader::test::PesOptions options;
                options.pts = static_cast<std::int64_t>(psreader::test::TicksFromMs(40 + 20 * field));
                options.dts = options.pts;
                writer.Mpeg2Pack(psreader::test::TicksFromMs(20 * field)).Pes(0xE0, options, payload);
                ++field;
            }
        }
    }
    writer.ProgramEnd();
    TempDir dir;
    std::string path = dir.File("fields.mpg");
    WriteBytes(path, writer.Data());

    JsonValue info = InfoJson(path);
    ASSERT_EQ(info["tracks"].size(), 1u);
    const JsonValue& video = info["tracks"][0];
    EXPECT_EQ(video["samples"].AsInt(), static_cast<std::int64_t>(field));
    EXPECT_EQ(video["key_frames"].AsInt(), static_cast<std::int64_t>(keySamples));
    const JsonValue& gop = video["gop"];
    EXPECT_EQ(gop["count"].AsInt(), 3);
    EXPECT_EQ(gop["min"].AsInt(), 4);
    EXPECT_EQ(gop["max"].AsInt(), 6);
    EXPECT_EQ(gop["mean"].AsString(), "5.00");
    EXPECT_EQ(gop["leading_frames"].AsInt(), 0);
}

}  // namespace
}  // namespace psreader_tool_test

namespace psreader_tool_test {
namespace {

// A sparse file of 3 GB: long_seek.mpg at its start and, restamped an hour
// later, again at its end, a hole between. The tool opens it (reading its
// start and end, not the hole) and a seek into the second copy lists that
// copy's own pictures an hour on.
TEST(InfoLargeFileTest, ThreeGigabyteFileOpensAndSeeks) {
    TempDir dir;
    const std::string path = dir.File("large.mpg");
    const std::vector<std::uint8_t> head = psreader::test::LoadTestFile("long_seek.mpg");
    ASSERT_FALSE(head.empty());
    constexpr std::int64_t HOUR_MS = 3600ll * 1000;
    const std::vector<std::uint8_t> tail = psreader::test::ShiftTimestamps(head, HOUR_MS * 90);
    constexpr off_t SIZE = 3000000000ll;
    WriteBytes(path, head);
    int fd = ::open(path.c_str(), O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), SIZE - static_cast<off_t>(tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);

    ToolResult run = RunTool({"seek", path, std::to_string(HOUR_MS + 10000) + "ms", "--json", "--count", "5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    JsonValue document;
    std::string error;
    ASSERT_TRUE(JsonValue::Parse(run.out, &document, &error)) << error << "\n" << run.out;
    const ExpectedStream alone = LoadExpectedStream("long_seek");
    const JsonValue& tracks = document["tracks"];
    bool sawVideo = false;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        if (tracks[t]["type"].AsString() != "video") continue;
        sawVideo = true;
        const JsonValue& rows = tracks[t]["samples"];
        ASSERT_EQ(rows.size(), 5u);
        // The rows are a run of the copy's own pictures, an hour later.
        bool found = false;
        for (std::size_t start = 0; start + rows.size() <= alone.video.size() && !found; ++start) {
            bool match = true;
            for (std::size_t i = 0; i < rows.size() && match; ++i) {
                const ExpectedSample& sample = alone.video[start + i];
                match = rows[i]["size"].AsInt() == sample.Size() && rows[i]["key"].AsBool() == sample.key &&
                        (!sample.ExactTime() || rows[i]["time_ms"].AsInt() == sample.time + HOUR_MS);
            }
            found = match;
        }
        EXPECT_TRUE(found) << run.out;
    }
    EXPECT_TRUE(sawVideo);
}

}  // namespace
}  // namespace psreader_tool_test
