// ReadFloor: reading a file into memory and copying it once, the floor the
// benchmark measures both demultiplexers against.
#include "read_floor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "file_source.h"

namespace bench {

ReadFloor::ReadFloor(const std::string& filePath) : path(filePath) {
    std::uint64_t size = FileSource::FileSize(path);
    // A lapped source is read and copied a chunk at a time (it may be far
    // larger than memory): the same read and copy per byte.
    if (FileSource::IsLapped(path)) size = std::min<std::uint64_t>(size, CHUNK_BYTES);
    // Touched once here, so that the run pays for reading and copying, not
    // for the first faults on fresh pages.
    file.assign(static_cast<std::size_t>(size), 1);
    copy.assign(static_cast<std::size_t>(size), 2);
}

DemuxResult ReadFloor::Run() {
    DemuxResult result;
    if (FileSource::IsLapped(path)) {
        void* source = FileSource::OpenFile(path);
        std::uint64_t total = 0;
        for (long long got; (got = FileSource::Read(source, file.data(), file.size())) > 0;) {
            std::memcpy(copy.data(), file.data(), static_cast<std::size_t>(got));
            total += static_cast<std::uint64_t>(got);
        }
        FileSource::CloseFile(source);
        result.ok = total == FileSource::FileSize(path);
        result.bytes[1] = total;
        result.samples[1] = copy[copy.size() / 2];
        return result;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.error = "cannot open " + path;
        return result;
    }
    std::size_t done = 0;
    while (done < file.size()) {
        long long got = FileSource::ReadFd(fd, file.data() + done, file.size() - done);
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    close(fd);
    std::memcpy(copy.data(), file.data(), done);
    result.ok = done == file.size();
    result.bytes[1] = done;
    // Keeps the copy observable.
    result.samples[1] = copy[done / 2];
    return result;
}

}  // namespace bench
