// The POSIX file access of the side-by-side benchmark: one table of calls
// for psreader, the AVIO callbacks for libavformat and the floor's reads.
#include "file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

namespace bench {

namespace {

// Serves files through POSIX descriptors in two call styles, whose reads all pass through ReadFd
// into Meter, which books them under the calling thread. The flag below is per thread and starts
// false, so a thread counts as a worker until it calls MarkCallerThread. The counters are shared
// by all open files, so a measurement calls Reset, does its work and then takes Counts. An open
// hands out a heap-allocated OpenFile, which the holder gives back exactly once.
thread_local bool onCallerThread = false;

std::atomic<std::uint64_t> callerBytes{0};
std::atomic<std::uint64_t> workerBytes{0};
std::atomic<std::uint64_t> callerReads{0};
std::atomic<std::uint64_t> workerReads{0};
std::atomic<std::uint64_t> seekCount{0};
std::atomic<std::int64_t> firstCallerRead{0};
std::atomic<std::int64_t> firstWorkerRead{0};

// Stamps the time once per Reset, with 0 meaning unset. The plain load spares later reads the
// clock call, and the compare-exchange lets one thread win when several arrive together.
void NoteFirst(std::atomic<std::int64_t>& first) {
    if (first.load(std::memory_order_relaxed) != 0) return;
    std::int64_t expected = 0;
    first.compare_exchange_strong(expected, MonotonicNs());
}

void Meter(long long bytes) {
    // A failed read is left out entirely, but a read of 0 bytes at end of file still counts as a
    // read and can set the first-read time.
    if (bytes < 0) return;
    if (onCallerThread) {
        NoteFirst(firstCallerRead);
        callerBytes.fetch_add(static_cast<std::uint64_t>(bytes), std::memory_order_relaxed);
        callerReads.fetch_add(1, std::memory_order_relaxed);
    } else {
        // The first worker read that follows the caller's reads: a worker
        // that was still parsing when a seek began reads on until it sees
        // the stop, and that read is not the restarted worker's.
        if (firstCallerRead.load(std::memory_order_relaxed) != 0) NoteFirst(firstWorkerRead);
        workerBytes.fetch_add(static_cast<std::uint64_t>(bytes), std::memory_order_relaxed);
        workerReads.fetch_add(1, std::memory_order_relaxed);
    }
}

struct OpenFile {
    int fd;
};

// Keeps the low 7 bits of each unit, so paths must be ASCII to name the same file. The name must
// end in a 0 unit.
std::string NarrowPath(const std::uint16_t* name) {
    std::string path;
    for (; *name != 0; ++name) path.push_back(static_cast<char>(*name & 0x7F));
    return path;
}

void* OpenEntry(const std::uint16_t* sourceName, std::uint32_t /*mode*/) {
    int fd = open(NarrowPath(sourceName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return new OpenFile{fd};
}

std::int32_t SeekEntry(void* handle, std::uint32_t offset, std::uint32_t origin) {
    seekCount.fetch_add(1, std::memory_order_relaxed);
    // Any origin other than SEEK_FROM_CURRENT is taken from the start of the file. The offset is
    // unsigned, so a relative seek only moves forward.
    int whence = origin == SEEK_FROM_CURRENT ? SEEK_CUR : SEEK_SET;
    return lseek(static_cast<OpenFile*>(handle)->fd, static_cast<off_t>(offset), whence) < 0 ? -1 : 0;
}

std::int32_t ReadEntry(void* handle, void* buffer, std::uint32_t count, std::uint32_t* countRead) {
    long long got = FileSource::ReadFd(static_cast<OpenFile*>(handle)->fd, buffer, count);
    *countRead = got > 0 ? static_cast<std::uint32_t>(got) : 0;
    // End of file and a read error look the same here: 0 with a count of 0. AvioRead keeps the two
    // apart.
    return got > 0 ? 1 : 0;
}

std::uint32_t SizeEntry(void* handle, std::uint32_t /*reserved*/) {
    struct stat info;
    if (fstat(static_cast<OpenFile*>(handle)->fd, &info) != 0) return 0;
    return static_cast<std::uint32_t>(info.st_size);
}

std::int32_t CloseEntry(void* handle) {
    auto* file = static_cast<OpenFile*>(handle);
    close(file->fd);
    delete file;
    return 0;
}

// Filled by position, so the order must match the fields of FileOperations. The fourth call is not
// provided.
const FileOperations operations = {OpenEntry, SeekEntry, ReadEntry, nullptr, SizeEntry, CloseEntry};

}  // namespace

std::int64_t MonotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// CPU time of all threads of the process together, so it can advance faster than MonotonicNs while
// several threads run.
std::int64_t ProcessCpuNs() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// CPU time of the calling thread alone. Subtract only values taken on the same thread.
std::int64_t ThreadCpuNs() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void FileSource::MarkCallerThread() { onCallerThread = true; }

void FileSource::Reset() {
    callerBytes = 0;
    workerBytes = 0;
    callerReads = 0;
    workerReads = 0;
    seekCount = 0;
    // Cleared before the worker's time: in the other order, a worker read starting between the two
    // stores would still see the old caller time and stamp itself again.
    firstCallerRead = 0;
    firstWorkerRead = 0;
}

// Each counter is loaded on its own, so the values may be a read apart while a worker is still
// reading.
IoCounts FileSource::Counts() {
    IoCounts counts;
    counts.callerBytes = callerBytes.load();
    counts.workerBytes = workerBytes.load();
    counts.callerReads = callerReads.load();
    counts.workerReads = workerReads.load();
    counts.seeks = seekCount.load();
    counts.firstCallerReadNs = firstCallerRead.load();
    counts.firstWorkerReadNs = firstWorkerRead.load();
    return counts;
}

const FileOperations* FileSource::Operations() { return &operations; }

std::vector<std::uint16_t> FileSource::Utf16Path(const std::string& path) {
    std::vector<std::uint16_t> name(path.begin(), path.end());
    name.push_back(0);
    return name;
}

// Makes a single read call, which may return fewer bytes than asked for. Callers that need the
// full count must loop.
long long FileSource::ReadFd(int fd, void* buffer, std::size_t count) {
    ssize_t got = read(fd, buffer, count);
    Meter(got);
    return got;
}

void* FileSource::OpenForAvio(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return new OpenFile{fd};
}

void FileSource::CloseForAvio(void* opaque) {
    if (opaque == nullptr) return;
    CloseEntry(opaque);
}

int FileSource::AvioRead(void* opaque, std::uint8_t* buffer, int size) {
    long long got = ReadFd(static_cast<OpenFile*>(opaque)->fd, buffer, static_cast<std::size_t>(size));
    if (got < 0) return AVERROR(EIO);
    if (got == 0) return AVERROR_EOF;
    return static_cast<int>(got);
}

std::int64_t FileSource::AvioSeek(void* opaque, std::int64_t offset, int whence) {
    int fd = static_cast<OpenFile*>(opaque)->fd;
    // A size query, not a move: it leaves the file position alone and is not counted as a seek.
    if (whence & AVSEEK_SIZE) {
        struct stat info;
        return fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
    }
    seekCount.fetch_add(1, std::memory_order_relaxed);
    // AVSEEK_FORCE is a libavformat flag that lseek does not know, so it is removed to leave a
    // plain whence.
    off_t at = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(EIO) : static_cast<std::int64_t>(at);
}

// Returns 0 both for an empty file and for a path that stat cannot reach.
std::uint64_t FileSource::FileSize(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace bench
