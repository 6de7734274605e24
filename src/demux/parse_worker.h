// ParseWorker: the thread that parses ahead of the player, and the flags it
// shares with the caller's threads. The reader hands it the loop to run; the
// worker owns the thread handle, the stop request and the wake that ends a
// wait for ring space at once, and the running, done and buffer-full flags.
//
// Threads: Start and Stop are called by the caller's thread (opening, a
// seek, Close), never at once; Stop joins the thread, which is the only
// hand-over of the parser's state. The flags are atomics: the worker writes
// running, done and full, the caller's threads read them (and clear full
// when the source is repositioned); the stop request goes the other way.
#ifndef PSREADER_DEMUX_PARSE_WORKER_H
#define PSREADER_DEMUX_PARSE_WORKER_H

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace psreader {

class ParseWorker {
public:
    ParseWorker() = default;
    // The owner stops the worker before anything it runs on goes away.
    ~ParseWorker() { Stop(); }
    ParseWorker(const ParseWorker&) = delete;
    ParseWorker& operator=(const ParseWorker&) = delete;

    // Runs entry(argument) on a new thread, with the stop request, the wake
    // and done cleared first. A worker that has finished keeps its handle
    // until Stop joins it, so Start does nothing while one is held. False
    // when no thread can be created.
    bool Start(platform::ThreadEntry entry, void* argument);
    // Requests the stop, ends a wait for space at once, and waits without
    // limit for the thread to end. Nothing happens without a thread.
    void Stop();
    bool StopRequested() const { return stopRequested.load(std::memory_order_acquire); }
    // Whether a thread is held (running, or finished and not yet joined).
    bool HasThread() const { return workerThread != nullptr; }

    // Set by the loop on the worker thread while it runs, and once it has
    // finished (after marking the tracks).
    void MarkRunning(bool running) { workerRunning.store(running, std::memory_order_release); }
    void MarkDone() { workerDone.store(true, std::memory_order_release); }
    bool IsRunning() const { return workerRunning.load(std::memory_order_acquire); }
    bool IsDone() const { return workerDone.load(std::memory_order_acquire); }

    // A ring buffer lacked room: raises the full flag, then waits ms and
    // answers true to try again, or false as soon as a stop is requested.
    bool WaitForSpace(std::uint32_t ms);
    bool BufferFull() const { return bufferFull.load(std::memory_order_acquire); }
    // The source was opened or repositioned: no ring is full any more.
    void ClearBufferFull() { bufferFull.store(false, std::memory_order_release); }

private:
    friend struct ReaderInternals;

    platform::Thread* workerThread = nullptr;
    std::atomic<bool> stopRequested{false};
    // Raised together with stopRequested, so that a worker waiting for ring
    // space hears the stop at once rather than at the end of its wait.
    platform::WakeFlag stopWake;
    std::atomic<bool> bufferFull{false};
    std::atomic<bool> workerRunning{false};
    // Set when the loop has finished and marked the tracks; cleared by Start
    // before the thread is created.
    std::atomic<bool> workerDone{false};
};

}  // namespace psreader

#endif
