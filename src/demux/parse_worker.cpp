// Starting, stopping and waking the parse-ahead thread, and the two waits it
// shares with the caller's threads.
#include "demux/parse_worker.h"

namespace psreader {

bool ParseWorker::Start(platform::ThreadEntry entry, void* argument) {
    if (workerThread != nullptr) return true;
    stopRequested.store(false, std::memory_order_release);
    spaceOrStop.Clear();
    progress.Clear();
    workerDone.store(false, std::memory_order_release);
    workerThread = platform::StartThread(entry, argument);
    return workerThread != nullptr;
}

void ParseWorker::Stop() {
    if (workerThread == nullptr) return;
    // The request before the raise: a worker woken by it sees the request.
    stopRequested.store(true, std::memory_order_seq_cst);
    spaceOrStop.Raise();
    platform::JoinThread(workerThread);
    platform::CloseThread(workerThread);
    workerThread = nullptr;
}

void ParseWorker::MarkDone() {
    workerDone.store(true, std::memory_order_release);
    progress.Raise();
}

bool ParseWorker::WaitForSpace(std::uint32_t ms) {
    bufferFull.store(true, std::memory_order_release);
    // A full ring makes the preroll ready.
    progress.Raise();
    if (stopRequested.load(std::memory_order_seq_cst)) return false;
    // Until the player reads (which frees the space before the sample it
    // reads), Stop raises the event, or ms pass. A read made since the last
    // wait left the event up, so this wait ends at once and the caller tests
    // the ring again: a read between the caller's test and this wait is
    // never missed.
    spaceOrStop.WaitMs(ms);
    return !stopRequested.load(std::memory_order_seq_cst);
}

}  // namespace psreader
