// Restamped copies of a program stream, for the tests of clocks that start
// high, wrap or jump, and of sources too large to hold in memory.
//
// FindTimestampFields walks a stream's units as the format lays them out
// (pack headers of either form, units with a 16-bit length, PES packets in
// the MPEG-1 or MPEG-2 header form) and lists every PTS and DTS field with
// the ticks it holds. ShiftTimestamps rewrites them all by a number of
// ticks, modulo 2^33, as a recorder whose clock started elsewhere would have
// written them; pack SCRs are left as they are (the reader does not use
// them).
//
// LapSource is the caller's FileOperations and FileOperations64 over `laps`
// copies of a stream back to back, lap k's timestamps and pack clock
// references moved by firstShift + k x lapTicks: a continuous recording as
// long as the laps together (the
// 32-bit table opens it only below 4 GB, as a caller's would), whose
// bytes are computed when they are read, so it needs no more memory than the
// one copy. Each LapSource registers itself under its own name, and every
// handle opened keeps its own position. The counters are guarded, since the
// library reads from its worker thread.
#ifndef PSREADER_TESTS_SUPPORT_RESTAMPED_SOURCE_H
#define PSREADER_TESTS_SUPPORT_RESTAMPED_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "psreader.h"
#include "support/ps_writer.h"

namespace psreader {
namespace test {

struct TimestampFieldAt {
    std::size_t offset;   // of the field's first byte
    std::uint64_t ticks;  // the 33 bits it holds
    std::uint8_t prefix;  // the top four bits of its first byte, as 0 to 15
};

std::vector<TimestampFieldAt> FindTimestampFields(const Bytes& stream);
// Every pack's system clock reference: MPEG-1 packs (prefix 2, the 5-byte
// layout of a PES timestamp) and MPEG-2 packs (prefix 4: the 33-bit base in
// six bytes with its 9-bit extension, which a shift leaves as it is).
std::vector<TimestampFieldAt> FindClockReferences(const Bytes& stream);
// A copy with every timestamp moved by ticks (negative: earlier), modulo
// 2^33.
Bytes ShiftTimestamps(const Bytes& stream, std::int64_t ticks);

class LapSource {
public:
    // With lapsPerRecording, the clock starts again at firstShift every
    // that many laps: recordings joined byte for byte.
    LapSource(Bytes base, std::uint32_t laps, std::uint64_t firstShift, std::uint64_t lapTicks,
              std::uint32_t lapsPerRecording = 0);
    ~LapSource();
    LapSource(const LapSource&) = delete;
    LapSource& operator=(const LapSource&) = delete;

    const std::uint16_t* Name() const { return name.data(); }
    static const FileOperations* Operations();
    static const FileOperations64* Operations64();
    std::uint64_t Size() const { return static_cast<std::uint64_t>(base.size()) * laps; }
    // The bytes at offset as the source delivers them.
    void ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) const;
    std::uint64_t BytesRead() const;

private:
    struct Handle;
    static void* OpenEntry(const std::uint16_t* sourceName, std::uint32_t mode);
    static void* OpenEntry64(const std::uint16_t* sourceName, std::uint32_t mode);
    static std::int32_t SeekEntry(void* handle, std::uint32_t offset, std::uint32_t origin);
    static std::int32_t SeekEntry64(void* handle, std::uint64_t offset, std::uint32_t origin);
    static std::int32_t ReadEntry(void* handle, void* buffer, std::uint32_t count, std::uint32_t* countRead);
    static std::uint32_t SizeEntry(void* handle, std::uint32_t reserved);
    static std::uint64_t SizeEntry64(void* handle);
    static std::int32_t CloseEntry(void* handle);

    Bytes base;
    // The PES timestamps and the pack clock references, by offset.
    std::vector<TimestampFieldAt> fields;
    std::uint32_t laps;
    std::uint64_t firstShift;
    std::uint64_t lapTicks;
    std::uint32_t lapsPerRecording;
    std::vector<std::uint16_t> name;
    mutable std::mutex mutex;
    std::uint64_t bytesRead = 0;
};

}  // namespace test
}  // namespace psreader

#endif
