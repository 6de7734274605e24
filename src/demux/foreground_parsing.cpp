// Parsing in the caller's thread (OpenFP and the preview reader's opening),
// the test that says when enough of the source's streams is known, and the
// ring buffer a track gets when the parser creates it.
#include <algorithm>

#include "demux/mpeg_file_reader.h"

namespace psreader {

bool MpegFileReader::ParseUntilReady(ParseGoal& goal) {
    stream.SeekTo(0);
    return ParseOn(goal);
}

bool MpegFileReader::ParseOn(ParseGoal& goal) {
    while (!worker.StopRequested()) {
        if (!ParseNextUnit()) break;
        if (goal.Reached()) break;
    }
    // The picture being collected is closed with the bytes it has, so the
    // index holds every picture that was begun.
    tracks.ForEach([](MediaTrack& track) { track.CloseOpenSample(); });
    return true;
}

bool MpegFileReader::ParseAgainOnSegmentedClock(ParseGoal& goal) {
    ResetTracks();
    FindClockSegments();
    // Tracks that were only emptied would count as ready at once, before
    // their first samples were met again, and the start offset would then
    // be taken from one track alone. No caller holds them yet.
    DestroyTracks();
    return ParseUntilReady(goal);
}

bool MpegFileReader::IsParseReady() {
    MpegVideoTrack* video = VideoTrack();
    MediaTrack* audio = AudioTrack();
    // The start offset is fixed from the tracks' first times: a track whose
    // first samples still wait for a timestamp is parsed on until it has one.
    if ((video != nullptr && video->FirstTimeToCome()) || (audio != nullptr && audio->AwaitsFirstTime())) {
        return false;
    }
    if (video != nullptr) {
        if (audio != nullptr || video->Ended()) return true;
        return video->TimedSpanReaches(PARSE_SPAN_MS);
    }
    if (audio == nullptr) return false;
    if (audio->Ended()) return true;
    return audio->IndexedSpanReaches(PARSE_SPAN_MS);
}

bool MpegFileReader::GiveTracksRings() {
    // A track whose ring could not be had when it was created gets one now,
    // before a worker indexes samples into it that it could not deliver.
    // The tracks of an index-only reader (OpenFP) keep none.
    if (!keepSampleBytes) return true;
    bool given = true;
    tracks.ForEach([this, &given](MediaTrack& track) {
        if (given && !track.HasRingBuffer()) given = track.AllocateBuffer(RingSeconds(), RingRateBound());
    });
    return given;
}

std::uint32_t MpegFileReader::RingSeconds() const {
    // At most MAX_BUFFER_SECONDS of the stream; the track never makes a
    // ring smaller than its largest payload plus the sample it protects,
    // so a short source (durationMs below 1000) or an unknown byte rate
    // still leaves room to parse on.
    return std::min(DurationMs() / 1000u, MAX_BUFFER_SECONDS);
}

std::uint32_t MpegFileReader::RingRateBound() const {
    // Twice the measured rate leaves room for the bursts of variable-rate
    // video, so real streams still get MAX_BUFFER_SECONDS of their own
    // rate, while a header that claims far more than the source carries
    // (a VCD file saying 104 Mbit/s) costs no more than the source's rate.
    const std::uint64_t bound = static_cast<std::uint64_t>(timeline.MeasuredByteRate()) * RING_RATE_HEADROOM;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(bound, 0xFFFFFFFFu));
}

bool MpegFileReader::OnTrackCreated(MediaTrack* track) {
    if (track == nullptr) return false;
    // Parsing in the caller's thread keeps no sample bytes, nor does any
    // parsing of an index-only reader: only the index.
    if (worker.IsRunning() && keepSampleBytes) {
        if (!track->AllocateBuffer(RingSeconds(), RingRateBound())) return false;
        // Created on the worker, which streams its writes.
        track->StreamSampleBytes(parser.onWorker);
    }
    // A fetch waiting on another track answers now, so that its caller can
    // learn of this one and open it: a track nobody opens keeps only a
    // window of its samples once its ring fills (UNREAD_GRACE_MS), and a
    // caller held in a wait until then would lose its first ones.
    if (worker.IsRunning()) publications.Interrupt();
    return true;
}

}  // namespace psreader
