// ReadFloor: the physical floor of demultiplexing a file: the file read
// into memory and copied once, with no parsing at all. Both buffers are
// allocated and touched before the measurement. A lapped source, which may
// not fit in memory, is read and copied CHUNK_BYTES at a time.
#ifndef PSREADER_BENCH_READ_FLOOR_H
#define PSREADER_BENCH_READ_FLOOR_H

#include <cstdint>
#include <string>
#include <vector>

#include "results.h"

namespace bench {

class ReadFloor {
public:
    static constexpr std::uint64_t CHUNK_BYTES = 1u << 20;
    explicit ReadFloor(const std::string& path);
    DemuxResult Run();

private:
    std::string path;
    std::vector<std::uint8_t> file;
    std::vector<std::uint8_t> copy;
};

}  // namespace bench

#endif
