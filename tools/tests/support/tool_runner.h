// Runs the built psreader tool and captures what it printed, plus the small
// file helpers the tool tests share.
#ifndef PSREADER_TOOL_TESTS_TOOL_RUNNER_H
#define PSREADER_TOOL_TESTS_TOOL_RUNNER_H

#include <cstdint>
#include <string>
#include <vector>

namespace psreader_tool_test {

struct ToolResult {
    int exitCode = -1;  // -1: did not exit normally
    std::string out;
    std::string err;
};

// Runs psreader with the arguments; stdin is /dev/null, or the file at
// stdinPath.
ToolResult RunTool(const std::vector<std::string>& arguments, const std::string& stdinPath = "/dev/null");
// Runs any program found on PATH the same way.
ToolResult RunProgram(const std::string& program, const std::vector<std::string>& arguments);
// True when the program is on PATH.
bool HaveProgram(const std::string& program);

// Path of tests/data/NAME, and of the tool tests' own tools/tests/data/NAME.
std::string DataPath(const std::string& name);
std::string ToolDataPath(const std::string& name);
std::vector<std::uint8_t> ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// A fresh directory under TMPDIR, removed with its files at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path; }
    std::string File(const std::string& name) const { return path + "/" + name; }

private:
    std::string path;
};

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace psreader_tool_test

#endif
