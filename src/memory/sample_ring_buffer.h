// SampleRingBuffer: a fixed block used circularly to hold one track's sample
// bytes. The parser appends each sample's bytes with Write and keeps the
// returned offset in the sample's index node; the player copies a sample out
// with Read at that offset. readMark is the first byte of the sample read out
// last, so that sample stays intact until a later one is read; everything
// from readMark up to writePos is still wanted, the rest (freeBytes) may be
// overwritten.
//
// Samples before the one read last have been given to the writer, which may
// be overwriting them. ReadReleased copies such a sample only while the
// writer has not reached it: every byte has an absolute position (the lap,
// counted from Allocate, times capacity, plus its offset), and the writer
// claims the absolute range of each Write before copying, so a sample is
// intact while the claimed end lies at most capacity past its start.
//
// Threads: exactly one writer (the parsing thread calls HasSpace, WriteLap
// and Write, and so moves writePos) and one reader at a time (Read and
// ReadReleased, under the track's lock). Read copies outside the lock; the
// lock makes the free count's recomputation and its reading consistent, and
// guards the writer's claim. ReadReleased copies under the lock, so the
// writer cannot claim the sample's bytes during the copy. Allocate and Reset
// run while no copy is in progress (track set-up, or a seek with the worker
// stopped).
#ifndef PSREADER_MEMORY_SAMPLE_RING_BUFFER_H
#define PSREADER_MEMORY_SAMPLE_RING_BUFFER_H

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace psreader {

class SampleRingBuffer {
public:
    SampleRingBuffer() = default;
    ~SampleRingBuffer();
    SampleRingBuffer(const SampleRingBuffer&) = delete;
    SampleRingBuffer& operator=(const SampleRingBuffer&) = delete;

    // New storage of capacity bytes, empty. False without memory: the buffer
    // is then left without storage and grants no write.
    bool Allocate(std::uint32_t capacity);
    // Empty, keeping the storage.
    void Reset();
    // Whether count bytes can be written now.
    bool HasSpace(std::uint32_t count);
    // Appends count bytes (the caller checked HasSpace) and returns the offset
    // at which they begin.
    std::uint32_t Write(const std::uint8_t* source, std::uint32_t count);
    // Takes back everything written since the Write that returned offset in
    // lap (WriteLap before it): the writer stands at offset again and the
    // bytes are free. For a sample dropped while its bytes were being
    // stored, which no reader can ever ask for. Writer only; offset and lap
    // must name a position at or after the read mark.
    void Unwrite(std::uint32_t offset, std::uint32_t writeLap);
    // Copies count bytes from offset (an offset Write returned) and marks the
    // space before offset as free. Returns 1.
    std::uint32_t Read(std::uint8_t* destination, std::uint32_t offset, std::uint32_t count);
    // The lap the next Write begins in; with the offset Write returns it
    // names the bytes' absolute position. Writer only.
    std::uint32_t WriteLap() const { return static_cast<std::uint32_t>(lap); }
    // Copies a sample that lies before the read mark (written at offset in
    // lap) if the writer has not claimed any of its bytes since; the read
    // mark stays. False, with nothing copied, when the bytes are gone.
    bool ReadReleased(std::uint8_t* destination, std::uint32_t offset, std::uint32_t sampleLap, std::uint32_t count);

    std::uint32_t Capacity() const { return capacity; }
    std::uint32_t FreeBytes();
    std::uint32_t ReadMark() const { return readMark.load(std::memory_order_relaxed); }
    std::uint32_t WritePos() const { return writePos.load(std::memory_order_relaxed); }

private:
    void CopyOut(std::uint8_t* destination, std::uint32_t offset, std::uint32_t count) const;
    void RecomputeFreeLocked() REQUIRES(lock);
    std::uint64_t AbsoluteLocked(std::uint64_t sampleLap, std::uint32_t offset) const {
        return sampleLap * capacity + offset;
    }

    platform::HeapBlock data;
    std::uint32_t capacity = 0;
    std::atomic<std::uint32_t> readMark{0};
    std::atomic<std::uint32_t> writePos{0};
    std::uint32_t freeBytes GUARDED_BY(lock) = 0;
    platform::Lock lock;
    // Lap of writePos (written by the writer under lock; a Reset starts a new
    // one) and the absolute end of the bytes the writer has claimed.
    std::uint64_t lap = 0;
    std::uint64_t claimedEnd = 0;
};

}  // namespace psreader

#endif
