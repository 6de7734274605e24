// How psreader fails: exit status 1 and exactly one line on stderr naming the
// file and the reason (the result code's name when the library refused it),
// for sources that are missing, not MPEG, or cut short; exit status 2 for
// usage errors; and what --help says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>


#include "support/tool_runner.h"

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
    const char* reason;               // the end of the one error line
};

TEST(ToolErrorsTest, BadSourcesFailWithOneLine) {
    std::vector<std::uint8_t> text(4096);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>("not an MPEG stream\n"[i % 19]);
    const std::vector<BadSource> sources = {
        {"missing", {}, true, "No such file or directory"},
        {"empty", {}, false, "no timestamp in the source (ERR_UNAVAILABLE)"},
        {"text", text, false, "no timestamp in the source (ERR_UNAVAILABLE)"},
        // A pack header and the start of the first packet: a time, no stream.
        {"cut in the first packet", Prefix("mpeg1_system.mpg", 1000), false,
         "no MPEG audio or video stream could be read from the source (ERR_FAILED)"},
        {"cut in the pack header", Prefix("mpeg1_system.mpg", 10), false,
         "no timestamp in the source (ERR_UNAVAILABLE)"},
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

// Offsets in the file operations are 32-bit: a file of 4 GiB or more is
// refused by the tool's own openSource, and one past 2 GiB + 640 KB by the
// reader's duration scan, which cannot start there. Sparse files, so that
// nothing is written.
TEST(ToolErrorsTest, HugeFilesSayWhy) {
    TempDir dir;
    struct Case {
        off_t size;
        const char* reason;
    };
    const Case cases[] = {
        {off_t{1} << 32, "the file is 4 GiB or larger, which the reader's 32-bit offsets cannot address"},
        {off_t{5} << 29, "the reader cannot scan sources of 2 GiB and more (ERR_UNAVAILABLE)"},  // 2.5 GiB
    };
    for (const Case& c : cases) {
        std::string path = dir.File("huge.mpg");
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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

TEST(ToolErrorsTest, UsageErrorsExitTwo) {
    std::string file = DataPath("mpeg1_system.mpg");
    const std::vector<std::vector<std::string>> cases = {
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
    };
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
