// The POSIX file access of the side-by-side benchmark: one table of calls
// for psreader, the AVIO callbacks for libavformat and the floor's reads.
#include "file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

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

// An open file: a POSIX descriptor, or a position in a lapped source held
// in memory (FileSource::AddLapped).
struct OpenedFile {
    int fd = -1;
    const psreader::test::LapSource* lap = nullptr;
    std::uint64_t position = 0;
};

std::mutex lappedMutex;
std::map<std::string, const psreader::test::LapSource*>& Lapped() {
    static std::map<std::string, const psreader::test::LapSource*> lapped;
    return lapped;
}

const psreader::test::LapSource* FindLapped(const std::string& path) {
    std::lock_guard<std::mutex> guard(lappedMutex);
    auto found = Lapped().find(path);
    return found != Lapped().end() ? found->second : nullptr;
}

OpenedFile* OpenPath(const std::string& path) {
    if (const psreader::test::LapSource* lap = FindLapped(path)) return new OpenedFile{-1, lap, 0};
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return new OpenedFile{fd, nullptr, 0};
}

// Keeps the low 7 bits of each unit, so paths must be ASCII to name the same file. The name must
// end in a 0 unit.
std::string NarrowPath(const std::uint16_t* name) {
    std::string path;
    for (; *name != 0; ++name) path.push_back(static_cast<char>(*name & 0x7F));
    return path;
}

std::uint64_t SizeOf(const OpenedFile& file) {
    if (file.lap != nullptr) return file.lap->Size();
    struct stat info;
    return fstat(file.fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// Moves the file's position; the new position, or -1.
std::int64_t SeekFile(OpenedFile& file, std::int64_t offset, int whence) {
    seekCount.fetch_add(1, std::memory_order_relaxed);
    if (file.lap == nullptr) {
        off_t at = lseek(file.fd, static_cast<off_t>(offset), whence);
        return at < 0 ? -1 : static_cast<std::int64_t>(at);
    }
    const std::int64_t base = whence == SEEK_CUR   ? static_cast<std::int64_t>(file.position)
                              : whence == SEEK_END ? static_cast<std::int64_t>(file.lap->Size())
                                                   : 0;
    const std::int64_t at = base + offset;
    if (at < 0 || static_cast<std::uint64_t>(at) > file.lap->Size()) return -1;
    file.position = static_cast<std::uint64_t>(at);
    return at;
}

void* OpenEntry(const std::uint16_t* sourceName, std::uint32_t /*mode*/) { return OpenPath(NarrowPath(sourceName)); }

std::int32_t SeekEntry(void* handle, std::uint64_t offset, std::uint32_t origin) {
    int whence = origin == SEEK_FROM_CURRENT ? SEEK_CUR : SEEK_SET;
    return SeekFile(*static_cast<OpenedFile*>(handle), static_cast<std::int64_t>(offset), whence) < 0 ? -1 : 0;
}

std::int32_t ReadEntry(void* handle, void* buffer, std::uint32_t count, std::uint32_t* countRead) {
    long long got = FileSource::Read(handle, buffer, count);
    *countRead = got > 0 ? static_cast<std::uint32_t>(got) : 0;
    return got > 0 ? 1 : 0;
}

std::uint64_t SizeEntry(void* handle) { return SizeOf(*static_cast<OpenedFile*>(handle)); }

std::int32_t CloseEntry(void* handle) {
    auto* file = static_cast<OpenedFile*>(handle);
    if (file->fd >= 0) close(file->fd);
    delete file;
    return 0;
}

const FileOperations64 operations = {OpenEntry, SeekEntry, ReadEntry, SizeEntry, CloseEntry};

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

const FileOperations64* FileSource::Operations() { return &operations; }

void FileSource::AddLapped(const std::string& name, const psreader::test::LapSource* source) {
    std::lock_guard<std::mutex> guard(lappedMutex);
    Lapped()[name] = source;
}

bool FileSource::IsLapped(const std::string& path) { return FindLapped(path) != nullptr; }

void* FileSource::OpenFile(const std::string& path) { return OpenPath(path); }

void FileSource::CloseFile(void* file) {
    if (file != nullptr) CloseEntry(file);
}

long long FileSource::Read(void* opened, void* buffer, std::size_t count) {
    auto* file = static_cast<OpenedFile*>(opened);
    if (file->lap == nullptr) return ReadFd(file->fd, buffer, count);
    const std::uint64_t size = file->lap->Size();
    const std::uint64_t left = size - std::min(size, file->position);
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
    file->lap->ReadAt(file->position, static_cast<std::uint8_t*>(buffer), take);
    file->position += take;
    Meter(static_cast<long long>(take));
    return static_cast<long long>(take);
}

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

void* FileSource::OpenForAvio(const std::string& path) { return OpenPath(path); }

void FileSource::CloseForAvio(void* opaque) { CloseFile(opaque); }

int FileSource::AvioRead(void* opaque, std::uint8_t* buffer, int size) {
    long long got = Read(opaque, buffer, static_cast<std::size_t>(size));
    if (got < 0) return AVERROR(EIO);
    if (got == 0) return AVERROR_EOF;
    return static_cast<int>(got);
}

std::int64_t FileSource::AvioSeek(void* opaque, std::int64_t offset, int whence) {
    auto* file = static_cast<OpenedFile*>(opaque);
    if (whence & AVSEEK_SIZE) return static_cast<std::int64_t>(SizeOf(*file));
    std::int64_t at = SeekFile(*file, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(EIO) : at;
}

std::uint64_t FileSource::FileSize(const std::string& path) {
    if (const psreader::test::LapSource* lap = FindLapped(path)) return lap->Size();
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace bench
