// The audio track: its parameters from the first frame header
// (format/audio_frame_header.h), and one sample per PES payload.
#include "tracks/mpeg_audio_track.h"

#include <algorithm>

#include "format/audio_frame_header.h"
#include "format/mpeg_format.h"
#include "format/stream_table.h"

namespace psreader {

namespace {

constexpr std::uint32_t BITS_PER_SAMPLE = 16;
constexpr std::uint32_t MS_PER_SECOND = 1000;

}  // namespace

MpegAudioTrack::MpegAudioTrack(TrackOwner* owner, std::uint8_t streamId) : MediaTrack(streamId, 0, owner) {}

std::uint32_t MpegAudioTrack::SetParameter(std::uint32_t /*id*/, void* /*value*/) { return ERR_NOT_IMPLEMENTED; }

std::uint32_t MpegAudioTrack::Codec() const {
    switch (layer.load(std::memory_order_relaxed)) {
    case 1:
        return CODEC_MPEG_AUDIO_LAYER1;
    case 2:
        return CODEC_MPEG_AUDIO_LAYER2;
    default:
        return CODEC_MPEG_AUDIO_LAYER3;
    }
}

std::uint32_t MpegAudioTrack::GetParameter(std::uint32_t id, void* value) {
    std::uint32_t words[3] = {0, 0, 0};
    std::uint32_t count = 1;
    switch (id) {
    case PID_AUDIO_FORMAT:
        words[0] = sampleRate.load(std::memory_order_relaxed);
        words[1] = channels.load(std::memory_order_relaxed);
        words[2] = BITS_PER_SAMPLE;
        count = 3;
        break;
    case PID_AUDIO_CHANNELS:
        words[0] = channels.load(std::memory_order_relaxed);
        break;
    case PID_AUDIO_SAMPLERATE:
        words[0] = sampleRate.load(std::memory_order_relaxed);
        break;
    case PID_HEADER_DATA: {
        // MPEG audio needs no codec header: the length is 0 and the
        // caller's buffer is never touched.
        if (value == nullptr) return ERR_INVALID_ARG;
        static_cast<HeaderData*>(value)->length = 0;
        return ERR_NONE;
    }
    default:
        if (!CommonParameter(id, Codec(), DescribeStream(FIRST_MPEG_AUDIO_ID)->codecTag, words, &count)) return ERR_NOT_IMPLEMENTED;
        break;
    }
    if (value == nullptr) return ERR_INVALID_ARG;
    StoreWords(value, words, count);
    return ERR_NONE;
}

std::uint32_t MpegAudioTrack::GetInfo(TrackInfo* info) { return FillInfo(info, TRACK_TYPE_AUDIO, Codec()); }

bool MpegAudioTrack::ParseHeader(const std::uint8_t* data, std::uint32_t length) {
    AudioFrameInfo header;
    if (!ParseAudioFrameHeader(data, length, &header)) return false;
    version.store(header.version, std::memory_order_relaxed);
    layer.store(header.layer, std::memory_order_relaxed);
    byteRate.store(header.byteRate, std::memory_order_relaxed);
    sampleRate.store(header.sampleRate, std::memory_order_relaxed);
    channels.store(header.channels, std::memory_order_relaxed);
    // A sample is a whole PES payload, which can be longer than two seconds'
    // worth of samples at a low rate: the bound must hold for any payload.
    maxSampleSize.store(std::max(2u * header.sampleRate, MAX_PES_PAYLOAD), std::memory_order_relaxed);
    return true;
}

std::uint32_t MpegAudioTrack::MinimumRingCapacity() const {
    // Room for one payload being written while the one read last is still
    // protected, so parsing can always go on once the player has read up.
    return 2u * MAX_PES_PAYLOAD + 16u;
}

std::uint32_t MpegAudioTrack::NominalDuration(const SampleIndexNode& node, std::uint64_t* dividend) const {
    const std::uint32_t rate = byteRate.load(std::memory_order_relaxed);
    if (rate == 0) return 0;
    *dividend = static_cast<std::uint64_t>(node.size) * MS_PER_SECOND;
    return rate;
}

std::uint64_t MpegAudioTrack::NominalTicks(std::uint32_t payloadBytes) const {
    const std::uint32_t rate = byteRate.load(std::memory_order_relaxed);
    return rate == 0 ? 0 : static_cast<std::uint64_t>(payloadBytes) * MS_PER_SECOND * TICKS_PER_MS / rate;
}

bool MpegAudioTrack::AddPayload(std::uint32_t time, const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr || length < AUDIO_FRAME_HEADER_BYTES) return true;
    return IndexWholeSample(time, data, length);
}

std::uint32_t MpegAudioTrack::ReadSample(SampleIndexNode* node, SampleInfo* info) {
    info->size = node->size;
    if (info->buffer == nullptr) return ERR_NONE;
    // Never more than the caller was told to provide, and nothing from a ring
    // that holds no bytes (a track indexed in the foreground).
    if (node->size > maxSampleSize.load(std::memory_order_relaxed)) return ERR_FAILED;
    if (!CopyFromRing(node, info->buffer)) return ERR_FAILED;
    return ERR_NONE;
}

}  // namespace psreader
