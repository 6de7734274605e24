// Seeking. A program stream has no index, so a time is found by parsing:
// estimate a byte position in proportion to the time, search forward from
// there for the first packet whose time passes a point SEEK_LEAD_MS before
// the target, restart the worker at that packet, and check that the
// restarted parse meets a key frame (an I picture) no later than the target.
// When the search starts too late, runs off the end, or the key frame comes
// too late, the position steps back and the step is tried again. The seek
// answers once that key frame is judged and three seconds of every track
// are indexed, or, on a reader whose fetches wait, every track has its
// first sample (SEEK_SPAN_MS); the worker goes on filling the rings.
//
// Every seek ends. Each step back moves strictly towards byte 0 by a
// distance that doubles after every step (starting at about one second of
// the source, or, on a source whose times rise packet by packet, at what the
// time the search met says, a quarter of a second at the least), so the
// search and the key-frame test each take at most some thirty steps; from
// byte 0 there is nothing earlier to try, and the seek restarts playback
// from the start. A target at or past the end of the
// source, or beyond every time the search meets, leaves the tracks empty and
// at end of stream: the player's next request answers ERR_END_OF_STREAM.
// Without video the search goes by audio times and no key frame is needed.
//
// Locks: the seek holds the lock of every track for its whole run
// (SeekLocks), so fetches by index wait for it and then see the new index.
// It stops the worker before it takes the locks, resets the tracks or moves
// the stream, and parses in the caller's thread only while no worker runs.
#include <algorithm>

#include "demux/mpeg_file_reader.h"
#include "demux/seek_locks.h"
#include "demux/seek_steps.h"
#include "format/mpeg_format.h"

namespace psreader {

namespace {

// The 33-bit 90 kHz clock of the stream wraps after this many ms.
constexpr std::uint32_t MAX_CLOCK_MS = static_cast<std::uint32_t>((1ull << 33) / TICKS_PER_MS);

// The timestamp search's sink: the time on the continued clock of each
// timestamped video packet (of each audio packet when the source has no
// video track), every payload passed over.
class TimeSearchSink final : public PacketSink {
public:
    TimeSearchSink(const TrackSet& tracks, Timeline& timeline) : tracks(tracks), timeline(timeline) {}
    bool Follows(std::uint8_t streamId, bool video) override { return tracks.Follows(streamId, video); }
    bool FollowsPrivateStream() override { return tracks.DvdAudio() != nullptr; }
    bool OnPacket(const PesUnit& unit, PacketReader& reader) override {
        if (unit.hasTimestamp) {
            const std::uint32_t time = timeline.ToMs(unit.ticks, unit.position);
            // A timestamp search goes by video times; a source without
            // video is searched by its audio times.
            if (unit.video || tracks.Video() == nullptr) lastTime = time;
        }
        return reader.SkipPayload(unit.payloadLength);
    }
    // The time of the last packet that gave one; NO_TIME for none.
    std::uint32_t lastTime = NO_TIME;

private:
    const TrackSet& tracks;
    Timeline& timeline;
};

}  // namespace

std::uint32_t MpegFileReader::SeekToTime(std::uint32_t targetMs) {
    // From here on fetches answer ERR_RETRY. With the worker stopped no
    // track can appear, so the seek locks every track there is; one that a
    // restart below creates is locked before the next reset (SeekLocks).
    seeking.store(true, std::memory_order_release);
    // Fetches waiting on another thread answer ERR_RETRY now, as fetches
    // during a seek do.
    publications.Interrupt();
    StopWorker();
    SeekLocks locks(tracks);
    ResetTracks(locks);

    MediaTrack* audio = AudioTrack();
    MpegVideoTrack* video = VideoTrack();
    std::uint32_t rateSum = (audio != nullptr ? audio->ByteRate() : 0u) + (video != nullptr ? video->ByteRate() : 0u);
    // Without a known rate (free-format audio, say) step back one window.
    if (rateSum == 0) rateSum = STREAM_WINDOW_SIZE;
    // Node and PES times are on the source's clock; the caller's count from
    // the tracks' start offset. Without video the audio track's offset,
    // the same value, stands in.
    const std::uint32_t startOffset = video != nullptr   ? video->StartOffset()
                                      : audio != nullptr ? audio->StartOffset()
                                                         : 0u;
    const std::uint32_t duration = DurationMs();

    std::uint32_t result = ERR_NONE;
    bool waitForKeyFrame = false;
    FileOffset position = 0;
    if ((duration != 0 && targetMs >= duration) || targetMs > MAX_CLOCK_MS) {
        // Past the end (or later than any time the stream's 33-bit clock
        // can show): nothing to deliver.
        position = parser.fileSize;
    } else if (targetMs > SEEK_LEAD_MS) {
        const std::uint32_t lead = targetMs - SEEK_LEAD_MS;
        FileOffset estimate = EstimatePosition(parser.fileSize, lead, duration);
        parser.seekKeyFound = false;
        const std::uint32_t searchTime = lead + startOffset;
        StepBack back(rateSum);
        bool firstStep = true;
        for (;;) {
            FileOffset found = 0;
            TimeSearchFacts facts;
            const TimeSearch search = FindTimestampPosition(estimate, searchTime, &found, &facts);
            if (search == TIME_FIRST_PASSES && firstStep && facts.risingTimes) {
                // With times that rise packet by packet, every search that
                // finds a packet finds the same one (the first whose time
                // passes searchTime) wherever it starts before it, so the
                // steps back may go by the time the search met rather than
                // by a second of the source: they change only how much is
                // read. The first steps back from the packet met by the
                // bytes its time lies past searchTime (CloserStep), the
                // later ones double from there. Times that do not rise so
                // (presentation times alone, which go back at B pictures)
                // keep the steps of a second, which land where they always
                // did.
                firstStep = false;
                StepBack closer(CloserStep(facts.firstTime, searchTime, rateSum));
                const FileOffset from = closer.From(facts.firstAt);
                if (from < estimate) {
                    back = closer;
                    estimate = from;
                    continue;
                }
            }
            if (search == TIME_FOUND) {
                position = found;
                waitForKeyFrame = position != 0;
                break;
            }
            if (search == TIME_NOT_REACHED && facts.metTime) {
                // Times were met but none passed the search time, and times
                // only grow towards the end: the target lies beyond them.
                position = parser.fileSize;
                break;
            }
            if (estimate == 0) {
                // The first time of the source already passes the search
                // time, or no usable time was met at all: from the start.
                position = 0;
                break;
            }
            estimate = back.From(estimate);
        }
    }

    const std::uint32_t keyTarget = targetMs + startOffset;
    StepBack back(rateSum);
    for (;;) {
        // The restart begins a new payload sequence: a start-code prefix
        // carried from the last payload parsed before must not join it.
        cutter.Restart();
        timeline.ParseRestarts();
        stream.SeekTo(position);
        if (!GiveTracksRings()) {
            result = ERR_FAILED;
            break;
        }
        const bool keyFrameWanted = waitForKeyFrame && position != 0 && VideoTrack() != nullptr;
        // A reader whose fetches wait needs no preroll: its player's fetches
        // wait for the worker, which goes on filling the rings. Others keep
        // the wait for three seconds of each track, so that the samples
        // right after the seek are there when asked for.
        if (!StartWorker(keyFrameWanted ? keyTarget : NO_TIME, fetchWaitMs != 0 ? SEEK_SPAN_MS : PREROLL_SPAN_MS)) {
            result = ERR_FAILED;
            break;
        }
        if (!waitForKeyFrame || position == 0) {
            WaitForPreroll();
            break;
        }
        SeekReadiness readiness;
        for (;;) {
            readiness = IsSeekReady(keyTarget);
            // The preroll can be indexed before the first key frame after
            // the restart is: the restart is judged by that key frame while
            // the parse can still reach it, so where the seek lands does not
            // depend on how soon after the worker's progress this test ran.
            if (readiness == SEEK_READY && !parser.seekKeyFound && VideoTrack() != nullptr) {
                if (!worker.BufferFull() && !worker.IsDone()) {
                    readiness = SEEK_NOT_READY;
                } else {
                    // The parse paused or ended, perhaps between the key
                    // frame test and the preroll test above, having indexed
                    // the key frame meanwhile: it is judged once more on the
                    // index as it stands now.
                    readiness = IsSeekReady(keyTarget);
                }
            }
            if (readiness != SEEK_NOT_READY) break;
            if (worker.IsDone()) {
                // Parsing has ended: whatever was found is all there is.
                readiness = IsSeekReady(keyTarget);
                if (readiness == SEEK_NOT_READY) readiness = SEEK_READY;
                break;
            }
            // Progress made since the test above ends this wait at once.
            worker.WaitForProgress(READINESS_POLL_MS);
        }
        if (readiness == SEEK_READY) break;
        // The first key frame after the restart is later than the target.
        position = back.From(position);
        ResetTracks(locks);
    }

    if (result != ERR_NONE) {
        // Nothing parses after a failed restart: the emptied tracks end here,
        // so the player's requests answer end of stream instead of asking to
        // retry for ever. A later seek resets them and parses again.
        tracks.ForEach([](MediaTrack& track) { track.MarkEnded(); });
    }
    seeking.store(false, std::memory_order_release);
    return result;
}

void MpegFileReader::ResetTracks() {
    StopWorker();
    worker.ClearBufferFull();
    tracks.ForEach([](MediaTrack& track) {
        const platform::LockGuard guard(track.SeekLock());
        track.Reset();
    });
}

void MpegFileReader::ResetTracks(SeekLocks& locks) {
    StopWorker();
    worker.ClearBufferFull();
    locks.ResetTracks();
}

TimeSearch MpegFileReader::FindTimestampPosition(FileOffset position, std::uint32_t searchTime, FileOffset* found,
                                                 TimeSearchFacts* facts) {
    TimeSearchSink sink(tracks, timeline);
    // The last time met that did not pass searchTime.
    std::uint32_t previous = NO_TIME;
    auto answer = [this, &previous, facts](TimeSearch search) {
        if (facts != nullptr) {
            facts->metTime = previous != NO_TIME;
            // Audio times rise packet by packet; video times have so far
            // (StreamIndexer::VideoTimesRise).
            facts->risingTimes = tracks.Video() == nullptr || indexer.VideoTimesRise();
        }
        return search;
    };
    stream.SeekTo(position);
    while (packets.ParseNextUnit(sink)) {
        const std::uint32_t time = sink.lastTime;
        if (time == NO_TIME) continue;
        if (time > searchTime) {
            if (previous == NO_TIME) {
                if (facts != nullptr) {
                    facts->firstTime = time;
                    facts->firstAt = packets.PacketPosition() - 3;
                }
                return answer(TIME_FIRST_PASSES);
            }
            // The start of the start code of the packet just parsed: the
            // first one whose time passes searchTime.
            *found = packets.PacketPosition() - 3;
            return answer(TIME_FOUND);
        }
        previous = time;
    }
    return answer(TIME_NOT_REACHED);
}

SeekReadiness MpegFileReader::IsSeekReady(std::uint32_t targetTime) {
    MpegVideoTrack* video = VideoTrack();
    if (video != nullptr && !parser.seekKeyFound) {
        // The first picture after the restart is passed over: the test is
        // for the first key frame that the restarted parse reached whole.
        std::uint32_t time = NO_TIME;
        // A key frame still waiting for a time is judged once it has one.
        if (video->FirstKeyFrameAfterHead(&time) && time != NO_TIME) {
            if (time > targetTime) return SEEK_TOO_LATE;
            parser.seekKeyFound = true;
        }
    }
    return IsPrerollReady() ? SEEK_READY : SEEK_NOT_READY;
}

}  // namespace psreader
