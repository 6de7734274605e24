// HeapMeter's replacements of malloc and its relatives, which count the
// process's live and peak heap for the benchmark.
#include "heap_meter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstring>

// glibc's own allocator, which the replacements below forward to.
extern "C" {
// Forwards each allocation call to glibc and keeps the books around it: Added runs after a block
// is obtained, Removed before one is released, since the size is read from the block itself. The
// aligned variants all go through memalign and reallocarray through realloc, so no block is
// counted twice. The bookkeeping uses only atomics and a fixed array, because allocating there
// would re-enter malloc.
void* __libc_malloc(std::size_t size);
void __libc_free(void* block);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

constexpr std::size_t LOGGED_MIN = 16 * 1024;
constexpr int LOG_CAPACITY = 256;

std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};
std::atomic<std::int64_t> allocations{0};
std::atomic<bool> logging{false};
std::atomic<int> logCount{0};
// Not atomic: each writer first claims its own index from logCount, so two threads do not write
// the same slot.
std::size_t logSizes[LOG_CAPACITY];

void Added(void* block) {
    if (block == nullptr) return;
    allocations.fetch_add(1, std::memory_order_relaxed);
    std::int64_t size = static_cast<std::int64_t>(malloc_usable_size(block));
    std::int64_t now = live.fetch_add(size, std::memory_order_relaxed) + size;
    std::int64_t high = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads high, so the loop ends once another thread has set a higher peak.
    // With now 120 and high 100, finding 130 there stops it without lowering the peak.
    while (now > high && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
    }
    if (static_cast<std::size_t>(size) >= LOGGED_MIN && logging.load(std::memory_order_relaxed)) {
        int slot = logCount.fetch_add(1, std::memory_order_relaxed);
        // Once the log is full, further blocks are dropped while logCount keeps rising, which is
        // why LoggedBlocks clamps it.
        if (slot < LOG_CAPACITY) logSizes[slot] = static_cast<std::size_t>(size);
    }
}

void Removed(void* block) {
    if (block == nullptr) return;
    live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    void* block = __libc_malloc(size);
    Added(block);
    return block;
}

void free(void* block) {
    Removed(block);
    __libc_free(block);
}

void* calloc(std::size_t count, std::size_t size) {
    void* block = __libc_calloc(count, size);
    Added(block);
    return block;
}

void* realloc(void* block, std::size_t size) {
    // The old block's size must be read before glibc may release it.
    std::int64_t old = block != nullptr ? static_cast<std::int64_t>(malloc_usable_size(block)) : 0;
    void* moved = __libc_realloc(block, size);
    // A null result for size 0 is not a failure, as glibc has freed the block. It goes on to the
    // subtraction, and Added ignores the null.
    if (moved == nullptr && size != 0) return nullptr;  // the old block stays
    // Subtracting first keeps the old and new sizes from both entering the peak. With 1000 bytes
    // live, growing a block from 100 to 150 gives 900, then 1050, not 1150.
    live.fetch_sub(old, std::memory_order_relaxed);
    Added(moved);
    return moved;
}

void* reallocarray(void* block, std::size_t count, std::size_t size) {
    std::size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, total);
}

void* memalign(std::size_t alignment, std::size_t size) {
    void* block = __libc_memalign(alignment, size);
    Added(block);
    return block;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    // The alignment must be a power of two no smaller than a pointer: 24 & 23 is 16, so 24 is
    // refused. On failure *out is left untouched.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* block = memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}

void* valloc(std::size_t size) { return memalign(4096, size); }

// Rounds up to whole 4096-byte pages: 5000 + 4095 is 9095, which masks down to 8192.
void* pvalloc(std::size_t size) { return memalign(4096, (size + 4095) & ~static_cast<std::size_t>(4095)); }

}  // extern "C"

namespace bench {

std::int64_t HeapMeter::Live() { return live.load(std::memory_order_relaxed); }
std::int64_t HeapMeter::Peak() { return peak.load(std::memory_order_relaxed); }
std::int64_t HeapMeter::Allocations() { return allocations.load(std::memory_order_relaxed); }
void HeapMeter::ResetPeak() { peak.store(live.load(std::memory_order_relaxed), std::memory_order_relaxed); }

void HeapMeter::StartLog() {
    logCount.store(0, std::memory_order_relaxed);
    logging.store(true, std::memory_order_relaxed);
}

void HeapMeter::StopLog() { logging.store(false, std::memory_order_relaxed); }

// Recording is paused during the copy and then put back as it was, so this can be called with the
// log running or stopped. After 300 big blocks it returns 256 sizes.
std::vector<std::size_t> HeapMeter::LoggedBlocks() {
    bool was = logging.exchange(false);
    int count = logCount.load(std::memory_order_relaxed);
    if (count > LOG_CAPACITY) count = LOG_CAPACITY;
    std::vector<std::size_t> sizes(logSizes, logSizes + count);
    logging.store(was);
    return sizes;
}

}  // namespace bench
