// MemorySource: the caller's FileOperations over a byte buffer, for tests.
// Every call is counted with its arguments, and fault switches make the
// source answer -2, fail a chosen call or deliver short reads.
//
// The table's entries are plain functions, so openSource finds the source by
// name: each MemorySource registers itself under a unique name (Name()) for
// its lifetime. Each successful openSource returns a handle of its own with
// its own read position. The counters are guarded by a mutex, since the
// library calls the source from its worker thread.
#ifndef PSREADER_TESTS_SUPPORT_MEMORY_SOURCE_H
#define PSREADER_TESTS_SUPPORT_MEMORY_SOURCE_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "psreader.h"
#include "support/test_data.h"

namespace psreader {
namespace test {

class MemorySource {
public:
    enum class CallKind { Open, Seek, Read, Size, Close };
    struct Call {
        CallKind kind;
        std::uint32_t first;   // open: mode; seek: offset; read: count; size: reserved
        std::uint32_t second;  // seek: origin; read: count delivered
        std::int64_t result;
    };

    explicit MemorySource(std::vector<std::uint8_t> bytes);
    ~MemorySource();
    MemorySource(const MemorySource&) = delete;
    MemorySource& operator=(const MemorySource&) = delete;

    // The zero-terminated UTF-16 name under which openSource finds this source.
    const std::uint16_t* Name() const { return name.data(); }
    static const FileOperations* Operations();

    // Fault switches. Seek and read calls are numbered together from 1, in
    // the order they are made (SourceCalls() counts them).
    void FailOpen(bool fail);
    // The next count seek/read calls answer -2 (without doing anything).
    void AnswerAgainNext(int count);
    // Seek/read call number n (1-based, counting all seeks and reads made so
    // far) answers -2 instead of being carried out; later calls work.
    void AnswerAgainAtCall(long n);
    // Seek/read call number n fails (seek -1, read 0 bytes and -1), once.
    void FailAtCall(long n);
    // Every seek/read from call number n on fails.
    void FailFromCall(long n);
    void FailSeeks(bool fail);
    void FailReads(bool fail);
    // Reads deliver at most this many bytes (0: no limit).
    void LimitReads(std::uint32_t maxBytes);

    // Counters.
    std::vector<Call> Calls() const;
    long SourceCalls() const;
    int Opens() const;
    int Closes() const;
    int OpenHandles() const;
    long Seeks() const;
    long Reads() const;
    std::uint64_t BytesRead() const;
    // Every mode passed to openSource and every origin passed to seekSource.
    std::vector<std::uint32_t> Modes() const;
    std::vector<std::uint32_t> Origins() const;
    void ClearCalls();

    const std::vector<std::uint8_t>& Bytes() const { return bytes; }

private:
    struct OpenHandle;
    static void* OpenEntry(const std::uint16_t* sourceName, std::uint32_t mode);
    static std::int32_t SeekEntry(void* handle, std::uint32_t offset, std::uint32_t origin);
    static std::int32_t ReadEntry(void* handle, void* buffer, std::uint32_t count, std::uint32_t* countRead);
    static std::uint32_t SizeEntry(void* handle, std::uint32_t reserved);
    static std::int32_t CloseEntry(void* handle);
    // Decides the fate of the next seek/read call: 0 carry out, -2 again, -1 fail.
    int NextSourceCallFate(bool isSeek);

    std::vector<std::uint8_t> bytes;
    std::vector<std::uint16_t> name;
    mutable std::mutex mutex;
    std::vector<Call> calls;
    long sourceCalls = 0;
    int opens = 0;
    int closes = 0;
    int openHandles = 0;
    long seeks = 0;
    long reads = 0;
    std::uint64_t bytesRead = 0;
    bool failOpen = false;
    int againNext = 0;
    long againAtCall = -1;
    long failAtCall = -1;
    long failFromCall = -1;
    bool failSeeks = false;
    bool failReads = false;
    std::uint32_t readLimit = 0;
};

// A UTF-16 name from ASCII text.
std::vector<std::uint16_t> Utf16(const std::string& text);

}  // namespace test
}  // namespace psreader

#endif
