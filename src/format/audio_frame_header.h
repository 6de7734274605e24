// The MPEG audio frame header (Layer I, II or III; MPEG-1, MPEG-2 lower
// sampling frequencies and MPEG-2.5), decoded from its four bytes into the
// values the audio track reports.
#ifndef PSREADER_FORMAT_AUDIO_FRAME_HEADER_H
#define PSREADER_FORMAT_AUDIO_FRAME_HEADER_H

#include <cstdint>

namespace psreader {

constexpr std::uint32_t AUDIO_FRAME_HEADER_BYTES = 4;

// A frame header begins with twelve 1 bits: the byte 0xFF and a byte whose
// top four bits are set. bytes holds at least 2 bytes.
inline bool IsAudioFrameSync(const std::uint8_t* bytes) { return bytes[0] == 0xFF && (bytes[1] & 0xF0) == 0xF0; }

struct AudioFrameInfo {
    // 0 MPEG-1, 1 MPEG-2, 3 MPEG-2.5.
    std::uint8_t version = 0;
    // 1, 2 or 3.
    std::uint8_t layer = 0;
    // Bytes per second of the bit rate; 0 for the free format.
    std::uint32_t byteRate = 0;
    std::uint32_t sampleRate = 0;
    // 1 for single channel, else 2.
    std::uint16_t channels = 0;
    // Samples a frame codes (AudioFrameSamples).
    std::uint32_t frameSamples = 0;
};

// Samples a frame of the layer and version (0 MPEG-1, 1 MPEG-2, 3
// MPEG-2.5) codes.
inline std::uint32_t AudioFrameSamples(std::uint8_t layer, std::uint8_t version) {
    return layer == 1 ? 384u : layer == 3 && version != 0 ? 576u : 1152u;
}

// Reads the header at data (the sync is not checked). False, with *header
// unchanged, for fewer than 4 bytes and for values the tables have no entry
// for: the reserved version or layer bits, bitrate index 15, sampling index
// 3. MPEG-2.5 takes the bit rates of MPEG-2.
bool ParseAudioFrameHeader(const std::uint8_t* data, std::uint32_t length, AudioFrameInfo* header);

// The first frame header in a payload of length bytes whose next frame's
// sync lies where the frame's length puts it (with or without the padding
// slot), or whose frame runs past the payload's end: compressed audio holds
// chance sync patterns, which that check passes over. The free format
// (no length) is passed over too. True with the header and its offset.
bool FindAudioFrame(const std::uint8_t* payload, std::uint32_t length, AudioFrameInfo* header, std::uint32_t* offset);

}  // namespace psreader

#endif
