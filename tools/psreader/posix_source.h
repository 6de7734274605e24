// PosixSource: the library's FileOperations and FileOperations64 over POSIX files.
//
// The library reaches its source only through a table of six plain
// functions and finds the file again by the UTF-16 name it was given, so the
// table's entries are static and the per-file state lives behind the handle
// that openSource returns. One PosixSource object is the tool's view of one
// source: openSource decodes the name back to the path, opens it read-only
// and reports to the PosixSource that registered that name, which keeps the
// reason of a failed open (for the error message) and where the library
// last read (for progress bars).
//
// The path "-" is standard input, which must be a regular file (a
// redirect): the library seeks in its source.
//
// Reads use pread() at a position the handle keeps, so a seek costs no
// system call. A read at or past the end delivers nothing and fails (result
// 0), like a file; a seek past the end succeeds and the next read fails.
// Sizes and offsets in FileOperations are 32-bit, so a file of 4 GiB or more
// opened through it is refused with a message saying so; FileOperations64,
// which the tool's readers use, opens files of any size.
//
// Threads: the library calls the entries from its worker thread and from the
// thread making a library call, one at a time per reader. The counters the
// tool reads from its own thread are atomic.
#ifndef PSREADER_TOOLS_POSIX_SOURCE_H
#define PSREADER_TOOLS_POSIX_SOURCE_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "psreader.h"

namespace psreader_cli {

class PosixSource {
public:
    // Registers the path; Name() is what the library is given.
    explicit PosixSource(std::string path);
    ~PosixSource();
    PosixSource(const PosixSource&) = delete;
    PosixSource& operator=(const PosixSource&) = delete;

    static const FileOperations* Operations();
    static const FileOperations64* Operations64();

    // Reads up to `limit` bytes from the start of the source through
    // Operations64(), as the library would, for the tool's own looks at the
    // bytes. *fileSize gets the source's size. False with *error set when the
    // source cannot be opened.
    bool ReadStart(std::uint32_t limit, std::vector<std::uint8_t>* bytes, std::uint64_t* fileSize,
                   std::string* error) const;
    // The same from byte `offset` on: fewer bytes (none) near the end.
    bool ReadAt(std::uint64_t offset, std::uint32_t limit, std::vector<std::uint8_t>* bytes, std::uint64_t* fileSize,
                std::string* error) const;

    const std::uint16_t* Name() const { return reinterpret_cast<const std::uint16_t*>(name.c_str()); }
    const std::string& Path() const { return path; }

    // Why the last openSource for this path failed (empty when none did).
    std::string OpenError() const;
    // Size of the file when it was last opened, in bytes.
    std::uint64_t FileSize() const { return fileSize.load(); }
    // Where the library's last read ended. Once the open has scanned the
    // end of the file for the duration, parsing reads on from the start in
    // order, so after the open this is how far parsing has come.
    std::uint64_t LastReadEnd() const { return lastReadEnd.load(); }
    std::uint64_t BytesRead() const { return bytesRead.load(); }
    int OpenHandles() const { return openHandles.load(); }

private:
    struct Handle;
    static void* OpenEntry(const std::uint16_t* sourceName, std::uint32_t mode);
    static void* OpenEntry64(const std::uint16_t* sourceName, std::uint32_t mode);
    static void* OpenFile(const std::uint16_t* sourceName, bool wide);
    static std::int32_t SeekEntry(void* handle, std::uint32_t offset, std::uint32_t origin);
    static std::int32_t SeekEntry64(void* handle, std::uint64_t offset, std::uint32_t origin);
    static std::int32_t ReadEntry(void* handle, void* buffer, std::uint32_t count, std::uint32_t* countRead);
    static std::uint32_t SizeEntry(void* handle, std::uint32_t reserved);
    static std::uint64_t SizeEntry64(void* handle);
    static std::int32_t CloseEntry(void* handle);
    void SetOpenError(std::string text);

    std::string path;
    std::u16string name;
    std::string openError;
    std::atomic<std::uint64_t> fileSize{0};
    std::atomic<std::uint64_t> lastReadEnd{0};
    std::atomic<std::uint64_t> bytesRead{0};
    std::atomic<int> openHandles{0};
};

}  // namespace psreader_cli

#endif
