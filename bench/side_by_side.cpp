// Side-by-side benchmark: psreader against libavformat and against the
// read-and-copy floor, on the same files, in one run, rounds alternating.
//
// usage: psreader_side_by_side [--rounds N] [--lapped GB] FILE.mpg...
//
// Besides the files, a lapped source of GB gigabytes (5 by default, 0 for
// none) is measured: tests/data/mplex_vcd.mpg repeated in memory with its
// clock running on (every pack's SCR and every PTS and DTS moved by two
// seconds a lap), so every byte is real stream data and nothing of that
// size is stored; and, for its open, a plain file of its first laps.
//
// Each round runs every contender once on every file, in an order that
// rotates from round to round, after one warm-up round that is not counted
// (the files are then in the page cache for everyone). Figures are medians
// over the rounds; ratios are taken between medians of the same run. Peak
// memory is measured in a fresh process per contender and file, since
// psreader's index-node pool keeps its blocks for the life of the process.
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "file_source.h"
#include "heap_meter.h"
#include "our_player.h"
#include "peer_player.h"
#include "read_floor.h"
#include "support/restamped_source.h"
#include "support/test_data.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

using namespace bench;

namespace {

// Takes its argument by value so that the sort leaves the caller's series in round order. An even
// count averages the two middle values: 1, 3, 4, 10 gives 3.5. An empty series gives 0 rather than
// reading out of range.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Nanoseconds to milliseconds, keeping the fraction: 1,500,000 ns is 1.5 ms.
double Ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

std::string BaseName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Ends the whole process, so one failing file stops the run before any report is printed. In a
// memory child the exit status 1 is what tells MeasureMemory to discard the output.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "psreader_side_by_side: %s\n", what.c_str());
    std::exit(1);
}

// Runs one full demux (open, every sample, close) and stamps CPU and wall
// time on the result.
template <typename Player>
DemuxResult TimedDemux(Player& player, const std::string& path) {
    std::string error;
    FileSource::Reset();
    // Both clocks start before Open and are read again after Close, so setup and teardown are
    // charged to the contender along with the delivery itself.
    std::int64_t cpu = ProcessCpuNs();
    std::int64_t wall = MonotonicNs();
    if (!player.Open(path, &error)) Fail(path + ": " + error);
    DemuxResult result = player.PlayAll();
    player.Close();
    result.cpuMs = Ms(ProcessCpuNs() - cpu);
    result.wallMs = Ms(MonotonicNs() - wall);
    return result;
}

// Takes no path because each ReadFloor is given its file when it is constructed. The result is
// checked only after both clocks have been read, so the check is not timed.
DemuxResult TimedFloor(ReadFloor& floor) {
    std::int64_t cpu = ProcessCpuNs();
    std::int64_t wall = MonotonicNs();
    DemuxResult result = floor.Run();
    result.cpuMs = Ms(ProcessCpuNs() - cpu);
    result.wallMs = Ms(MonotonicNs() - wall);
    if (!result.ok) Fail("floor: " + result.error);
    return result;
}

// Both times count from the same start, so firstSamplesMs includes openCallMs: with the open call
// returning at 40 ms and the samples in hand at 42 ms, the figures are 40 and 42, not 40 and 2.
OpenResult TimedOpenOurs(OurPlayer& player, const std::string& path) {
    OpenResult result;
    std::string error;
    FileSource::Reset();
    std::int64_t start = MonotonicNs();
    if (!player.Open(path, &error)) Fail(path + ": " + error);
    std::int64_t opened = MonotonicNs();
    if (!player.FirstSamples()) Fail(path + ": no first samples");
    std::int64_t done = MonotonicNs();
    // Taken after the done stamp, so that collecting the counters is not timed, and before Close,
    // so that nothing the close does can add to them.
    IoCounts io = FileSource::Counts();
    player.Close();
    result.ok = true;
    result.firstSamplesMs = Ms(done - start);
    result.openCallMs = Ms(opened - start);
    // Zero means that no worker read was recorded; scanMs then keeps its default. The stamp is
    // subtracted from start, so FileSource has to take it from the same clock as MonotonicNs.
    if (io.firstWorkerReadNs != 0) result.scanMs = Ms(io.firstWorkerReadNs - start);
    result.bytesRead = io.callerBytes + io.workerBytes;
    return result;
}

// Follows the same order of steps as TimedOpenOurs so that the two results compare. It leaves
// scanMs alone, and RunRound records that figure for psreader only.
OpenResult TimedOpenPeer(PeerPlayer& player, const std::string& path) {
    OpenResult result;
    std::string error;
    FileSource::Reset();
    std::int64_t start = MonotonicNs();
    if (!player.Open(path, &error)) Fail(path + ": " + error);
    std::int64_t opened = MonotonicNs();
    if (!player.FirstPackets()) Fail(path + ": no first packets");
    std::int64_t done = MonotonicNs();
    IoCounts io = FileSource::Counts();
    player.Close();
    result.ok = true;
    result.firstSamplesMs = Ms(done - start);
    result.openCallMs = Ms(opened - start);
    result.bytesRead = io.callerBytes + io.workerBytes;
    return result;
}

// Peak heap of one full demux, in the process this runs in (a fresh one).
int MemoryChild(const std::string& who, const std::string& path) {
    std::string error;
    HeapMeter::ResetPeak();
    std::int64_t base = HeapMeter::Live();
    std::uint32_t designBound = 0;
    if (who == "ours") {
        OurPlayer player;
        // The baseline is taken again once the player exists, so whatever its constructor
        // allocated is left out and only the growth from Open onwards counts. The log starts after
        // that for the same reason.
        HeapMeter::ResetPeak();
        base = HeapMeter::Live();
        HeapMeter::StartLog();
        if (!player.Open(path, &error)) Fail(path + ": " + error);
        player.PlayAll();
        // The rings hold at most 5 s of each stream at its announced rate.
        std::uint64_t rate = static_cast<std::uint64_t>(player.VideoBitRate()) + player.AudioBitRate();
        // Bits per second to bytes for five seconds: 8,000,000 bit/s gives 5,000,000 bytes. The
        // two rates are added in 64 bits before the result is narrowed.
        designBound = static_cast<std::uint32_t>(rate / 8 * 5);
        player.Close();
    } else {
        // Any name other than "ours" ends up here. designBound stays 0, since the bound describes
        // psreader's rings only.
        PeerPlayer player;
        HeapMeter::ResetPeak();
        base = HeapMeter::Live();
        HeapMeter::StartLog();
        if (!player.Open(path, &error)) Fail(path + ": " + error);
        player.PlayAll();
        player.Close();
    }
    // The peak is read before the block list is copied into a vector, so that the vector's own
    // memory cannot raise it.
    std::int64_t peak = HeapMeter::Peak() - base;
    std::vector<std::size_t> blocks = HeapMeter::LoggedBlocks();
    // MeasureMemory parses exactly this text: the words, their order and the line breaks must
    // match its sscanf format. Nothing else may be printed to stdout before it in the child.
    std::printf("peak %" PRId64 "\nrings %u\nblocks", peak, designBound);
    for (std::size_t size : blocks) std::printf(" %zu", size);
    std::printf("\n");
    return 0;
}

// The defaults double as the failure value: a peak of -1 means that the measurement did not
// complete.
struct MemoryFigures {
    std::int64_t peak = -1;
    std::uint32_t ringBound = 0;
    std::vector<std::size_t> blocks;
};

// Starts this program again with --memory-child and reads the figures back through a pipe. A
// failed pipe, a child that exits with an error and output that does not parse all return the
// defaults, so a failed measurement does not stop the benchmark.
MemoryFigures MeasureMemory(const char* self, const std::string& who, const std::string& path) {
    MemoryFigures figures;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return figures;
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        // The child's stdout becomes the write end of the pipe. After that both original
        // descriptors can go, because the duplicate keeps the pipe open across the exec.
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        // /proc/self/exe finds the running binary even when argv[0] is a bare name or a relative
        // path; self is passed only as the new argv[0]. With it the child sees argc == 4, which
        // main tests for.
        execl("/proc/self/exe", self, "--memory-child", who.c_str(), path.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves the stdio buffers inherited from the parent
        // unflushed, and the non-zero status makes the parent return the defaults.
        _exit(127);
    }
    // The parent has to drop its own write end, or the read loop below would never see end of file
    // and would wait for ever.
    close(pipeFds[1]);
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(pipeFds[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    // The wait comes after the pipe has been drained. The other way round, a child with a block
    // list larger than the pipe's capacity would block in its write while the parent waited for it
    // to exit.
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return figures;
    long long peak = -1;
    unsigned rings = 0;
    int used = 0;
    // %n is not counted as a conversion, so a full match returns 2. It stores the offset just past
    // the word "blocks", where the list of sizes begins.
    if (std::sscanf(text.c_str(), "peak %lld\nrings %u\nblocks%n", &peak, &rings, &used) < 2) return figures;
    figures.peak = peak;
    figures.ringBound = rings;
    const char* at = text.c_str() + used;
    char* end = nullptr;
    // strtoull skips the blanks between numbers and leaves end equal to at when no digits follow,
    // which ends the loop. " 16384 20480\n" yields two entries, and a list with no sizes yields
    // none.
    for (unsigned long long size = std::strtoull(at, &end, 10); end != at; size = std::strtoull(at, &end, 10)) {
        figures.blocks.push_back(static_cast<std::size_t>(size));
        at = end;
    }
    return figures;
}

struct SeekSeries {
    std::vector<double> total, firstPacket, call, stop, search, searchBytes, totalBytes, landed;
};

struct StreamBench {
    std::string path;
    std::uint64_t size = 0;
    std::uint32_t durationMs = 0;
    std::vector<std::uint32_t> targets;
    bool lapped = false;                  // a lapped source: no paced players, no heap figures
    const StreamBench* plain = nullptr;   // for a lapped source, the plain file of its first laps
    std::vector<double> cpu[4], wall[4];  // ours, libavformat, floor, ours with waiting fetches
    std::vector<double> oursNet;          // ours less the player's waiting
    std::vector<double> openFirst[2], openCall[2], openScan, openBytes[2];
    std::vector<SeekSeries> seeks[2];  // per target
    DemuxResult lastOurs, lastPeer;
    std::uint64_t maxRetries = 0, oversize = 0;
    std::vector<double> retries, napCpu;  // the fast player's sleeps on ERR_RETRY, per round
    MemoryFigures memory[2];
    PacedResult paced[2];
};

// The paced player's multiples of real time: fast enough to take seconds or
// less, slow enough that a parse-ahead that keeps its rings filled is never
// behind. At 100x a 5 s ring lasts 50 ms of the player's clock.
constexpr double PACED_SPEEDS[2] = {10.0, 100.0};

// Laps of the lapped source written to the plain file its open is measured
// against: 64 s of stream.
constexpr std::size_t PLAIN_LAPS = 32;

const char* const CONTENDER[4] = {"psreader", "libavformat", "floor", "psreader waiting"};

// The waiting reader's bound (OpenOptions.waitMs), as the tool's playing
// commands use it.
constexpr std::uint32_t WAIT_MS = 100;

void RunRound(StreamBench& bench, OurPlayer& ours, OurPlayer& waiting, PeerPlayer& peer, ReadFloor& floor, int round,
              bool record) {
    for (int step = 0; step < 4; ++step) {
        int who = (step + round) % 4;
        DemuxResult result = who == 0   ? TimedDemux(ours, bench.path)
                             : who == 1 ? TimedDemux(peer, bench.path)
                             : who == 2 ? TimedFloor(floor)
                                        : TimedDemux(waiting, bench.path);
        if (!record) continue;
        bench.cpu[who].push_back(result.cpuMs);
        bench.wall[who].push_back(result.wallMs);
        if (who == 0) {
            bench.oursNet.push_back(result.cpuMs - result.napCpuMs);
            bench.retries.push_back(static_cast<double>(result.retries));
            bench.napCpu.push_back(result.napCpuMs);
            bench.lastOurs = result;
            bench.maxRetries = std::max(bench.maxRetries, result.retries);
            bench.oversize += result.oversize;
        } else if (who == 1) {
            bench.lastPeer = result;
        }
    }
    for (int step = 0; step < 2; ++step) {
        int who = (step + round) % 2;
        OpenResult result = who == 0 ? TimedOpenOurs(ours, bench.path) : TimedOpenPeer(peer, bench.path);
        if (!record) continue;
        bench.openFirst[who].push_back(result.firstSamplesMs);
        bench.openCall[who].push_back(result.openCallMs);
        bench.openBytes[who].push_back(static_cast<double>(result.bytesRead));
        if (who == 0) bench.openScan.push_back(result.scanMs);
    }
    for (int step = 0; step < 2; ++step) {
        int who = (step + round) % 2;
        std::string error;
        // The seeks are the waiting reader's: its seek answers once the
        // restart's key frame and first samples are indexed, and its
        // fetches wait for the rest (a polling reader's seek waits for
        // three seconds of each track).
        bool opened = who == 0 ? waiting.Open(bench.path, &error) : peer.Open(bench.path, &error);
        if (!opened) Fail(bench.path + ": " + error);
        for (std::size_t t = 0; t < bench.targets.size(); ++t) {
            SeekResult result = who == 0 ? waiting.Seek(bench.targets[t]) : peer.Seek(bench.targets[t]);
            if (!result.ok) Fail(bench.path + ": " + CONTENDER[who == 0 ? 3 : who] + " seek failed");
            if (!record) continue;
            SeekSeries& series = bench.seeks[who][t];
            series.total.push_back(result.totalMs);
            series.firstPacket.push_back(result.firstPacketMs);
            series.call.push_back(result.callMs);
            series.stop.push_back(result.stopMs);
            series.search.push_back(result.searchMs);
            series.searchBytes.push_back(static_cast<double>(result.searchBytes));
            series.totalBytes.push_back(static_cast<double>(result.totalBytes));
            series.landed.push_back(static_cast<double>(result.landedMs));
        }
        if (who == 0)
            waiting.Close();
        else
            peer.Close();
    }
}

// Megabytes here are 10^6 bytes: 250 ms over 50,000,000 bytes is 5 ms per MB.
double PerMb(double ms, std::uint64_t bytes) { return ms / (static_cast<double>(bytes) / 1e6); }

const char* Verdict(bool ok) { return ok ? "met" : "NOT MET"; }

void Report(const StreamBench& b) {
    double mb = static_cast<double>(b.size) / 1e6;
    std::printf("\n== %s: %.1f MB, %.1f s\n", BaseName(b.path).c_str(), mb, b.durationMs / 1000.0);
    const DemuxResult& o = b.lastOurs;
    const DemuxResult& p = b.lastPeer;
    std::printf("   delivered: psreader %" PRIu64 " video samples (%.2f MB) + %" PRIu64
                " audio samples (%.2f MB);"
                " libavformat %" PRIu64 " video + %" PRIu64 " audio packets (%.2f + %.2f MB), %" PRIu64 " other\n",
                o.samples[1], o.bytes[1] / 1e6, o.samples[0], o.bytes[0] / 1e6, p.samples[1], p.samples[0],
                p.bytes[1] / 1e6, p.bytes[0] / 1e6, p.otherPackets);
    std::printf("   psreader - libavformat: %+" PRId64 " audio bytes, %+" PRId64 " video samples\n",
                static_cast<std::int64_t>(o.bytes[0]) - static_cast<std::int64_t>(p.bytes[0]),
                static_cast<std::int64_t>(o.samples[1]) - static_cast<std::int64_t>(p.samples[1]));
    std::uint64_t oursSamples = o.samples[0] + o.samples[1];
    std::uint64_t peerPackets = p.samples[0] + p.samples[1] + p.otherPackets;
    std::printf("   heap allocations while delivering: psreader %" PRId64 " (%.3f per sample), libavformat %" PRId64
                " (%.2f per packet)\n",
                o.allocations, oursSamples ? static_cast<double>(o.allocations) / oursSamples : 0.0, p.allocations,
                peerPackets ? static_cast<double>(p.allocations) / peerPackets : 0.0);
    if (b.oversize != 0) std::printf("   WARNING: %" PRIu64 " samples above maxSampleSize\n", b.oversize);

    double cpu[4], wall[4];
    for (int who = 0; who < 4; ++who) {
        cpu[who] = Median(b.cpu[who]);
        wall[who] = Median(b.wall[who]);
    }
    std::printf("\n   %-34s %11s %11s %11s %10s %10s\n", "", "psreader", "libavformat", "floor", "ours/lavf",
                "ours/floor");
    std::printf("   %-34s %11.2f %11.2f %11.2f %10.2f %10.2f\n", "full demux CPU, ms per MB", PerMb(cpu[0], b.size),
                PerMb(cpu[1], b.size), PerMb(cpu[2], b.size), cpu[0] / cpu[1], cpu[0] / cpu[2]);
    std::printf("   %-34s %11.1f %11.1f %11.1f %10.2f %10.2f\n", "full demux CPU, ms", cpu[0], cpu[1], cpu[2],
                cpu[0] / cpu[1], cpu[0] / cpu[2]);
    double net = Median(b.oursNet);
    std::printf("   %-34s %11.2f %11s %11s %10.2f %10.2f\n", "  less the player's waiting, ms/MB", PerMb(net, b.size),
                "", "", net / cpu[1], net / cpu[2]);
    std::printf("   %-34s %11.1f %11.1f %11.1f %10.2f %10.2f\n", "full demux wall, ms", wall[0], wall[1], wall[2],
                wall[0] / wall[1], wall[0] / wall[2]);
    std::printf("   %-34s %11.1f %11s %11s %10.2f %10.2f\n", "waiting reader: full demux CPU, ms", cpu[3], "", "",
                cpu[3] / cpu[1], cpu[3] / cpu[2]);
    std::printf("   %-34s %11.1f %11s %11s %10.2f %10.2f\n", "waiting reader: full demux wall, ms", wall[3], "", "",
                wall[3] / wall[1], wall[3] / wall[2]);
    double openFirst[2] = {Median(b.openFirst[0]), Median(b.openFirst[1])};
    double openCall[2] = {Median(b.openCall[0]), Median(b.openCall[1])};
    std::printf("   %-34s %11.2f %11.2f %11s %10.2f\n", "open until first samples, ms", openFirst[0], openFirst[1], "",
                openFirst[0] / openFirst[1]);
    std::printf("   %-34s %11.2f %11.2f %11s %10.2f\n", "  the open call, ms", openCall[0], openCall[1], "",
                openCall[0] / openCall[1]);
    double scan = Median(b.openScan);
    std::printf("   %-34s %11.2f\n", "  of it the duration scan, ms", scan);
    std::printf("   %-34s %11.0f %11.0f\n", "  bytes read (KB)", Median(b.openBytes[0]) / 1024,
                Median(b.openBytes[1]) / 1024);

    std::vector<double> seekTotal[2], peerFirstPacket;
    std::printf(
        "\n   seeks (medians over rounds)  psreader waiting: total  call  stop search  KB searched/read  landed"
        "   libavformat: total first packet  KB read  landed\n");
    for (std::size_t t = 0; t < b.targets.size(); ++t) {
        const SeekSeries& s = b.seeks[0][t];
        const SeekSeries& q = b.seeks[1][t];
        double oursTotal = Median(s.total), peerTotal = Median(q.total);
        seekTotal[0].push_back(oursTotal);
        seekTotal[1].push_back(peerTotal);
        peerFirstPacket.push_back(Median(q.firstPacket));
        std::printf("   to %7.1f s %31.2f %5.2f %5.2f %6.2f %8.0f/%-8.0f %6.2f s %19.2f %12.2f %8.0f %6.2f s\n",
                    b.targets[t] / 1000.0, oursTotal, Median(s.call), Median(s.stop), Median(s.search),
                    Median(s.searchBytes) / 1024, Median(s.totalBytes) / 1024, Median(s.landed) / 1000.0, peerTotal,
                    Median(q.firstPacket), Median(q.totalBytes) / 1024, Median(q.landed) / 1000.0);
    }
    double seekOurs = Median(seekTotal[0]), seekPeer = Median(seekTotal[1]);
    std::printf("   %-34s %11.2f %11.2f %11s %10.2f\n", "seek, median of targets, ms", seekOurs, seekPeer, "",
                seekOurs / seekPeer);
    const double peerFirst = Median(peerFirstPacket);
    std::printf("   %-34s %11s %11.2f %11s %10.2f\n", "  libavformat's first packet, ms", "", peerFirst, "",
                seekOurs / peerFirst);

    const bool memoryMeasured = !b.lapped;
    std::uint64_t bound = 0;
    const MemoryFigures& mo = b.memory[0];
    const MemoryFigures& mp = b.memory[1];
    if (memoryMeasured) {
        std::printf("   %-34s %11.2f %11.2f %11s %10.2f\n", "peak heap of one reader, MB", mo.peak / 1e6, mp.peak / 1e6,
                    "", static_cast<double>(mo.peak) / static_cast<double>(mp.peak));
        std::printf("   psreader blocks of 16 KiB or more, bytes:");
        std::vector<std::size_t> big = mo.blocks;
        std::sort(big.rbegin(), big.rend());
        for (std::size_t i = 0; i < big.size();) {
            std::size_t same = 1;
            while (i + same < big.size() && big[i + same] == big[i]) ++same;
            if (same == 1) {
                std::printf(" %zu", big[i]);
            } else {
                std::printf(" %zu x %zu", same, big[i]);
            }
            i += same;
        }
        std::printf("\n");

        // The design's bound: two rings of at most 5 s each at the rates the
        // stream headers announce, 128 KB of window and scratch, the index: one
        // node per sample (three 32-bit fields and a pointer: 16 bytes on a
        // 32-bit target, 24 here) in blocks of 1024.
        constexpr std::uint64_t NODE_BYTES =
            (3 * 4 + sizeof(void*) + alignof(void*) - 1) / alignof(void*) * alignof(void*);
        std::uint64_t samples = o.samples[0] + o.samples[1];
        std::uint64_t indexBytes = (samples + 1023) / 1024 * 1024 * NODE_BYTES;
        bound = mo.ringBound + 131072 + indexBytes;
        std::printf("   design bound: rings %.2f MB + buffers 0.13 MB + index %.2f MB = %.2f MB\n", mo.ringBound / 1e6,
                    indexBytes / 1e6, bound / 1e6);
    }

    // The floor's time for the bytes a seek reads: its wall time per byte
    // over the whole file (it reads and copies every byte once).
    double floorNsPerByte = wall[2] * 1e6 / static_cast<double>(b.size);
    std::vector<double> seekBytes, seekRatio;
    for (std::size_t t = 0; t < b.targets.size(); ++t) {
        const double bytes = Median(b.seeks[0][t].totalBytes);
        seekBytes.push_back(bytes);
        seekRatio.push_back(Median(b.seeks[0][t].total) / (bytes * floorNsPerByte / 1e6));
    }
    const double seekFloorMs = Median(seekBytes) * floorNsPerByte / 1e6;
    std::printf("   %-34s %11.2f %11s %11.2f %10s %10.2f\n", "seek against the floor's read, ms", seekOurs, "",
                seekFloorMs, "", Median(seekRatio));

    std::printf("\n   targets (ratios of medians in this run):\n");
    std::printf("     full demux CPU <= 0.6x libavformat:              %5.2f %s\n", cpu[0] / cpu[1],
                Verdict(cpu[0] / cpu[1] <= 0.6));
    std::printf("     full demux wall <= 1.0x libavformat:             %5.2f %s\n", wall[0] / wall[1],
                Verdict(wall[0] / wall[1] <= 1.0));
    std::printf("     CPU less the player's waiting <= 2.0x the floor: %5.2f %s\n", net / cpu[2],
                Verdict(net / cpu[2] <= 2.0));
    std::printf("     open until first samples <= 0.5x libavformat:    %5.2f %s\n", openFirst[0] / openFirst[1],
                Verdict(openFirst[0] / openFirst[1] <= 0.5));
    std::printf("     seek <= 3x the floor's time for its bytes:       %5.2f %s (median of the targets)\n",
                Median(seekRatio), Verdict(Median(seekRatio) <= 3.0));
    if (memoryMeasured) {
        std::printf("     peak heap within the design bound:               %s\n",
                    Verdict(static_cast<std::uint64_t>(mo.peak) <= bound + 65536));
    }
    std::printf("     waiting reader: full demux wall <= 1.3x the floor: %5.2f %s\n", wall[3] / wall[2],
                Verdict(wall[3] / wall[2] <= 1.3));
    std::printf("     waiting reader: full demux CPU <= 1.5x the floor:  %5.2f %s\n", cpu[3] / cpu[2],
                Verdict(cpu[3] / cpu[2] <= 1.5));
    std::printf(
        "     seek until first samples <= 1.0x libavformat:    %5.2f %s (median of the targets;"
        " %.2f against its first packet)\n",
        seekOurs / seekPeer, Verdict(seekOurs / seekPeer <= 1.0), seekOurs / peerFirst);
    if (b.plain != nullptr) {
        const double plainOpen = Median(b.plain->openFirst[0]);
        std::printf("     open <= 2x the plain file of its first laps:     %5.2f %s (%.2f / %.2f ms)\n",
                    openFirst[0] / plainOpen, Verdict(openFirst[0] / plainOpen <= 2.0), openFirst[0], plainOpen);
    }
    std::printf(
        "   the fast player's sleeps on ERR_RETRY per full demux: %.0f (median), %.2f ms of its CPU;"
        " ring found full: %s\n",
        Median(b.retries), Median(b.napCpu), o.bufferFull ? "yes" : "no");
    for (const PacedResult& paced : b.paced) {
        if (b.lapped) break;
        std::printf("   a player at %.0fx real time: %" PRIu64 " samples in %.0f ms, %" PRIu64
                    " ERR_RETRY answers to due samples (%.1f ms waiting), at most %.2f ms late\n",
                    paced.speed, paced.samples, paced.wallMs, paced.retries, paced.retryWaitMs, paced.lateMs);
    }
}

std::string CpuModel() {
    std::FILE* info = std::fopen("/proc/cpuinfo", "r");
    if (info == nullptr) return "unknown CPU";
    char line[512];
    std::string model = "unknown CPU";
    while (std::fgets(line, sizeof line, info) != nullptr) {
        // The file repeats this line for each processor, so the first match is enough. If no line
        // matches, the fallback name stands.
        if (std::strncmp(line, "model name", 10) != 0) continue;
        const char* colon = std::strchr(line, ':');
        // Skips the colon and the blank after it; the newline that fgets keeps is removed on the
        // next line.
        if (colon != nullptr) model = colon + 2;
        if (!model.empty() && model.back() == '\n') model.pop_back();
        break;
    }
    std::fclose(info);
    return model;
}

// The machine and its load, which the figures depend on.
void DescribeMachine(const char* when) {
    // Zeros are printed if getloadavg cannot fill the array.
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    // Called before and after the measurements, but the hardware and version line is wanted only
    // once. The two load averages show whether the machine's load changed during the run.
    if (std::strcmp(when, "start") == 0) {
        utsname system;
        uname(&system);
        std::printf("machine: %s, %ld CPUs online, %s %s; libavformat %s\n", CpuModel().c_str(),
                    sysconf(_SC_NPROCESSORS_ONLN), system.sysname, system.release, LIBAVFORMAT_IDENT);
    }
    std::printf("load average at %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

void Explain() {
    std::printf(
        "\nWhat the figures mean\n"
        "  full demux CPU: process CPU time (every thread: psreader's worker as well as the player\n"
        "    loop) to open the file, hand out every sample of both tracks into the player's buffer\n"
        "    and close it. psreader fetches by index in time order and, when nothing is ready,\n"
        "    sleeps 0.1 ms, then 0.2 ms; libavformat runs av_read_frame over every packet\n"
        "    and copies each once; the floor reads the file into memory and copies it once.\n"
        "    ms per MB of file (10^6 bytes).\n"
        "    The player's waiting is the CPU its thread spent in those sleeps (system calls and\n"
        "    wake-ups): the cost of polling an interface that answers ERR_RETRY, not of demuxing.\n"
        "  full demux wall: elapsed time of the same runs. The parse-ahead runs on its own thread, so\n"
        "    psreader's CPU can exceed its wall time. The waiting reader is opened with\n"
        "    OpenOptions.waitMs = 100: its fetches wait for the worker's publication instead of\n"
        "    answering ERR_RETRY; the player loop is the same.\n"
        "  open until first samples: from the open call until one sample of each track is in hand.\n"
        "    The open call is kxDromoFileOpenEx (duration scan, worker start, wait until 3 s of each\n"
        "    track are indexed) against avformat_open_input + avformat_find_stream_info (which\n"
        "    decodes a few frames). The duration scan is the part before the worker's first read.\n"
        "  seek: the waiting reader's, from the call (PID_POSITION / av_seek_frame) until a sample of\n"
        "    each track (a packet)\n"
        "    is in hand (libavformat: also until its first packet, of either stream, as measured before).\n"
        "    stop: until the timestamp search's first read (stopping the worker); search:\n"
        "    the search itself, up to the worker's first read; the rest is the refill until the\n"
        "    restart's first key frame is judged and each track has its first sample. KB searched: read by the "
        "caller's thread (the search); KB read:\n"
        "    by every thread until the first samples. landed: time of the first video sample\n"
        "    (libavformat: of the first packet). Against the floor: the floor's wall time per byte\n"
        "    times the bytes the seek read.\n"
        "  a player at 10x or 100x real time: one run each after the rounds; a sample is due when the player's\n"
        "    clock reaches its time, and ERR_RETRY for a due sample is what such a player would see.\n"
        "  peak heap: the most heap bytes live at once during one full demux, in a fresh process\n"
        "    (malloc replaced and counted by usable size; thread stacks are not heap). The design\n"
        "    bound is two rings of at most 5 s, 128 KB of window and scratch, and the index.\n"
        "  Medians over rounds; contenders alternate within each round; one warm-up round is not\n"
        "    counted, so every file is read from the page cache.\n");
}

}  // namespace

int main(int argc, char** argv) {
    FileSource::MarkCallerThread();
    av_log_set_level(AV_LOG_ERROR);
    if (argc == 4 && std::strcmp(argv[1], "--memory-child") == 0) return MemoryChild(argv[2], argv[3]);

    int rounds = 5;
    double lappedGb = 5;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--lapped") == 0 && i + 1 < argc) {
            lappedGb = std::max(0.0, std::atof(argv[++i]));
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (paths.empty() && lappedGb == 0) {
        std::fprintf(stderr, "usage: %s [--rounds N] [--lapped GB] FILE.mpg...\n", argv[0]);
        return 2;
    }
    // The lapped source and the plain file of its first laps.
    std::unique_ptr<psreader::test::LapSource> laps;
    std::string plainLaps;
    if (lappedGb > 0) {
        const psreader::test::Bytes base = psreader::test::LoadTestFile("mplex_vcd.mpg");
        if (base.empty()) Fail("tests/data/mplex_vcd.mpg not found");
        const auto count = static_cast<std::uint32_t>(lappedGb * 1e9 / static_cast<double>(base.size())) + 1;
        // 50 pictures at 25 a second: a lap lasts 2 s.
        laps.reset(new psreader::test::LapSource(base, count, 0, 50 * 3600));
        const std::string name = "lapped:mplex_vcd.mpg";
        FileSource::AddLapped(name, laps.get());
        char plainName[] = "/tmp/psreader-bench-laps-XXXXXX.mpg";
        const int fd = mkstemps(plainName, 4);
        if (fd < 0) Fail("cannot make the plain file of the first laps");
        std::vector<std::uint8_t> first(base.size() * PLAIN_LAPS);
        laps->ReadAt(0, first.data(), first.size());
        const bool written = write(fd, first.data(), first.size()) == static_cast<ssize_t>(first.size());
        close(fd);
        plainLaps = plainName;
        if (!written) Fail("cannot write " + plainLaps);
        paths.push_back(plainLaps);
        paths.push_back(name);
    }

    std::printf("psreader side by side: %d rounds\n", rounds);
    DescribeMachine("start");
    std::vector<StreamBench> benches;
    for (const std::string& path : paths) {
        StreamBench bench;
        bench.path = path;
        bench.lapped = FileSource::IsLapped(path);
        bench.size = FileSource::FileSize(path);
        OurPlayer probe;
        std::string error;
        if (!probe.Open(path, &error)) Fail(path + ": " + error);
        bench.durationMs = probe.DurationMs();
        probe.Close();
        for (double fraction : {0.1, 0.3, 0.5, 0.7, 0.9}) {
            bench.targets.push_back(static_cast<std::uint32_t>(bench.durationMs * fraction));
        }
        bench.seeks[0].resize(bench.targets.size());
        bench.seeks[1].resize(bench.targets.size());
        benches.push_back(bench);
    }

    // Each lapped source is measured against the plain file made before it.
    for (std::size_t i = 1; i < benches.size(); ++i) {
        if (benches[i].lapped && benches[i - 1].path == plainLaps) benches[i].plain = &benches[i - 1];
    }
    OurPlayer ours;
    OurPlayer waiting(WAIT_MS);
    PeerPlayer peer;
    std::vector<ReadFloor> floors;
    for (const StreamBench& bench : benches) floors.emplace_back(bench.path);
    for (int round = -1; round < rounds; ++round) {
        for (std::size_t i = 0; i < benches.size(); ++i) {
            RunRound(benches[i], ours, waiting, peer, floors[i], round < 0 ? 0 : round, round >= 0);
        }
        std::fprintf(stderr, round < 0 ? "warm-up done\n" : "round %d done\n", round + 1);
    }
    for (StreamBench& bench : benches) {
        std::string error;
        if (bench.lapped) continue;  // hours of stream
        for (int speed = 0; speed < 2; ++speed) {
            if (!ours.Open(bench.path, &error)) Fail(bench.path + ": " + error);
            bench.paced[speed] = ours.PlayPaced(PACED_SPEEDS[speed]);
            ours.Close();
            if (!bench.paced[speed].ok) Fail(bench.path + ": the paced player failed");
        }
    }
    for (StreamBench& bench : benches) {
        if (bench.lapped) continue;  // a child process has no lapped source
        bench.memory[0] = MeasureMemory(argv[0], "ours", bench.path);
        bench.memory[1] = MeasureMemory(argv[0], "peer", bench.path);
    }

    DescribeMachine("end");
    for (const StreamBench& bench : benches) Report(bench);
    Explain();
    if (!plainLaps.empty()) unlink(plainLaps.c_str());
    return 0;
}
