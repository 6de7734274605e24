// Parsing ahead on the worker thread. A reader opened with Open runs one
// worker that parses PES packets into the tracks until the source ends, a
// step fails or a stop is requested; the player meanwhile takes samples out
// of the tracks from its own threads. When a ring buffer has no room the
// worker waits until the player has read enough, or until it is told to stop.
//
// Hand-over: StopWorker joins the thread, and only after it returns does the
// caller's thread touch the stream and the parser's carry state again (a
// seek, Close). While the worker runs, the two sides share only atomics: the
// stop request, bufferFull, workerRunning, workerDone, durationMs, the track
// pointers and the tracks' published index.
#include "demux/mpeg_file_reader.h"

namespace psreader {

bool MpegFileReader::StartWorker() {
    // A worker that has finished keeps its handle until StopWorker joins it.
    if (workerThread != nullptr) return true;
    stopRequested.store(false, std::memory_order_release);
    stopWake.Clear();
    workerDone.store(false, std::memory_order_release);
    workerThread = platform::StartThread(&MpegFileReader::WorkerThreadEntry, this);
    return workerThread != nullptr;
}

void MpegFileReader::StopWorker() {
    if (workerThread == nullptr) return;
    stopRequested.store(true, std::memory_order_release);
    stopWake.Raise();
    platform::JoinThread(workerThread);
    platform::CloseThread(workerThread);
    workerThread = nullptr;
}

std::uint32_t MpegFileReader::WorkerThreadEntry(void* argument) {
    if (argument == nullptr) return 0;
    return static_cast<MpegFileReader*>(argument)->RunWorker();
}

std::uint32_t MpegFileReader::RunWorker() {
    workerRunning.store(true, std::memory_order_release);
    while (!stopRequested.load(std::memory_order_acquire)) {
        if (!ParseNextUnit(PARSE_INDEX)) break;
    }
    // However the loop ended, the picture being collected is closed with the
    // bytes it has and both tracks learn that nothing more will come, so the
    // player's requests past the index answer end of stream instead of
    // asking to retry for ever. Samples after the last timestamp of the
    // source would otherwise wait for a later one that never comes: they are
    // timed on from it first, so the end of stream the player sees comes
    // after every sample of the source.
    MpegVideoTrack* video = VideoTrack();
    MpegAudioTrack* audio = AudioTrack();
    if (video != nullptr && video->HasPending()) video->FinishPending();
    if (video != nullptr) {
        video->TimeTrailingSamples();
        video->MarkEnded();
    }
    if (audio != nullptr) {
        audio->TimeTrailingSamples();
        audio->MarkEnded();
    }
    workerRunning.store(false, std::memory_order_release);
    workerDone.store(true, std::memory_order_release);
    return 0;
}

bool MpegFileReader::WaitForSpace() {
    bufferFull.store(true, std::memory_order_release);
    if (stopRequested.load(std::memory_order_acquire)) return false;
    // The whole wait, unless StopWorker raises stopWake: a seek or Close then
    // goes on at once instead of waiting out the rest of it.
    stopWake.WaitMs(SPACE_WAIT_MS);
    return !stopRequested.load(std::memory_order_acquire);
}

bool MpegFileReader::IsPrerollReady() {
    // A full ring means the parse-ahead has as much as it may hold.
    if (bufferFull.load(std::memory_order_acquire)) return true;
    MpegVideoTrack* video = VideoTrack();
    MpegAudioTrack* audio = AudioTrack();
    if (video != nullptr) {
        if (!video->Ended() && !video->TimedSpanReaches(PREROLL_SPAN_MS)) {
            return false;
        }
    } else if (audio == nullptr) {
        return false;
    }
    if (audio == nullptr || audio->Ended()) return true;
    return audio->IndexedSpanReaches(PREROLL_SPAN_MS);
}

bool MpegFileReader::WaitForPreroll() {
    for (;;) {
        if (IsPrerollReady()) return true;
        // The worker marks the tracks at end of stream before it sets
        // workerDone, so after that one more test is final: still not ready
        // means the worker ended without creating any track.
        if (workerDone.load(std::memory_order_acquire)) return IsPrerollReady();
        platform::SleepMs(READINESS_POLL_MS);
    }
}

}  // namespace psreader
