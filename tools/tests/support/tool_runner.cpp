/*
 * Runs a program as a child process and hands back its exit code and everything it printed.
 * RunTool and RunProgram both go through Spawn and differ in whether PATH is searched. Spawn sends
 * the child's output to files in a TempDir, waits for the child to end, and reads the files back
 * before the directory is removed. The remaining helpers read, write and locate files for the
 * tests.
 */
#include "tool_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

// Handed to the child, so that it sees the same environment as the test.
extern char** environ;

namespace psreader_tool_test {

namespace {

ToolResult Spawn(const std::string& program, const std::vector<std::string>& arguments, bool searchPath,
                 const std::string& stdinPath = "/dev/null") {
    // Output goes to files rather than pipes, so a child that prints a lot cannot block on a full
    // pipe while the parent waits. The directory goes away on return, so both files must be read
    // before that.
    TempDir capture;
    std::string outPath = capture.File("stdout");
    std::string errPath = capture.File("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    // The spawn calls want char* pointers. They point into program and arguments, which outlive
    // the call.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = searchPath ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                             : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ToolResult result;
    // The spawn calls return an error number instead of setting errno. The exit code stays at its
    // default of -1 here.
    if (spawned != 0) {
        result.err = "cannot start " + program;
        return result;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A child ended by a signal has no exit status and is reported as -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadText(outPath);
    result.err = ReadText(errPath);
    return result;
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& arguments, const std::string& stdinPath) {
    return Spawn(PSREADER_TOOL_PATH, arguments, false, stdinPath);
}

ToolResult RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
    return Spawn(program, arguments, true);
}

// Looks through the PATH folders in order without starting anything; empty entries are passed
// over.
bool HaveProgram(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::string DataPath(const std::string& name) { return std::string(PSREADER_TEST_DATA_DIR) + "/" + name; }
std::string ToolDataPath(const std::string& name) { return std::string(PSREADER_TOOL_TEST_DATA_DIR) + "/" + name; }

// Stream buffer iterators take every byte, whitespace included. A file that cannot be opened gives
// an empty result, the same as an empty file.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An existing file is replaced, not appended to.
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An unset or empty TMPDIR falls back to /tmp. mkdtemp writes the unique name over the X's, so it
// needs a writable buffer with its own terminating zero.
TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/psreader-tool-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = name.data();
}

namespace {
// Children go before their folder, because rmdir removes only an empty one.
void RemoveTree(const std::string& path) {
    DIR* directory = ::opendir(path.c_str());
    if (directory != nullptr) {
        while (dirent* entry = ::readdir(directory)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::string child = path + "/" + name;
            struct stat status;
            // lstat does not follow links, so a link to a directory is unlinked itself and the
            // files behind it stay.
            if (::lstat(child.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
                RemoveTree(child);
            } else {
                ::unlink(child.c_str());
            }
        }
        ::closedir(directory);
    }
    ::rmdir(path.c_str());
}
}  // namespace

TempDir::~TempDir() { RemoveTree(path); }

// A final line end adds no empty line: "a\nb\n" gives two lines, and an empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace psreader_tool_test
