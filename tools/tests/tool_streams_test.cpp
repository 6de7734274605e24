// psreader info's list of the streams in a file, the ones the library does
// not follow included, against ffprobe's stream list of the same DVD-style
// files (tools/tests/data/NAME.json, and tests/data's mplex stream with
// every kind of DVD audio); and the audio stream marked followed
// (the first audio stream of any kind, by default) is the one extract
// writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>

#include "support/ps_writer.h"
#include "support/stream_model.h"
#include "support/tool_runner.h"

namespace psreader_tool_test {
namespace {

// The tool's kind for ffprobe's codec_name.
std::string KindOf(const std::string& codec) {
    static const std::map<std::string, std::string> kinds = {
        {"ac3", "AC-3 audio"},        {"dts", "DTS audio"},
        {"pcm_dvd", "LPCM audio"},    {"dvd_subtitle", "subpictures"},
        {"mp1", "MPEG audio"},        {"mp2", "MPEG audio"},
        {"mp3", "MPEG audio"},        {"mpeg1video", "MPEG video"},
        {"mpeg2video", "MPEG video"}, {"dvd_nav_packet", "navigation packets"},
    };
    auto found = kinds.find(codec);
    return found == kinds.end() ? "unknown codec " + codec : found->second;
}

// stream id, substream id (-1 for none), kind, followed
using Listed = std::tuple<int, int, std::string, bool>;

JsonValue Parse(const std::string& text) {
    JsonValue value;
    std::string error;
    EXPECT_TRUE(JsonValue::Parse(text, &value, &error)) << error;
    return value;
}

struct ProbedFile {
    const char* name;
    // In tools/tests/data, or else in the library tests' tests/data.
    bool toolData;
};

void PrintTo(const ProbedFile& file, std::ostream* os) { *os << file.name; }

class StreamsTest : public ::testing::TestWithParam<ProbedFile> {};

TEST_P(StreamsTest, ListsWhatFfprobeFinds) {
    const std::string name = GetParam().name;
    const auto dataPath = GetParam().toolData ? ToolDataPath : DataPath;
    std::string path = dataPath(name + ".mpg");
    JsonValue probe = Parse(ReadText(dataPath(name + ".json")));
    ToolResult run = RunTool({"info", path, "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    JsonValue info = Parse(run.out);

    // ffprobe names a private stream 1 substream by the substream id alone
    // ("0x80") and other streams by 0x100 + their stream id ("0x1c0"), in
    // the order of their first packets. The tool follows the first audio
    // stream of any kind and the first MPEG video stream.
    std::set<Listed> expected;
    std::set<std::string> typesFollowed;
    for (std::size_t i = 0; i < probe["streams"].size(); ++i) {
        const JsonValue& stream = probe["streams"][i];
        int id = static_cast<int>(std::strtol(stream["id"].AsString().c_str(), nullptr, 16));
        std::string kind = KindOf(stream["codec_name"].AsString());
        const std::string type = stream["codec_type"].AsString();
        bool followed = (type == "audio" || type == "video") && typesFollowed.insert(type).second;
        expected.insert(id < 0x100 ? Listed{0xBD, id, kind, followed} : Listed{id - 0x100, -1, kind, followed});
    }
    std::set<Listed> listed;
    const JsonValue& streams = info["streams"];
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const JsonValue& stream = streams[i];
        int substream = stream["substream_id"].IsNull() ? -1 : static_cast<int>(stream["substream_id"].AsInt());
        listed.insert(Listed{static_cast<int>(stream["stream_id"].AsInt()), substream, stream["kind"].AsString(),
                             stream["followed"].AsBool()});
    }
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(streams.size(), expected.size());

    // The followed streams are the reader's tracks.
    std::multiset<std::string> tracks, followed;
    for (std::size_t i = 0; i < info["tracks"].size(); ++i) tracks.insert(info["tracks"][i]["type"].AsString());
    for (const Listed& stream : listed) {
        if (std::get<3>(stream)) followed.insert(std::get<2>(stream) == "MPEG video" ? "video" : "audio");
    }
    EXPECT_EQ(followed, tracks);

    // The text names each stream that is not followed, and why.
    ToolResult text = RunTool({"info", path});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    for (const Listed& stream : listed) {
        if (std::get<3>(stream)) continue;
        char id[24];
        if (std::get<1>(stream) >= 0) {
            std::snprintf(id, sizeof id, "0x%02X/0x%02X", std::get<0>(stream), std::get<1>(stream));
        } else {
            std::snprintf(id, sizeof id, "0x%02X", std::get<0>(stream));
        }
        bool found = false;
        for (const std::string& line : Lines(text.out)) {
            std::string head = "  stream " + std::string(id) + " ";
            if (line.rfind(head, 0) != 0) continue;
            std::size_t kind = line.find_first_not_of(' ', head.size());
            found = kind != std::string::npos &&
                    line.compare(kind, std::get<2>(stream).size() + 2, std::get<2>(stream) + " (") == 0;
        }
        EXPECT_TRUE(found) << "no line for " << id << " " << std::get<2>(stream) << "\n" << text.out;
    }
}

// mplex_dvd_audio: mplex's substream ids 0x81, 0x8A and 0xA3, numbered after
// all the audio inputs.
INSTANTIATE_TEST_SUITE_P(DvdStyle, StreamsTest,
                         ::testing::Values(ProbedFile{"dvd_ac3", true}, ProbedFile{"dvd_lpcm_mp2", true},
                                           ProbedFile{"mplex_dvd_nav", true}, ProbedFile{"mplex_dvd_audio", false}));

// With two MPEG audio streams, the one marked followed (0xC0) is the one
// extract writes: ffmpeg's copy of stream 0x1c0.
TEST(StreamsFollowedTest, ExtractWritesTheFollowedAudio) {
    for (const char* name : {"dvd_lpcm_mp2", "mplex_dvd_nav"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        ToolResult run = RunTool({"extract", ToolDataPath(std::string(name) + ".mpg"), "--audio", dir.File("a.mp2")});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(ReadBytes(dir.File("a.mp2")) == ReadBytes(ToolDataPath(std::string(name) + ".mp2")));
    }
}

// Every kind the survey tells apart, in both pack and PES header forms, laid
// out with the library tests' stream writer so that the streams and the
// order of their first packets are known: the list must be exactly that.
TEST(StreamsLayoutTest, EveryKindInBothForms) {
    namespace ps = psreader::test;
    for (ps::PesForm form : {ps::PesForm::Mpeg1, ps::PesForm::Mpeg2}) {
        bool mpeg1 = form == ps::PesForm::Mpeg1;
        SCOPED_TRACE(mpeg1 ? "MPEG-1" : "MPEG-2");
        ps::PsWriter writer;
        auto pack = [&](std::uint64_t ms) {
            if (mpeg1) {
                writer.Mpeg1Pack(ps::TicksFromMs(ms));
            } else {
                writer.Mpeg2Pack(ps::TicksFromMs(ms), 25200, 2);
            }
        };
        auto timed = [&](std::uint64_t ms) {
            ps::PesOptions options;
            options.form = form;
            options.pts = static_cast<std::int64_t>(ps::TicksFromMs(ms));
            return options;
        };
        const ps::Bytes sequence = ps::Join({ps::SequenceHeader(), ps::GopHeader()});
        ps::Bytes audioFrame = ps::AudioFrame(ps::AudioHeader());
        ps::Bytes privateBody(200, 0x5A);
        auto substream = [&](std::uint8_t id) { return ps::Join({{id, 0x01, 0x00, 0x01}, privateBody}); };
        pack(0);
        writer.SystemHeader({0xC0, 0xE0});
        writer.Pes(0xE0, timed(100), ps::Join({sequence, ps::CodedPicture(0, ps::PictureKind::I, 400)}));
        writer.Pes(0xC0, timed(100), audioFrame);
        writer.Pes(0xBD, timed(100), substream(0x88));  // DTS
        writer.Pes(0xBD, timed(100), substream(0x20));  // subpicture
        pack(20);
        writer.Pes(0xBD, timed(100), substream(0xA1));  // LPCM
        writer.Pes(0xBD, timed(100), substream(0x45));  // of no kind known here
        writer.LengthUnit(0xBC, ps::Bytes(20, 0x11));   // program stream map
        writer.LengthUnit(0xFF, ps::Bytes(20, 0x11));   // program stream directory
        writer.LengthUnit(0xBF, ps::Bytes(100, 0x22));  // navigation
        writer.Padding(100);
        writer.Pes(0xE1, timed(100), ps::Join({sequence, ps::CodedPicture(0, ps::PictureKind::I, 400)}));
        writer.Pes(0xC1, timed(100), audioFrame);
        for (std::uint64_t k = 1; k < 12; ++k) {
            pack(20 * k + 20);
            writer.Pes(0xE0, timed(100 + 40 * k),
                       ps::CodedPicture(static_cast<std::uint16_t>(k), ps::PictureKind::P, 400));
            writer.Pes(0xC0, timed(100 + 26 * k), audioFrame);
            writer.Pes(0xBD, timed(100 + 40 * k), substream(0x88));
        }
        writer.ProgramEnd();
        TempDir dir;
        std::string path = dir.File("kinds.mpg");
        WriteBytes(path, writer.Data());

        ToolResult run = RunTool({"info", path, "--json"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        JsonValue info = Parse(run.out);
        const std::vector<Listed> expected = {
            {0xE0, -1, "MPEG video", true},          {0xC0, -1, "MPEG audio", true},
            {0xBD, 0x88, "DTS audio", false},        {0xBD, 0x20, "subpictures", false},
            {0xBD, 0xA1, "LPCM audio", false},       {0xBD, 0x45, "private stream 1 data", false},
            {0xBC, -1, "program stream map", false}, {0xFF, -1, "program stream directory", false},
            {0xBF, -1, "navigation packets", false}, {0xE1, -1, "MPEG video", false},
            {0xC1, -1, "MPEG audio", false},
        };
        std::vector<Listed> listed;
        const JsonValue& streams = info["streams"];
        for (std::size_t i = 0; i < streams.size(); ++i) {
            int substream =
                streams[i]["substream_id"].IsNull() ? -1 : static_cast<int>(streams[i]["substream_id"].AsInt());
            listed.push_back(Listed{static_cast<int>(streams[i]["stream_id"].AsInt()), substream,
                                    streams[i]["kind"].AsString(), streams[i]["followed"].AsBool()});
        }
        EXPECT_EQ(listed, expected);
        EXPECT_EQ(info["tracks"].size(), 2u);
    }
}

}  // namespace
}  // namespace psreader_tool_test

namespace psreader_tool_test {
namespace {

// --audio-stream by id, by substream id and by the first of a kind: extract
// writes the chosen stream's samples as they are stored, what ffmpeg copies
// out of it (tests/data/make_dvd_audio_streams.sh), and info names it as
// the audio track.
TEST(AudioStreamOptionTest, ExtractWritesTheChosenStream) {
    struct Case {
        const char* file;
        const char* choice;
        const char* expected;
        const char* codec;
        // ffprobe's bit_rate of the stream (tests/data/NAME.json).
        std::int64_t bitRate;
    };
    const Case cases[] = {
        {"dvd_mixed", "0xC1", "dvd_mixed.a4.mp2", "MPEG audio Layer II", 64000},
        {"dvd_mixed", "0x80", "dvd_mixed.a1.ac3", "AC-3 audio", 128000},
        {"dvd_mixed", "dts", "dvd_mixed.a2.dts", "DTS audio", 768000},
        {"dvd_mixed", "lpcm", "dvd_mixed.a3.pcm", "LPCM audio", 768000},
        {"dvd_mixed", "mpeg", "dvd_mixed.a0.mp2", "MPEG audio Layer II", 128000},
        {"dvd_ac3_two", "0x81", "dvd_ac3_two.a1.ac3", "AC-3 audio", 96000},
        {"dvd_ac3_two", "any", "dvd_ac3_two.a0.ac3", "AC-3 audio", 192000},
        {"dvd_lpcm", "0xA1", "dvd_lpcm.a1.pcm", "LPCM audio", 1152000},
        {"mplex_dvd_audio", "0x81", "mplex_dvd_audio.a1.ac3", "AC-3 audio", 128000},
        {"mplex_dvd_audio", "0x8A", "mplex_dvd_audio.a2.dts", "DTS audio", 768000},
        {"mplex_dvd_audio", "0xA3", "mplex_dvd_audio.a3.pcm", "LPCM audio", 1536000},
        {"mplex_dvd_audio", "lpcm", "mplex_dvd_audio.a3.pcm", "LPCM audio", 1536000},
        {"mplex_dvd_audio", "any", "mplex_dvd_audio.a0.mp2", "MPEG audio Layer II", 128000},
        {"mplex_dvd_lpcm20", "0xA2", "mplex_dvd_lpcm20.a2.pcm", "LPCM audio", 1920000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.choice);
        const std::string path = DataPath(std::string(c.file) + ".mpg");
        TempDir dir;
        ToolResult run = RunTool({"extract", path, "--audio", dir.File("a.out"), "--audio-stream", c.choice});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(ReadBytes(dir.File("a.out")) == ReadBytes(DataPath(c.expected)));
        ToolResult info = RunTool({"info", path, "--json", "--audio-stream", c.choice});
        ASSERT_EQ(info.exitCode, 0) << info.err;
        JsonValue document = Parse(info.out);
        ASSERT_EQ(document["tracks"].size(), 2u);
        EXPECT_EQ(document["tracks"][0]["codec"].AsString(), c.codec);
        EXPECT_EQ(document["tracks"][0]["bit_rate"].AsInt(), c.bitRate);
    }
    // mplex numbers its AC-3 substream after all audio inputs (0x82, with
    // no 0x80 or 0x81 in the file).
    TempDir dir;
    const std::string mplex = ToolDataPath("mplex_dvd_nav.mpg");
    for (const char* choice : {"0x82", "ac3"}) {
        ToolResult run = RunTool({"extract", mplex, "--audio", dir.File("a.ac3"), "--audio-stream", choice, "--force"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(ReadBytes(dir.File("a.ac3")) == ReadBytes(ToolDataPath("mplex_dvd_nav.ac3"))) << choice;
    }
}

TEST(AudioStreamOptionTest, ChoicesTheFileOrTheOptionCannotMeet) {
    const std::string path = DataPath("dvd_ac3_two.mpg");
    // Values the option does not take are usage errors.
    for (const char* value : {"0xE0", "0x20", "0x90", "aac", "0x1C0", ""}) {
        ToolResult run = RunTool({"info", path, "--audio-stream", value});
        EXPECT_EQ(run.exitCode, 2) << value << "\n" << run.err;
    }
    EXPECT_EQ(RunTool({"info", path, "--video-stream", "0xC0"}).exitCode, 2);
    // No DTS stream in the file: the command fails, naming the kind.
    ToolResult missing = RunTool({"info", path, "--audio-stream", "dts"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("no DTS audio stream"), std::string::npos) << missing.err;
    // Without audio, and without video.
    ToolResult noAudio = RunTool({"info", path, "--json", "--audio-stream", "none"});
    ASSERT_EQ(noAudio.exitCode, 0) << noAudio.err;
    EXPECT_EQ(Parse(noAudio.out)["tracks"].size(), 1u);
    EXPECT_EQ(Parse(noAudio.out)["tracks"][0]["type"].AsString(), "video");
    ToolResult noVideo = RunTool({"info", path, "--json", "--video-stream", "none"});
    ASSERT_EQ(noVideo.exitCode, 0) << noVideo.err;
    EXPECT_EQ(Parse(noVideo.out)["tracks"].size(), 1u);
    EXPECT_EQ(Parse(noVideo.out)["tracks"][0]["type"].AsString(), "audio");
}

}  // namespace
}  // namespace psreader_tool_test

namespace psreader_tool_test {
namespace {

std::uint32_t Le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// extract --wav: the LPCM stream as little-endian PCM behind a 44-byte WAV
// header of its format. 16-bit samples are ffmpeg's copy with each pair of
// bytes swapped; the 24-bit mono stream is the ramp it was made from.
TEST(WaveExtractTest, LpcmBecomesLittleEndianPcm) {
    TempDir dir;
    const std::string path = DataPath("dvd_lpcm.mpg");
    ToolResult run = RunTool({"extract", path, "--audio", dir.File("a.wav"), "--wav", "--audio-stream", "0xA0"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::uint8_t> wav16 = ReadBytes(dir.File("a.wav"));
    std::vector<std::uint8_t> swapped = ReadBytes(DataPath("dvd_lpcm.a0.pcm"));
    for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    ASSERT_EQ(wav16.size(), 44 + swapped.size());
    EXPECT_TRUE(std::equal(swapped.begin(), swapped.end(), wav16.begin() + 44));
    EXPECT_EQ(Le32(wav16, 24), 48000u);           // sample rate
    EXPECT_EQ(wav16[22] | (wav16[23] << 8), 2);   // channels
    EXPECT_EQ(wav16[34] | (wav16[35] << 8), 16);  // bits per sample
    EXPECT_EQ(Le32(wav16, 40), swapped.size());   // data size
    EXPECT_EQ(Le32(wav16, 4), wav16.size() - 8);  // RIFF size

    run = RunTool({"extract", path, "--audio", dir.File("b.wav"), "--wav", "--audio-stream", "0xA1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::uint8_t> wav24 = ReadBytes(dir.File("b.wav"));
    ASSERT_EQ(wav24.size(), 44u + 14400u * 3u);
    EXPECT_EQ(wav24[22] | (wav24[23] << 8), 1);
    EXPECT_EQ(wav24[34] | (wav24[35] << 8), 24);
    for (std::uint32_t i = 0; i < 14400; ++i) {
        const std::uint32_t expected = ((i * 4099) % (1u << 24)) ^ (1u << 23);
        const std::uint8_t* at = &wav24[44 + 3 * i];
        ASSERT_EQ(at[0] | (at[1] << 8) | (at[2] << 16), expected) << "sample " << i;
    }

    // Not LPCM: refused.
    run = RunTool(
        {"extract", path, "--audio", dir.File("c.wav"), "--wav", "--audio-stream", "none", "--video", dir.File("v")});
    EXPECT_EQ(run.exitCode, 1);
    run =
        RunTool({"extract", DataPath("dvd_mixed.mpg"), "--audio", dir.File("d.wav"), "--wav", "--audio-stream", "ac3"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("--wav takes an LPCM audio stream"), std::string::npos) << run.err;
}

// 20-bit LPCM (mplex, tests/data/mplex_dvd_lpcm20.mpg) comes out as 24-bit
// samples with the 20 bits on top: the ramps the streams were made from,
// which ffmpeg decodes them to, mono and stereo.
TEST(WaveExtractTest, TwentyBitLpcmBecomesTheRamp) {
    for (const std::uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        TempDir dir;
        ToolResult run = RunTool({"extract", DataPath("mplex_dvd_lpcm20.mpg"), "--audio", dir.File("a.wav"), "--wav",
                                  "--audio-stream", channels == 1 ? "0xA1" : "0xA2"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<std::uint8_t> wav = ReadBytes(dir.File("a.wav"));
        ASSERT_EQ(wav.size(), 44u + 14400u * channels * 3u);
        EXPECT_EQ(wav[22] | (wav[23] << 8), static_cast<int>(channels));
        EXPECT_EQ(wav[34] | (wav[35] << 8), 24);
        for (std::uint32_t i = 0; i < 14400; ++i) {
            const std::uint32_t left = ((i * 4099) % (1u << 20)) ^ (1u << 19);  // offset to signed 20 bits
            const std::uint32_t right = ((1u << 19) - 1 - (i * 3001) % (1u << 20)) & 0xFFFFF;
            for (std::uint32_t c = 0; c < channels; ++c) {
                const std::uint8_t* at = &wav[44 + 3 * (i * channels + c)];
                ASSERT_EQ(at[0] | (at[1] << 8) | (at[2] << 16), (c == 0 ? left : right) << 4)
                    << "sample " << i << " channel " << c;
            }
        }
    }
}

}  // namespace
}  // namespace psreader_tool_test
