// The tails of the streams after their last timestamps.
#include "demux/stream_tails.h"

#include <algorithm>

#include "format/audio_frame_header.h"
#include "format/dvd_audio_header.h"
#include "format/sequence_header.h"
#include "format/stream_table.h"
#include "tracks/dvd_audio_track.h"
#include "tracks/media_track.h"
#include "tracks/mpeg_audio_track.h"
#include "tracks/sample_index_node.h"

namespace psreader {

namespace {
constexpr std::uint64_t CLOCK_TICKS_PER_SECOND = 1000 * TICKS_PER_MS;

// The first frame header of an audio payload (FindAudioFrame): its format
// and offset into mark.
void FindFrameHeader(const std::uint8_t* payload, std::uint32_t length, TailMark* mark) {
    AudioFrameInfo header;
    std::uint32_t offset = 0;
    if (!FindAudioFrame(payload, length, &header, &offset)) return;
    mark->sampleRate = header.sampleRate;
    mark->byteRate = header.byteRate;
    mark->frameSamples = header.frameSamples;
    mark->lead = offset;
}

}  // namespace

void StreamTails::Stamp(StreamTail& tail, const PesUnit& unit) {
    TailMark& mark = tail.latest;
    tail.before = mark;
    mark = TailMark();
    mark.last.position = unit.position;
    mark.last.ticks = unit.ticks;
    const std::uint64_t presentation = (unit.ticks + unit.presentationDelay) & CLOCK_MASK;
    mark.shown = tail.before.shown;
    if (!mark.shown.Found() || ClockDistance(mark.shown.ticks, presentation) > 0) {
        mark.shown.position = unit.position;
        mark.shown.ticks = presentation;
    }
}

void StreamTails::NotePrivate(const PesUnit& unit, const std::uint8_t* payload) {
    if (payload == nullptr || unit.payloadLength == 0) return;
    const std::uint8_t substreamId = payload[0];
    if (substreamId < FIRST_SUBSTREAM || substreamId >= FIRST_SUBSTREAM + SUBSTREAMS) return;
    const StreamDescriptor* descriptor = DescribeSubstream(substreamId);
    if (descriptor == nullptr) return;
    SubstreamHeader header;
    if (!ReadSubstreamHeader(payload, unit.payloadLength, *descriptor, &header) || header.length > unit.payloadLength) {
        return;
    }
    StreamTail& tail = substreams[substreamId - FIRST_SUBSTREAM];
    const bool lpcm = descriptor->decoder == StreamDecoder::Lpcm;
    if (unit.hasTimestamp && (lpcm || header.frameCount != 0)) {
        Stamp(tail, unit);
        if (!lpcm && header.firstFrame > header.length) tail.latest.lead = header.firstFrame - header.length;
    }
    if (tail.latest.last.Found()) tail.latest.bytes += unit.payloadLength - header.length;
}

void StreamTails::Note(const PesUnit& unit, const std::uint8_t* payload) {
    if (unit.streamId == PRIVATE_STREAM_1) {
        NotePrivate(unit, payload);
        return;
    }
    if (unit.streamId < FIRST_MPEG_AUDIO_ID || unit.streamId > LAST_MPEG_VIDEO_ID) return;
    StreamTail& tail = tails[unit.streamId - FIRST_MPEG_AUDIO_ID];
    TailMark& mark = tail.latest;
    if (unit.hasTimestamp) Stamp(tail, unit);
    if (!mark.last.Found()) return;
    mark.bytes += unit.payloadLength;
    if (payload == nullptr) return;
    if (!unit.video) {
        if (unit.hasTimestamp) FindFrameHeader(payload, unit.payloadLength, &mark);
        return;
    }
    // A sequence header's frame rate code is the low half of its eighth
    // byte: it is read once the four bytes after the start code are in.
    std::uint64_t recent = tail.recent;
    for (std::uint32_t i = 0; i < unit.payloadLength; ++i) {
        if ((recent & 0xFFFFFFu) == 0x000001u && payload[i] == PICTURE_START_CODE) ++mark.pictures;
        recent = (recent << 8) | payload[i];
        if ((recent >> 32) == (0x00000100u | SEQUENCE_HEADER_CODE)) {
            const std::uint16_t rate = FrameRateOfCode(static_cast<std::uint8_t>(recent));
            if (rate != 0) tail.frameRate = rate;
        }
    }
    tail.recent = recent;
}

const StreamTail* StreamTails::Of(std::uint8_t streamId) const {
    if (streamId < FIRST_MPEG_AUDIO_ID || streamId > LAST_MPEG_VIDEO_ID) return nullptr;
    return &tails[streamId - FIRST_MPEG_AUDIO_ID];
}

const StreamTail* StreamTails::Of(const MediaTrack& track) const {
    if (track.streamId != PRIVATE_STREAM_1) return Of(track.streamId);
    const std::uint8_t substreamId = static_cast<const DvdAudioTrack&>(track).SubstreamId();
    if (substreamId < FIRST_SUBSTREAM || substreamId >= FIRST_SUBSTREAM + SUBSTREAMS) return nullptr;
    return &substreams[substreamId - FIRST_SUBSTREAM];
}

const TailMark* StreamTails::Before(const MediaTrack& track, FileOffset until) const {
    const StreamTail* stream = Of(track);
    if (stream == nullptr) return nullptr;
    const TailMark* tail = stream->latest.last.position < until ? &stream->latest : &stream->before;
    if (!tail->last.Found() || tail->last.position >= until) return nullptr;
    return tail;
}

std::uint32_t StreamTails::SampleEndMs(const MediaTrack& track, Timeline& timeline, FileOffset until) const {
    const TailMark* tail = Before(track, until);
    if (tail == nullptr) return NO_TIME;
    const std::uint32_t start = timeline.ToMs(tail->last.ticks, tail->last.position);
    std::uint64_t dividend = 0;
    SampleIndexNode node{};
    // The bytes before the frame the timestamp times end the frame before
    // (MediaTrack's lead): the lead of an MPEG audio frame header found, or
    // of the frame a DVD substream header points at.
    const bool leadKnown = tail->sampleRate != 0 || track.streamId == PRIVATE_STREAM_1;
    node.size = IsVideoStream(track.streamId) ? 0 : tail->bytes - (leadKnown ? tail->lead : 0);
    // At the bit rate of the frame header found there, as the index times
    // the payloads after it.
    const std::uint32_t divisor =
        tail->byteRate != 0 ? tail->byteRate : track.NominalDuration(node, &dividend);
    if (tail->byteRate != 0) dividend = std::uint64_t{node.size} * 1000u;
    if (divisor == 0) return start;
    // The last picture is timed on from the timestamped one by the frames
    // between, summed exactly and truncated, and lasts a frame.
    const std::uint32_t after = IsVideoStream(track.streamId) && tail->pictures > 1 ? tail->pictures - 1 : 0;
    return start + static_cast<std::uint32_t>(dividend * after / divisor) + static_cast<std::uint32_t>(dividend / divisor);
}

std::uint64_t StreamTails::LatestTicks(TrackKind kind, Timeline& timeline) const {
    const std::uint32_t first = kind == VIDEO_TRACK ? FIRST_MPEG_VIDEO_ID : FIRST_MPEG_AUDIO_ID;
    const std::uint32_t last = kind == VIDEO_TRACK ? LAST_MPEG_VIDEO_ID : LAST_MPEG_AUDIO_ID;
    for (std::uint32_t id = first; id <= last; ++id) {
        const StreamTail& tail = tails[id - FIRST_MPEG_AUDIO_ID];
        if (!tail.latest.last.Found()) continue;
        const std::uint64_t frame =
            tail.frameRate == 0 ? 0 : std::uint64_t{MS_PER_100_SECONDS} * TICKS_PER_MS / tail.frameRate;
        return EndOf(tail.latest, kind == VIDEO_TRACK, frame, 0, 0, 0, timeline);
    }
    return 0;
}

std::uint64_t StreamTails::EndTicks(const MediaTrack& track, Timeline& timeline, FileOffset until) const {
    const TailMark* tail = Before(track, until);
    if (tail == nullptr) return 0;
    if (IsVideoStream(track.streamId)) return EndOf(*tail, true, track.NominalTicks(0), 0, 0, 0, timeline);
    // A DVD audio stream's bytes from the frame its timestamp times on,
    // at its byte rate: whole AC-3 or DTS frames at their constant rate, or
    // PCM.
    if (track.streamId == PRIVATE_STREAM_1) {
        return timeline.ToTicks(tail->last.ticks, tail->last.position) + track.NominalTicks(tail->bytes - tail->lead);
    }
    const auto& audio = static_cast<const MpegAudioTrack&>(track);
    return EndOf(*tail, false, 0, audio.SampleRate(), audio.ByteRate(), AudioFrameSamples(audio.Layer(), audio.Version()),
                 timeline);
}

std::uint64_t StreamTails::EndOf(const TailMark& tail, bool video, std::uint64_t frameTicks, std::uint64_t sampleRate,
                                 std::uint64_t byteRate, std::uint64_t frameSamples, Timeline& timeline) {
    const std::uint64_t start = timeline.ToTicks(tail.last.ticks, tail.last.position);
    const std::uint64_t shown = timeline.ToTicks(tail.shown.ticks, tail.shown.position);
    if (video) {
        // The timestamped picture and those after it, one frame each, or a
        // frame after the latest presentation time.
        const std::uint64_t decoded = start + frameTicks * (tail.pictures > 0 ? tail.pictures : 1);
        return std::max(decoded, shown + frameTicks);
    }
    // The timestamp belongs to the first frame that begins in its packet;
    // the payload before that frame's sync ends the frame before. So the
    // frames from the timestamp on are the whole frames in the bytes from
    // that sync on: at a constant bit rate, their number rounded down, with
    // two bytes to spare for the padding bytes that keep the frame sizes at
    // the rate on average. Without a header found there, the given format
    // serves, and the bytes before the sync (less than a frame) are counted
    // too.
    std::uint64_t bytes = tail.bytes;
    if (tail.sampleRate != 0) {
        sampleRate = tail.sampleRate;
        byteRate = tail.byteRate;
        frameSamples = tail.frameSamples;
        bytes -= tail.lead;
    }
    if (sampleRate == 0 || byteRate == 0 || frameSamples == 0) return std::max(start, shown);
    const std::uint64_t frames = (bytes + 2) * sampleRate / (byteRate * frameSamples);
    return start + frames * frameSamples * CLOCK_TICKS_PER_SECOND / sampleRate;
}

}  // namespace psreader
