#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace psreader_cli {

namespace {

// What a path leads to: the file's device and inode, or for a file not made
// yet its folder's and its own name.
struct Identity {
    bool exists = false;
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // the last part of the path, for a file not made yet

    bool operator==(const Identity& other) const {
        return exists == other.exists && device == other.device && inode == other.inode && name == other.name;
    }
};

Identity IdentityOf(const std::string& path, int standardStream) {
    Identity identity;
    struct stat status;
    bool found =
        standardStream >= 0 && path == "-" ? ::fstat(standardStream, &status) == 0 : ::stat(path.c_str(), &status) == 0;
    if (found) {
        identity.exists = true;
        identity.regular = S_ISREG(status.st_mode);
        identity.device = status.st_dev;
        identity.inode = status.st_ino;
        return identity;
    }
    std::size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    identity.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (::stat(folder.c_str(), &status) == 0) {
        identity.device = status.st_dev;
        identity.inode = status.st_ino;
    } else {
        identity.name = path;  // no folder to go by: the spelling is all there is
    }
    return identity;
}

}  // namespace

bool OutputCheck::Check(std::string* error) const {
    Identity source = IdentityOf(input, STDIN_FILENO);
    std::vector<Identity> seen;
    for (const std::string& output : outputs) {
        Identity target = IdentityOf(output, STDOUT_FILENO);
        std::string shown = output == "-" ? "standard output" : output;
        // Only a file that exists can be the input; a terminal on both ends
        // (an interactive session) is no file to protect.
        if (target.exists && source.exists && target == source && source.regular) {
            *error = shown + ": this output is the input file (" + (input == "-" ? "standard input" : input) +
                     "); nothing was written";
            return false;
        }
        for (const Identity& other : seen) {
            if (other == target && (target.regular || !target.exists)) {
                *error = shown + ": named for two outputs, which would mix in one file; nothing was written";
                return false;
            }
        }
        seen.push_back(target);
        if (output != "-" && target.exists && target.regular && !force) {
            *error = output + ": the file exists; give --force to replace it (nothing was written)";
            return false;
        }
    }
    return true;
}

OutputFile::~OutputFile() {
    if (file != nullptr && file != stdout) std::fclose(file);
}

bool OutputFile::Open(const std::string& name, bool force) {
    path = name;
    if (name == "-") {
        file = stdout;
        return true;
    }
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (force ? O_TRUNC : O_EXCL);
    int fd = ::open(name.c_str(), flags, 0666);
    if (fd < 0 && errno == EEXIST) {
        // Devices and pipes exist and are written to as they are.
        struct stat status;
        if (::stat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
            fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
        else
            errno = EEXIST;
    }
    if (fd < 0) {
        error = errno == EEXIST ? "the file exists; give --force to replace it" : std::strerror(errno);
        return false;
    }
    file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    return true;
}

bool OutputFile::Write(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || !error.empty()) return error.empty();
    if (std::fwrite(data, 1, size, file) != size) error = std::strerror(errno);
    bytes += size;
    return error.empty();
}

bool OutputFile::Close() {
    if (file == nullptr) return error.empty();
    int result = file == stdout ? std::fflush(file) : std::fclose(file);
    if (result != 0 && error.empty()) error = std::strerror(errno);
    file = nullptr;
    return error.empty();
}

}  // namespace psreader_cli
