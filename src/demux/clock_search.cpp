// The search for jumps of the clock at open. Joined recordings, a recorder
// that resets its clock and spliced programmes make the timestamps jump back
// or far ahead in mid-stream; each jump starts a new segment of the
// continued clock (demux/clock_timeline.h), whose times go on from where the
// segment before it ended.
//
// A jump is a timestamp more than CLOCK_JUMP_LIMIT_MS before or after the
// previous timestamp of the same kind of stream (ClockTimeline::IsJump).
//
// Finding the jumps costs nothing for a source without any: after the first
// parse, the duration scan's last timestamp is compared with where the
// rates measured without reading anything more put it: the first parse's
// (between its first and latest timestamps) and the scan's near the end.
// Only when it lies outside what the slower and the faster rate give,
// widened by a sixth and one limit, is the source searched. The openings
// in the caller's thread stop their first parse once the tracks exist, too
// soon to measure a rate: they hold the scan's rate against the average
// over the whole source instead, with a wider margin. The search: the stretch
// between two known timestamps is halved at a probe (the first timestamp
// after its middle), and the halves that still disagree with the rates are
// halved again, down to SCAN_SPAN bytes, which are parsed through to find
// each jump exactly. When a jump is found, the first parse is thrown away
// and the source parsed again from byte 0 on the segmented clock.
// The probes are bounded, and so is what is parsed through, so a stream
// whose rate varies wildly costs a few dozen probes and a few megabytes.
#include "demux/clock_search.h"

#include <algorithm>

#include "format/mpeg_format.h"

namespace psreader {

namespace {

constexpr std::uint32_t JUMP_LIMIT_MS = CLOCK_JUMP_LIMIT_MS;
// A stretch runs at the measured rates when its time lies between what the
// slower and the faster give, widened by a sixth (and by one jump limit).
constexpr std::int64_t RATE_MARGIN = 6;
// Over the whole source, its average rate may lie this far from the scan's
// near the end before the clock is taken to jump: between (M - 1) / M and
// M / (M - 1) of what the scan's rate gives, widened by one jump limit.
constexpr std::int64_t SOURCE_RATE_MARGIN = 3;
// The scan's stretch near the end gives a rate when it spans this much.
constexpr std::uint32_t SCAN_RATE_SPAN_MS = 300;
// A stretch this short is parsed through rather than halved.
constexpr std::uint32_t SCAN_SPAN = 0x40000;
// Most bytes one stretch is parsed through when it cannot be halved.
constexpr std::uint32_t MAX_SCAN = 0x400000;
// Most probes of one search.
constexpr std::uint32_t MAX_PROBES = 64;
// A probe gives up after this many bytes without a timestamp of its kind.
constexpr std::uint32_t PROBE_REACH = 0x100000;

}  // namespace

// The probes' and the search's sink: notes the timestamp of the packet
// parsed last, of any kind, with its payload's length, and passes over the
// payload.
class ClockSearch::TimestampSink final : public PacketSink {
public:
    explicit TimestampSink(bool& metVideo) : metVideo(metVideo) {}
    bool Follows(std::uint8_t, bool) override { return true; }
    bool OnPacket(const PesUnit& unit, PacketReader& reader) override {
        if (unit.video) metVideo = true;
        if (unit.hasTimestamp) {
            last.position = unit.position;
            last.ticks = unit.ticks;
            lastVideo = unit.video;
            lastPayload = unit.payloadLength;
        }
        return reader.SkipPayload(unit.payloadLength);
    }
    // The timestamp noted since the last Forget, if any.
    void Forget() { last = TickMark(); }
    TickMark last;
    bool lastVideo = false;
    std::uint16_t lastPayload = 0;

private:
    bool& metVideo;
};

bool ClockSearch::RunsAtRate(std::int64_t actualMs, FileOffset bytes) const {
    if (actualMs < 0) return false;
    const auto least = static_cast<std::int64_t>(static_cast<std::uint64_t>(bytes) * slowMs / slowBytes);
    const auto most = static_cast<std::int64_t>(static_cast<std::uint64_t>(bytes) * fastMs / fastBytes);
    const std::int64_t low = std::min(least, most);
    const std::int64_t high = std::max(least, most);
    return actualMs + static_cast<std::int64_t>(JUMP_LIMIT_MS) >= low - low / RATE_MARGIN &&
           actualMs <= high + high / RATE_MARGIN + static_cast<std::int64_t>(JUMP_LIMIT_MS);
}

bool ClockSearch::ScanRate(TrackKind kind, std::uint64_t* ms, std::uint64_t* bytes) const {
    const FileOffset scanFirst = scan.FirstOf(kind).position;
    const FileOffset endPosition = scan.LastOf(kind).position;
    if (scanFirst == NO_POSITION || endPosition == NO_POSITION || scanFirst >= endPosition) return false;
    const std::int64_t scanTicks = ClockTimeline::Distance(scan.FirstOf(kind).ticks, scan.LastOf(kind).ticks);
    if (scanTicks < static_cast<std::int64_t>(SCAN_RATE_SPAN_MS * TICKS_PER_MS)) return false;
    *ms = static_cast<std::uint64_t>(scanTicks) / TICKS_PER_MS;
    *bytes = endPosition - scanFirst;
    return true;
}

bool ClockSearch::ClockDisagreesWithRate() {
    const TrackKind kind = KindOf(tracks.Video() != nullptr);
    // The first parse met a jump itself: its marks stop before it, so the
    // rate is still that of the first segment.
    const bool jumped = marks.JumpSeen();
    // No rate known yet: then every stretch longer than a jump limit
    // disagrees, and the search halves down to what it may parse through.
    slowMs = fastMs = 0;
    slowBytes = fastBytes = 1;
    const ClockMark first = marks.First(kind);
    const ClockMark last = marks.Last(kind);
    const FileOffset endPosition = scan.LastOf(kind).position;
    if (!first.Known() || !last.Known() || endPosition == NO_POSITION) return jumped;
    if (endPosition <= last.position) return jumped;
    // The scan's own stretch near the end, when it spans a few tenths of a
    // second: a variable rate is seldom the same at both ends.
    std::uint64_t scanMs = 0;
    std::uint64_t scanBytes = 1;
    bool scanMeasured = ScanRate(kind, &scanMs, &scanBytes);
    if (last.ms < first.ms + JUMP_LIMIT_MS || last.position <= first.position) {
        // A first parse too short to measure a rate: the foreground
        // openings, which stop once the tracks exist. The scan's rate is
        // the yardstick, and the source's own average is what it is held
        // against (see ClockDisagreesOverSource). Either kind's timestamps
        // measure the same rate of the multiplex, bytes of every stream over
        // time, while both streams run: when the scan's last pass holds
        // timestamps of the kind too close together to measure (a muxer that
        // sends the video ahead leaves a few video packets in the last
        // 64 KB), the other kind's serve. A kind met only once there has
        // most likely ended, and the other's timestamps would time its tail
        // alone, far slower than the multiplex: nothing is judged then.
        const FileOffset scanFirst = scan.FirstOf(kind).position;
        if (!scanMeasured && scanFirst != NO_POSITION && scanFirst < endPosition) {
            scanMeasured = ScanRate(KindOf(kind == AUDIO_TRACK), &scanMs, &scanBytes);
        }
        if (!scanMeasured) return jumped;
        slowMs = fastMs = scanMs;
        slowBytes = fastBytes = scanBytes;
        return jumped || ClockDisagreesOverSource(first, endPosition, kind);
    }
    slowMs = fastMs = last.ms - first.ms;
    slowBytes = fastBytes = last.position - first.position;
    if (scanMeasured) {
        // ms / bytes compared without division.
        if (scanMs * slowBytes > slowMs * scanBytes) {
            slowMs = scanMs;
            slowBytes = scanBytes;
        } else {
            fastMs = scanMs;
            fastBytes = scanBytes;
        }
    }
    // The stretch from the first parse's last mark to the scan's last
    // timestamp, on the clock as the first segment counts it.
    const std::int64_t actual =
        static_cast<std::int64_t>(timeline.ToMs(scan.LastOf(kind).ticks, endPosition)) - last.ms;
    return jumped || !RunsAtRate(actual, endPosition - last.position);
}

bool ClockSearch::ClockDisagreesOverSource(const ClockMark& first, FileOffset endPosition, TrackKind kind) const {
    // From the first parse's first timestamp to the scan's last, on the
    // clock as the first segment counts it, against what the scan's rate
    // gives for the bytes between. Without a jump the two differ only by
    // how far the stream's average rate lies from its rate near the end:
    // a variable-rate stream whose pictures grow or shrink part way through
    // (a change of picture size, a still scene after a busy one) stays
    // within SOURCE_RATE_MARGIN of it. A join lies outside: two copies of
    // one recording take half the time their bytes would at the second
    // one's rate, three a third, and a clock that resets or leaps ahead
    // runs backwards or far too fast over the whole source.
    const FileOffset bytes = endPosition - first.position;
    const std::int64_t actual =
        static_cast<std::int64_t>(timeline.ToMs(scan.LastOf(kind).ticks, endPosition)) - first.ms;
    const auto expected = static_cast<std::int64_t>(static_cast<std::uint64_t>(bytes) * slowMs / slowBytes);
    const auto limit = static_cast<std::int64_t>(JUMP_LIMIT_MS);
    return actual * SOURCE_RATE_MARGIN + limit * SOURCE_RATE_MARGIN < expected * (SOURCE_RATE_MARGIN - 1) ||
           actual * (SOURCE_RATE_MARGIN - 1) > expected * SOURCE_RATE_MARGIN + limit * SOURCE_RATE_MARGIN;
}

TickMark ClockSearch::ProbeClock(FileOffset from, FileOffset until, TrackKind kind) {
    TickMark probe;
    if (!stream.SeekTo(from)) return probe;
    const std::uint64_t reach = static_cast<std::uint64_t>(from) + PROBE_REACH;
    packets.SetSearchLimit(static_cast<FileOffset>(std::min<std::uint64_t>(until, reach)));
    TimestampSink sink(metVideo);
    while (stream.FilePosition() < until && stream.FilePosition() < reach && packets.ParseNextUnit(sink)) {
        if (!sink.last.Found()) continue;
        if (sink.last.position >= until) break;
        if (KindOf(sink.lastVideo) == kind) {
            probe = sink.last;
            break;
        }
        sink.Forget();
    }
    packets.SetSearchLimit(NO_POSITION);
    return probe;
}

void ClockSearch::FindClockSegments() {
    metVideo = false;
    const TrackKind kind = KindOf(tracks.Video() != nullptr);
    const TickMark end = scan.LastOf(kind);
    const TickMark start = ProbeClock(0, end.position, kind);
    std::uint32_t probesLeft = MAX_PROBES;
    if (start.Found() && end.Found()) SearchClockJumps(start, end, kind, &probesLeft);
}

void ClockSearch::SearchClockJumps(const TickMark& a, const TickMark& b, TrackKind kind, std::uint32_t* probesLeft) {
    const std::int64_t actualMs = ClockTimeline::Distance(a.ticks, b.ticks) / static_cast<std::int64_t>(TICKS_PER_MS);
    if (RunsAtRate(actualMs, b.position - a.position)) return;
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
    // The last timestamp of each kind, and the payload it came with.
    TickMark previous[TRACK_KINDS];
    std::uint16_t previousPayload[TRACK_KINDS] = {0, 0};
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

    TimestampSink sink(metVideo);
    if (!stream.SeekTo(a.position - 3)) return;
    // Past a's own packet: its timestamp is already the previous one.
    if (!packets.ParseNextUnit(sink)) return;
    // The last unit's search for a start code ends soon after b.
    packets.SetSearchLimit(static_cast<FileOffset>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(b.position) + 0x10000, NO_POSITION)));
    sink.Forget();
    while (packets.ParseNextUnit(sink)) {
        if (!sink.last.Found()) continue;
        const FileOffset position = sink.last.position;
        const std::uint64_t ticks = sink.last.ticks;
        const TrackKind k = KindOf(sink.lastVideo);
        const std::uint16_t payload = sink.lastPayload;
        sink.Forget();
        if (position > b.position) break;
        if (pending && !seen[k]) {
            // The first timestamp of this kind in the new segment: the
            // segment begins at the earliest of them.
            seen[k] = true;
            if (ClockTimeline::Distance(segment.ticks, ticks) < 0) segment.ticks = ticks;
        } else if (previous[k].Found()) {
            if (ClockTimeline::IsJump(ClockTimeline::Distance(previous[k].ticks, ticks))) {
                commit();
                // The segment goes on from where the one before it ended:
                // the last timestamp of the stream searched by (the video,
                // when there is one) plus how long its sample lasts, one
                // frame or the payload at the audio's rate. The other
                // stream's samples keep their distance to it, as muxed.
                const TrackKind main = previous[kind].Found() ? kind : k;
                const MediaTrack* track = tracks.Get(main);
                const std::uint64_t lasts = track != nullptr ? track->NominalTicks(previousPayload[main]) : 0;
                const std::uint64_t end = timeline.ToTicks(previous[main].ticks, previous[main].position) + lasts;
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
        previousPayload[k] = payload;
    }
    packets.SetSearchLimit(NO_POSITION);
    commit();
}

}  // namespace psreader
