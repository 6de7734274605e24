// MpegAudioTrack: the one MPEG audio stream (Layer I, II or III; MPEG-1 or
// MPEG-2 lower sampling frequencies) the reader follows. Its format is read
// from the first frame header; every PES payload of the stream becomes one
// sample, as it came (a sample may hold several frames or parts of them).
#ifndef PSREADER_TRACKS_MPEG_AUDIO_TRACK_H
#define PSREADER_TRACKS_MPEG_AUDIO_TRACK_H

#include <cstdint>

#include "tracks/audio_track.h"

namespace psreader {

class MpegAudioTrack : public AudioTrack {
public:
    MpegAudioTrack(TrackOwner* owner, std::uint8_t streamId);

    // Reads the 4-byte frame header at data: version, layer, bit rate,
    // sampling rate and mode. Refused (false, nothing changes) for fewer than
    // 4 bytes and for values the tables have no entry for: the reserved
    // version or layer bits, bitrate index 15, sampling index 3. MPEG-2.5
    // takes the bit rates of MPEG-2; the free format gives byteRate 0.
    // maxSampleSize becomes max(2 x sampleRate, MAX_PES_PAYLOAD), so a caller
    // sizing its buffer by it can take any payload.
    bool ParseHeader(const std::uint8_t* data, std::uint32_t length) override;

    // One payload becomes one sample with the packet's time (NO_TIME when the
    // packet had none). Waits through the owner while the ring lacks room.
    // Payloads shorter than a frame header (4 bytes), longer than
    // maxSampleSize or longer than the whole ring are left out, never waited
    // for. True when indexed or left out (also when the owner stops the
    // wait), false when no index node could be had.
    bool AddPayload(std::uint32_t time, const std::uint8_t* data, std::uint32_t length);

    // The layer's codec code; tag 85.
    std::uint32_t Codec() const override;
    std::uint32_t CodecTag() const override;

    std::uint8_t Layer() const { return layer.load(std::memory_order_acquire); }
    // 0 MPEG-1, 1 MPEG-2, 3 MPEG-2.5.
    std::uint8_t Version() const { return version.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint8_t> layer{0};
    std::atomic<std::uint8_t> version{0};
};

}  // namespace psreader

#endif
