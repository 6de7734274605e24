// Micro-benchmarks of the hot paths of demultiplexing, each beside the floor
// it should approach:
//   StartCode/*     the start-code search through video payloads, against a
//                   memchr-based search and a plain byte loop that give the
//                   same answers (bytes per second of payload searched)
//   StreamBuffer/*  small reads from the window, and the 3-byte read plus
//                   2-byte step back of the byte-wise prefix search
//   PesParse/*      the parse loop over a whole program stream in memory:
//                   headers only (duration scan purpose), and indexing in the
//                   caller's thread (picture cutting and the index, no ring)
//   Index/*         AppendNode with nodes from the pool, timed and untimed,
//                   and the pool's take and give back alone
//   Ring/*          a sample's way through the ring buffer (Write, Read)
//                   against two plain memcpy calls
// The streams come from tests/data; PSREADER_BENCH_STREAM names a bigger one
// (bench/make_bench_streams.sh makes it).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "demux/mpeg_file_reader.h"
#include "demux/start_code_search.h"
#include "memory/node_pool.h"
#include "memory/sample_ring_buffer.h"
#include "memory_file.h"
#include "source/stream_buffer.h"
#include "support/start_code_search.h"
#include "tracks/mpeg_audio_track.h"
#include "tracks/sample_index_node.h"
#include "tracks/track_owner.h"

using psreader::MpegFileReader;

namespace {

constexpr std::uint16_t NONE = 0xFFFF;

std::vector<std::uint8_t> DataFile(const char* name) {
    std::vector<std::uint8_t> bytes = bench::MemoryFile::Load(std::string(PSREADER_BENCH_DATA_DIR) + "/" + name);
    if (bytes.empty()) std::fprintf(stderr, "cannot read %s/%s\n", PSREADER_BENCH_DATA_DIR, name);
    return bytes;
}

// The program stream the parse benchmarks run over.
const std::vector<std::uint8_t>& ProgramStream() {
    static const std::vector<std::uint8_t> bytes = [] {
        const char* big = std::getenv("PSREADER_BENCH_STREAM");
        if (big != nullptr) {
            std::vector<std::uint8_t> loaded = bench::MemoryFile::Load(big);
            if (!loaded.empty()) return loaded;
            std::fprintf(stderr, "cannot read %s, using the test stream\n", big);
        }
        return DataFile("mpeg2_program.mpg");
    }();
    return bytes;
}

// Real coded MPEG-2 pictures at D1 size, cut into payloads of the size DVD
// packs carry. PSREADER_BENCH_VIDEO names a bigger elementary stream.
const std::vector<std::uint8_t>& VideoElementaryStream() {
    static const std::vector<std::uint8_t> bytes = [] {
        const char* big = std::getenv("PSREADER_BENCH_VIDEO");
        if (big != nullptr) {
            std::vector<std::uint8_t> loaded = bench::MemoryFile::Load(big);
            if (!loaded.empty()) return loaded;
            std::fprintf(stderr, "cannot read %s, using the test stream\n", big);
        }
        return DataFile("video_only.m2v");
    }();
    return bytes;
}
constexpr std::uint32_t PAYLOAD_SIZE = 2025;

// The same answers as FindStartCode, by the tests' byte loop: the first
// offset i with 00 00 01 at i, i + 1, i + 2 inside length.
std::uint16_t ByteLoopSearch(const std::uint8_t* data, std::uint32_t length) {
    return psreader::test::FindStartCodeByteByByte(data, length);
}

// The same answers by memchr for the zero, then a look at the two bytes
// after it.
std::uint16_t MemchrSearch(const std::uint8_t* data, std::uint32_t length) {
    const std::uint8_t* at = data;
    const std::uint8_t* end = data + length;
    while (end - at >= 3) {
        at = static_cast<const std::uint8_t*>(std::memchr(at, 0, static_cast<std::size_t>(end - at - 2)));
        if (at == nullptr) return NONE;
        if (at[1] == 0 && at[2] == 1) return static_cast<std::uint16_t>(at - data);
        ++at;
    }
    return NONE;
}

// Every start code of every payload, as the picture cutter walks them: on
// from 4 bytes after each prefix found.
template <std::uint16_t (*Search)(const std::uint8_t*, std::uint32_t)>
void SearchPayloads(benchmark::State& state) {
    const std::vector<std::uint8_t>& es = VideoElementaryStream();
    std::uint64_t found = 0;
    for (auto _ : state) {
        for (std::size_t start = 0; start < es.size(); start += PAYLOAD_SIZE) {
            std::uint32_t length = static_cast<std::uint32_t>(std::min<std::size_t>(PAYLOAD_SIZE, es.size() - start));
            const std::uint8_t* payload = es.data() + start;
            std::uint32_t pos = 0;
            while (pos + 3 < length) {
                std::uint16_t offset = Search(payload + pos, length - pos);
                if (offset == NONE) break;
                ++found;
                pos += offset + 4u;
            }
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * es.size()));
}

std::uint16_t LibrarySearch(const std::uint8_t* data, std::uint32_t length) {
    return psreader::FindStartCode(data, length);
}

// The picture cutter's own walk: slices passed over inside the search.
std::uint16_t NonSliceSearch(const std::uint8_t* data, std::uint32_t length) {
    return psreader::FindNonSliceStartCode(data, length);
}

void StartCode_Library(benchmark::State& state) { SearchPayloads<LibrarySearch>(state); }
void StartCode_Memchr(benchmark::State& state) { SearchPayloads<MemchrSearch>(state); }
void StartCode_ByteLoop(benchmark::State& state) { SearchPayloads<ByteLoopSearch>(state); }
void StartCode_NonSlice(benchmark::State& state) { SearchPayloads<NonSliceSearch>(state); }

BENCHMARK(StartCode_Library);
BENCHMARK(StartCode_Memchr);
BENCHMARK(StartCode_ByteLoop);
BENCHMARK(StartCode_NonSlice);

// A whole payload free of start codes: the search's raw speed.
void StartCode_NoneInPayload(benchmark::State& state) {
    std::vector<std::uint8_t> payload(PAYLOAD_SIZE);
    std::uint32_t seed = 12345;
    for (std::uint8_t& byte : payload) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>((seed >> 16) | 0x10);  // never 00 or 01
    }
    bool library = state.range(0) == 0;
    for (auto _ : state) {
        std::uint16_t answer = library ? psreader::FindStartCode(payload.data(), PAYLOAD_SIZE)
                                       : MemchrSearch(payload.data(), PAYLOAD_SIZE);
        benchmark::DoNotOptimize(answer);
    }
    state.SetLabel(library ? "library" : "memchr");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PAYLOAD_SIZE));
}
BENCHMARK(StartCode_NoneInPayload)->Arg(0)->Arg(1);

class StreamOverFile {
public:
    StreamOverFile() : handle(bench::MemoryFile::OpenHandle()) {
        stream.Attach(handle, bench::MemoryFile::Operations(), 0, psreader::STREAM_WINDOW_SIZE);
    }
    ~StreamOverFile() {
        stream.Detach();
        bench::MemoryFile::CloseHandle(handle);
    }
    psreader::StreamBuffer stream;

private:
    void* handle;
};

// ReadBytes of state.range(0) bytes at a time through the whole stream.
void StreamBuffer_SmallReads(benchmark::State& state) {
    bench::MemoryFile::Use(ProgramStream());
    const std::uint32_t count = static_cast<std::uint32_t>(state.range(0));
    const std::size_t size = ProgramStream().size();
    std::uint8_t sink[16];
    for (auto _ : state) {
        StreamOverFile over;
        for (std::size_t done = 0; done + count <= size; done += count) {
            over.stream.ReadBytes(sink, count);
        }
        benchmark::DoNotOptimize(sink);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(StreamBuffer_SmallReads)->Arg(1)->Arg(2)->Arg(4);

// The byte-wise prefix search: read 3 bytes, step back 2, per byte passed.
void StreamBuffer_PrefixSearchStep(benchmark::State& state) {
    bench::MemoryFile::Use(ProgramStream());
    const std::size_t size = ProgramStream().size();
    std::uint8_t bytes[3];
    std::uint64_t prefixes = 0;
    for (auto _ : state) {
        StreamOverFile over;
        for (std::size_t done = 0; done + 3 <= size; ++done) {
            over.stream.ReadBytes(bytes, 3);
            prefixes += bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1;
            over.stream.StepBack(2);
        }
    }
    benchmark::DoNotOptimize(prefixes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(StreamBuffer_PrefixSearchStep);

// The parse loop over the whole stream, on a fresh reader each time (tracks
// created in the caller's thread get no ring buffer): the headers alone
// (the duration scan's sink) or the indexing.
void ParseWhole(benchmark::State& state, bool index) {
    bench::MemoryFile::Use(ProgramStream());
    std::uint64_t units = 0;
    for (auto _ : state) {
        MpegFileReader reader;
        void* handle = bench::MemoryFile::OpenHandle();
        reader.AttachStream(handle, bench::MemoryFile::Operations(),
                            static_cast<std::uint32_t>(ProgramStream().size()));
        psreader::DurationScan scan;
        while (index ? reader.ParseNextUnit() : reader.Packets().ParseNextUnit(scan)) ++units;
        bench::MemoryFile::CloseHandle(handle);
    }
    benchmark::DoNotOptimize(units);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ProgramStream().size()));
}
void PesParse_Headers(benchmark::State& state) { ParseWhole(state, false); }
void PesParse_Index(benchmark::State& state) { ParseWhole(state, true); }
BENCHMARK(PesParse_Headers);
BENCHMARK(PesParse_Index);

class IdleOwner : public psreader::TrackOwner {
public:
    bool IsSeeking() const override { return false; }
    bool WaitForSpace() override { return false; }
    void OnSpaceFreed() override {}
    void OnSampleIndexed(const psreader::MediaTrack& /*track*/, bool /*keyFrameTimed*/) override {}
    std::uint32_t GetByteRate() override { return 0; }
};

// state.range(0) nodes appended, then the index cleared; with range(1) = 1
// every second node comes without a time and is given one by interpolation.
void Index_AppendNode(benchmark::State& state) {
    IdleOwner owner;
    psreader::MpegAudioTrack track(&owner, 0xC0);
    const auto count = static_cast<std::uint32_t>(state.range(0));
    const bool untimed = state.range(1) != 0;
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t time = untimed && (i & 1) != 0 ? psreader::NO_TIME : i * 40;
            track.AppendNode(psreader::NewIndexNode(time, 0, 2048));
        }
        track.Reset();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(Index_AppendNode)->Args({1024, 0})->Args({1024, 1});

void Index_PoolTakeAndGiveBack(benchmark::State& state) {
    psreader::NodePool& pool = psreader::NodePool::Global();
    for (auto _ : state) {
        void* node = pool.AllocateNode(psreader::SAMPLE_INDEX_NODE_SIZE);
        benchmark::DoNotOptimize(node);
        pool.FreeNode(node, psreader::SAMPLE_INDEX_NODE_SIZE);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(Index_PoolTakeAndGiveBack);

// One sample of state.range(0) bytes into a 5 MB ring and out again, as the
// worker and the player move it.
void Ring_WriteRead(benchmark::State& state) {
    const auto size = static_cast<std::uint32_t>(state.range(0));
    psreader::SampleRingBuffer ring;
    ring.Allocate(5u << 20);
    std::vector<std::uint8_t> source(size, 0x5A), destination(size);
    for (auto _ : state) {
        if (!ring.HasSpace(size)) state.SkipWithError("no space");
        std::uint32_t offset = ring.Write(source.data(), size);
        ring.Read(destination.data(), offset, size);
        benchmark::DoNotOptimize(destination.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(Ring_WriteRead)->Arg(2048)->Arg(32768);

void Ring_TwoMemcpyFloor(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> store(5u << 20);
    std::vector<std::uint8_t> source(size, 0x5A), destination(size);
    std::size_t at = 0;
    for (auto _ : state) {
        if (at + size > store.size()) at = 0;
        std::memcpy(store.data() + at, source.data(), size);
        std::memcpy(destination.data(), store.data() + at, size);
        at += size;
        benchmark::DoNotOptimize(destination.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(Ring_TwoMemcpyFloor)->Arg(2048)->Arg(32768);

}  // namespace

BENCHMARK_MAIN();
