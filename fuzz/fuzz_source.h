// FuzzSource: the caller's FileOperations over a byte buffer, for the fuzz
// targets and the replay of their findings. Rules chosen by the fuzz input
// make chosen seek/read calls answer -2, fail, deliver short reads, report
// more bytes than they wrote or succeed without bytes, and the size
// answered by getSourceSize may differ from the real size.
//
// It also checks how the library uses the table and records every breach:
// a mode other than 4, an origin other than 1 and 2, a getSourceSize second
// argument other than 0, a call on a handle that was never opened or is
// already closed, a second close.
//
// The entries are plain functions, so openSource finds the source through
// its name, which spells the object's address. Handles live until the
// FuzzSource is destroyed, so a call on a closed handle is detected rather
// than touching freed memory.
//
// Threads: no lock, on purpose. The library promises to call the source of
// one reader from one thread at a time; a breach shows up under
// ThreadSanitizer instead of being hidden by a lock here.
#ifndef PSREADER_FUZZ_FUZZ_SOURCE_H
#define PSREADER_FUZZ_FUZZ_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "psreader.h"

namespace psreader {
namespace fuzz {

class FuzzSource {
public:
    enum class Fault : std::uint8_t {
        Again,       // `count` answers of -2, starting at the call
        Fail,        // the call fails, once
        FailFrom,    // the call and every later one fail
        ShortReads,  // from the call on, reads deliver at most `count` bytes
        OverReport,  // from the call on, reads report `count` bytes more than they wrote
        EmptyReads,  // from the call on, reads answer success with no bytes
    };
    struct Rule {
        std::uint32_t call;  // seek/read calls are numbered together from 1
        Fault fault;
        std::uint32_t count;
    };

    FuzzSource(const std::uint8_t* data, std::size_t size);
    ~FuzzSource();
    FuzzSource(const FuzzSource&) = delete;
    FuzzSource& operator=(const FuzzSource&) = delete;

    const std::uint16_t* Name() const { return name.data(); }
    static const FileOperations* Operations();

    void AddRule(const Rule& rule) { rules.push_back(rule); }
    void FailOpen(bool fail) { failOpen = fail; }
    // getSourceSize answers this instead of the real size.
    void ReportSize(std::uint32_t size) {
        reportedSize = size;
        sizeOverridden = true;
    }

    int Opens() const { return opens; }
    int Closes() const { return closes; }
    long SourceCalls() const { return sourceCalls; }
    // Breaches of the table's contract seen so far, one per line.
    const std::string& Breaches() const { return breaches; }
    // Calls, over all sources, with a handle that no FuzzSource handed out.
    static long StrayCalls();

private:
    struct Handle;
    static FuzzSource* FromName(const std::uint16_t* sourceName);
    static void* OpenEntry(const std::uint16_t* sourceName, std::uint32_t mode);
    static std::int32_t SeekEntry(void* handle, std::uint32_t offset, std::uint32_t origin);
    static std::int32_t ReadEntry(void* handle, void* buffer, std::uint32_t count, std::uint32_t* countRead);
    static std::uint32_t SizeEntry(void* handle, std::uint32_t reserved);
    static std::int32_t CloseEntry(void* handle);
    // The open handle behind an entry's argument, or null (and a breach).
    static Handle* Check(void* handle, const char* entry);
    // What the read/seek rules make of the next call.
    struct Fate {
        int answer = 0;                // 0 carry out, -2 ask for a repeat, -1 fail
        std::uint32_t readLimit = 0;   // most bytes a read delivers; 0: no limit
        std::uint32_t overReport = 0;  // added to the count a read reports
        bool empty = false;            // a read succeeds without bytes
    };
    Fate NextCallFate();
    void Breach(const std::string& what);

    std::vector<std::uint8_t> bytes;
    std::vector<std::uint16_t> name;
    std::vector<std::unique_ptr<Handle>> handles;
    std::vector<Rule> rules;
    std::vector<std::uint32_t> againLeft;  // per rule, for Fault::Again
    bool failOpen = false;
    bool sizeOverridden = false;
    std::uint32_t reportedSize = 0;
    int opens = 0;
    int closes = 0;
    long sourceCalls = 0;
    std::string breaches;
};

}  // namespace fuzz
}  // namespace psreader

#endif
