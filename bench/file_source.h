// File access for every contender of the side-by-side benchmark, through the
// same POSIX calls: the FileOperations table psreader is given, the AVIO
// callbacks libavformat is given, and the plain reads of the floor. Every
// read is metered: bytes read on the benchmark's own thread and on any other
// thread (psreader's worker), and when the first read of each kind happened
// since the last Reset. That is how an open is split into the duration scan
// (reads on the caller's thread) and the parse-ahead, and a seek into the
// stop, the timestamp search and the refill.
//
// A source may also be a lapped one held in memory (AddLapped): a committed
// stream repeated with its clock running on, read through the same calls
// and meters, so a source past 4 GB needs neither the disk nor the memory.
#ifndef PSREADER_BENCH_FILE_SOURCE_H
#define PSREADER_BENCH_FILE_SOURCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "psreader.h"
#include "support/restamped_source.h"

namespace bench {

struct IoCounts {
    std::uint64_t callerBytes = 0;  // read on the benchmark's thread
    std::uint64_t workerBytes = 0;  // read on any other thread
    std::uint64_t callerReads = 0;
    std::uint64_t workerReads = 0;
    std::uint64_t seeks = 0;
    std::int64_t firstCallerReadNs = 0;  // monotonic clock, 0 = none yet
    std::int64_t firstWorkerReadNs = 0;  // the first after a caller's read
};

class FileSource {
public:
    // Marks the calling thread as the benchmark's own thread.
    static void MarkCallerThread();
    static void Reset();
    static IoCounts Counts();

    // psreader's view of files, through the 64-bit table (so a source may
    // be of any size): openSource takes a UTF-16 path.
    static const FileOperations64* Operations();
    static std::vector<std::uint16_t> Utf16Path(const std::string& path);

    // libavformat's view: an opaque file for avio_alloc_context.
    static void* OpenForAvio(const std::string& path);
    static void CloseForAvio(void* opaque);
    static int AvioRead(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t AvioSeek(void* opaque, std::int64_t offset, int whence);

    // Metered plain read, for the floor. Returns bytes read or -1.
    static long long ReadFd(int fd, void* buffer, std::size_t count);

    // A lapped source that opens under name from now on; the caller keeps
    // it alive while it may be opened.
    static void AddLapped(const std::string& name, const psreader::test::LapSource* source);
    static bool IsLapped(const std::string& path);
    // A file or lapped source opened for metered reads at its position
    // (the floor's reads of a lapped source); null when it cannot be.
    static void* OpenFile(const std::string& path);
    static void CloseFile(void* file);
    static long long Read(void* file, void* buffer, std::size_t count);

    static std::uint64_t FileSize(const std::string& path);
};

std::int64_t MonotonicNs();
std::int64_t ProcessCpuNs();
std::int64_t ThreadCpuNs();

}  // namespace bench

#endif
