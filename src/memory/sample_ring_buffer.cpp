// The ring buffer's writes, reads and free-count bookkeeping (see the header
// for who calls what on which thread).
#include "memory/sample_ring_buffer.h"

#include <cstring>

#include "memory/streaming_copy.h"

namespace psreader {

namespace {

constexpr std::uint64_t MarkOf(std::uint64_t state) { return state & 0xFFFFFFFFu; }
constexpr std::uint32_t ReadsOf(std::uint64_t state) { return static_cast<std::uint32_t>(state >> 32); }

}  // namespace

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
    knownFree = capacity;
    reader.state.store(0, std::memory_order_relaxed);
    seenReads = 0;
    writePos.store(0, std::memory_order_relaxed);
    lap = 0;
    claimedEnd = 0;
    writerClaim = 0;
    published.end.store(streaming ? 0 : ALL_PUBLISHED, std::memory_order_relaxed);
    return data != nullptr;
}

void SampleRingBuffer::Reset() {
    platform::LockGuard guard(lock);
    knownFree = capacity;
    // The count of Reads goes on, so the writer's seenReads stays in step
    // with it: the emptiness set here is not taken back for a stale mark.
    const std::uint32_t reads = ReadsOf(reader.state.load(std::memory_order_relaxed));
    reader.state.store(static_cast<std::uint64_t>(reads) << 32, std::memory_order_relaxed);
    seenReads = reads;
    writePos.store(0, std::memory_order_relaxed);
    // A new lap: absolute positions keep growing, so nothing written before
    // the reset can pass for intact afterwards.
    ++lap;
    claimedEnd = Absolute(lap, 0);
    writerClaim = claimedEnd;
    published.end.store(streaming ? claimedEnd : ALL_PUBLISHED, std::memory_order_relaxed);
}

void SampleRingBuffer::LearnReads() {
    const std::uint64_t state = reader.state.load(std::memory_order_acquire);
    const std::uint32_t reads = ReadsOf(state);
    if (reads == seenReads) return;
    seenReads = reads;
    const auto mark = static_cast<std::uint32_t>(MarkOf(state));
    const std::uint32_t pos = writePos.load(std::memory_order_relaxed);
    // Equal positions after a read mean full: the emptiness right after
    // Allocate, Reset or an Unwrite back to the mark is set there directly,
    // and a mark that has not moved since is not looked at again.
    knownFree = pos > mark ? mark - pos + capacity : mark - pos;
}

bool SampleRingBuffer::HasSpace(std::uint32_t count) {
    if (knownFree >= count) return true;
    LearnReads();
    return knownFree >= count;
}

std::uint32_t SampleRingBuffer::FreeBytes() {
    LearnReads();
    return knownFree;
}

std::uint32_t SampleRingBuffer::Write(const std::uint8_t* source, std::uint32_t count) {
    const std::uint32_t start = writePos.load(std::memory_order_relaxed);
    if (count == 0) return start;
    const std::uint64_t claimNeeded = Absolute(lap, start) + count;
    if (claimNeeded > writerClaim) {
        // Claim the range first: a released sample in it is no longer intact
        // from this moment, before any of its bytes change. The claim never
        // moves back, also after an Unwrite: the bytes taken back were
        // overwritten all the same. It reaches a step past the write, so
        // that the next writes inside that step take no lock: a released
        // sample counts as gone up to a step before the writer reaches it.
        platform::LockGuard guard(lock);
        const std::uint64_t claim = claimNeeded + capacity / CLAIM_STEPS_PER_LAP;
        if (claim > claimedEnd) claimedEnd = claim;
        writerClaim = claimedEnd;
    }
    const std::uint32_t untilEnd = capacity - start;
    const std::uint32_t first = count >= untilEnd ? untilEnd : count;
    Copy(data.get() + start, source, first);
    std::uint32_t end = start + first;
    if (count >= untilEnd) {
        Copy(data.get(), source + untilEnd, count - untilEnd);
        end = count - untilEnd;
        ++lap;
    }
    writePos.store(end, std::memory_order_relaxed);
    // The caller checked HasSpace, so the count the writer knows covers the
    // bytes just written.
    knownFree -= count;
    return start;
}

void SampleRingBuffer::Unwrite(std::uint32_t offset, std::uint32_t writeLap) {
    LearnReads();
    const std::uint64_t current = Absolute(lap, writePos.load(std::memory_order_relaxed));
    const std::uint64_t target = Absolute(writeLap, offset);
    if (offset >= capacity || target > current || current - target > capacity - knownFree) return;
    // The bytes between the two positions were wanted only by the dropped
    // sample: they are free again. Counted from the positions, not from the
    // marks, so an empty ring (writer back at the read mark) reads as empty.
    knownFree += static_cast<std::uint32_t>(current - target);
    lap = writeLap;
    writePos.store(offset, std::memory_order_relaxed);
    // The bytes taken back will be streamed anew: published, they would let
    // a reader at a later sample there before its bytes are.
    if (streaming && published.end.load(std::memory_order_relaxed) > target) {
        published.end.store(target, std::memory_order_release);
    }
}

void SampleRingBuffer::Copy(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t count) const {
    if (streaming) {
        StreamingCopy(destination, source, count);
    } else {
        std::memcpy(destination, source, count);
    }
}

void SampleRingBuffer::StreamWrites(bool on) {
    if (on == streaming) return;
    if (on) {
        // Everything written so far was written plainly, so it stands.
        published.end.store(Absolute(lap, writePos.load(std::memory_order_relaxed)), std::memory_order_release);
    } else {
        Publish();
        published.end.store(ALL_PUBLISHED, std::memory_order_release);
    }
    streaming = on;
}

void SampleRingBuffer::Publish() {
    // Plain writes count as published already; streamed ones only up to the
    // end this writer stored last.
    if (!streaming) return;
    const std::uint64_t end = Absolute(lap, writePos.load(std::memory_order_relaxed));
    if (published.end.load(std::memory_order_relaxed) == end) return;
    // Every streamed byte before the fence is visible to any core that sees
    // the end stored after it.
    FenceStreamingCopies();
    published.end.store(end, std::memory_order_release);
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
    // stays intact until a later one is read. Readers take turns under the
    // track's lock, so the count is loaded and stored without a race between
    // them; the release store hands the copy's completion to the writer.
    const std::uint32_t reads = ReadsOf(reader.state.load(std::memory_order_relaxed)) + 1;
    reader.state.store((static_cast<std::uint64_t>(reads) << 32) | offset, std::memory_order_release);
    return 1;
}

bool SampleRingBuffer::ReadReleased(std::uint8_t* destination, std::uint32_t offset, std::uint32_t sampleLap,
                                    std::uint32_t count) {
    platform::LockGuard guard(lock);
    if (data == nullptr || offset >= capacity || count > capacity) return false;
    // The slot of a byte is reused once the writer claims the position one
    // capacity later.
    const std::uint64_t start = Absolute(sampleLap, offset);
    if (claimedEnd > start + capacity) return false;
    CopyOut(destination, offset, count);
    return true;
}

}  // namespace psreader
