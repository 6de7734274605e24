// Starting, stopping and waking the parse-ahead thread.
#include "demux/parse_worker.h"

namespace psreader {

bool ParseWorker::Start(platform::ThreadEntry entry, void* argument) {
    if (workerThread != nullptr) return true;
    stopRequested.store(false, std::memory_order_release);
    stopWake.Clear();
    workerDone.store(false, std::memory_order_release);
    workerThread = platform::StartThread(entry, argument);
    return workerThread != nullptr;
}

void ParseWorker::Stop() {
    if (workerThread == nullptr) return;
    stopRequested.store(true, std::memory_order_release);
    stopWake.Raise();
    platform::JoinThread(workerThread);
    platform::CloseThread(workerThread);
    workerThread = nullptr;
}

bool ParseWorker::WaitForSpace(std::uint32_t ms) {
    bufferFull.store(true, std::memory_order_release);
    if (stopRequested.load(std::memory_order_acquire)) return false;
    // The whole wait, unless Stop raises stopWake: a seek or Close then goes
    // on at once instead of waiting out the rest of it.
    stopWake.WaitMs(ms);
    return !stopRequested.load(std::memory_order_acquire);
}

}  // namespace psreader
