// ReadFloor: reading a file into memory and copying it once, the floor the
// benchmark measures both demultiplexers against.
#include "read_floor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "file_source.h"

namespace bench {

ReadFloor::ReadFloor(const std::string& filePath) : path(filePath) {
    std::size_t size = static_cast<std::size_t>(FileSource::FileSize(path));
    // Touched once here, so that the run pays for reading and copying, not
    // for the first faults on fresh pages.
    file.assign(size, 1);
    copy.assign(size, 2);
}

DemuxResult ReadFloor::Run() {
    DemuxResult result;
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
