#include "tracks/mpeg_audio_track.h"

#include <algorithm>

namespace psreader {

namespace {

// Sampling rates in Hz, three per value of the two version bits of the frame
// header (00 MPEG-2.5, 01 reserved, 10 MPEG-2, 11 MPEG-1), by sampling index.
constexpr std::uint32_t SAMPLE_RATES[4][3] = {
    {11025, 12000, 8000},
    {0, 0, 0},
    {22050, 24000, 16000},
    {44100, 48000, 32000},
};

// Bit rates in kbit/s by bitrate index 0 to 14 (0: free format, no fixed
// rate). Rows: MPEG-1 Layer I, II, III, then the lower sampling frequencies
// of MPEG-2 (also used by MPEG-2.5) Layer I, II, III.
constexpr std::uint32_t BIT_RATES[6][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};

constexpr std::uint32_t VERSION_BITS_RESERVED = 1;
constexpr std::uint32_t LAYER_BITS_RESERVED = 0;
constexpr std::uint32_t BITRATE_INDEX_BAD = 15;
constexpr std::uint32_t SAMPLING_INDEX_RESERVED = 3;
constexpr std::uint32_t MODE_SINGLE_CHANNEL = 3;
constexpr std::uint32_t AUDIO_CODEC_TAG = 85;
constexpr std::uint32_t BITS_PER_SAMPLE = 16;
// A payload this short cannot hold even a frame header.
constexpr std::uint32_t MIN_PAYLOAD = 4;
constexpr std::uint32_t MS_PER_SECOND = 1000;

}  // namespace

MpegAudioTrack::MpegAudioTrack(TrackOwner* owner, std::uint8_t streamId)
    : MediaTrack(TRACK_AUDIO, streamId, 0, owner) {}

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
            if (!CommonParameter(id, Codec(), AUDIO_CODEC_TAG, words, &count)) return ERR_NOT_IMPLEMENTED;
            break;
    }
    if (value == nullptr) return ERR_INVALID_ARG;
    StoreWords(value, words, count);
    return ERR_NONE;
}

std::uint32_t MpegAudioTrack::GetInfo(TrackInfo* info) {
    return FillInfo(info, TRACK_TYPE_AUDIO, Codec());
}

bool MpegAudioTrack::ParseHeader(const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr || length < 4) return false;
    const std::uint32_t versionBits = (data[1] >> 3) & 3u;
    const std::uint32_t layerBits = (data[1] >> 1) & 3u;
    const std::uint32_t bitrateIndex = data[2] >> 4;
    const std::uint32_t samplingIndex = (data[2] >> 2) & 3u;
    const std::uint32_t mode = data[3] >> 6;
    // Values the tables have no entry for are refused rather than guessed:
    // the reader then looks for the next frame sync.
    if (versionBits == VERSION_BITS_RESERVED || layerBits == LAYER_BITS_RESERVED ||
        bitrateIndex == BITRATE_INDEX_BAD || samplingIndex == SAMPLING_INDEX_RESERVED) {
        return false;
    }
    const std::uint32_t trackVersion = 3u - versionBits;  // 0 MPEG-1, 1 MPEG-2, 3 MPEG-2.5
    const std::uint32_t trackLayer = 4u - layerBits;
    // MPEG-2.5 uses the bit rates of the lower sampling frequencies.
    const std::uint32_t row = (trackVersion == 0 ? 0u : 3u) + trackLayer - 1u;
    const std::uint32_t rate = SAMPLE_RATES[versionBits][samplingIndex];

    version.store(static_cast<std::uint8_t>(trackVersion), std::memory_order_relaxed);
    layer.store(static_cast<std::uint8_t>(trackLayer), std::memory_order_relaxed);
    byteRate.store(BIT_RATES[row][bitrateIndex] * 125u, std::memory_order_relaxed);
    sampleRate.store(rate, std::memory_order_relaxed);
    channels.store(mode == MODE_SINGLE_CHANNEL ? 1 : 2, std::memory_order_relaxed);
    // A sample is a whole PES payload, which can be longer than two seconds'
    // worth of samples at a low rate: the bound must hold for any payload.
    maxSampleSize.store(std::max(2u * rate, MAX_PES_PAYLOAD), std::memory_order_relaxed);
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

bool MpegAudioTrack::AddPayload(std::uint32_t time, const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr || length < MIN_PAYLOAD) return true;
    // A payload the caller could not take, or the ring could never hold, is
    // left out rather than waited for without end.
    if (length > maxSampleSize.load(std::memory_order_relaxed)) return true;
    std::uint32_t position = 0;
    std::uint32_t lap = 0;
    if (ringBuffer != nullptr) {
        if (length > ringBuffer->Capacity()) return true;
        while (!ringBuffer->HasSpace(length)) {
            if (!owner->WaitForSpace()) return true;
        }
        lap = ringBuffer->WriteLap();
        position = ringBuffer->Write(data, length);
    }
    SampleIndexNode* node = NewIndexNode(time, position, length);
    if (node == nullptr) return false;
    node->lap = lap;
    return AppendNode(node);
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
