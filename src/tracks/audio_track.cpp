// The audio tracks' shared parameters, delivery and nominal durations.
#include "tracks/audio_track.h"

#include <algorithm>

#include "format/mpeg_format.h"

namespace psreader {

namespace {

constexpr std::uint32_t MS_PER_SECOND = 1000;

}  // namespace

std::uint32_t AudioTrack::SetParameter(std::uint32_t /*id*/, void* /*value*/) { return ERR_NOT_IMPLEMENTED; }

std::uint32_t AudioTrack::GetParameter(std::uint32_t id, void* value) {
    std::uint32_t words[3] = {0, 0, 0};
    std::uint32_t count = 1;
    switch (id) {
    case PID_AUDIO_FORMAT:
        words[0] = sampleRate.load(std::memory_order_relaxed);
        words[1] = channels.load(std::memory_order_relaxed);
        words[2] = bitsPerSample.load(std::memory_order_relaxed);
        count = 3;
        break;
    case PID_AUDIO_CHANNELS:
        words[0] = channels.load(std::memory_order_relaxed);
        break;
    case PID_AUDIO_SAMPLERATE:
        words[0] = sampleRate.load(std::memory_order_relaxed);
        break;
    case PID_HEADER_DATA: {
        // The audio formats need no codec header: the length is 0 and the
        // caller's buffer is never touched.
        if (value == nullptr) return ERR_INVALID_ARG;
        static_cast<HeaderData*>(value)->length = 0;
        return ERR_NONE;
    }
    default:
        if (!CommonParameter(id, Codec(), CodecTag(), words, &count)) return ERR_NOT_IMPLEMENTED;
        break;
    }
    if (value == nullptr) return ERR_INVALID_ARG;
    StoreWords(value, words, count);
    return ERR_NONE;
}

std::uint32_t AudioTrack::GetInfo(TrackInfo* info) { return FillInfo(info, TRACK_TYPE_AUDIO, Codec()); }

void AudioTrack::SetFormat(std::uint32_t rate, std::uint16_t channelCount, std::uint16_t bits,
                           std::uint32_t bytesPerSecond) {
    sampleRate.store(rate, std::memory_order_relaxed);
    channels.store(channelCount, std::memory_order_relaxed);
    bitsPerSample.store(bits, std::memory_order_relaxed);
    byteRate.store(bytesPerSecond, std::memory_order_relaxed);
    maxSampleSize.store(std::max(2u * rate, MAX_PES_PAYLOAD), std::memory_order_relaxed);
}

std::uint32_t AudioTrack::MinimumRingCapacity() const { return 2u * MAX_PES_PAYLOAD + 16u; }

std::uint32_t AudioTrack::TimingRate() const {
    const std::uint32_t rate = timingRate.load(std::memory_order_relaxed);
    return rate != 0 ? rate : byteRate.load(std::memory_order_relaxed);
}

void AudioTrack::Reset() {
    MediaTrack::Reset();
    timingRate.store(0, std::memory_order_relaxed);
}

std::uint32_t AudioTrack::NominalDuration(const SampleIndexNode& node, std::uint64_t* dividend) const {
    const std::uint32_t rate = TimingRate();
    if (rate == 0) return 0;
    *dividend = static_cast<std::uint64_t>(node.size) * MS_PER_SECOND;
    return rate;
}

std::uint64_t AudioTrack::NominalTicks(std::uint32_t payloadBytes) const {
    const std::uint32_t rate = TimingRate();
    return rate == 0 ? 0 : static_cast<std::uint64_t>(payloadBytes) * MS_PER_SECOND * TICKS_PER_MS / rate;
}

std::uint32_t AudioTrack::ReadSample(SampleIndexNode* node, SampleInfo* info) {
    info->size = node->size;
    if (info->buffer == nullptr) return ERR_NONE;
    // Never more than the caller was told to provide, and nothing from a ring
    // that holds no bytes (a track indexed in the foreground).
    if (node->size > maxSampleSize.load(std::memory_order_relaxed)) return ERR_FAILED;
    if (!CopyFromRing(node, info->buffer)) return ERR_FAILED;
    return ERR_NONE;
}

}  // namespace psreader
