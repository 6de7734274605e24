// The MPEG audio track: its format from the first frame header
// (format/audio_frame_header.h), and one sample per PES payload.
#include "tracks/mpeg_audio_track.h"

#include "format/audio_frame_header.h"
#include "format/mpeg_format.h"
#include "format/stream_table.h"

namespace psreader {

namespace {

// What a decoder of the stream gives.
constexpr std::uint16_t BITS_PER_SAMPLE = 16;

}  // namespace

MpegAudioTrack::MpegAudioTrack(TrackOwner* owner, std::uint8_t streamId) : AudioTrack(streamId, owner) {}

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

std::uint32_t MpegAudioTrack::CodecTag() const { return DescribeStream(FIRST_MPEG_AUDIO_ID)->codecTag; }

bool MpegAudioTrack::ParseHeader(const std::uint8_t* data, std::uint32_t length) {
    AudioFrameInfo header;
    if (!ParseAudioFrameHeader(data, length, &header)) return false;
    version.store(header.version, std::memory_order_relaxed);
    layer.store(header.layer, std::memory_order_relaxed);
    SetFormat(header.sampleRate, header.channels, BITS_PER_SAMPLE, header.byteRate);
    return true;
}

bool MpegAudioTrack::AddPayload(std::uint32_t time, const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr || length < AUDIO_FRAME_HEADER_BYTES) return true;
    // The timestamp times the first frame that begins in the payload; the
    // bytes before it end the frame before.
    // Its header's bit rate times the payloads after it.
    AudioFrameInfo frame;
    std::uint32_t lead = 0;
    if (time != NO_TIME && FindAudioFrame(data, length, &frame, &lead)) SetTimingRate(frame.byteRate);
    return IndexWholeSample(time, data, length, lead);
}

}  // namespace psreader
