// Output files of the commands that write (extract, thumbnails), and the
// checks that keep them from destroying what they read.
//
// OutputCheck compares every output with the input and with each other
// before anything is opened for writing: two paths name the same file when
// they lead to the same device and inode, whatever the spelling, hard link
// or symbolic link; an output that does not exist yet is named by its
// folder's device and inode and its own name. '-' is standard output,
// compared by what it was opened on, and likewise '-' as input is standard
// input. An existing regular file is replaced only when the command was
// given --force; devices and pipes (/dev/null) are written to as they are.
//
// OutputFile opens an output so that a file created between the check and
// the open is never truncated without --force (O_EXCL).
#ifndef PSREADER_TOOLS_OUTPUT_FILE_H
#define PSREADER_TOOLS_OUTPUT_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace psreader_cli {

class OutputCheck {
public:
    OutputCheck(std::string inputPath, bool force) : input(std::move(inputPath)), force(force) {}

    void Add(const std::string& outputPath) { outputs.push_back(outputPath); }

    // False with *error ("PATH: reason") when an output is the input, two
    // outputs are one file, or an output exists and --force was not given.
    bool Check(std::string* error) const;

private:
    std::string input;
    bool force;
    std::vector<std::string> outputs;
};

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens PATH for writing ('-': standard output). False with Error() set.
    bool Open(const std::string& path, bool force);
    bool IsOpen() const { return file != nullptr; }
    // False once a write failed; later writes do nothing.
    bool Write(const std::uint8_t* data, std::size_t size);
    // Flushes and closes; false when anything failed.
    bool Close();

    // The open stream, for writers that take one (libpng).
    std::FILE* Stream() const { return file; }
    const std::string& Path() const { return path; }
    const std::string& Error() const { return error; }
    std::uint64_t Bytes() const { return bytes; }

private:
    std::FILE* file = nullptr;
    std::string path;
    std::string error;
    std::uint64_t bytes = 0;
};

}  // namespace psreader_cli

#endif
