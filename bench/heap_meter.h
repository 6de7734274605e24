// HeapMeter: counts the heap of the whole process by replacing malloc and its
// relatives (glibc supports replacing them in the executable; every shared
// library, libavformat and libpsreader alike, then allocates through them).
// Live bytes are the usable sizes of the blocks handed out, so allocator
// rounding counts; thread stacks and other mappings are not heap and are not
// counted. While recording is on, the sizes of blocks of 16 KiB or more are
// logged, which shows what a reader's memory consists of.
#ifndef PSREADER_BENCH_HEAP_METER_H
#define PSREADER_BENCH_HEAP_METER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

class HeapMeter {
public:
    static std::int64_t Live();
    static std::int64_t Peak();
    // Blocks handed out since the process started, by every thread.
    static std::int64_t Allocations();
    // Peak becomes the current live count.
    static void ResetPeak();
    // Starts a fresh log of big blocks.
    static void StartLog();
    static void StopLog();
    static std::vector<std::size_t> LoggedBlocks();
};

}  // namespace bench

#endif
