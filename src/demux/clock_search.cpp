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
// first parse disagrees (demux/timeline.h). The search: the stretch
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
    TimestampSink(bool& metVideo, bool privateAudio) : metVideo(metVideo), privateAudio(privateAudio) {}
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
    const bool privateAudio;
};

TickMark ClockSearch::ProbeClock(FileOffset from, FileOffset until, TrackKind kind) {
    TickMark probe;
    if (!stream.SeekTo(from)) return probe;
    const std::uint64_t reach = static_cast<std::uint64_t>(from) + PROBE_REACH;
    packets.SetSearchLimit(static_cast<FileOffset>(std::min<std::uint64_t>(until, reach)));
    TimestampSink sink(metVideo, tracks.DvdAudio() != nullptr);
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
    const TickMark end = timeline.Scan().lastOf[kind];
    const TickMark start = ProbeClock(0, end.position, kind);
    std::uint32_t probesLeft = MAX_PROBES;
    if (start.Found() && end.Found()) SearchClockJumps(start, end, kind, &probesLeft);
}

void ClockSearch::SearchClockJumps(const TickMark& a, const TickMark& b, TrackKind kind, std::uint32_t* probesLeft) {
    const std::int64_t actualMs = ClockDistance(a.ticks, b.ticks) / static_cast<std::int64_t>(TICKS_PER_MS);
    if (timeline.RunsAtRate(actualMs, b.position - a.position)) return;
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

    TimestampSink sink(metVideo, tracks.DvdAudio() != nullptr);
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
            if (ClockDistance(segment.ticks, ticks) < 0) segment.ticks = ticks;
        } else if (previous[k].Found()) {
            if (IsClockJump(ClockDistance(previous[k].ticks, ticks))) {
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
