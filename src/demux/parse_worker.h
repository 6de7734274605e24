// ParseWorker: the thread that parses ahead of the player, and the flags and
// events it shares with the caller's threads. The reader hands it the loop to
// run; the worker owns the thread handle, the stop request, the running,
// done and buffer-full flags, and two events: one that ends the worker's
// wait for ring space (the player freed some, or a stop was requested), and
// one that ends the caller's wait for readiness (the worker indexed a
// sample that may make the tracks ready, found a ring full, or finished).
//
// Every wait keeps its bound (100 ms for space, 5 ms per readiness test)
// and ends as soon as what it waits for may have happened: the waiting side
// then tests its condition again. Nothing spins: each wait sleeps on an
// event until a raise or its bound, and a raise ends at most one wait.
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

    // Runs entry(argument) on a new thread, with the stop request, both
    // events and done cleared first. A worker that has finished keeps its
    // handle until Stop joins it, so Start does nothing while one is held.
    // False when no thread can be created.
    bool Start(platform::ThreadEntry entry, void* argument);
    // Requests the stop, ends a wait for space at once, and waits without
    // limit for the thread to end. Nothing happens without a thread.
    void Stop();
    bool StopRequested() const { return stopRequested.load(std::memory_order_acquire); }
    // Whether a thread is held (running, or finished and not yet joined).
    bool HasThread() const { return workerThread != nullptr; }

    // Set by the loop on the worker thread while it runs, and once it has
    // finished (after marking the tracks); done ends a readiness wait.
    void MarkRunning(bool running) { workerRunning.store(running, std::memory_order_release); }
    void MarkDone();
    bool IsRunning() const { return workerRunning.load(std::memory_order_acquire); }
    bool IsDone() const { return workerDone.load(std::memory_order_acquire); }

    // A ring buffer lacked room: raises the full flag (which ends a
    // readiness wait), then waits until the player frees ring space, a stop
    // is requested or ms have passed. True to try again; false, at once,
    // when a stop is requested.
    bool WaitForSpace(std::uint32_t ms);
    // The player moved a ring's read mark: a wait for space ends.
    void SpaceFreed() { spaceOrStop.Raise(); }
    bool BufferFull() const { return bufferFull.load(std::memory_order_acquire); }
    // The source was opened or repositioned: no ring is full any more.
    void ClearBufferFull() { bufferFull.store(false, std::memory_order_release); }

    // The parse made progress that can change readiness (a sample that
    // completed the preroll, or timed the key frame a seek waits for).
    void Progressed() { progress.Raise(); }
    // The caller's thread waits at most ms for progress; the caller tests
    // readiness before each wait, so progress made after its test ends the
    // wait at once.
    void WaitForProgress(std::uint32_t ms) { progress.WaitMs(ms); }

private:
    friend struct ReaderInternals;

    platform::Thread* workerThread = nullptr;
    std::atomic<bool> stopRequested{false};
    // Raised by the player's reads and by Stop (after stopRequested), so
    // that a worker waiting for ring space goes on as soon as there may be
    // room, and hears a stop at once rather than at the end of its wait.
    platform::Event spaceOrStop;
    // Raised by the worker after each step that can change readiness, so
    // that Open and a seek return as soon as the tracks are ready.
    platform::Event progress;
    std::atomic<bool> bufferFull{false};
    std::atomic<bool> workerRunning{false};
    // Set when the loop has finished and marked the tracks; cleared by Start
    // before the thread is created.
    std::atomic<bool> workerDone{false};
};

}  // namespace psreader

#endif
