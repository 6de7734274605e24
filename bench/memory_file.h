// MemoryFile: FileOperations over bytes in memory, for the micro-benchmarks,
// so that they time the parsing and not the kernel. One file per process;
// each open gets its own read position.
#ifndef PSREADER_BENCH_MEMORY_FILE_H
#define PSREADER_BENCH_MEMORY_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "psreader.h"

namespace bench {

class MemoryFile {
public:
    // The bytes every handle reads.
    static void Use(std::vector<std::uint8_t> bytes);
    static const std::vector<std::uint8_t>& Bytes();
    static const FileOperations* Operations();
    // A handle as openSource would return it; CloseHandle releases it.
    static void* OpenHandle();
    static void CloseHandle(void* handle);

    // A whole file, or an empty vector when it cannot be read.
    static std::vector<std::uint8_t> Load(const std::string& path);
};

}  // namespace bench

#endif
