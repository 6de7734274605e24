// The platform layer over the C++ standard library: heap with fault
// switches, locks, threads, sleeps, events and UTF-16 copies.
#include "platform/platform.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace psreader {
namespace platform {

namespace {
// Successful allocations left before the injected failure; any value below zero means no failure
// is armed, and InjectedAllocationFailure returns it to -1 once the failure has been used.
std::atomic<long> failCountdown{-1};
std::atomic<bool> failAll{false};
std::atomic<bool> failThreads{false};
std::atomic<long> allocationCount{0};
std::atomic<long> liveAllocations{0};

// The compare-exchange reloads left when another thread changed the counter first, so two threads
// cannot both use up the same step. Armed with 2, the calls see 2, 1 and 0: the third fails and
// leaves -1, which ends the fault.
bool InjectedAllocationFailure() noexcept {
    if (failAll.load(std::memory_order_relaxed)) return true;
    long left = failCountdown.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (failCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            return left == 0;
        }
    }
    return false;
}
}  // namespace

void* HeapAlloc(std::size_t bytes) noexcept {
    // Counted before the fault test, so failed requests are included.
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (InjectedAllocationFailure()) return nullptr;
    // malloc(0) may return null, which callers would take for exhausted memory.
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr) liveAllocations.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void HeapFree(void* block) noexcept {
    if (block == nullptr) return;
    liveAllocations.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

struct Thread {
    std::thread thread;
};

Thread* StartThread(ThreadEntry entry, void* argument) noexcept {
    if (failThreads.load(std::memory_order_relaxed)) return nullptr;
    Thread* handle = New<Thread>();
    if (handle == nullptr) return nullptr;
    // The std::thread constructor throws when the system refuses a thread; escaping this noexcept
    // function, the exception would end the process.
    try {
        handle->thread = std::thread([entry, argument] { entry(argument); });
    } catch (...) {
        Delete(handle);
        return nullptr;
    }
    return handle;
}

void JoinThread(Thread* thread) noexcept {
    if (thread != nullptr && thread->thread.joinable()) {
        try {
            thread->thread.join();
        } catch (...) {
            // join only throws for a thread that is not joinable or is this
            // thread; neither can happen for a worker joined by its owner.
        }
    }
}

void CloseThread(Thread* thread) noexcept {
    if (thread == nullptr) return;
    // Destroying a std::thread that is still joinable calls std::terminate, so an unjoined one is
    // detached first.
    if (thread->thread.joinable()) thread->thread.detach();
    Delete(thread);
}

void SleepMs(std::uint32_t milliseconds) noexcept {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::uint32_t MonotonicMs() noexcept {
    const auto elapsed = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void Event::Raise() noexcept {
    // Up already: the waiter sees it when it next tests, or has been woken
    // by the raise that put it up.
    if (raised.load()) return;
    {
        std::lock_guard<std::mutex> guard(mutex);
        raised.store(true);
    }
    // Notified after the mutex is released, so the woken waiter need not block on it.
    condition.notify_all();
}

void Event::Clear() noexcept {
    std::lock_guard<std::mutex> guard(mutex);
    raised.store(false);
}

bool Event::WaitMs(std::uint32_t milliseconds) noexcept {
    std::unique_lock<std::mutex> guard(mutex);
    // The predicate sends spurious wakeups back to sleep and is tested once more at the timeout,
    // so a raise arriving just then still counts.
    const bool wasRaised =
        condition.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return raised.load(); });
    raised.store(false);
    return wasRaised;
}

bool CopyUtf16(std::uint16_t* destination, std::size_t capacity, const std::uint16_t* source) noexcept {
    if (capacity == 0) return false;
    std::size_t i = 0;
    if (source != nullptr) {
        // The last unit is kept for the terminator: with capacity 4, "abc" fits, while "abcd" is
        // cut to "abc" and returns false. A null source gives an empty string and true.
        for (; i + 1 < capacity && source[i] != 0; ++i) destination[i] = source[i];
    }
    destination[i] = 0;
    return source == nullptr || source[i] == 0;
}

void FailAllocationAfter(long count) noexcept { failCountdown.store(count < 0 ? -1 : count); }
void FailAllAllocations(bool fail) noexcept { failAll.store(fail); }
void FailThreadCreation(bool fail) noexcept { failThreads.store(fail); }
long AllocationCount() noexcept { return allocationCount.load(); }
long LiveAllocations() noexcept { return liveAllocations.load(); }
// liveAllocations is left alone, since blocks still held will lower it when they are freed.
void ResetFaults() noexcept {
    failCountdown.store(-1);
    failAll.store(false);
    failThreads.store(false);
    allocationCount.store(0);
}

}  // namespace platform
}  // namespace psreader
