// AudioTrack: what the audio tracks share, whatever their format: a sample
// is one PES payload (or its part after a substream header) as it came, the
// format is a sample rate, a channel count, a sample size and a byte rate,
// set once from the stream's first header, and a sample lasts as long as its
// bytes take at the byte rate. MpegAudioTrack and DvdAudioTrack read the
// format from their streams' headers and say which codec they carry.
#ifndef PSREADER_TRACKS_AUDIO_TRACK_H
#define PSREADER_TRACKS_AUDIO_TRACK_H

#include <atomic>
#include <cstdint>

#include "tracks/media_track.h"

namespace psreader {

class AudioTrack : public MediaTrack {
public:
    AudioTrack(std::uint8_t streamId, TrackOwner* owner) : MediaTrack(streamId, 0, owner) {}

    // Audio tracks set nothing.
    std::uint32_t SetParameter(std::uint32_t id, void* value) override;
    // PID_AUDIO_FORMAT (rate, channels, bits per sample), PID_AUDIO_CHANNELS,
    // PID_AUDIO_SAMPLERATE, PID_HEADER_DATA (length 0: no codec header) and
    // the common ones (MediaTrack::CommonParameter).
    std::uint32_t GetParameter(std::uint32_t id, void* value) override;
    std::uint32_t GetInfo(TrackInfo* info) override;
    // Fills info->size; copies the bytes when info->buffer is not null.
    // ERR_FAILED, with nothing written to the buffer, when the track keeps no
    // bytes (no ring buffer) or the sample exceeds maxSampleSize.
    std::uint32_t ReadSample(SampleIndexNode* node, SampleInfo* info) REQUIRES(lock) override;
    // Room for one payload being written while the one read last is still
    // protected.
    std::uint32_t MinimumRingCapacity() const override;
    // A sample lasts as long as its bytes take at the byte rate: size x
    // 1000 / rate ms, at the rate of the frame header of the last timed
    // payload (SetTimingRate; a later part of a joined source may have
    // another bit rate than the first header's), else at byteRate. Unknown
    // (0) while the rate is (the MPEG free format).
    std::uint32_t NominalDuration(const SampleIndexNode& node, std::uint64_t* dividend) const override;
    std::uint64_t NominalTicks(std::uint32_t payloadBytes) const override;
    // Also forgets the timing rate.
    void Reset() REQUIRES(lock) override;

    // PID_CODEC and PID_CODEC_TAG.
    virtual std::uint32_t Codec() const = 0;
    virtual std::uint32_t CodecTag() const = 0;

    // The format of the first accepted header.
    std::uint32_t SampleRate() const { return sampleRate.load(std::memory_order_acquire); }
    std::uint16_t Channels() const { return channels.load(std::memory_order_acquire); }
    std::uint16_t BitsPerSample() const { return bitsPerSample.load(std::memory_order_acquire); }

protected:
    // For ParseHeader, before the track is published. maxSampleSize becomes
    // max(2 x sampleRate, MAX_PES_PAYLOAD): a sample is a whole payload,
    // which can be longer than two seconds' worth of samples at a low rate,
    // and the bound must hold for any payload.
    void SetFormat(std::uint32_t rate, std::uint16_t channelCount, std::uint16_t bits, std::uint32_t bytesPerSecond);
    // For the parsing thread: the byte rate the frame header of a timed
    // payload gives, which times the samples after it (0: the format's).
    // The format the track reports stays the first header's.
    void SetTimingRate(std::uint32_t bytesPerSecond) { timingRate.store(bytesPerSecond, std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> sampleRate{0};
    std::atomic<std::uint16_t> channels{0};
    std::atomic<std::uint16_t> bitsPerSample{0};
    std::atomic<std::uint32_t> timingRate{0};

    std::uint32_t TimingRate() const;
};

}  // namespace psreader

#endif
