// The ring buffer of one track's sample bytes: what each write may take,
// what a read frees, wrap-around at the end, samples read back after they
// were released, and when streamed bytes count as published, against a
// byte-counting model over many laps.
#include "memory/sample_ring_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace psreader {
namespace {

std::vector<std::uint8_t> Pattern(std::uint32_t count, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(count);
    for (std::uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

std::vector<std::uint8_t> ReadBack(SampleRingBuffer& ring, std::uint32_t offset, std::uint32_t count) {
    // Read's answer is always the same; what it copied and what it freed are
    // what the tests look at.
    std::vector<std::uint8_t> bytes(count);
    ring.Read(bytes.data(), offset, count);
    return bytes;
}

TEST(SampleRingBufferTest, FreshBufferGrantsExactlyItsCapacity) {
    SampleRingBuffer ring;
    EXPECT_FALSE(ring.HasSpace(1));
    ASSERT_TRUE(ring.Allocate(1000));
    EXPECT_TRUE(ring.HasSpace(1000));
    EXPECT_FALSE(ring.HasSpace(1001));
}

TEST(SampleRingBufferTest, FullBufferAndTheProtectedLastSample) {
    SampleRingBuffer ring;
    ASSERT_TRUE(ring.Allocate(1000));
    const auto a = Pattern(400, 1), b = Pattern(600, 2);
    EXPECT_EQ(ring.Write(a.data(), 400), 0u);
    EXPECT_EQ(ring.Write(b.data(), 600), 400u);
    // Exactly full: the write position is back at the read mark.
    EXPECT_EQ(ring.FreeBytes(), 0u);
    EXPECT_EQ(ring.WritePos(), ring.ReadMark());
    EXPECT_FALSE(ring.HasSpace(1));

    // Reading the oldest sample, at the write position, frees nothing: it
    // stays protected until a later sample is read.
    EXPECT_EQ(ReadBack(ring, 0, 400), a);
    EXPECT_EQ(ring.FreeBytes(), 0u);
    EXPECT_EQ(ReadBack(ring, 400, 600), b);
    EXPECT_EQ(ring.FreeBytes(), 400u);
}

TEST(SampleRingBufferTest, SampleReadLastStaysProtected) {
    SampleRingBuffer ring;
    ASSERT_TRUE(ring.Allocate(1000));
    const auto a = Pattern(100, 3);
    ASSERT_EQ(ring.Write(a.data(), 100), 0u);
    EXPECT_EQ(ReadBack(ring, 0, 100), a);
    EXPECT_EQ(ring.FreeBytes(), 900u);
}

TEST(SampleRingBufferTest, WriteEndingAtTheEndContinuesAtZero) {
    SampleRingBuffer ring;
    ASSERT_TRUE(ring.Allocate(1000));
    const auto a = Pattern(700, 4), b = Pattern(300, 5);
    ASSERT_EQ(ring.Write(a.data(), 700), 0u);
    ReadBack(ring, 0, 700);
    ASSERT_EQ(ring.Write(b.data(), 300), 700u);
    EXPECT_EQ(ring.WritePos(), 0u);
    EXPECT_EQ(ring.FreeBytes(), 0u);
    EXPECT_EQ(ReadBack(ring, 700, 300), b);  // frees a
    EXPECT_EQ(ring.FreeBytes(), 700u);
    EXPECT_EQ(ring.Write(a.data(), 10), 0u);
}

TEST(SampleRingBufferTest, WriteCrossingTheEndReadsBackInOrder) {
    SampleRingBuffer ring;
    ASSERT_TRUE(ring.Allocate(1000));
    const auto x = Pattern(600, 6), y = Pattern(300, 7), d = Pattern(300, 8);
    ASSERT_EQ(ring.Write(x.data(), 600), 0u);
    ReadBack(ring, 0, 600);
    ASSERT_EQ(ring.Write(y.data(), 300), 600u);
    ReadBack(ring, 600, 300);  // frees x
    ASSERT_TRUE(ring.HasSpace(300));
    ASSERT_EQ(ring.Write(d.data(), 300), 900u);  // 900..999, then 0..199
    EXPECT_EQ(ring.WritePos(), 200u);
    EXPECT_EQ(ring.FreeBytes(), 400u);
    EXPECT_EQ(ReadBack(ring, 900, 300), d);
    EXPECT_EQ(ring.FreeBytes(), 700u);
}

TEST(SampleRingBufferTest, ResetFreesEverythingAndKeepsTheStorage) {
    SampleRingBuffer ring;
    ASSERT_TRUE(ring.Allocate(1000));
    const long allocations = platform::AllocationCount();
    const auto a = Pattern(1000, 9);
    ring.Write(a.data(), 1000);
    ASSERT_EQ(ring.FreeBytes(), 0u);
    ring.Reset();
    EXPECT_EQ(ring.FreeBytes(), 1000u);
    EXPECT_EQ(ring.Capacity(), 1000u);
    EXPECT_EQ(platform::AllocationCount(), allocations);
    EXPECT_EQ(ring.Write(a.data(), 10), 0u);
}

TEST(SampleRingBufferTest, RefusedStorageGrantsNoWrite) {
    platform::ResetFaults();
    const long live = platform::LiveAllocations();
    {
        SampleRingBuffer ring;
        ASSERT_TRUE(ring.Allocate(1000));
        // A second Allocate discards the old storage; when its own storage is
        // refused the buffer must not keep granting the old capacity.
        platform::FailAllocationAfter(0);
        EXPECT_FALSE(ring.Allocate(2000));
        EXPECT_EQ(ring.Capacity(), 0u);
        EXPECT_FALSE(ring.HasSpace(1));
        EXPECT_EQ(platform::LiveAllocations(), live);
        EXPECT_TRUE(ring.Allocate(500));
        EXPECT_TRUE(ring.HasSpace(500));
    }
    EXPECT_EQ(platform::LiveAllocations(), live);
    platform::ResetFaults();
}

// A sample before the read mark can be copied while the writer has not
// claimed its bytes; the read mark does not move.
TEST(SampleRingBufferTest, UnwriteGivesADroppedSamplesBytesBack) {
    SampleRingBuffer ring;
    ASSERT_TRUE(ring.Allocate(1000));
    const auto a = Pattern(300, 1), dropped = Pattern(500, 2), c = Pattern(600, 3);
    // The first sample of an empty ring dropped: the ring is empty again,
    // not full, though the writer stands at the read mark once more.
    std::uint32_t lap = ring.WriteLap();
    ASSERT_EQ(ring.Write(dropped.data(), 500), 0u);
    ring.Unwrite(0, lap);
    EXPECT_EQ(ring.FreeBytes(), 1000u);
    EXPECT_EQ(ring.WritePos(), 0u);

    // A dropped sample in two pieces, the second wrapping past the end into
    // the space freed by a read: all of its bytes come back, and the next
    // sample goes where it began.
    ASSERT_EQ(ring.Write(a.data(), 300), 0u);
    ASSERT_EQ(ring.Write(a.data(), 300), 300u);
    EXPECT_EQ(ReadBack(ring, 300, 300), a);  // frees 0 to 300
    lap = ring.WriteLap();
    ASSERT_TRUE(ring.HasSpace(500));
    ASSERT_EQ(ring.Write(dropped.data(), 250), 600u);
    ASSERT_EQ(ring.Write(dropped.data() + 250, 250), 850u);
    EXPECT_EQ(ring.FreeBytes(), 200u);
    ring.Unwrite(600, lap);
    EXPECT_EQ(ring.FreeBytes(), 700u);
    EXPECT_EQ(ring.WriteLap(), lap);
    EXPECT_EQ(ring.Write(c.data(), 400), 600u);
    EXPECT_EQ(ring.FreeBytes(), 300u);
    EXPECT_EQ(ReadBack(ring, 600, 400), Pattern(400, 3));

    // The bytes taken back were overwritten all the same: the released
    // sample at 0, whose first bytes the dropped one reached, is gone.
    std::vector<std::uint8_t> out(300);
    EXPECT_FALSE(ring.ReadReleased(out.data(), 0, 0, 300));
}

TEST(SampleRingBufferTest, ReleasedSampleReadWhileTheWriterHasNotReachedIt) {
    SampleRingBuffer ring;
    ASSERT_TRUE(ring.Allocate(1000));
    const auto a = Pattern(300, 1), b = Pattern(300, 2), c = Pattern(300, 3);
    const std::uint32_t lapA = ring.WriteLap();
    ASSERT_EQ(ring.Write(a.data(), 300), 0u);
    ASSERT_EQ(ring.Write(b.data(), 300), 300u);
    ReadBack(ring, 0, 300);
    ReadBack(ring, 300, 300);  // releases a
    std::vector<std::uint8_t> out(300, 0xEE);
    ASSERT_TRUE(ring.ReadReleased(out.data(), 0, lapA, 300));
    EXPECT_EQ(out, a);
    EXPECT_EQ(ring.ReadMark(), 300u);
    EXPECT_EQ(ring.FreeBytes(), 700u);

    // c fills 600..899: a's bytes are untouched, still intact.
    ASSERT_EQ(ring.Write(c.data(), 300), 600u);
    ASSERT_TRUE(ring.ReadReleased(out.data(), 0, lapA, 300));
    EXPECT_EQ(out, a);
    // One byte more reaches a's first byte (offset 1000 is offset 0 again).
    const auto d = Pattern(101, 4);
    const std::uint32_t lapD = ring.WriteLap();
    ASSERT_EQ(ring.Write(d.data(), 101), 900u);
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_FALSE(ring.ReadReleased(out.data(), 0, lapA, 300));
    EXPECT_EQ(out, std::vector<std::uint8_t>(300, 0xEE));
    // d itself wrapped into the next lap and reads back whole.
    std::vector<std::uint8_t> outD(101);
    ASSERT_TRUE(ring.ReadReleased(outD.data(), 900, lapD, 101));
    EXPECT_EQ(outD, d);

    // After a reset, nothing from before counts as intact.
    ring.Reset();
    EXPECT_FALSE(ring.ReadReleased(outD.data(), 900, lapD, 101));
}

// The claim runs a thirty-second of the ring ahead of the writes, so that
// most writes take no lock. Written towards a released sample's slot in
// small steps, the ring hands the sample out whole while the writes end a
// step or more before its slot, and never once they reach into it.
TEST(SampleRingBufferTest, AReleasedSampleGoesAtMostAClaimStepEarly) {
    constexpr std::uint32_t CAPACITY = 3200;
    constexpr std::uint32_t STEP = CAPACITY / 32;
    for (std::uint32_t writeSize : {1u, 7u, 99u, 100u, 101u, 450u}) {
        SCOPED_TRACE(writeSize);
        SampleRingBuffer ring;
        ASSERT_TRUE(ring.Allocate(CAPACITY));
        const auto a = Pattern(300, 1), b = Pattern(300, 2);
        const std::uint32_t lapA = ring.WriteLap();
        ASSERT_EQ(ring.Write(a.data(), 300), 0u);
        ASSERT_EQ(ring.Write(b.data(), 300), 300u);
        ReadBack(ring, 0, 300);
        ReadBack(ring, 300, 300);  // releases a
        std::uint64_t end = 600;
        const std::vector<std::uint8_t> filler(writeSize, 0xEE);
        while (end + writeSize <= CAPACITY + 300) {
            ASSERT_TRUE(ring.HasSpace(writeSize));
            ring.Write(filler.data(), writeSize);
            end += writeSize;
            std::vector<std::uint8_t> out(300, 0);
            const bool intact = ring.ReadReleased(out.data(), 0, lapA, 300);
            if (intact) {
                EXPECT_EQ(out, a) << "handed out after the writer reached it, at " << end;
            }
            if (end + STEP <= CAPACITY) {
                EXPECT_TRUE(intact) << "gone more than a step early, at " << end;
            }
            if (end > CAPACITY) {
                EXPECT_FALSE(intact) << "still handed out though overwritten, at " << end;
            }
        }
    }
}

// Streamed writes (a writer on its own thread) keep their bytes from the
// reader until Publish; plain ones never do. Unwrite takes back what it
// published of the bytes it takes back, turning streaming off publishes,
// and a reset leaves nothing published but nothing waiting either.
TEST(SampleRingBufferTest, StreamedBytesCountOnlyOncePublished) {
    SampleRingBuffer ring;
    ASSERT_TRUE(ring.Allocate(1000));
    const std::vector<std::uint8_t> bytes = Pattern(450, 5);
    const std::uint32_t plain = ring.Write(bytes.data(), 100);
    EXPECT_TRUE(ring.IsPublished(plain, 0, 100));

    ring.StreamWrites(true);
    EXPECT_TRUE(ring.IsPublished(plain, 0, 100)) << "bytes written plainly stand";
    const std::uint32_t first = ring.Write(bytes.data(), 200);
    EXPECT_FALSE(ring.IsPublished(first, 0, 200));
    ring.Publish();
    EXPECT_TRUE(ring.IsPublished(first, 0, 200));
    EXPECT_EQ(ReadBack(ring, first, 200), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 200));

    // A write crossing the end, taken back after a publish: the bytes
    // written anew there wait for the next one.
    const std::uint32_t lap = ring.WriteLap();
    const std::uint32_t dropped = ring.Write(bytes.data(), 300);
    ring.Write(bytes.data(), 450);
    ASSERT_NE(ring.WriteLap(), lap);
    ring.Publish();
    EXPECT_TRUE(ring.IsPublished(dropped, lap, 750));
    ring.Unwrite(dropped, lap);
    EXPECT_TRUE(ring.IsPublished(first, 0, 200));
    const std::uint32_t again = ring.Write(bytes.data(), 250);
    EXPECT_EQ(again, dropped);
    EXPECT_FALSE(ring.IsPublished(again, lap, 250));
    EXPECT_FALSE(ring.IsPublished(again, lap, 1)) << "published bytes were taken back";

    ring.StreamWrites(false);
    EXPECT_TRUE(ring.IsPublished(again, lap, 250));
    EXPECT_EQ(ReadBack(ring, again, 250), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 250));

    ring.StreamWrites(true);
    ring.Reset();
    const std::uint32_t fresh = ring.Write(bytes.data(), 10);
    EXPECT_FALSE(ring.IsPublished(fresh, ring.WriteLap(), 10));
    ring.Publish();
    EXPECT_TRUE(ring.IsPublished(fresh, ring.WriteLap(), 10));
}

// Random samples written while there is room and read back in order, against
// a model that counts absolute bytes: the free count is always the capacity
// less everything from the first byte of the sample read last to the end of
// the last write. Plainly and streamed (published at random moments, and
// before every read of bytes not yet published), so that every offset,
// length and wrap of the streamed copy reads back the bytes written.
void PlayAgainstTheModel(bool streamed) {
    constexpr std::uint32_t CAPACITY = 4093;
    SampleRingBuffer ring;
    ASSERT_TRUE(ring.Allocate(CAPACITY));
    ring.StreamWrites(streamed);
    struct Sample {
        std::uint32_t offset;
        std::uint32_t lap;
        std::uint64_t absoluteStart;
        std::vector<std::uint8_t> bytes;
    };
    std::deque<Sample> pending;
    std::mt19937 random(20261222);
    std::uint64_t written = 0;        // bytes written in all
    std::uint64_t protectedFrom = 0;  // absolute start of the sample read last
    std::uint32_t writes = 0;
    for (int step = 0; step < 20000; ++step) {
        const bool tryWrite = pending.empty() || random() % 2 == 0;
        if (tryWrite) {
            const std::uint32_t count = 1 + random() % 1500;
            const std::uint64_t expectedFree = CAPACITY - (written - protectedFrom);
            ASSERT_EQ(ring.HasSpace(count), count <= expectedFree) << "step " << step;
            if (count > expectedFree) continue;
            Sample sample{0, ring.WriteLap(), written, Pattern(count, static_cast<std::uint8_t>(step))};
            sample.offset = ring.Write(sample.bytes.data(), count);
            ASSERT_EQ(sample.offset, written % CAPACITY);
            ASSERT_EQ(ring.IsPublished(sample.offset, sample.lap, count), !streamed) << "step " << step;
            written += count;
            ++writes;
            pending.push_back(std::move(sample));
            if (random() % 4 == 0) ring.Publish();
        } else {
            Sample sample = std::move(pending.front());
            pending.pop_front();
            const auto size = static_cast<std::uint32_t>(sample.bytes.size());
            if (!ring.IsPublished(sample.offset, sample.lap, size)) ring.Publish();
            ASSERT_TRUE(ring.IsPublished(sample.offset, sample.lap, size)) << "step " << step;
            ASSERT_EQ(ReadBack(ring, sample.offset, size), sample.bytes) << "step " << step;
            protectedFrom = sample.absoluteStart;
        }
        ASSERT_EQ(ring.FreeBytes(), CAPACITY - (written - protectedFrom)) << "step " << step;
    }
    EXPECT_GT(written / CAPACITY, 100u);
    EXPECT_GT(writes, 5000u);
}

TEST(SampleRingBufferTest, MatchesAModelOverManyWraps) { PlayAgainstTheModel(false); }
TEST(SampleRingBufferTest, MatchesAModelOverManyWrapsWithStreamedWrites) { PlayAgainstTheModel(true); }

// The writer and the reader on two threads, as the parse-ahead and the player
// run them: the writer stores each sample when HasSpace grants it and hands
// the reader its place through an index of its own (release and acquire, as
// the track's index does, so nothing but the ring orders the reader's copy
// before the writer's reuse of those bytes); the reader reads every sample
// in order, and now and then one it released two samples before. Every
// sample read must hold its own bytes; a released one, when the ring still
// hands it out, too. Under ThreadSanitizer a writer that overwrites bytes the
// reader has not finished copying is also reported as a race.
//
// With streamed writes the writer publishes every few samples and before
// it waits for space, as the parse-ahead does before a source call or a
// wait, and the reader takes a sample only once its bytes are published,
// as the track's fetch does.
void WriteAndReadOnTwoThreads(bool streamed) {
    constexpr std::uint32_t CAPACITY = 8191;
    constexpr std::uint32_t SAMPLES = 20000;
    SampleRingBuffer ring;
    ASSERT_TRUE(ring.Allocate(CAPACITY));
    struct Placed {
        std::uint32_t offset;
        std::uint32_t lap;
        std::uint32_t size;
    };
    std::vector<Placed> placed(SAMPLES);
    std::atomic<std::uint32_t> published{0};
    const auto bytesOf = [](std::uint32_t sample, std::uint32_t size) {
        return Pattern(size, static_cast<std::uint8_t>(sample * 31u));
    };

    std::thread writer([&] {
        ring.StreamWrites(streamed);
        std::mt19937 random(20261225);
        for (std::uint32_t sample = 0; sample < SAMPLES; ++sample) {
            // At most half the ring: the sample read last stays protected, so
            // a larger one could wait for ever.
            const std::uint32_t size = 1 + random() % (CAPACITY / 2);
            const std::vector<std::uint8_t> bytes = bytesOf(sample, size);
            if (!ring.HasSpace(size)) ring.Publish();
            while (!ring.HasSpace(size)) std::this_thread::yield();
            const std::uint32_t lap = ring.WriteLap();
            placed[sample] = Placed{ring.Write(bytes.data(), size), lap, size};
            published.store(sample + 1, std::memory_order_release);
            if (sample % 5 == 4) ring.Publish();
        }
        ring.StreamWrites(false);
    });

    std::uint32_t mismatches = 0;
    std::uint32_t releasedChecked = 0;
    std::vector<std::uint8_t> out(CAPACITY);
    for (std::uint32_t sample = 0; sample < SAMPLES; ++sample) {
        while (published.load(std::memory_order_acquire) <= sample) std::this_thread::yield();
        const Placed where = placed[sample];
        while (!ring.IsPublished(where.offset, where.lap, where.size)) std::this_thread::yield();
        ring.Read(out.data(), where.offset, where.size);
        if (std::vector<std::uint8_t>(out.begin(), out.begin() + where.size) != bytesOf(sample, where.size)) {
            ++mismatches;
        }
        if (sample >= 2 && sample % 7 == 0) {
            const Placed old = placed[sample - 2];
            if (ring.ReadReleased(out.data(), old.offset, old.lap, old.size)) {
                ++releasedChecked;
                if (std::vector<std::uint8_t>(out.begin(), out.begin() + old.size) != bytesOf(sample - 2, old.size)) {
                    ++mismatches;
                }
            }
        }
    }
    writer.join();
    EXPECT_EQ(mismatches, 0u);
    // Everything read leaves only the last sample protected.
    EXPECT_EQ(ring.FreeBytes(), CAPACITY - placed[SAMPLES - 1].size);
    ::testing::Test::RecordProperty("released samples still intact", static_cast<int>(releasedChecked));
}

TEST(SampleRingBufferTest, WriterAndReaderOnTwoThreadsNeverMeetInTheBytes) { WriteAndReadOnTwoThreads(false); }
TEST(SampleRingBufferTest, StreamingWriterAndReaderOnTwoThreadsNeverMeetInTheBytes) { WriteAndReadOnTwoThreads(true); }

}  // namespace
}  // namespace psreader
