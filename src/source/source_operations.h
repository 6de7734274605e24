// SourceOperations: the caller's table of source calls, whichever of the two
// the reader was opened with. FileOperations addresses 32 bits: a position
// from 4 GB on cannot be asked of it, and its seek then fails as the
// source's own would. FileOperations64 addresses the whole of FileOffset.
// Every source call of the library goes through one of these.
//
// Threads: none of its own; a value that is only read once set.
#ifndef PSREADER_SOURCE_SOURCE_OPERATIONS_H
#define PSREADER_SOURCE_SOURCE_OPERATIONS_H

#include <cstdint>

#include "psreader.h"
#include "source/file_offset.h"

namespace psreader {

class SourceOperations {
public:
    SourceOperations() = default;
    // Not explicit: every place that took the 32-bit table takes this.
    SourceOperations(const FileOperations* narrowTable) : narrow(narrowTable) {}
    explicit SourceOperations(const FileOperations64* wideTable) : wide(wideTable) {}

    // A table is there and has the entries parsing cannot do without:
    // open, seek and read.
    bool CanRead() const;
    bool IsSet() const { return narrow != nullptr || wide != nullptr; }
    bool IsWide() const { return wide != nullptr; }

    void* OpenSource(const std::uint16_t* name) const;
    // The table's own answers: >= 0 done, SOURCE_AGAIN (-2) repeat, other
    // negative values failure. A 32-bit table asked for an offset past its
    // reach answers -1 without a call.
    std::int32_t Seek(void* handle, FileOffset offset, std::uint32_t origin) const;
    std::int32_t Read(void* handle, void* buffer, std::uint32_t count, std::uint32_t* countRead) const;
    // The size in bytes; 0 when the table has no size entry.
    FileOffset Size(void* handle) const;
    void CloseSource(void* handle) const;

private:
    const FileOperations* narrow = nullptr;
    const FileOperations64* wide = nullptr;
};

}  // namespace psreader

#endif
