#include "memory/sample_ring_buffer.h"

#include <cstring>

namespace psreader {

SampleRingBuffer::~SampleRingBuffer() {
    platform::LockGuard guard(lock);
    platform::HeapFree(data);
    data = nullptr;
    capacity = 0;
}

bool SampleRingBuffer::Allocate(std::uint32_t newCapacity) {
    platform::LockGuard guard(lock);
    platform::HeapFree(data);
    data = static_cast<std::uint8_t*>(platform::HeapAlloc(newCapacity));
    // Without storage the buffer must grant no write at all, also when it had
    // storage before: capacity and free count drop to 0.
    capacity = data == nullptr ? 0 : newCapacity;
    freeBytes = capacity;
    readMark.store(0, std::memory_order_relaxed);
    writePos.store(0, std::memory_order_relaxed);
    return data != nullptr;
}

void SampleRingBuffer::Reset() {
    platform::LockGuard guard(lock);
    freeBytes = capacity;
    readMark.store(0, std::memory_order_relaxed);
    writePos.store(0, std::memory_order_relaxed);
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
    // Only the writer moves writePos, so it reads its own value unlocked.
    const std::uint32_t start = writePos.load(std::memory_order_relaxed);
    if (count == 0) return start;
    const std::uint32_t untilEnd = capacity - start;
    std::uint32_t end = 0;
    if (count >= untilEnd) {
        std::memcpy(data + start, source, untilEnd);
        std::memcpy(data, source + untilEnd, count - untilEnd);
        end = count - untilEnd;
    } else {
        std::memcpy(data + start, source, count);
        end = start + count;
    }
    writePos.store(end, std::memory_order_relaxed);
    RecomputeFree();
    return start;
}

std::uint32_t SampleRingBuffer::Read(std::uint8_t* destination, std::uint32_t offset, std::uint32_t count) {
    if (count != 0) {
        const std::uint32_t untilEnd = capacity - offset;
        if (count > untilEnd) {
            std::memcpy(destination, data + offset, untilEnd);
            std::memcpy(destination + untilEnd, data, count - untilEnd);
        } else {
            std::memcpy(destination, data + offset, count);
        }
    }
    // The mark is the sample's first byte, not its end: the sample just read
    // stays intact until a later one is read.
    readMark.store(offset, std::memory_order_relaxed);
    RecomputeFree();
    return 1;
}

void SampleRingBuffer::RecomputeFree() {
    // The writer learns of a moved mark only through freeBytes, read under
    // this lock, so the reader's copy is complete before the writer may
    // overwrite those bytes.
    platform::LockGuard guard(lock);
    const std::uint32_t mark = readMark.load(std::memory_order_relaxed);
    const std::uint32_t pos = writePos.load(std::memory_order_relaxed);
    // Equal positions after a write or read mean full: the emptiness right
    // after Allocate or Reset is set there directly.
    freeBytes = pos > mark ? mark - pos + capacity : mark - pos;
}

}  // namespace psreader
