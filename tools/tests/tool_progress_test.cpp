// The progress bar: drawn on stderr only when it is a terminal (`script`
// gives the tool a pseudo-terminal), it shows the share of the source that
// parsing has read and the time spent, and is erased at the end. The open
// reads the end of the file first (the duration scan); the bar must not
// take that for progress.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/stream_model.h"
#include "support/tool_runner.h"

namespace psreader_tool_test {
namespace {

struct Drawn {
    int percent;
    std::string line;
};

// The bar's redraws in what the terminal got: "\rLABEL [###...]  42%  ...".
std::vector<Drawn> Redraws(const std::string& screen, const std::string& label) {
    std::vector<Drawn> drawn;
    std::string head = "\r" + label + " [";
    for (std::size_t at = screen.find(head); at != std::string::npos; at = screen.find(head, at + 1)) {
        std::size_t end = screen.find('\r', at + 1);
        std::string line = screen.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        std::size_t close = line.find("] ");
        if (close == std::string::npos) continue;
        drawn.push_back(Drawn{std::atoi(line.c_str() + close + 2), line});
    }
    return drawn;
}

ToolResult OnTerminal(const std::vector<std::string>& arguments) {
    std::string command = PSREADER_TOOL_PATH;
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    return RunProgram("script", {"-qec", command + " > /dev/null", "/dev/null"});
}

TEST(ProgressTest, FollowsTheParseOnATerminal) {
    if (!HaveProgram("script")) GTEST_SKIP() << "script (bsdutils) is not installed";
    // Ten copies of one stream, 7.6 MB: long enough to be drawn several
    // times while it is read.
    TempDir dir;
    std::string big = dir.File("ten.mpg");
    {
        std::vector<std::uint8_t> once = ReadBytes(DataPath("long_seek.mpg"));
        std::ofstream out(big, std::ios::binary);
        for (int i = 0; i < 10; ++i)
            out.write(reinterpret_cast<const char*>(once.data()), static_cast<std::streamsize>(once.size()));
    }
    for (const char* command : {"info", "samples", "extract"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> arguments = {command, big};
        if (std::string(command) == "extract") arguments.insert(arguments.end(), {"--video", dir.File("v.m2v"), "-f"});
        ToolResult run = OnTerminal(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        std::vector<Drawn> drawn = Redraws(run.out, command);
        ASSERT_FALSE(drawn.empty()) << run.out;
        // Not the end of the file that the duration scan read first.
        EXPECT_LT(drawn.front().percent, 50) << drawn.front().line;
        for (std::size_t i = 1; i < drawn.size(); ++i) EXPECT_GE(drawn[i].percent, drawn[i - 1].percent);
        // The bytes parsed of the file's size, and the time spent.
        EXPECT_NE(drawn.front().line.find(" / 7.6 MB  0:"), std::string::npos) << drawn.front().line;
        // Erased at the end.
        EXPECT_NE(run.out.find("\r\033[K"), std::string::npos);
    }
}

TEST(ProgressTest, NoBarWhenStderrIsNoTerminal) {
    const ExpectedStream expected = LoadExpectedStream("mpeg1_system");
    TempDir dir;
    ToolResult run = RunTool({"extract", expected.MpgPath(), "--audio", dir.File("a.mp2")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    if (!HaveProgram("script")) return;
    // On a terminal the output is the same with the bar drawn and erased.
    ToolResult terminal = OnTerminal({"extract", expected.MpgPath(), "--audio", dir.File("b.mp2")});
    ASSERT_EQ(terminal.exitCode, 0) << terminal.out;
    EXPECT_TRUE(ReadBytes(dir.File("b.mp2")) == expected.DeliveredAudioStream());
    EXPECT_FALSE(Redraws(terminal.out, "extract").empty()) << terminal.out;
}

}  // namespace
}  // namespace psreader_tool_test
