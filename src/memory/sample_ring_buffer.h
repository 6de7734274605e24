// SampleRingBuffer: a fixed block used circularly to hold one track's sample
// bytes. The parser appends each sample's bytes with Write and keeps the
// returned offset in the sample's index node; the player copies a sample out
// with Read at that offset. The read mark is the first byte of the sample
// read out last, so that sample stays intact until a later one is read;
// everything from the read mark up to writePos is still wanted, the rest
// (the free bytes) may be overwritten.
//
// Samples before the one read last have been given to the writer, which may
// be overwriting them. ReadReleased copies such a sample only while the
// writer has not reached it: every byte has an absolute position (the lap,
// counted from Allocate, times capacity, plus its offset), and the writer
// claims the absolute range of each Write before copying, so a sample is
// intact while the claimed end lies at most capacity past its start.
//
// Threads: exactly one writer, the parsing thread, calls HasSpace, FreeBytes,
// WriteLap, Write and Unwrite; it alone writes writePos, lap, knownFree and
// seenReads, and it reads them without synchronisation. One reader at a time
// (Read and ReadReleased, under the track's lock) writes reader.state alone:
// the read mark in its low 32 bits and a count of Reads in its high ones,
// stored with release after the copy. The writer loads reader.state with
// acquire, so the bytes before a mark it has seen were copied out before it
// overwrites them; ReadMark loads it the same way on either thread. The
// writer keeps the free count it last learnt (knownFree: never more than the
// truth, since the mark only moves forward between resets) and loads
// reader.state only when that count runs short of a write, so a sample costs
// the two threads no lock and no shared line but that one. A count that
// wrapped to the value the writer saw last only leaves knownFree low until
// the next Read. The lock guards the writer's claim (claimedEnd) and
// ReadReleased alone: the writer claims a range under it before any byte of
// the range changes, and ReadReleased tests the claim and copies under it,
// so the writer cannot claim a sample's bytes during that copy. The writer
// claims a thirty-second of the ring beyond each write that passes its
// claim, so it takes the lock a few dozen times a lap rather than once a
// sample: the lock's locked instruction waits for every store before it,
// the copy of the sample before included. data and
// capacity change only in Allocate; Allocate and Reset run while no copy is
// in progress and the writer is stopped (track set-up, or a seek with the
// worker stopped), and its start orders them before the writer's next call.
//
// Published bytes: a reader copies a sample only once its bytes are
// published (IsPublished). By default every byte counts as published: the
// writer's plain stores come before the release store that links the
// sample, so a reader that sees the sample sees its bytes. A writer on its
// own thread streams its writes instead (StreamWrites,
// memory/streaming_copy.h): its stores then skip the reader's cache and
// may become visible after that link, so only the bytes below
// published.end count, which each Publish stores with release after one
// fence for all the writes before it. Such a writer publishes
// before anything that may keep it from writing for long (a read of the
// source, a wait for ring space, its end), so a reader never waits on
// bytes the writer is not about to publish.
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
    // The free count as the writer's next HasSpace would learn it. Writer only.
    std::uint32_t FreeBytes();
    std::uint32_t ReadMark() const {
        return static_cast<std::uint32_t>(reader.state.load(std::memory_order_acquire) & 0xFFFFFFFFu);
    }
    std::uint32_t WritePos() const { return writePos.load(std::memory_order_relaxed); }

    // Streamed writes on or off; turning them off publishes. Writer only.
    void StreamWrites(bool on);
    // Makes every byte written so far readable. Writer only.
    void Publish();
    // Whether the count bytes written at offset in sampleLap (WriteLap before
    // the write) are published. Reader.
    bool IsPublished(std::uint32_t offset, std::uint32_t sampleLap, std::uint32_t count) const {
        return Absolute(sampleLap, offset) + count <= published.end.load(std::memory_order_acquire);
    }

private:
    void CopyOut(std::uint8_t* destination, std::uint32_t offset, std::uint32_t count) const;
    // The writer's copy into the store: streamed or plain.
    void Copy(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t count) const;
    // Takes in the reader's latest mark when it read since the writer last
    // looked. Writer only.
    void LearnReads();
    std::uint64_t Absolute(std::uint64_t sampleLap, std::uint32_t offset) const {
        return sampleLap * capacity + offset;
    }

    // Set by Allocate only; read by both threads.
    platform::HeapBlock data;
    std::uint32_t capacity = 0;
    // The reader's line: mark (low half) and count of Reads (high half),
    // padded so that no field the writer changes shares its cache line (the
    // object is only as aligned as the heap makes it, so the padding is a
    // whole line on each side).
    struct ReaderLine {
        char before[64];
        std::atomic<std::uint64_t> state{0};
        char after[64];
    } reader{};
    // The writer's line for the reader: the absolute end of the published
    // bytes (ALL_PUBLISHED while writes are plain), padded off the writer's
    // own fields after it.
    static constexpr std::uint64_t ALL_PUBLISHED = ~static_cast<std::uint64_t>(0);
    struct PublishedLine {
        std::atomic<std::uint64_t> end{ALL_PUBLISHED};
        char after[64];
    } published{};
    bool streaming = false;
    // The writer's own fields. writePos is atomic only for WritePos's callers.
    std::atomic<std::uint32_t> writePos{0};
    std::uint32_t knownFree = 0;
    std::uint32_t seenReads = 0;
    // Lap of writePos (a Reset starts a new one).
    std::uint64_t lap = 0;
    // The claim, shared with ReadReleased: the absolute end of the bytes the
    // writer has claimed.
    platform::Lock lock;
    std::uint64_t claimedEnd GUARDED_BY(lock) = 0;
    // The writer's copy of claimedEnd (only it moves the claim forward); a
    // claim reaches capacity / CLAIM_STEPS_PER_LAP past the write.
    std::uint64_t writerClaim = 0;
    static constexpr std::uint32_t CLAIM_STEPS_PER_LAP = 32;
};

}  // namespace psreader

#endif
