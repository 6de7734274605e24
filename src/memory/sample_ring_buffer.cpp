// The ring buffer's writes, reads and free-count bookkeeping (see the header
// for who calls what on which thread).
#include "memory/sample_ring_buffer.h"

#include <cstring>

namespace psreader {

SampleRingBuffer::~SampleRingBuffer() {
    platform::LockGuard guard(lock);
    data.reset();
    capacity = 0;
}

bool SampleRingBuffer::Allocate(std::uint32_t newCapacity) {
    platform::LockGuard guard(lock);
    // The old block goes before the new one is taken.
    data.reset();
    data = platform::AllocateBlock(newCapacity);
    // Without storage the buffer must grant no write at all, also when it had
    // storage before: capacity and free count drop to 0.
    capacity = data == nullptr ? 0 : newCapacity;
    freeBytes = capacity;
    readMark.store(0, std::memory_order_relaxed);
    writePos.store(0, std::memory_order_relaxed);
    lap = 0;
    claimedEnd = 0;
    return data != nullptr;
}

void SampleRingBuffer::Reset() {
    platform::LockGuard guard(lock);
    freeBytes = capacity;
    readMark.store(0, std::memory_order_relaxed);
    writePos.store(0, std::memory_order_relaxed);
    // A new lap: absolute positions keep growing, so nothing written before
    // the reset can pass for intact afterwards.
    ++lap;
    claimedEnd = AbsoluteLocked(lap, 0);
}

bool SampleRingBuffer::HasSpace(std::uint32_t count) {
    platform::LockGuard guard(lock);
    return freeBytes >= count;
}

std::uint32_t SampleRingBuffer::FreeBytes() {
    platform::LockGuard guard(lock);
    return freeBytes;
}

std::uint32_t SampleRingBuffer::Write(const std::uint8_t* source, std::uint32_t count) {
    // Only the writer moves writePos and lap, so it reads its own values
    // unlocked.
    const std::uint32_t start = writePos.load(std::memory_order_relaxed);
    if (count == 0) return start;
    {
        // Claim the range first: a released sample in it is no longer intact
        // from this moment, before any of its bytes change. The claim never
        // moves back, also after an Unwrite: the bytes taken back were
        // overwritten all the same.
        platform::LockGuard guard(lock);
        const std::uint64_t end = AbsoluteLocked(lap, start) + count;
        if (end > claimedEnd) claimedEnd = end;
    }
    const std::uint32_t untilEnd = capacity - start;
    std::uint32_t end = 0;
    bool wrapped = false;
    if (count >= untilEnd) {
        std::memcpy(data.get() + start, source, untilEnd);
        std::memcpy(data.get(), source + untilEnd, count - untilEnd);
        end = count - untilEnd;
        wrapped = true;
    } else {
        std::memcpy(data.get() + start, source, count);
        end = start + count;
    }
    platform::LockGuard guard(lock);
    if (wrapped) ++lap;
    writePos.store(end, std::memory_order_relaxed);
    RecomputeFreeLocked();
    return start;
}

void SampleRingBuffer::Unwrite(std::uint32_t offset, std::uint32_t writeLap) {
    platform::LockGuard guard(lock);
    const std::uint64_t current = AbsoluteLocked(lap, writePos.load(std::memory_order_relaxed));
    const std::uint64_t target = AbsoluteLocked(writeLap, offset);
    if (offset >= capacity || target > current || current - target > capacity - freeBytes) return;
    // The bytes between the two positions were wanted only by the dropped
    // sample: they are free again. Counted from the positions, not from the
    // marks, so an empty ring (writer back at the read mark) reads as empty.
    freeBytes += static_cast<std::uint32_t>(current - target);
    lap = writeLap;
    writePos.store(offset, std::memory_order_relaxed);
}

// Copies count bytes from offset on, continuing at the start of the store
// when they wrap past its end.
void SampleRingBuffer::CopyOut(std::uint8_t* destination, std::uint32_t offset, std::uint32_t count) const {
    if (count == 0) return;
    const std::uint32_t untilEnd = capacity - offset;
    if (count > untilEnd) {
        std::memcpy(destination, data.get() + offset, untilEnd);
        std::memcpy(destination + untilEnd, data.get(), count - untilEnd);
    } else {
        std::memcpy(destination, data.get() + offset, count);
    }
}

std::uint32_t SampleRingBuffer::Read(std::uint8_t* destination, std::uint32_t offset, std::uint32_t count) {
    CopyOut(destination, offset, count);
    // The mark is the sample's first byte, not its end: the sample just read
    // stays intact until a later one is read.
    platform::LockGuard guard(lock);
    readMark.store(offset, std::memory_order_relaxed);
    RecomputeFreeLocked();
    return 1;
}

bool SampleRingBuffer::ReadReleased(std::uint8_t* destination, std::uint32_t offset, std::uint32_t sampleLap,
                                    std::uint32_t count) {
    platform::LockGuard guard(lock);
    if (data == nullptr || offset >= capacity || count > capacity) return false;
    // The slot of a byte is reused once the writer claims the position one
    // capacity later.
    const std::uint64_t start = AbsoluteLocked(sampleLap, offset);
    if (claimedEnd > start + capacity) return false;
    CopyOut(destination, offset, count);
    return true;
}

void SampleRingBuffer::RecomputeFreeLocked() {
    // The writer learns of a moved mark only through freeBytes, read under
    // this lock, so the reader's copy is complete before the writer may
    // overwrite those bytes.
    const std::uint32_t mark = readMark.load(std::memory_order_relaxed);
    const std::uint32_t pos = writePos.load(std::memory_order_relaxed);
    // Equal positions after a write or read mean full: the emptiness right
    // after Allocate or Reset is set there directly.
    freeBytes = pos > mark ? mark - pos + capacity : mark - pos;
}

}  // namespace psreader
