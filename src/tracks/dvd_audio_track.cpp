// The DVD audio track: its format from the first frame or format byte
// (format/dvd_audio_header.h), one sample per payload less its substream
// header.
#include "tracks/dvd_audio_track.h"

#include <algorithm>

#include "format/mpeg_format.h"

namespace psreader {

namespace {

constexpr std::uint32_t MS_PER_SECOND = 1000;
// A timestamp this far from the LPCM count's time is a splice: the count
// starts again from it.
constexpr std::uint32_t LPCM_RESTART_MS = 1000;

}  // namespace

DvdAudioTrack::DvdAudioTrack(TrackOwner* owner, std::uint8_t substreamId)
    : MediaTrack(PRIVATE_STREAM_1, 0, owner), substreamId(substreamId), descriptor(*DescribeSubstream(substreamId)) {}

std::uint32_t DvdAudioTrack::SetParameter(std::uint32_t /*id*/, void* /*value*/) { return ERR_NOT_IMPLEMENTED; }

std::uint32_t DvdAudioTrack::Codec() const {
    switch (descriptor.decoder) {
    case StreamDecoder::Ac3:
        return CODEC_AC3;
    case StreamDecoder::Dts:
        return CODEC_DTS;
    default:
        return CODEC_LPCM;
    }
}

std::uint32_t DvdAudioTrack::GetParameter(std::uint32_t id, void* value) {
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
    case PID_HEADER_DATA:
        // The formats need no codec header: the length is 0 and the
        // caller's buffer is never touched.
        if (value == nullptr) return ERR_INVALID_ARG;
        static_cast<HeaderData*>(value)->length = 0;
        return ERR_NONE;
    default:
        if (!CommonParameter(id, Codec(), descriptor.codecTag, words, &count)) return ERR_NOT_IMPLEMENTED;
        break;
    }
    if (value == nullptr) return ERR_INVALID_ARG;
    StoreWords(value, words, count);
    return ERR_NONE;
}

std::uint32_t DvdAudioTrack::GetInfo(TrackInfo* info) { return FillInfo(info, TRACK_TYPE_AUDIO, Codec()); }

bool DvdAudioTrack::ParseHeader(const std::uint8_t* data, std::uint32_t length) {
    SubstreamHeader header;
    DvdAudioFormat format;
    if (length == 0 || data[0] != substreamId || !ReadSubstreamHeader(data, length, descriptor, &header)) return false;
    if (!ReadDvdAudioFormat(data, length, descriptor, header, &format)) return false;
    sampleRate.store(format.sampleRate, std::memory_order_relaxed);
    channels.store(format.channels, std::memory_order_relaxed);
    bitsPerSample.store(format.bitsPerSample, std::memory_order_relaxed);
    byteRate.store(format.byteRate, std::memory_order_relaxed);
    maxSampleSize.store(std::max(2u * format.sampleRate, MAX_PES_PAYLOAD), std::memory_order_relaxed);
    return true;
}

std::uint32_t DvdAudioTrack::MinimumRingCapacity() const { return 2u * MAX_PES_PAYLOAD + 16u; }

std::uint32_t DvdAudioTrack::NominalDuration(const SampleIndexNode& node, std::uint64_t* dividend) const {
    const std::uint32_t rate = byteRate.load(std::memory_order_relaxed);
    if (rate == 0) return 0;
    *dividend = static_cast<std::uint64_t>(node.size) * MS_PER_SECOND;
    return rate;
}

std::uint64_t DvdAudioTrack::NominalTicks(std::uint32_t payloadBytes) const {
    const std::uint32_t rate = byteRate.load(std::memory_order_relaxed);
    return rate == 0 ? 0 : static_cast<std::uint64_t>(payloadBytes) * MS_PER_SECOND * TICKS_PER_MS / rate;
}

void DvdAudioTrack::Reset() {
    MediaTrack::Reset();
    pcmOriginTime = NO_TIME;
    pcmBytes = 0;
}

std::uint32_t DvdAudioTrack::LpcmTime(std::uint32_t packetTime) {
    const std::uint32_t rate = byteRate.load(std::memory_order_relaxed);
    if (pcmOriginTime != NO_TIME && rate != 0) {
        const std::uint32_t counted = pcmOriginTime + static_cast<std::uint32_t>(pcmBytes * MS_PER_SECOND / rate);
        const std::uint32_t apart = packetTime > counted ? packetTime - counted : counted - packetTime;
        if (packetTime == NO_TIME || apart <= LPCM_RESTART_MS) return counted;
    }
    if (packetTime == NO_TIME) return NO_TIME;
    pcmOriginTime = packetTime;
    pcmBytes = 0;
    return packetTime;
}

bool DvdAudioTrack::AddPayload(std::uint32_t time, const std::uint8_t* data, std::uint32_t length) {
    SubstreamHeader header;
    if (data == nullptr || !ReadSubstreamHeader(data, length, descriptor, &header) || length <= header.length) {
        return true;
    }
    const std::uint32_t sampleLength = length - header.length;
    std::uint32_t sampleTime = time;
    if (descriptor.decoder == StreamDecoder::Lpcm) {
        sampleTime = LpcmTime(time);
        if (pcmOriginTime != NO_TIME) pcmBytes += sampleLength;
    } else if (header.frameCount == 0) {
        // The timestamp belongs to a frame that begins in the packet; with
        // none, it gives the payload no time.
        sampleTime = NO_TIME;
    }
    return IndexWholeSample(sampleTime, data + header.length, sampleLength);
}

std::uint32_t DvdAudioTrack::ReadSample(SampleIndexNode* node, SampleInfo* info) {
    info->size = node->size;
    if (info->buffer == nullptr) return ERR_NONE;
    if (node->size > maxSampleSize.load(std::memory_order_relaxed)) return ERR_FAILED;
    if (!CopyFromRing(node, info->buffer)) return ERR_FAILED;
    return ERR_NONE;
}

}  // namespace psreader
