// Bounded time and bounded memory. No exported call may block without end
// on any input: opening, seeking, fetching and closing each return within
// a bound on pathological streams and while the worker is stuck waiting for
// ring space. A reader holds a fixed number of heap blocks (its object, the
// stream window, the scratch block, two tracks with their rings of at most
// five seconds, the header copy, the worker's handle) besides index nodes
// from the shared pool; a thousand open/close cycles and eight readers on
// eight threads leave nothing behind, and the shared node pool grows only to
// the nodes in use at one time. Run under the sanitizers in CI.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "demux/mpeg_file_reader.h"
#include "internals.h"
#include "memory/node_pool.h"
#include "platform/platform.h"
#include "support/memory_source.h"
#include "support/play_loop.h"
#include "support/player.h"
#include "support/ps_writer.h"
#include "support/synthetic_program.h"

namespace psreader {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

// Every exported call returns well within this, even under the sanitizers;
// without them each takes milliseconds.
constexpr auto CALL_BOUND = std::chrono::seconds(5);
constexpr auto PLAY_TIMEOUT = std::chrono::seconds(30);

long HeldBlocks() { return platform::LiveAllocations() - 2 * static_cast<long>(NodePool::Global().BlockCount()); }

template <typename Call>
Clock::duration Timed(Call call) {
    const auto start = Clock::now();
    call();
    return Clock::now() - start;
}

std::string Ms(Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

template <typename Condition>
bool Eventually(Condition condition, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

MpegFileReader* ReaderObject(void* handle) {
    return static_cast<MpegFileReader*>(static_cast<FileReaderBase*>(handle));
}

// ---------------------------------------------------------------------------
// Bounded time on pathological streams.

struct Pathological {
    const char* what;
    Bytes bytes;
};

std::vector<Pathological> PathologicalStreams() {
    std::vector<Pathological> streams;

    // A video header rate of 400 bit/s gives a ring of a few bytes (the
    // floor takes over), and one picture is larger than any ring.
    SyntheticOptions slow;
    slow.videoBitRateValue = 1;
    slow.pictures = 100;
    slow.bigPicture = 20;
    slow.bigPictureBytes = 600000;
    streams.push_back({"a picture larger than the ring", MakeSyntheticProgram(slow).bytes});

    // Seeks find positions by video times; this source has none.
    streams.push_back({"never a video packet", LoadTestFile("audio_only.mpg")});

    // No byte rate at all: free-format audio alone.
    SyntheticOptions freeFormat;
    freeFormat.video = false;
    freeFormat.audioBitrateIndex = 0;
    freeFormat.pictures = 150;
    streams.push_back({"free-format audio only", MakeSyntheticProgram(freeFormat).bytes});

    // Timestamps everywhere, but no frame sync and no sequence header.
    PsWriter noStream;
    for (int i = 0; i < 40; ++i) {
        PesOptions pes;
        pes.pts = static_cast<std::int64_t>(TicksFromMs(100u * static_cast<unsigned>(i)));
        noStream.Mpeg2Pack().Pes(0xE0, pes, Bytes(300, 0x22)).Pes(0xC0, pes, Bytes(200, 0x11));
    }
    streams.push_back({"timestamps but no stream", noStream.Take()});

    // A megabyte without a start code, then one timestamped packet: the
    // scan finds the time, the parse searches the whole megabyte.
    PsWriter late;
    late.Fill(1 << 20, 0xFF).Mpeg2Pack();
    PesOptions pes;
    pes.pts = static_cast<std::int64_t>(TicksFromMs(5000));
    late.Pes(0xE0, pes, Bytes(100, 0x33));
    streams.push_back({"a megabyte of garbage before the only packet", late.Take()});

    // No timestamp within the scan's reach.
    streams.push_back({"zeros", Bytes(700000, 0)});
    return streams;
}

struct Opening {
    const char* name;
    std::uint32_t (*open)(void**, const std::uint16_t*, const FileOperations*);
};

const Opening OPENINGS[] = {
    {"kxDromoFileOpen", &kxDromoFileOpen},
    {"kxDromoFileOpenFP", &kxDromoFileOpenFP},
    {"kxDromoFileOpenPrvw", &kxDromoFileOpenPrvw},
};

// Reads every sample of both tracks (or every preview picture) in order.
// Returns false when the tracks kept answering ERR_RETRY past the timeout.
bool ReadToTheEnd(void* reader, bool preview) {
    if (preview) {
        const auto deadline = Clock::now() + PLAY_TIMEOUT;
        void* track = nullptr;
        TrackInfo info = {};
        if (kxDromoTrackOpen(&track, reader, 0) != ERR_NONE || kxDromoTrackInfo(nullptr, track, &info) != ERR_NONE) {
            return true;
        }
        Bytes buffer(info.maxSampleSize + 4);
        for (;;) {
            PreviewFrame frame = {buffer.data(), 0, 0, 0};
            if (kxDromoTrackGetNextFramePrvw(reader, nullptr, &frame) != ERR_NONE) return true;
            if (Clock::now() > deadline) return false;
        }
    }
    // Sizes only, with the shared player loop.
    class SizesOnly : public PlayClient {
    public:
        Fetched Fetch(int, PlayTrack& track, std::uint32_t* time) override {
            SampleInfo sample = {nullptr, 0, 0, 0, track.next};
            const std::uint32_t result = kxDromoTrackGetSampleByIndex(nullptr, track.handle, &sample);
            if (result == ERR_RETRY) return Fetched::NotReady;
            *time = sample.time;
            return result == ERR_NONE ? Fetched::Sample : Fetched::Ended;
        }
        void Idle() override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
    } client;
    PlayTrack tracks[2];
    client.FindTracks(reader, tracks);
    PlayLimits limits;
    limits.findLateTracks = false;
    limits.waitForATrack = false;
    limits.stallLimit = PLAY_TIMEOUT;
    return PlayTracks(reader, tracks, client, limits) == PlayEnd::Finished;
}

TEST(BoundedTime, EveryCallReturnsOnPathologicalStreams) {
    for (const Pathological& stream : PathologicalStreams()) {
        for (const Opening& opening : OPENINGS) {
            SCOPED_TRACE(std::string(stream.what) + ", " + opening.name);
            MemorySource source(stream.bytes);
            void* reader = nullptr;
            std::uint32_t result = ERR_NONE;
            auto took = Timed([&] { result = opening.open(&reader, source.Name(), MemorySource::Operations()); });
            EXPECT_LT(took, CALL_BOUND) << "open took " << Ms(took);
            if (result != ERR_NONE) {
                EXPECT_TRUE(result == ERR_UNAVAILABLE || result == ERR_FAILED) << std::hex << result;
                EXPECT_EQ(source.Opens(), source.Closes());
                continue;
            }
            const bool preview = opening.open == &kxDromoFileOpenPrvw;
            // Reading is not one call, but it must end too; a reader opened
            // in the foreground parses nothing more until its first seek.
            if (opening.open != &kxDromoFileOpenFP) {
                EXPECT_TRUE(ReadToTheEnd(reader, preview)) << "the tracks kept answering ERR_RETRY";
            }

            std::uint32_t duration = 0;
            EXPECT_EQ(kxDromoFileGetParameter(reader, PID_DURATION, &duration), ERR_NONE);
            for (std::uint32_t target : {0u, 1001u, duration / 2, duration - 1, duration + 5000, 0xFFFFFFFFu}) {
                std::uint64_t position = static_cast<std::uint64_t>(target) * 10000u;
                took = Timed([&] { result = kxDromoFileSetParameter(reader, PID_POSITION, &position); });
                EXPECT_LT(took, CALL_BOUND) << "a seek to " << target << " ms took " << Ms(took);
                EXPECT_TRUE(result == ERR_NONE || result == ERR_FAILED || (preview && result == ERR_NOT_IMPLEMENTED))
                    << std::hex << result;
                EXPECT_TRUE(ReadToTheEnd(reader, preview)) << "after a seek to " << target << " ms";
            }
            took = Timed([&] { result = kxDromoFileClose(reader); });
            EXPECT_EQ(result, ERR_NONE);
            EXPECT_LT(took, CALL_BOUND) << "close took " << Ms(took);
            EXPECT_EQ(source.Opens(), source.Closes());
        }
    }
}

// Ten seconds of pictures of 6000 bytes at 25 per second: more data per
// second than the header's 143750 bytes per second, so the video ring of
// five seconds fills long before the end.
Bytes HeavyProgram() {
    SyntheticOptions heavy;
    heavy.pictures = 250;
    heavy.sliceBytes = 6000;
    return MakeSyntheticProgram(heavy).bytes;
}

// With nothing read, the worker fills the rings and then waits for space.
// Fetches, seeks and the close must not wait for the player.
TEST(BoundedTime, AStuckWorkerHoldsUpNoCall) {
    Player player(HeavyProgram());
    auto took = Timed([&] { ASSERT_EQ(player.Open(), ERR_NONE); });
    EXPECT_LT(took, CALL_BOUND) << "open took " << Ms(took);
    ASSERT_TRUE(Eventually([&] { return player.BufferFull(); }, CALL_BOUND));

    SampleInfo sample = {nullptr, 0, 0, 0, 0};
    took = Timed([&] { EXPECT_EQ(kxDromoTrackGetSampleByIndex(nullptr, player.VideoTrack(), &sample), ERR_NONE); });
    EXPECT_LT(took, std::chrono::seconds(1)) << "a fetch took " << Ms(took);

    // The seek stops the stuck worker, restarts it, and returns once the
    // rings are full again.
    took = Timed([&] { EXPECT_EQ(player.Seek(4000), ERR_NONE); });
    EXPECT_LT(took, CALL_BOUND) << "a seek took " << Ms(took);
    ASSERT_TRUE(Eventually([&] { return player.BufferFull(); }, CALL_BOUND));

    // The worker notices the stop between two short sleeps (the bound
    // leaves room for a loaded machine under the sanitizers).
    took = Timed([&] { EXPECT_EQ(player.Close(), ERR_NONE); });
    EXPECT_LT(took, std::chrono::seconds(2)) << "close took " << Ms(took);
    EXPECT_EQ(player.Source().Opens(), player.Source().Closes());
}

// ---------------------------------------------------------------------------
// Bounded memory.

// The stuck reader of above at its fullest: a fixed set of blocks, and
// rings of at most five seconds of their stream (or the floor that always
// lets parsing go on, when five seconds are less).
TEST(BoundedMemory, OneReaderHoldsAFixedSetOfBlocksAndRingsOfAtMostFiveSeconds) {
    const long before = HeldBlocks();
    Player player(HeavyProgram());
    ASSERT_EQ(player.Open(), ERR_NONE);
    ASSERT_TRUE(Eventually([&] { return player.BufferFull(); }, CALL_BOUND));
    // Reader, window, scratch, two tracks, two rings and their storage, the
    // header copy, the worker's handle.
    EXPECT_LE(HeldBlocks() - before, 11);

    MpegFileReader* reader = ReaderObject(player.Reader());
    for (MediaTrack* track :
         {static_cast<MediaTrack*>(reader->AudioTrack()), static_cast<MediaTrack*>(reader->VideoTrack())}) {
        ASSERT_NE(track, nullptr);
        ASSERT_NE(TrackInternals(*track).ringBuffer, nullptr);
        const std::uint64_t fiveSeconds = 5ull * track->ByteRate();
        EXPECT_LE(TrackInternals(*track).ringBuffer->Capacity(),
                  std::max<std::uint64_t>(fiveSeconds, track->MinimumRingCapacity()));
    }
    // Stuck, the reader takes nothing more however long it waits.
    const long full = HeldBlocks();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(HeldBlocks(), full);
    EXPECT_EQ(player.Close(), ERR_NONE);
    EXPECT_EQ(HeldBlocks(), before);
}

// A sequence header may claim any rate: a file whose headers say
// 104 Mbit/s gets rings sized by the rate the source was measured to carry
// (twice it, for bursts), not by the claim; the honest file keeps its five
// seconds of the header's rate.
TEST(BoundedMemory, RingsAreBoundByTheRateTheSourceCarries) {
    const Bytes honest = LoadTestFile("mpeg2_program.mpg");
    ASSERT_FALSE(honest.empty());
    Bytes claiming = honest;
    std::size_t headers = 0;
    for (std::size_t at = 0; at + 12 <= claiming.size(); ++at) {
        if (claiming[at] != 0 || claiming[at + 1] != 0 || claiming[at + 2] != 1 || claiming[at + 3] != 0xB3) continue;
        // bit_rate_value, 18 bits from byte 8: 0x3FF00 counts 400 bit/s
        // units, 104.7 Mbit/s.
        claiming[at + 8] = 0xFF;
        claiming[at + 9] = 0xC0;
        claiming[at + 10] = static_cast<std::uint8_t>(claiming[at + 10] & 0x3F);
        ++headers;
    }
    ASSERT_GT(headers, 0u);
    auto videoRing = [](const Bytes& bytes, std::uint32_t* durationMs) {
        Player player(bytes);
        EXPECT_EQ(player.Open(), ERR_NONE);
        *durationMs = player.DurationMs();
        MpegVideoTrack* video = ReaderObject(player.Reader())->VideoTrack();
        EXPECT_NE(video, nullptr);
        if (video == nullptr || TrackInternals(*video).ringBuffer == nullptr) return 0u;
        return TrackInternals(*video).ringBuffer->Capacity();
    };
    std::uint32_t duration = 0;
    const std::uint32_t honestRing = videoRing(honest, &duration);
    // The header's 1000 kbit/s for five seconds.
    EXPECT_EQ(honestRing, 5u * 1000000u / 8u);
    const std::uint32_t claimingRing = videoRing(claiming, &duration);
    ASSERT_NE(duration, 0u);
    const std::uint64_t carried = static_cast<std::uint64_t>(claiming.size()) * 1000u / duration;
    EXPECT_GE(claimingRing, honestRing);
    EXPECT_LE(claimingRing, 5u * 2u * carried + carried / 2) << "source rate " << carried << " bytes/s";
}

TEST(BoundedMemory, AThousandOpenCloseCyclesLeaveNothingBehind) {
    const Bytes stream = LoadTestFile("audio_lsf.mpg");
    MemorySource source(stream);
    long held = 0;
    std::uint32_t blocks = 0;
    Clock::duration longest{};
    for (int cycle = 0; cycle < 1000; ++cycle) {
        const Opening& opening = OPENINGS[cycle % 3];
        void* reader = nullptr;
        auto took = Timed([&] {
            ASSERT_EQ(opening.open(&reader, source.Name(), MemorySource::Operations()), ERR_NONE) << opening.name;
            // Something is read each time, so the index and rings are used.
            if (opening.open == &kxDromoFileOpen) {
                EXPECT_TRUE(ReadToTheEnd(reader, false));
            }
            ASSERT_EQ(kxDromoFileClose(reader), ERR_NONE);
        });
        longest = std::max(longest, took);
        if (cycle == 2) {
            // The first cycles have grown the node pool as far as it goes.
            held = HeldBlocks();
            blocks = NodePool::Global().BlockCount();
        }
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(HeldBlocks(), held);
    EXPECT_EQ(NodePool::Global().BlockCount(), blocks);
    EXPECT_EQ(source.Opens(), 1000);
    EXPECT_EQ(source.Closes(), 1000);
    EXPECT_LT(longest, CALL_BOUND) << "the slowest cycle took " << Ms(longest);
}

// Eight readers parse and play at once, each on a thread of its own, all
// taking index nodes from the one pool: each delivers exactly what a reader
// alone delivers, and the pool never holds more blocks than the eight
// readers' nodes fill, round after round.
TEST(BoundedMemory, EightReadersOnEightThreadsShareThePool) {
    const Bytes stream = LoadTestFile("mpeg1_system.mpg");
    Playback alone;
    {
        Player player(stream);
        ASSERT_EQ(player.Open(), ERR_NONE);
        alone = player.Play();
        ASSERT_FALSE(alone.timedOut);
        ASSERT_FALSE(alone.video.samples.empty());
        ASSERT_FALSE(alone.audio.samples.empty());
    }
    const long held = HeldBlocks();
    const std::uint32_t blocksBefore = NodePool::Global().BlockCount();
    // Nodes one reader holds at most: its samples and a pending picture.
    const std::size_t nodes = alone.audio.samples.size() + alone.video.samples.size() + 2;
    const std::uint32_t blocksForEight =
        static_cast<std::uint32_t>((8 * nodes + NodePool::NODES_PER_BLOCK - 1) / NodePool::NODES_PER_BLOCK);
    for (int round = 0; round < 2; ++round) {
        std::vector<Playback> plays(8);
        std::vector<std::uint32_t> opens(8, ERR_FAILED);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < plays.size(); ++i) {
            threads.emplace_back([&, i] {
                Player player(stream);
                opens[i] = player.Open();
                if (opens[i] == ERR_NONE) plays[i] = player.Play();
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (std::size_t i = 0; i < plays.size(); ++i) {
            ASSERT_EQ(opens[i], ERR_NONE) << "reader " << i;
            ASSERT_FALSE(plays[i].timedOut) << "reader " << i;
            for (auto member : {&Playback::audio, &Playback::video}) {
                const auto& got = (plays[i].*member).samples;
                const auto& want = (alone.*member).samples;
                ASSERT_EQ(got.size(), want.size()) << "reader " << i;
                for (std::size_t s = 0; s < want.size(); ++s) {
                    ASSERT_EQ(got[s].bytes, want[s].bytes) << "reader " << i << ", sample " << s;
                    ASSERT_EQ(got[s].time, want[s].time) << "reader " << i << ", sample " << s;
                }
            }
        }
        EXPECT_EQ(HeldBlocks(), held) << "round " << round;
        // The pool grows only to the nodes in use at one time.
        EXPECT_LE(NodePool::Global().BlockCount(), std::max(blocksBefore, blocksForEight)) << "round " << round;
    }
}

}  // namespace
}  // namespace test
}  // namespace psreader
