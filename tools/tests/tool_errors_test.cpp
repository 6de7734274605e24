// How psreader fails: exit status 1 and exactly one line on stderr naming the
// file and the reason (the result code's name when the library refused it),
// for sources that are missing, not MPEG, or cut short; exit status 2 for
// usage errors; and what --help says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/json_value.h"
#include "support/tool_runner.h"
#include "support/unfollowed_streams.h"

namespace psreader_tool_test {
namespace {

std::vector<std::uint8_t> Prefix(const std::string& name, std::size_t size) {
    std::vector<std::uint8_t> bytes = ReadBytes(DataPath(name));
    bytes.resize(std::min(size, bytes.size()));
    return bytes;
}

struct BadSource {
    const char* what;
    std::vector<std::uint8_t> bytes;  // written to a file, unless missing
    bool missing;
    const char* reason;  // the end of the one error line
};

// Bytes of a transport stream: packets of 188 bytes that begin with the
// sync byte 0x47 and carry PES packets with their 00 00 01 start codes, but
// no pack header.
std::vector<std::uint8_t> TransportPackets(std::size_t count) {
    std::vector<std::uint8_t> bytes(188 * count, 0xFF);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* packet = &bytes[188 * i];
        const std::uint8_t header[] = {0x47, 0x41, 0x00, 0x10, 0x00, 0x00, 0x01, 0xE0, 0x00, 0x00};
        std::copy(header, header + sizeof header, packet);
    }
    return bytes;
}

// `zeros` zero bytes, then the bytes.
std::vector<std::uint8_t> AfterZeros(std::size_t zeros, const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> out(zeros + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(zeros));
    return out;
}

TEST(ToolErrorsTest, BadSourcesFailWithOneLine) {
    std::vector<std::uint8_t> text(4096);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>("not an MPEG stream\n"[i % 19]);
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G',  0x0D, 0x0A, 0x1A, 0x0A,
                                           0,    0,   0,   0x0D, 'I',  'H',  'D',  'R'};
    const std::vector<BadSource> sources = {
        {"missing", {}, true, "No such file or directory"},
        {"empty", {}, false, "empty file"},
        {"text", text, false, "not an MPEG program stream"},
        {"png", png, false, "not an MPEG program stream"},
        // Raw elementary streams hold start codes, but no pack header.
        {"raw video", Prefix("mpeg1_system.m1v", 100000), false, "not an MPEG program stream"},
        {"raw mp3", ReadBytes(DataPath("audio_mp3.mp3")), false, "not an MPEG program stream"},
        {"transport stream", TransportPackets(50), false,
         "not an MPEG program stream (it looks like a transport stream)"},
        // The first pack header lies past the first 256 KB.
        {"late pack header", AfterZeros(256 * 1024 - 3, Prefix("mpeg1_system.mpg", 50000)), false,
         "not an MPEG program stream"},
        // A pack header and the start of the first packet: a time, no stream.
        {"cut in the first packet", Prefix("mpeg1_system.mpg", 1000), false,
         "no MPEG audio or video stream could be read from the source (ERR_FAILED)"},
        // A pack header, but no PES packet and so no timestamp.
        {"cut in the pack header", Prefix("mpeg1_system.mpg", 10), false,
         "program stream without timestamps (ERR_UNAVAILABLE)"},
    };
    TempDir dir;
    for (const BadSource& source : sources) {
        SCOPED_TRACE(source.what);
        std::string path = dir.File(std::string(source.what) + ".mpg");
        if (!source.missing) WriteBytes(path, source.bytes);
        for (const char* command : {"info", "samples", "extract", "seek", "preview"}) {
            SCOPED_TRACE(command);
            std::vector<std::string> arguments = {command, path};
            if (std::string(command) == "extract") arguments.insert(arguments.end(), {"--audio", dir.File("out")});
            if (std::string(command) == "seek") arguments.push_back("1.5");
            if (std::string(command) == "preview") arguments.insert(arguments.end(), {"--out", dir.Path()});
            // The preview reader looks for a video stream only.
            std::string reason = source.reason;
            std::size_t both = reason.find("audio or video");
            if (std::string(command) == "preview" && both != std::string::npos) reason.replace(both, 14, "video");
            ToolResult run = RunTool(arguments);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err, "psreader: " + path + ": " + reason + "\n");
        }
    }
}

// A program stream that the library refuses because it holds no stream the
// library follows says what it holds, apart from one whose MPEG streams carry
// no timestamp; every command, the preview naming the video it found.
TEST(ToolErrorsTest, RefusalsSayWhatTheFileHolds) {
    const std::string notFollowed = ", which psreader does not follow: ";
    const std::string reads = "it reads MPEG-1/MPEG-2 video and MPEG, AC-3, DTS and LPCM audio only";
    struct Refusal {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string reason;         // seek (and the others unless below)
        std::string previewReason;  // preview
        // info, samples and extract, which follow audio of any kind: they
        // read the timestamps of private stream 1 too.
        std::string anyAudioReason = std::string();
    };
    const Refusal refusals[] = {
        {"h264", psreader::test::H264Program(),
         "holds H.264 video (stream 0xE2)" + notFollowed + reads + " (ERR_FAILED)",
         "its video is H.264 video (stream 0xE2)" + notFollowed + "previews need MPEG-1 or MPEG-2 video (ERR_FAILED)"},
        {"vobsub", psreader::test::SubpictureProgram(),
         "holds subpictures (stream 0xBD/0x20)" + notFollowed + reads + " (ERR_UNAVAILABLE)",
         "holds subpictures (stream 0xBD/0x20)" + notFollowed + reads + " (ERR_UNAVAILABLE)",
         "holds subpictures (stream 0xBD/0x20)" + notFollowed + reads + " (ERR_FAILED)"},
        {"untimed", psreader::test::UntimedVideoProgram(), "program stream without timestamps (ERR_UNAVAILABLE)",
         "program stream without timestamps (ERR_UNAVAILABLE)"},
    };
    // And a real one: ffmpeg's MPEG-1 system stream of libx264 video, whose
    // stream ffprobe names.
    psreader::test::JsonValue probe;
    std::string error;
    ASSERT_TRUE(psreader::test::JsonValue::Parse(ReadText(ToolDataPath("h264_video.json")), &probe, &error)) << error;
    ASSERT_EQ(probe["streams"].size(), 1u);
    ASSERT_EQ(probe["streams"][0]["codec_name"].AsString(), "h264");
    // ffprobe's id "0x1e2" is the start code 00 00 01 E2.
    char streamId[8];
    std::snprintf(streamId, sizeof streamId, "0x%02lX",
                  std::strtoul(probe["streams"][0]["id"].AsString().c_str(), nullptr, 16) & 0xFF);
    std::vector<Refusal> all(std::begin(refusals), std::end(refusals));
    all.push_back({"h264_video", ReadBytes(ToolDataPath("h264_video.mpg")),
                   std::string("holds H.264 video (stream ") + streamId + ")" + notFollowed + reads + " (ERR_FAILED)",
                   std::string("its video is H.264 video (stream ") + streamId + ")" + notFollowed +
                       "previews need MPEG-1 or MPEG-2 video (ERR_FAILED)"});
    TempDir dir;
    for (const Refusal& refusal : all) {
        SCOPED_TRACE(refusal.what);
        const std::string path = dir.File(std::string(refusal.what) + ".mpg");
        WriteBytes(path, refusal.bytes);
        for (const char* command : {"info", "samples", "extract", "seek", "preview"}) {
            SCOPED_TRACE(command);
            std::vector<std::string> arguments = {command, path};
            if (std::string(command) == "extract") arguments.insert(arguments.end(), {"--audio", dir.File("out")});
            if (std::string(command) == "seek") arguments.push_back("0.5");
            const bool preview = std::string(command) == "preview";
            if (preview) arguments.insert(arguments.end(), {"--out", dir.File("pictures")});
            const bool anyAudio = std::string(command) != "seek" && !preview;
            const std::string& reason = preview                                           ? refusal.previewReason
                                        : anyAudio && !refusal.anyAudioReason.empty() ? refusal.anyAudioReason
                                                                                        : refusal.reason;
            ToolResult run = RunTool(arguments);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err, "psreader: " + path + ": " + reason + "\n");
        }
    }
}

// The tool reads through the 64-bit file operations: files of 2.5 GiB, of
// 4 GiB exactly and of 5 GiB all open, and are refused only because their
// last 640 KB hold no timestamp. Sparse files that begin with a program
// stream's first packs, so that little is written.
TEST(ToolErrorsTest, HugeFilesSayWhy) {
    TempDir dir;
    struct Case {
        off_t size;
        const char* reason;
    };
    const Case cases[] = {
        {off_t{1} << 32, "program stream without timestamps (ERR_UNAVAILABLE)"},
        {off_t{5} << 30, "program stream without timestamps (ERR_UNAVAILABLE)"},
        {off_t{5} << 29, "program stream without timestamps (ERR_UNAVAILABLE)"},  // 2.5 GiB
    };
    for (const Case& c : cases) {
        std::string path = dir.File("huge.mpg");
        WriteBytes(path, Prefix("mpeg1_system.mpg", 20000));
        int fd = ::open(path.c_str(), O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, c.size), 0);
        ::close(fd);
        ToolResult run = RunTool({"info", path});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "psreader: " + path + ": " + c.reason + "\n");
    }
}

// A stream cut in the middle still reads: the samples before the cut, and
// the audio a prefix of the whole stream's.
TEST(ToolErrorsTest, StreamCutInTheMiddleReadsUpToTheCut) {
    TempDir dir;
    std::string whole = DataPath("mpeg1_system.mpg");
    std::string cut = dir.File("cut.mpg");
    WriteBytes(cut, Prefix("mpeg1_system.mpg", 150000));
    ToolResult full = RunTool({"extract", whole, "--audio", dir.File("whole.mp2")});
    ToolResult part = RunTool({"extract", cut, "--audio", dir.File("cut.mp2")});
    ASSERT_EQ(full.exitCode, 0) << full.err;
    ASSERT_EQ(part.exitCode, 0) << part.err;
    std::vector<std::uint8_t> wholeAudio = ReadBytes(dir.File("whole.mp2"));
    std::vector<std::uint8_t> cutAudio = ReadBytes(dir.File("cut.mp2"));
    ASSERT_FALSE(cutAudio.empty());
    ASSERT_LT(cutAudio.size(), wholeAudio.size());
    EXPECT_TRUE(std::equal(cutAudio.begin(), cutAudio.end(), wholeAudio.begin()));
}

// '-' reads standard input when it is a redirected file, and says what it
// needs when it is not one.
TEST(ToolErrorsTest, StandardInputMustBeAFile) {
    std::string file = DataPath("mpeg1_system.mpg");
    ToolResult named = RunTool({"samples", file, "--csv"});
    ToolResult redirected = RunTool({"samples", "-", "--csv"}, file);
    ASSERT_EQ(redirected.exitCode, 0) << redirected.err;
    EXPECT_EQ(redirected.out, named.out);
    ToolResult device = RunTool({"info", "-"}, "/dev/null");
    EXPECT_EQ(device.exitCode, 1);
    EXPECT_EQ(device.err,
              "psreader: -: standard input is not a seekable file; psreader needs one (redirect a file: < FILE)\n");
}

TEST(ToolErrorsTest, UsageErrorsExitTwo) {
    std::string file = DataPath("mpeg1_system.mpg");
    std::vector<std::vector<std::string>> cases = {
        {},
        {"nosuch"},
        {"info"},
        {"info", file, file},
        {"info", file, "--bogus"},
        {"info", file, "--json=yes"},
        {"seek", file},
        {"seek", file, "soon"},
        {"seek", file, "1:75"},
        {"seek", file, "2", "--count", "0"},
        {"preview", file, "--count", "x"},
        {"samples", file, "--track", "subtitles"},
        {"samples", file, "--json", "--csv"},
        {"samples", file, "--track"},
        {"extract", file},
        {"extract", file, "--video", "-", "--audio", "-"},
        {"version", file},
        {"info", file, "--timing"},
        {"seek", file, "1", "--timing"},
    };
#ifdef PSREADER_WITH_THUMBNAILS
    // Left out of the build, thumbnails says so and exits 1 (see below).
    cases.push_back({"thumbnails", file});
#endif
    for (const auto& arguments : cases) {
        std::string shown;
        for (const std::string& argument : arguments) shown += argument + " ";
        SCOPED_TRACE(shown);
        ToolResult run = RunTool(arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        if (!arguments.empty()) {
            EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        }
    }
}

TEST(ToolHelpTest, EveryCommandHasHelp) {
    ToolResult top = RunTool({"--help"});
    ASSERT_EQ(top.exitCode, 0);
    // The version, three ways.
    ToolResult version = RunTool({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("psreader ", 0), 0u) << version.out;
    for (const char* spelling : {"-V", "version"}) EXPECT_EQ(RunTool({spelling}).out, version.out) << spelling;
    for (const char* command : {"info", "samples", "extract", "seek", "preview", "thumbnails"}) {
        SCOPED_TRACE(command);
        EXPECT_NE(top.out.find(std::string("  ") + command + " "), std::string::npos) << top.out;
        ToolResult help = RunTool({command, "--help"});
#ifdef PSREADER_WITH_THUMBNAILS
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.out.rfind(std::string("usage: psreader ") + command, 0), 0u) << help.out;
#else
        if (std::string(command) != "thumbnails") {
            EXPECT_EQ(help.exitCode, 0);
            EXPECT_EQ(help.out.rfind(std::string("usage: psreader ") + command, 0), 0u) << help.out;
        }
#endif
    }
#ifndef PSREADER_WITH_THUMBNAILS
    // Without libmpeg2 and libpng the subcommand is missing and says why.
    EXPECT_NE(top.out.find("thumbnails  not built: it needs"), std::string::npos) << top.out;
    ToolResult thumbnails = RunTool({"thumbnails", DataPath("mpeg1_system.mpg"), "--out", "x.png"});
    EXPECT_EQ(thumbnails.exitCode, 1);
    EXPECT_NE(thumbnails.err.find("not built"), std::string::npos);
#endif
}

}  // namespace
}  // namespace psreader_tool_test
