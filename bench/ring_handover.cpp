// The cost of handing sample bytes from the parse-ahead's core to the
// player's through a ring, with nothing else going on: a writer thread
// copies VCD-sized payloads from a 64 KB window into a SampleRingBuffer
// and publishes the index of each, a reader thread copies every sample out
// in order. Measured four ways, the CPU time of both threads less their
// waits (medians over rounds):
//   one thread   the same writes and reads taken in turn on one thread: no
//                hand-over at all, the floor of the two copies
//   plain        two threads, plain stores into the ring
//   streamed     two threads, streamed stores, published once per window
//                and before a wait for space, as the worker does
//   each write   the same, but published (fenced) after every write
// Each two-thread figure is given as a ratio to the one-thread floor of the
// same run. The threads are pinned to two CPUs (the first two allowed, or
// the two given), since the cost depends on where the cores lie. The reader
// naps 0.1 ms when its next sample is not there yet, as the side-by-side
// player does on ERR_RETRY; a warm-up round, not counted, checks every
// sample's bytes.
//
// usage: psreader_ring_handover [--rounds N] [CPU_A CPU_B]
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "memory/sample_ring_buffer.h"

namespace {

constexpr std::uint32_t TOTAL = 10500000;       // one minute of VCD
constexpr std::uint32_t PIECE = 2279;           // a VCD pack's payload
constexpr std::uint32_t CAPACITY = 860 * 1024;  // five seconds of it
constexpr std::uint32_t WINDOW = 0x10000;
constexpr std::uint32_t PIECES = (TOTAL + PIECE - 1) / PIECE;

double ThreadCpuMs() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void Pin(std::thread& thread, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(thread.native_handle(), sizeof set, &set);
}

struct Placed {
    std::uint32_t offset;
    std::uint32_t lap;
};

class HandOver {
public:
    HandOver() : window(WINDOW), out(PIECE), placed(PIECES) {
        for (std::uint32_t i = 0; i < WINDOW; ++i) window[i] = static_cast<std::uint8_t>(i * 7);
    }

    // CPU ms of both threads less their waits; false when a sample came out
    // other than it went in. publishEvery: the bytes the writer streams
    // between two publications (0: plain stores).
    bool RunTwo(std::uint32_t publishEvery, int cpuA, int cpuB, double* cpuMs) {
        if (!ring.Allocate(CAPACITY)) return false;
        indexed.store(0);
        double writerMs = 0;
        double readerMs = 0;
        bool intact = true;
        std::thread writer([&] { writerMs = Write(publishEvery); });
        Pin(writer, cpuA);
        std::thread reader([&] { readerMs = Read(&intact); });
        Pin(reader, cpuB);
        writer.join();
        reader.join();
        *cpuMs = writerMs + readerMs;
        return intact;
    }

    // The same copies on the calling thread, each write read at once.
    bool RunOne(double* cpuMs) {
        if (!ring.Allocate(CAPACITY)) return false;
        bool intact = true;
        const double start = ThreadCpuMs();
        std::uint32_t from = 0;
        for (std::uint32_t piece = 0; piece < PIECES; ++piece) {
            if (from + PIECE > WINDOW) from = 0;
            const std::uint32_t offset = ring.Write(window.data() + from, PIECE);
            ring.Read(out.data(), offset, PIECE);
            intact = intact && (!check || std::memcmp(out.data(), window.data() + from, PIECE) == 0);
            from += PIECE;
        }
        *cpuMs = ThreadCpuMs() - start;
        return intact;
    }

private:
    double Write(std::uint32_t publishEvery) {
        ring.StreamWrites(publishEvery != 0);
        const double start = ThreadCpuMs();
        double waited = 0;
        std::uint32_t from = 0;
        std::uint32_t sinceWindow = 0;
        for (std::uint32_t piece = 0; piece < PIECES; ++piece) {
            if (!ring.HasSpace(PIECE)) {
                ring.Publish();
                const double before = ThreadCpuMs();
                while (!ring.HasSpace(PIECE)) std::this_thread::yield();
                waited += ThreadCpuMs() - before;
            }
            if (from + PIECE > WINDOW) from = 0;
            placed[piece] = Placed{0, ring.WriteLap()};
            placed[piece].offset = ring.Write(window.data() + from, PIECE);
            indexed.store(piece + 1, std::memory_order_release);
            from += PIECE;
            sinceWindow += PIECE;
            if (publishEvery != 0 && sinceWindow >= publishEvery) {
                ring.Publish();
                sinceWindow = 0;
            }
        }
        ring.StreamWrites(false);
        return ThreadCpuMs() - start - waited;
    }

    double Read(bool* intact) {
        const double start = ThreadCpuMs();
        double waited = 0;
        std::uint32_t from = 0;
        for (std::uint32_t piece = 0; piece < PIECES; ++piece) {
            if (indexed.load(std::memory_order_acquire) <= piece ||
                !ring.IsPublished(placed[piece].offset, placed[piece].lap, PIECE)) {
                const double before = ThreadCpuMs();
                // As the benchmark's player does on ERR_RETRY.
                while (indexed.load(std::memory_order_acquire) <= piece ||
                       !ring.IsPublished(placed[piece].offset, placed[piece].lap, PIECE)) {
                    const timespec nap = {0, 100000};
                    nanosleep(&nap, nullptr);
                }
                waited += ThreadCpuMs() - before;
            }
            if (from + PIECE > WINDOW) from = 0;
            ring.Read(out.data(), placed[piece].offset, PIECE);
            *intact = *intact && (!check || std::memcmp(out.data(), window.data() + from, PIECE) == 0);
            from += PIECE;
        }
        return ThreadCpuMs() - start - waited;
    }

public:
    // Whether the reads compare each sample with what was written (the
    // warm-up round does; the timed rounds do not, so that the figures are
    // the copies' alone).
    bool check = true;

private:
    std::vector<std::uint8_t> window;
    std::vector<std::uint8_t> out;
    std::vector<Placed> placed;
    psreader::SampleRingBuffer ring;
    std::atomic<std::uint32_t> indexed{0};
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 21;
    std::vector<int> cpus;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            cpus.push_back(std::atoi(argv[i]));
        }
    }
    if (cpus.size() < 2) {
        cpus.clear();
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        sched_getaffinity(0, sizeof allowed, &allowed);
        for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
        }
        if (cpus.size() < 2) {
            std::fprintf(stderr, "two CPUs are needed\n");
            return 1;
        }
    }
    HandOver handOver;
    struct Kind {
        const char* name;
        std::uint32_t publishEvery;
        std::vector<double> ms;
    };
    Kind kinds[] = {{"one thread, both copies in turn", 0, {}},
                    {"two threads, plain stores", 0, {}},
                    {"two threads, streamed, published per window", WINDOW, {}},
                    {"two threads, streamed, published per write", 1, {}}};
    constexpr int KINDS = 4;
    for (int round = -1; round < rounds; ++round) {
        handOver.check = round < 0;
        // Rotated, so that no kind always runs after the same other one.
        for (int step = 0; step < KINDS; ++step) {
            Kind& kind = kinds[(step + (round < 0 ? 0 : round)) % KINDS];
            double ms = 0;
            const bool intact =
                &kind == &kinds[0] ? handOver.RunOne(&ms) : handOver.RunTwo(kind.publishEvery, cpus[0], cpus[1], &ms);
            if (!intact) {
                std::fprintf(stderr, "a sample came out other than it went in\n");
                return 1;
            }
            if (round >= 0) kind.ms.push_back(ms);
        }
    }
    const double floor = Median(kinds[0].ms);
    std::printf("ring hand-over of %.1f MB in %u-byte samples through a %u KB ring, CPUs %d and %d, %d rounds\n",
                TOTAL / 1e6, PIECE, CAPACITY / 1024, cpus[0], cpus[1], rounds);
    for (const Kind& kind : kinds) {
        const double ms = Median(kind.ms);
        std::printf("  %-46s %7.3f ms  %.2fx\n", kind.name, ms, ms / floor);
    }
    return 0;
}
