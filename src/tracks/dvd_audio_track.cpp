// The DVD audio track: its format from the first frame or format byte
// (format/dvd_audio_header.h), one sample per payload less its substream
// header.
#include "tracks/dvd_audio_track.h"

#include "format/mpeg_format.h"

namespace psreader {

namespace {

constexpr std::uint32_t MS_PER_SECOND = 1000;
// A timestamp this far from the LPCM count's time is a splice: the count
// starts again from it.
constexpr std::uint32_t LPCM_RESTART_MS = 1000;

}  // namespace

DvdAudioTrack::DvdAudioTrack(TrackOwner* owner, std::uint8_t substreamId)
    : AudioTrack(PRIVATE_STREAM_1, owner), substreamId(substreamId), descriptor(*DescribeSubstream(substreamId)) {}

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

bool DvdAudioTrack::ParseHeader(const std::uint8_t* data, std::uint32_t length) {
    SubstreamHeader header;
    DvdAudioFormat format;
    if (length == 0 || data[0] != substreamId || !ReadSubstreamHeader(data, length, descriptor, &header)) return false;
    if (!ReadDvdAudioFormat(data, length, descriptor, header, &format)) return false;
    SetFormat(format.sampleRate, format.channels, format.bitsPerSample, format.byteRate);
    return true;
}

void DvdAudioTrack::Reset() {
    AudioTrack::Reset();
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
    std::uint32_t lead = 0;
    if (descriptor.decoder == StreamDecoder::Lpcm) {
        sampleTime = LpcmTime(time);
        if (pcmOriginTime != NO_TIME) pcmBytes += sampleLength;
    } else if (header.frameCount == 0) {
        // The timestamp belongs to a frame that begins in the packet; with
        // none, it gives the payload no time.
        sampleTime = NO_TIME;
    } else {
        // The bytes before that frame end the frame before.
        lead = header.firstFrame > header.length ? header.firstFrame - header.length : 0;
    }
    return IndexWholeSample(sampleTime, data + header.length, sampleLength, lead);
}

}  // namespace psreader
