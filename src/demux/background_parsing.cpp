// Parsing ahead on the worker thread. A reader opened with Open runs one
// worker that parses PES packets into the tracks until the source ends, a
// step fails or a stop is requested; the player meanwhile takes samples out
// of the tracks from its own threads. When a ring buffer has no room the
// worker waits until the player has read enough, or until it is told to stop.
//
// The worker never sleeps a fixed time: a wait for ring space ends when the
// player reads (or after SPACE_WAIT_MS at most), and the caller's readiness
// waits end when the worker indexes a sample that may make the tracks ready,
// finds a ring full or finishes (or after READINESS_POLL_MS at most), so a
// player reading faster than real time is held up only by the parsing
// itself, and the caller is not woken for samples that leave it unready.
//
// Hand-over: StopWorker joins the thread (demux/parse_worker.h), and only
// after it returns does the caller's thread touch the stream and the parser's
// carry state again (a seek, Close). While the worker runs, the two sides
// share only atomics: the worker's flags, durationMs, the track set's slots
// and the tracks' published index.
#include "demux/mpeg_file_reader.h"

#include <algorithm>

namespace psreader {

bool MpegFileReader::StartWorker(std::uint32_t keyFrameLimit, std::uint32_t spanMs) {
    // The tracks may have been reset since the last worker ran.
    parser.readySeen = false;
    parser.keyFrameLimit = keyFrameLimit;
    parser.readySpanMs = spanMs;
    parser.keyFrameTime = NO_TIME;
    return worker.Start(&MpegFileReader::WorkerThreadEntry, this);
}

void MpegFileReader::StopWorker() { worker.Stop(); }

std::uint32_t MpegFileReader::WorkerThreadEntry(void* argument) {
    if (argument == nullptr) return 0;
    return static_cast<MpegFileReader*>(argument)->RunWorker();
}

std::uint32_t MpegFileReader::RunWorker() {
    worker.MarkRunning(true);
    parser.onWorker = true;
    packets.ListenForStop(&worker);
    StreamSampleBytes(true);
    stream.SetSourceCallListener(this);
    while (!worker.StopRequested()) {
        if (!ParseNextUnit()) break;
    }
    stream.SetSourceCallListener(nullptr);
    StreamSampleBytes(false);
    packets.ListenForStop(nullptr);
    parser.onWorker = false;
    // However the loop ended, the picture being collected is closed with the
    // bytes it has and both tracks learn that nothing more will come, so the
    // player's requests past the index answer end of stream instead of
    // asking to retry for ever. Samples after the last timestamp of the
    // source would otherwise wait for a later one that never comes: they are
    // timed on from it first, so the end of stream the player sees comes
    // after every sample of the source.
    tracks.ForEach([](MediaTrack& track) {
        track.CloseOpenSample();
        track.TimeTrailingSamples();
    });
    if (!worker.StopRequested()) ExtendDurationToTheIndex();
    tracks.ForEach([](MediaTrack& track) { track.MarkEnded(); });
    worker.MarkRunning(false);
    worker.MarkDone();
    // Waiting fetches learn that the tracks have ended.
    publications.Published();
    return 0;
}

void MpegFileReader::ExtendDurationToTheIndex() {
    // Where the last sample of the followed tracks ends, as the index times
    // it, against the duration the opening found. A parse that reached the
    // source's end through a join the opening did not find (parts at one
    // variable rate, which the openings in the caller's thread cannot tell
    // apart) has indexed whole parts past that duration: it then covers
    // them, so that a player that asks again, and the seeks, have the whole
    // source. On other sources the two ends agree within the roundings of
    // their counts, and the duration is left as the opening gave it.
    std::uint32_t endMs = 0;
    tracks.ForEach([&endMs](MediaTrack& track) {
        const std::uint32_t ms = track.EndSegment();
        if (ms != NO_TIME) endMs = std::max(endMs, ms);
    });
    const MediaTrack* any = tracks.Get(VIDEO_TRACK) != nullptr ? tracks.Get(VIDEO_TRACK) : tracks.Get(AUDIO_TRACK);
    if (any == nullptr || endMs <= any->StartOffset()) return;
    const std::uint32_t indexed = endMs - any->StartOffset();
    const std::uint32_t duration = DurationMs();
    if (indexed <= duration || indexed - duration <= MISSED_PART_MS) return;
    durationMs.store(indexed, std::memory_order_release);
    tracks.FixTimeBase(any->StartOffset(), indexed);
}

bool MpegFileReader::WaitForSpace() {
    // The player frees space only by reading, and reads only what is
    // published.
    PublishSampleBytes();
    return worker.WaitForSpace(SPACE_WAIT_MS);
}

void MpegFileReader::StreamSampleBytes(bool on) {
    tracks.ForEach([on](MediaTrack& track) { track.StreamSampleBytes(on); });
}

void MpegFileReader::PublishSampleBytes() {
    tracks.ForEach([](MediaTrack& track) { track.PublishSampleBytes(); });
    publications.Published();
}

bool MpegFileReader::ReleasesUnreadSamples(const MediaTrack& track) {
    bool otherOpen = false;
    tracks.ForEach(
        [&track, &otherOpen](MediaTrack& other) { otherOpen = otherOpen || (&other != &track && other.IsOpen()); });
    const TrackKind kind = KindOf(&track == tracks.Get(VIDEO_TRACK));
    if (track.IsOpen() || !otherOpen) {
        parser.unreadFull[kind] = false;
        return false;
    }
    const std::uint32_t now = platform::MonotonicMs();
    if (!parser.unreadFull[kind]) {
        parser.unreadFull[kind] = true;
        parser.unreadFullSince[kind] = now;
    }
    return now - parser.unreadFullSince[kind] >= UNREAD_GRACE_MS;
}

bool MpegFileReader::IsPrerollReady() { return PrerollReached(); }

bool MpegFileReader::PrerollReached() const {
    // A full ring means the parse-ahead has as much as it may hold.
    if (worker.BufferFull()) return true;
    // A stream the duration scan met may start well after the others (a
    // recorder that starts the sound first): while the parse goes on, its
    // track is waited for, so that a player that counts the tracks once
    // after the opening finds it. The rings bound that wait (a full one
    // ends it above); an index-only reader has none, and does not wait.
    if (keepSampleBytes && !worker.IsDone() &&
        ((parser.sourceHasVideo && !choice.WithoutVideo() && VideoTrack() == nullptr) ||
         (parser.sourceHasAudio && AudioTrack() == nullptr))) {
        return false;
    }
    MpegVideoTrack* video = VideoTrack();
    MediaTrack* audio = AudioTrack();
    if (video != nullptr) {
        if (!video->Ended() && !video->TimedSpanReaches(parser.readySpanMs)) {
            return false;
        }
    } else if (audio == nullptr) {
        return false;
    }
    if (audio == nullptr || audio->Ended()) return true;
    return audio->IndexedSpanReaches(parser.readySpanMs);
}

void MpegFileReader::OnSampleIndexed(const MediaTrack& track, bool keyFrameTimed) {
    if (!IndexingMayMakeReady(track, keyFrameTimed)) return;
    // The caller that wakes finds the samples it waited for readable.
    PublishSampleBytes();
    worker.Progressed();
}

bool MpegFileReader::IndexingMayMakeReady(const MediaTrack& track, bool keyFrameTimed) {
    // A caller waits for the preroll (Open, a seek) and, in a seek, for the
    // first key frame after the restart to have its time: the seek goes on
    // once that key frame is no later than its limit and the preroll is
    // there, and steps back as soon as the key frame is too late. A sample
    // that brings neither about would only wake the caller to fail its test
    // again, so the worker tells of the moment the test comes to pass where
    // it failed after the sample before. (A ring found full and the parse's
    // end wake the caller themselves.)
    if (parser.keyFrameLimit != NO_TIME && parser.keyFrameTime == NO_TIME && keyFrameTimed && &track == VideoTrack()) {
        std::uint32_t time = NO_TIME;
        if (VideoTrack()->FirstKeyFrameAfterHead(&time)) parser.keyFrameTime = time;
    }
    bool ready = PrerollReached();
    if (parser.keyFrameLimit != NO_TIME) {
        ready = parser.keyFrameTime != NO_TIME && (ready || parser.keyFrameTime > parser.keyFrameLimit);
    }
    const bool wake = ready && !parser.readySeen;
    parser.readySeen = ready;
    return wake;
}

bool MpegFileReader::WaitForPreroll() {
    for (;;) {
        if (IsPrerollReady()) return true;
        // The worker marks the tracks at end of stream before it sets
        // workerDone, so after that one more test is final: still not ready
        // means the worker ended without creating any track.
        if (worker.IsDone()) return IsPrerollReady();
        // Progress made since the test above ends this wait at once.
        worker.WaitForProgress(READINESS_POLL_MS);
    }
}

}  // namespace psreader
