// The search for jumps of the clock at open. Joined recordings, a recorder
// that resets its clock and spliced programmes make the timestamps jump back
// or far ahead in mid-stream; each jump starts a new segment of the
// continued clock (demux/timeline.h), whose times go on from where the
// segment before it ended.
//
// A jump is a timestamp more than CLOCK_JUMP_LIMIT_MS before or after the
// previous timestamp of the same kind of stream (IsClockJump).
//
// The source is searched only when the timeline's rate check after the
// first parse disagrees (demux/timeline.h). The search: where the first
// parse met a jump itself, the stretch from its last timestamp before it
// to the one that jumped is parsed through first. Then the stretch between
// two known timestamps is halved at a probe (the first timestamp after its
// middle) once whatever the rates say, and after that the halves that
// still disagree with the rates, or whose ends lie in packs of different
// layouts (MPEG-1 and MPEG-2: two recordings), are halved again, down to SCAN_SPAN bytes,
// which are parsed through to find each jump exactly. A stretch parsed
// through notes each stream's tail (demux/stream_tails.h) from a little
// before it, so that a segment goes on from the end of the latest sample
// of either followed stream, as the index times it. When a jump is found, the first parse is thrown away
// and the source parsed again from byte 0 on the segmented clock.
// The probes are bounded, and so is what is parsed through, so a stream
// whose rate varies wildly costs a few dozen probes and a few megabytes.
#include "demux/clock_search.h"

#include <algorithm>

#include "format/mpeg_format.h"

namespace psreader {

namespace {

// A stretch this short is parsed through rather than halved.
constexpr std::uint32_t SCAN_SPAN = 0x40000;
// Most bytes one stretch is parsed through when it cannot be halved.
constexpr std::uint32_t MAX_SCAN = 0x400000;
// Most probes of one search.
constexpr std::uint32_t MAX_PROBES = 64;
// A probe gives up after this many bytes without a timestamp of its kind.
constexpr std::uint32_t PROBE_REACH = 0x100000;
// How far before a stretch parsed through the streams' tails are noted.
constexpr std::uint32_t TAIL_SPAN = 0x40000;

}  // namespace

// The probes' and the search's sink: notes the timestamp of the packet
// parsed last, of any kind, and (while tails is set) every packet's tail
// (demux/stream_tails.h); passes over the payloads it does not need.
class ClockSearch::TimestampSink final : public PacketSink {
public:
    TimestampSink(bool& metVideo, bool privateAudio, StreamTails* tails)
        : metVideo(metVideo), privateAudio(privateAudio), tails(tails) {}
    bool Follows(std::uint8_t, bool) override { return true; }
    // Private stream 1 when the audio track is a DVD one: its times are the
    // audio's.
    bool FollowsPrivateStream() override { return privateAudio; }
    bool OnPacket(const PesUnit& unit, PacketReader& reader) override {
        if (unit.video) metVideo = true;
        if (unit.hasTimestamp) {
            last.position = unit.position;
            last.ticks = unit.ticks;
            lastVideo = unit.video;
        }
        if (tails == nullptr) return reader.SkipPayload(unit.payloadLength);
        // Video payloads for their pictures, timestamped audio ones for
        // their first frame header, private stream ones for their
        // substream header.
        const bool take = unit.video || unit.hasTimestamp || unit.streamId == PRIVATE_STREAM_1;
        const std::uint8_t* payload = nullptr;
        if (take && !reader.TakePayload(unit.payloadLength, &payload)) return false;
        tails->Note(unit, payload);
        return take || reader.SkipPayload(unit.payloadLength);
    }
    // The timestamp noted since the last Forget, if any.
    void Forget() { last = TickMark(); }
    TickMark last;
    bool lastVideo = false;

private:
    bool& metVideo;
    const bool privateAudio;
    StreamTails* tails;
};

TickMark ClockSearch::ProbeClock(FileOffset from, FileOffset until, TrackKind kind) {
    TickMark probe;
    if (!stream.SeekTo(from)) return probe;
    const std::uint64_t reach = static_cast<std::uint64_t>(from) + PROBE_REACH;
    packets.SetSearchLimit(static_cast<FileOffset>(std::min<std::uint64_t>(until, reach)));
    TimestampSink sink(metVideo, tracks.DvdAudio() != nullptr, nullptr);
    // The probe's pack layout is that of a pack it met itself: the layout
    // carried from before the seek may be another recording's.
    const std::uint32_t packs = packets.PacksMet();
    while (stream.FilePosition() < until && stream.FilePosition() < reach && packets.ParseNextUnit(sink)) {
        if (!sink.last.Found()) continue;
        if (sink.last.position >= until) break;
        if (KindOf(sink.lastVideo) == kind) {
            probe = sink.last;
            break;
        }
        sink.Forget();
    }
    if (probe.Found() && packets.PacksMet() != packs) probe.packLength = packets.KnownPackHeaderLength();
    packets.SetSearchLimit(NO_POSITION);
    return probe;
}

TrackKind ClockSearch::KindToJudge(const TrackSet& tracks, const Timeline& timeline) {
    if (tracks.Video() == nullptr) return AUDIO_TRACK;
    const bool audioOnly = !timeline.Scan().lastOf[VIDEO_TRACK].Found() && timeline.Scan().lastOf[AUDIO_TRACK].Found();
    return audioOnly && tracks.Audio() != nullptr ? AUDIO_TRACK : VIDEO_TRACK;
}

void ClockSearch::FindClockSegments() {
    metVideo = false;
    const TrackKind kind = KindToJudge(tracks, timeline);
    TickMark end = timeline.Scan().lastOf[kind];
    end.packLength = timeline.Scan().last.packLength;
    const TickMark start = ProbeClock(0, end.position, kind);
    std::uint32_t probesLeft = MAX_PROBES;
    if (!start.Found() || !end.Found()) return;
    // The first parse met a jump itself: its stretch, from the last
    // timestamp before it to the one that jumped, is parsed through, and the
    // search goes on after it. Parts of very different rates can hide a jump
    // from every comparison with the rates.
    const ClockMark before = timeline.Marks().Last(kind);
    const FileOffset jump = timeline.Marks().JumpPosition(kind);
    if (before.Known() && jump != NO_POSITION && jump > before.position && jump - before.position <= MAX_SCAN) {
        const TickMark a = ProbeClock(before.position - 3, end.position, kind);
        const TickMark b = ProbeClock(jump - 3, end.position + 1, kind);
        if (a.Found() && b.Found() && a.position < b.position) {
            ScanClockJumps(a, b, kind);
            if (b.position < end.position) SearchClockJumps(b, end, kind, &probesLeft);
            return;
        }
    }
    // The halves on either side of a probe in the middle are searched each:
    // the whole may run at the rates where its halves do not (a short part
    // at a high rate joined to a long one at a low rate).
    const TickMark middle = end.position - start.position > SCAN_SPAN
                                ? ProbeClock(start.position + (end.position - start.position) / 2, end.position, kind)
                                : TickMark();
    if (middle.Found() && middle.position > start.position && middle.position < end.position) {
        SearchClockJumps(start, middle, kind, &probesLeft);
        SearchClockJumps(middle, end, kind, &probesLeft);
        return;
    }
    SearchClockJumps(start, end, kind, &probesLeft);
}

void ClockSearch::SearchClockJumps(const TickMark& a, const TickMark& b, TrackKind kind, std::uint32_t* probesLeft) {
    const std::int64_t actualMs = ClockDistance(a.ticks, b.ticks) / static_cast<std::int64_t>(TICKS_PER_MS);
    // A stretch whose ends lie in packs of different layouts joins two
    // recordings, however its clock runs: recordings of similar rates
    // joined run at the rates.
    const bool layoutChanges = a.packLength != 0 && b.packLength != 0 && a.packLength != b.packLength;
    if (!layoutChanges && timeline.RunsAtRate(actualMs, b.position - a.position)) return;
    if (b.position - a.position > SCAN_SPAN && *probesLeft > 0) {
        --*probesLeft;
        const TickMark middle = ProbeClock(a.position + (b.position - a.position) / 2, b.position, kind);
        if (middle.Found() && middle.position > a.position) {
            SearchClockJumps(a, middle, kind, probesLeft);
            SearchClockJumps(middle, b, kind, probesLeft);
            return;
        }
    }
    // A long stretch left (the probes ran out, or its middle holds no
    // timestamp for a megabyte) is not parsed through: the search gives up
    // on it rather than read the source whole.
    if (b.position - a.position <= MAX_SCAN) ScanClockJumps(a, b, kind);
}

void ClockSearch::ScanClockJumps(const TickMark& a, const TickMark& b, TrackKind kind) {
    // The last timestamp of each kind.
    TickMark previous[TRACK_KINDS];
    previous[kind] = a;
    // A segment found and not yet given to the timeline: its first packet,
    // its lowest first timestamp, its time on the continued clock, and which
    // kinds have had a timestamp in it.
    bool pending = false;
    TickMark segment;
    std::uint64_t segmentStart = 0;
    bool seen[TRACK_KINDS] = {false, false};
    auto commit = [&]() {
        if (pending) timeline.AddSegment(segment.position, segment.ticks, segmentStart);
        pending = false;
    };

    // The tails are noted from up to TAIL_SPAN before a, so that each
    // stream's last timestamp before a jump (a video stream may carry one
    // only every group of pictures) and the samples after it are known.
    StreamTails tails;
    TimestampSink sink(metVideo, tracks.DvdAudio() != nullptr, &tails);
    const FileOffset from = a.position > TAIL_SPAN ? a.position - TAIL_SPAN : 3;
    packets.Restart();
    if (!stream.SeekTo(from - 3)) return;
    // The parse goes past b until a segment begun has met both streams'
    // first timestamps (the other stream's may come a little after b), up
    // to SCAN_SPAN further; the last unit's search for a start code ends
    // soon after that.
    const std::uint64_t reach = static_cast<std::uint64_t>(b.position) + SCAN_SPAN;
    packets.SetSearchLimit(static_cast<FileOffset>(std::min<std::uint64_t>(reach + 0x10000, NO_POSITION)));
    auto segmentMetBoth = [&]() {
        for (const TrackKind kind2 : {AUDIO_TRACK, VIDEO_TRACK}) {
            if (!seen[kind2] && tracks.Get(kind2) != nullptr) return false;
        }
        return true;
    };
    sink.Forget();
    while (packets.ParseNextUnit(sink)) {
        if (!sink.last.Found()) continue;
        const FileOffset position = sink.last.position;
        const std::uint64_t ticks = sink.last.ticks;
        const TrackKind k = KindOf(sink.lastVideo);
        sink.Forget();
        if (position > b.position && (!pending || segmentMetBoth() || position > reach)) break;
        if (position <= a.position) {
            // Before the stretch: only the other kind's last timestamp.
            if (k != kind) previous[k] = TickMark{position, ticks};
            continue;
        }
        if (pending && !seen[k]) {
            // The first timestamp of this kind in the new segment: the
            // segment begins at the earliest of them.
            seen[k] = true;
            if (ClockDistance(segment.ticks, ticks) < 0) segment.ticks = ticks;
        } else if (previous[k].Found()) {
            // On the continued clock, so that a segment given already (one
            // the stretch's tails reach back over) is no jump.
            const auto step = static_cast<std::int64_t>(timeline.ToTicks(ticks, position) -
                                                        timeline.ToTicks(previous[k].ticks, previous[k].position));
            if (IsClockJump(step)) {
                commit();
                // The segment goes on from where the one before it ended:
                // the end of the latest sample of either followed stream
                // before this packet (its last timestamp there, and the
                // samples after it), as the index times them. The streams'
                // samples keep their distance to each other, as muxed.
                std::uint32_t endMs = NO_TIME;
                tracks.ForEach([&](const MediaTrack& track) {
                    const std::uint32_t ms = tails.SampleEndMs(track, timeline, position);
                    if (ms != NO_TIME && (endMs == NO_TIME || ms > endMs)) endMs = ms;
                });
                const std::uint64_t end = endMs != NO_TIME ? std::uint64_t{endMs} * TICKS_PER_MS
                                                           : timeline.ToTicks(previous[k].ticks, previous[k].position);
                pending = true;
                segment.position = position;
                segment.ticks = ticks;
                segmentStart = end;
                seen[AUDIO_TRACK] = seen[VIDEO_TRACK] = false;
                seen[k] = true;
            }
        }
        previous[k].position = position;
        previous[k].ticks = ticks;
    }
    packets.SetSearchLimit(NO_POSITION);
    commit();
}

}  // namespace psreader
