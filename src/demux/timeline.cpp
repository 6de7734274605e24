// The timeline: 33-bit PES timestamps turned into one continued clock in
// ms, across wraps and the segments of a joined source; the check of the
// clock's rate after the first parse; the source's end and duration.
//
// The rate check. Finding the jumps of a clock costs nothing for a source
// without any: after the first parse, the duration scan's last timestamp is
// compared with where the rates measured without reading anything more put
// it: the first parse's (between its first and latest marks) and the scan's
// near the end. Only when it lies outside what the slower and the faster
// rate give, widened by a sixth and one jump limit, is the source searched
// (demux/clock_search.h). The openings in the caller's thread stop their
// first parse once the tracks exist, too soon to measure a rate: they hold
// the scan's rate against the average over the whole source instead, with
// a wider margin.
#include "demux/timeline.h"

#include <algorithm>

#include "format/mpeg_format.h"
#include "tracks/sample_index_node.h"
#include "tracks/track_set.h"

namespace psreader {

namespace {

constexpr std::uint32_t JUMP_LIMIT_MS = CLOCK_JUMP_LIMIT_MS;
// A stretch runs at the measured rates when its time lies between what the
// slower and the faster give, widened by a sixth (and by one jump limit).
constexpr std::int64_t RATE_MARGIN = 6;
// A stretch whose clock moved less than the rates give, by more than the
// sixth and this, holds a jump back: far less than a jump limit, so that a
// clock set back by a part of a few seconds shows on a stretch of its
// length. Timestamps lie off their bytes by less: a muxer sends a stream
// at most a few hundred ms ahead of its clock.
constexpr std::uint32_t BACK_SLACK_MS = 250;
// Over the whole source, its average rate may lie this far from the scan's
// near the end before the clock is taken to jump: between (M - 1) / M and
// M / (M - 1) of what the scan's rate gives, widened by one jump limit.
constexpr std::int64_t SOURCE_RATE_MARGIN = 3;
// A stretch of one recording carries less than 3/2 of the bytes its
// streams' declared rates give for its clock, widened by a muxer's lead of
// its timestamps over their bytes.
constexpr std::uint64_t DECLARED_MARGIN_NUMERATOR = 3;
constexpr std::uint64_t DECLARED_MARGIN_DENOMINATOR = 2;
constexpr std::int64_t DECLARED_SLACK_MS = 250;
// The scan's stretch near the end gives a rate when it spans this much.
constexpr std::uint32_t SCAN_RATE_SPAN_MS = 300;
// The first parse's rate and the scan's near the end lie far apart when one
// gives more than RATE_SPREAD times as much time for a byte as the other.
constexpr std::uint64_t RATE_SPREAD = 2;
// How far a timestamp may lie behind the one before it of its kind before
// the indexing parse takes the clock to have jumped back: audio timestamps
// only rise; video ones are decoding times, which only rise, or
// presentation times alone, which lag by the reordering of a few pictures.
// DVD cells that restart their clock go back by a few hundred ms.
constexpr std::int64_t AUDIO_BACK_TICKS = 100 * std::int64_t{TICKS_PER_MS};
constexpr std::int64_t VIDEO_BACK_TICKS = 250 * std::int64_t{TICKS_PER_MS};

}  // namespace

void Timeline::Reset() {
    segments[0] = Segment();
    count.store(1, std::memory_order_release);
    ParseRestarts();
    marks.Clear();
    scan = ScanFacts();
    slowMs = fastMs = 0;
    slowBytes = fastBytes = 1;
    declaredRate = 0;
}

void Timeline::SetOrigin(std::uint64_t ticks) {
    segments[0].firstTicks = ticks & CLOCK_MASK;
    segments[0].continuedTicks = ticks & CLOCK_MASK;
    segments[0].known = true;
}

bool Timeline::AddSegment(FileOffset position, std::uint64_t ticks, std::uint64_t continuedTicks) {
    const std::uint32_t n = count.load(std::memory_order_relaxed);
    if (n == MAX_CLOCK_SEGMENTS || position <= segments[n - 1].position) return false;
    Segment& segment = segments[n];
    segment.position = position;
    segment.firstTicks = ticks & CLOCK_MASK;
    segment.continuedTicks = continuedTicks;
    segment.known = true;
    // Published whole: a reader on another thread that loads the new count
    // sees the segment's fields.
    count.store(n + 1, std::memory_order_release);
    return true;
}

void Timeline::ParseRestarts() {
    indexedKnown[AUDIO_TRACK] = indexedKnown[VIDEO_TRACK] = false;
    indexedSegment = 0;
}

void Timeline::ForgetSegments() {
    count.store(1, std::memory_order_release);
    ParseRestarts();
}

std::uint32_t Timeline::SegmentAt(FileOffset position) const {
    // Few segments: the last one that begins at or before the packet.
    std::uint32_t k = count.load(std::memory_order_acquire) - 1;
    while (k > 0 && segments[k].position > position) --k;
    return k;
}

std::uint64_t Timeline::ToTicks(std::uint64_t ticks, FileOffset position) {
    ticks &= CLOCK_MASK;
    const std::uint32_t k = SegmentAt(position);
    Segment& segment = segments[k];
    if (!segment.known) SetOrigin(ticks);
    const std::int64_t distance = ClockDistance(segment.firstTicks, ticks);
    if (distance >= 0) return segment.continuedTicks + static_cast<std::uint64_t>(distance);
    // Behind the segment's first timestamp: in the first segment, that far
    // before it; in a later one, at its start, which the segment before
    // reached.
    const auto behind = static_cast<std::uint64_t>(-distance);
    if (k > 0) return segment.continuedTicks;
    return segment.continuedTicks > behind ? segment.continuedTicks - behind : 0;
}

namespace {

// The indexing parse's tracks: each one's last sample ends, in ticks.
class TrackEnds final : public SegmentEnds {
public:
    explicit TrackEnds(const TrackSet& tracks) : tracks(tracks) {}
    std::uint64_t EndTicks() override {
        std::uint64_t end = 0;
        tracks.ForEach([&](MediaTrack& track) {
            const std::uint32_t ms = track.EndSegment();
            if (ms == NO_TIME) return;
            std::uint32_t endMs = ms;
            // A picture still being collected ends a frame later.
            if (&track == tracks.Get(VIDEO_TRACK) && tracks.Video()->HasPending()) {
                SampleIndexNode picture{};
                std::uint64_t dividend = 0;
                const std::uint32_t divisor = track.NominalDuration(picture, &dividend);
                if (divisor != 0) endMs += static_cast<std::uint32_t>(dividend / divisor);
            }
            end = std::max(end, std::uint64_t{endMs} * TICKS_PER_MS);
        });
        return end;
    }

private:
    const TrackSet& tracks;
};

}  // namespace

std::uint32_t Timeline::Indexed(TrackKind kind, std::uint64_t ticks, FileOffset position, const TrackSet& tracks) {
    TrackEnds ends(tracks);
    return Followed(kind, ticks, position, ends);
}

std::uint32_t Timeline::Followed(TrackKind kind, std::uint64_t ticks, FileOffset position, SegmentEnds& ends) {
    const std::uint32_t k = SegmentAt(position);
    if (k > indexedSegment) {
        // Into a segment the search gave: the tracks end the one before.
        ends.EndTicks();
        indexedKnown[AUDIO_TRACK] = indexedKnown[VIDEO_TRACK] = false;
    }
    indexedSegment = k;
    std::uint64_t continued = ToTicks(ticks, position);
    // The marks see the clock as it runs before any segment the parse
    // begins here, so that a jump they take for one sends the opening to
    // search the source.
    const std::uint64_t beforeSegment = continued;
    if (indexedKnown[kind] && HasOrigin()) {
        const auto step = static_cast<std::int64_t>(continued - indexedTicks[kind]);
        const std::int64_t backLimit = kind == VIDEO_TRACK ? VIDEO_BACK_TICKS : AUDIO_BACK_TICKS;
        // A jump ahead counts only when the clock leaps past both streams:
        // one stream that pauses while the other runs on is no jump.
        std::uint64_t latest = indexedTicks[kind];
        const TrackKind other = KindOf(kind == AUDIO_TRACK);
        if (indexedKnown[other]) latest = std::max(latest, indexedTicks[other]);
        const bool ahead = continued > latest + static_cast<std::uint64_t>(CLOCK_JUMP_LIMIT_TICKS);
        const std::uint32_t n = count.load(std::memory_order_relaxed);
        if ((step < -backLimit || ahead) && position > segments[n - 1].position) {
            const std::uint64_t end = ends.EndTicks();
            if (AddSegment(position, ticks, end != 0 ? end : indexedTicks[kind])) {
                indexedSegment = count.load(std::memory_order_relaxed) - 1;
                indexedKnown[other] = false;
                continued = ToTicks(ticks, position);
            }
        }
    }
    indexedTicks[kind] = continued;
    indexedKnown[kind] = true;
    marks.Note(kind, position, beforeSegment);
    return MsOfTicks(continued);
}

std::uint32_t Timeline::ToMs(std::uint64_t ticks, FileOffset position) { return MsOfTicks(ToTicks(ticks, position)); }

bool Timeline::OutrunsDeclaredRate(std::int64_t actualMs, FileOffset bytes) const {
    if (declaredRate == 0 || actualMs < 0) return false;
    return static_cast<std::uint64_t>(bytes) * 1000u * DECLARED_MARGIN_DENOMINATOR >
           DECLARED_MARGIN_NUMERATOR * declaredRate * static_cast<std::uint64_t>(actualMs + DECLARED_SLACK_MS);
}

bool Timeline::RunsAtRate(std::int64_t actualMs, FileOffset bytes) const {
    if (actualMs < 0 || OutrunsDeclaredRate(actualMs, bytes)) return false;
    const auto least = static_cast<std::int64_t>(static_cast<std::uint64_t>(bytes) * slowMs / slowBytes);
    const auto most = static_cast<std::int64_t>(static_cast<std::uint64_t>(bytes) * fastMs / fastBytes);
    const std::int64_t low = std::min(least, most);
    const std::int64_t high = std::max(least, most);
    return actualMs + static_cast<std::int64_t>(BACK_SLACK_MS) >= low - low / RATE_MARGIN &&
           actualMs <= high + high / RATE_MARGIN + static_cast<std::int64_t>(JUMP_LIMIT_MS);
}

bool Timeline::ScanRate(TrackKind kind, std::uint64_t* ms, std::uint64_t* bytes) const {
    const FileOffset scanFirst = scan.firstOf[kind].position;
    const FileOffset endPosition = scan.lastOf[kind].position;
    if (scanFirst == NO_POSITION || endPosition == NO_POSITION || scanFirst >= endPosition) return false;
    const std::int64_t scanTicks = ClockDistance(scan.firstOf[kind].ticks, scan.lastOf[kind].ticks);
    if (scanTicks < static_cast<std::int64_t>(SCAN_RATE_SPAN_MS * TICKS_PER_MS)) return false;
    *ms = static_cast<std::uint64_t>(scanTicks) / TICKS_PER_MS;
    *bytes = endPosition - scanFirst;
    return true;
}

std::uint32_t Timeline::MeasuredByteRate() const {
    std::uint64_t highest = 0;
    for (std::uint32_t kind = 0; kind < TRACK_KINDS; ++kind) {
        std::uint64_t ms = 0;
        std::uint64_t bytes = 0;
        if (ScanRate(static_cast<TrackKind>(kind), &ms, &bytes) && ms != 0) {
            highest = std::max<std::uint64_t>(highest, bytes * 1000u / ms);
        }
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(highest, 0xFFFFFFFFu));
}

bool Timeline::ClockDisagreesWithRate(TrackKind kind, bool endRate) {
    // The first parse met a jump itself: its marks stop before it, so the
    // rate is still that of the first segment.
    const bool jumped = marks.JumpSeen();
    // No rate known yet: then every stretch longer than a jump limit
    // disagrees, and the search halves down to what it may parse through.
    slowMs = fastMs = 0;
    slowBytes = fastBytes = 1;
    const ClockMark first = marks.First(kind);
    const ClockMark last = marks.Last(kind);
    const FileOffset endPosition = scan.lastOf[kind].position;
    if (!first.Known() || !last.Known() || endPosition == NO_POSITION) return jumped;
    if (endPosition <= last.position) return jumped;
    // The scan's own stretch near the end, when it spans a few tenths of a
    // second: a variable rate is seldom the same at both ends.
    std::uint64_t scanMs = 0;
    std::uint64_t scanBytes = 1;
    bool scanMeasured = endRate && ScanRate(kind, &scanMs, &scanBytes);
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
        const FileOffset scanFirst = scan.firstOf[kind].position;
        if (!scanMeasured && endRate && scanFirst != NO_POSITION && scanFirst < endPosition) {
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
        static_cast<std::int64_t>(ToMs(scan.lastOf[kind].ticks, endPosition)) - last.ms;
    // Rates at the two ends that lie far apart are those of two recordings
    // joined as often as those of one whose pictures grew or shrank: a
    // join of a short part at a high rate before a long one at a low rate
    // runs at the rates over the whole stretch, so the search looks.
    const bool apart = slowMs * fastBytes > RATE_SPREAD * fastMs * slowBytes;
    return jumped || apart || !RunsAtRate(actual, endPosition - last.position);
}

bool Timeline::OutsideSourceMargin(std::int64_t actual, FileOffset bytes) const {
    const auto expected = static_cast<std::int64_t>(static_cast<std::uint64_t>(bytes) * slowMs / slowBytes);
    const auto limit = static_cast<std::int64_t>(JUMP_LIMIT_MS);
    return actual * SOURCE_RATE_MARGIN + limit * SOURCE_RATE_MARGIN < expected * (SOURCE_RATE_MARGIN - 1) ||
           actual * (SOURCE_RATE_MARGIN - 1) > expected * SOURCE_RATE_MARGIN + limit * SOURCE_RATE_MARGIN;
}

bool Timeline::ClockDisagreesOverSource(const ClockMark& first, FileOffset endPosition, TrackKind kind) {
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
    const std::int64_t actual =
        static_cast<std::int64_t>(ToMs(scan.lastOf[kind].ticks, endPosition)) - first.ms;
    return OutsideSourceMargin(actual, endPosition - first.position);
}

std::uint32_t Timeline::EndMs(std::uint32_t rawEndMs) {
    if (!HasOrigin() || !scan.last.Found()) return rawEndMs;
    return ToMs(scan.last.ticks, scan.last.position) + 1;
}

std::uint32_t Timeline::DurationFrom(std::uint32_t endMs, std::uint32_t firstSample, std::uint32_t* startOffset) {
    const std::uint32_t first = firstSample == NO_TIME ? 0 : firstSample;
    *startOffset = first;
    return endMs > first ? endMs - first : 0;
}

}  // namespace psreader
