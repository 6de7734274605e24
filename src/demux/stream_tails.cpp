// The tails of the streams after their last timestamps.
#include "demux/stream_tails.h"

#include <algorithm>

#include "format/audio_frame_header.h"
#include "tracks/media_track.h"
#include "tracks/mpeg_audio_track.h"
#include "tracks/sample_index_node.h"

namespace psreader {

std::uint32_t AudioFrameSamples(std::uint8_t layer, std::uint8_t version) {
    return layer == 1 ? 384 : layer == 3 && version != 0 ? 576 : 1152;
}

namespace {
constexpr std::uint64_t CLOCK_TICKS_PER_SECOND = 1000 * TICKS_PER_MS;

// The first frame header of an audio payload whose next frame's sync lies
// where its length puts it: its format and offset into mark.
void FindFrameHeader(const std::uint8_t* payload, std::uint32_t length, TailMark* mark) {
    for (std::uint32_t i = 0; i + AUDIO_FRAME_HEADER_BYTES <= length; ++i) {
        AudioFrameInfo header;
        if (!IsAudioFrameSync(payload + i) || !ParseAudioFrameHeader(payload + i, length - i, &header)) continue;
        if (header.byteRate == 0) continue;
        const std::uint32_t samples = AudioFrameSamples(header.layer, header.version);
        const auto frame = static_cast<std::uint32_t>(std::uint64_t{header.byteRate} * samples / header.sampleRate);
        bool follows = true;
        for (std::uint32_t next : {i + frame, i + frame + 1}) {
            if (next + 2 > length) break;
            follows = IsAudioFrameSync(payload + next);
            if (follows) break;
        }
        if (!follows) continue;
        mark->sampleRate = header.sampleRate;
        mark->byteRate = header.byteRate;
        mark->frameSamples = samples;
        mark->lead = i;
        return;
    }
}

}  // namespace

void StreamTails::Note(const PesUnit& unit, const std::uint8_t* payload) {
    if (unit.streamId < FIRST_MPEG_AUDIO_ID || unit.streamId > LAST_MPEG_VIDEO_ID) return;
    StreamTail& tail = tails[unit.streamId - FIRST_MPEG_AUDIO_ID];
    TailMark& mark = tail.latest;
    if (unit.hasTimestamp) {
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
    if (!mark.last.Found()) return;
    mark.bytes += unit.payloadLength;
    if (payload == nullptr) return;
    if (!unit.video) {
        if (unit.hasTimestamp) FindFrameHeader(payload, unit.payloadLength, &mark);
        return;
    }
    std::uint32_t recent = tail.recent;
    for (std::uint32_t i = 0; i < unit.payloadLength; ++i) {
        if ((recent & 0xFFFFFFu) == 0x000001u && payload[i] == PICTURE_START_CODE) ++mark.pictures;
        recent = (recent << 8) | payload[i];
    }
    tail.recent = recent;
}

const StreamTail* StreamTails::Of(std::uint8_t streamId) const {
    if (streamId < FIRST_MPEG_AUDIO_ID || streamId > LAST_MPEG_VIDEO_ID) return nullptr;
    return &tails[streamId - FIRST_MPEG_AUDIO_ID];
}

const TailMark* StreamTails::Before(const MediaTrack& track, FileOffset until) const {
    const StreamTail* stream = Of(track.streamId);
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
    node.size = IsVideoStream(track.streamId) ? 0 : tail->bytes;
    const std::uint32_t divisor = track.NominalDuration(node, &dividend);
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
        const TailMark& mark = tails[id - FIRST_MPEG_AUDIO_ID].latest;
        if (!mark.last.Found()) continue;
        const std::uint64_t decoded = timeline.ToTicks(mark.last.ticks, mark.last.position);
        return std::max(decoded, timeline.ToTicks(mark.shown.ticks, mark.shown.position));
    }
    return 0;
}

std::uint64_t StreamTails::EndTicks(const MediaTrack& track, Timeline& timeline, FileOffset until) const {
    const TailMark* tail = Before(track, until);
    if (tail == nullptr) return 0;
    const std::uint64_t start = timeline.ToTicks(tail->last.ticks, tail->last.position);
    if (IsVideoStream(track.streamId)) {
        // The timestamped picture and those after it, one frame each, or a
        // frame after the latest presentation time.
        const std::uint64_t frame = track.NominalTicks(0);
        const std::uint64_t decoded = start + frame * (tail->pictures > 0 ? tail->pictures : 1);
        const std::uint64_t shown = timeline.ToTicks(tail->shown.ticks, tail->shown.position) + frame;
        return std::max(decoded, shown);
    }
    // The timestamp belongs to the first frame that begins in its packet;
    // the payload before that frame's sync ends the frame before. So the
    // frames from the timestamp on are the whole frames in the bytes from
    // that sync on: at a constant bit rate, their number rounded down, with
    // two bytes to spare for the padding bytes that keep the frame sizes at
    // the rate on average. Without a header found there, the track's format
    // serves, and the bytes before the sync (less than a frame) are counted
    // too.
    const auto& audio = static_cast<const MpegAudioTrack&>(track);
    std::uint64_t sampleRate = audio.SampleRate();
    std::uint64_t byteRate = audio.ByteRate();
    std::uint64_t samples = AudioFrameSamples(audio.Layer(), audio.Version());
    std::uint64_t bytes = tail->bytes;
    if (tail->sampleRate != 0) {
        sampleRate = tail->sampleRate;
        byteRate = tail->byteRate;
        samples = tail->frameSamples;
        bytes -= tail->lead;
    }
    if (sampleRate == 0 || byteRate == 0) return start + track.NominalTicks(tail->bytes);
    const std::uint64_t frames = (bytes + 2) * sampleRate / (byteRate * samples);
    return start + frames * samples * CLOCK_TICKS_PER_SECOND / sampleRate;
}

}  // namespace psreader
