// The thin layer between the library and the services of the system it runs
// on: heap, locks (annotated for clang's thread-safety analysis), threads,
// sleeping, events with timed waits and UTF-16 strings. Everything else in
// the library reaches the system only through this header.
//
// Allocation never throws: a failed allocation is a null pointer, which the
// callers turn into a result code. Tests can make allocations and thread
// creation fail on purpose through the fault switches at the end.
#ifndef PSREADER_PLATFORM_PLATFORM_H
#define PSREADER_PLATFORM_PLATFORM_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "platform/thread_annotations.h"

namespace psreader {
namespace platform {

// Raw heap blocks. HeapAlloc returns null when memory is exhausted (or a
// fault is injected); HeapFree accepts null.
void* HeapAlloc(std::size_t bytes) noexcept;
void HeapFree(void* block) noexcept;

// Objects on the platform heap: New returns null instead of throwing.
template <typename T, typename... Args>
T* New(Args&&... args) noexcept {
    void* block = HeapAlloc(sizeof(T));
    if (block == nullptr) return nullptr;
    return ::new (block) T(std::forward<Args>(args)...);
}

template <typename T>
void Delete(T* object) noexcept {
    if (object == nullptr) return;
    object->~T();
    HeapFree(object);
}

// Deleter for std::unique_ptr over HeapAlloc blocks and New objects.
struct HeapDeleter {
    void operator()(void* block) const noexcept { HeapFree(block); }
};
template <typename T>
struct ObjectDeleter {
    void operator()(T* object) const noexcept { Delete(object); }
};
using HeapBlock = std::unique_ptr<std::uint8_t[], HeapDeleter>;
inline HeapBlock AllocateBlock(std::size_t bytes) noexcept {
    return HeapBlock(static_cast<std::uint8_t*>(HeapAlloc(bytes)));
}

// A mutual-exclusion lock (critical section). Not recursive.
class CAPABILITY("mutex") Lock {
public:
    Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void Enter() ACQUIRE() { mutex.lock(); }
    // Takes the lock only when no other thread holds it; true when taken.
    bool TryEnter() TRY_ACQUIRE(true) { return mutex.try_lock(); }
    void Leave() RELEASE() { mutex.unlock(); }

private:
    std::mutex mutex;
};

// Holds a Lock from its construction to the end of its scope.
class SCOPED_CAPABILITY LockGuard {
public:
    explicit LockGuard(Lock& held) ACQUIRE(held) : lock(held) { lock.Enter(); }
    ~LockGuard() RELEASE() { lock.Leave(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Lock& lock;
};

// Threads. StartThread runs entry(argument) on a new thread with the default
// stack and returns its handle, or null when no thread can be created.
// JoinThread waits without limit for the thread to end; CloseThread releases
// a joined handle.
struct Thread;
using ThreadEntry = std::uint32_t (*)(void* argument);
Thread* StartThread(ThreadEntry entry, void* argument) noexcept;
void JoinThread(Thread* thread) noexcept;
void CloseThread(Thread* thread) noexcept;

void SleepMs(std::uint32_t milliseconds) noexcept;
// Milliseconds on a clock that only runs forward, from an arbitrary origin;
// differences of two readings are elapsed time (modulo 2^32).
std::uint32_t MonotonicMs() noexcept;

// An event one thread raises to end another thread's timed wait at once
// (an auto-reset event). WaitMs returns as soon as the event is up, or when
// the time has passed, whichever comes first, and lowers it: a raise made
// before the wait began ends it at once, and each raise ends at most one
// wait. Raising an event that is up already costs one atomic load, so a
// thread may raise it after every step that can matter to the waiter.
// Clear lowers it without waiting. Meant for one waiting thread at a time;
// any number of threads may raise it.
class Event {
public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    void Raise() noexcept;
    void Clear() noexcept;
    // True when the event was raised before the time ran out (the wait was
    // ended by a raise); false when the whole time passed.
    bool WaitMs(std::uint32_t milliseconds) noexcept;

private:
    std::mutex mutex;
    std::condition_variable condition;
    // Written under mutex, so that a raise cannot fall between the waiter's
    // test and its sleep; read without it by Raise's fast path.
    std::atomic<bool> raised{false};
};

// Copies the zero-terminated UTF-16 string source into destination, which
// holds capacity units, always terminating it. Returns false when the string
// did not fit (destination then holds its first capacity - 1 units).
bool CopyUtf16(std::uint16_t* destination, std::size_t capacity, const std::uint16_t* source) noexcept;

// Fault switches, for tests. FailAllocationAfter(n): the next n allocations
// succeed and the one after fails, once (n < 0 disables). FailAllAllocations:
// every allocation fails while set. AllocationCount counts HeapAlloc calls
// since the last ResetFaults. FailThreadCreation: StartThread fails while set.
void FailAllocationAfter(long count) noexcept;
void FailAllAllocations(bool fail) noexcept;
void FailThreadCreation(bool fail) noexcept;
long AllocationCount() noexcept;
long LiveAllocations() noexcept;
void ResetFaults() noexcept;

}  // namespace platform
}  // namespace psreader

#endif
