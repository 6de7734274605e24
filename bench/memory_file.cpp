// MemoryFile: the FileOperations over in-memory bytes that the
// micro-benchmarks parse from.
#include "memory_file.h"

#include <cstdio>
#include <cstring>

namespace bench {

namespace {

// Holds one shared byte vector that all handles read, each at its own position, so the parser runs
// without file calls. Use sets the bytes before handles are opened, and they must not shrink under
// an open handle, since ReadEntry relies on no position lying past the end.
std::vector<std::uint8_t> fileBytes;

struct Handle {
    std::size_t position;
};

void* OpenEntry(const std::uint16_t* /*name*/, std::uint32_t /*mode*/) { return new Handle{0}; }

std::int32_t SeekEntry(void* handle, std::uint32_t offset, std::uint32_t origin) {
    auto* at = static_cast<Handle*>(handle);
    std::size_t target = origin == SEEK_FROM_CURRENT ? at->position + offset : offset;
    // The end itself is a valid target. With 100 bytes and position 60, an offset of 40 is
    // accepted, while 41 fails and leaves the position as it was.
    if (target > fileBytes.size()) return -1;
    at->position = target;
    return 0;
}

std::int32_t ReadEntry(void* handle, void* buffer, std::uint32_t count, std::uint32_t* countRead) {
    auto* at = static_cast<Handle*>(handle);
    std::size_t left = fileBytes.size() - at->position;
    // Near the end the read is cut short: 20 bytes asked at position 90 of 100 gives 10 and
    // returns 1, and the next read returns 0.
    std::size_t n = count < left ? count : left;
    std::memcpy(buffer, fileBytes.data() + at->position, n);
    at->position += n;
    *countRead = static_cast<std::uint32_t>(n);
    return n > 0 ? 1 : 0;
}

std::uint32_t SizeEntry(void* /*handle*/, std::uint32_t /*reserved*/) {
    return static_cast<std::uint32_t>(fileBytes.size());
}

std::int32_t CloseEntry(void* handle) {
    delete static_cast<Handle*>(handle);
    return 0;
}

const FileOperations operations = {OpenEntry, SeekEntry, ReadEntry, nullptr, SizeEntry, CloseEntry};

}  // namespace

void MemoryFile::Use(std::vector<std::uint8_t> bytes) { fileBytes = std::move(bytes); }
const std::vector<std::uint8_t>& MemoryFile::Bytes() { return fileBytes; }
const FileOperations* MemoryFile::Operations() { return &operations; }
void* MemoryFile::OpenHandle() { return OpenEntry(nullptr, SOURCE_MODE_READ); }
void MemoryFile::CloseHandle(void* handle) { CloseEntry(handle); }

std::vector<std::uint8_t> MemoryFile::Load(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    std::uint8_t chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    return bytes;
}

}  // namespace bench
