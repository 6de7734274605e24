// The MPEG audio frame header decoded from its four bytes.
#include "format/audio_frame_header.h"

#include <initializer_list>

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

}  // namespace

bool ParseAudioFrameHeader(const std::uint8_t* data, std::uint32_t length, AudioFrameInfo* header) {
    if (data == nullptr || length < AUDIO_FRAME_HEADER_BYTES) return false;
    const std::uint32_t versionBits = (data[1] >> 3) & 3u;
    const std::uint32_t layerBits = (data[1] >> 1) & 3u;
    const std::uint32_t bitrateIndex = data[2] >> 4;
    const std::uint32_t samplingIndex = (data[2] >> 2) & 3u;
    const std::uint32_t mode = data[3] >> 6;
    // Values the tables have no entry for are refused rather than guessed:
    // the reader then looks for the next frame sync.
    if (versionBits == VERSION_BITS_RESERVED || layerBits == LAYER_BITS_RESERVED || bitrateIndex == BITRATE_INDEX_BAD ||
        samplingIndex == SAMPLING_INDEX_RESERVED) {
        return false;
    }
    const std::uint32_t version = 3u - versionBits;  // 0 MPEG-1, 1 MPEG-2, 3 MPEG-2.5
    const std::uint32_t layer = 4u - layerBits;
    // MPEG-2.5 uses the bit rates of the lower sampling frequencies.
    const std::uint32_t row = (version == 0 ? 0u : 3u) + layer - 1u;
    header->version = static_cast<std::uint8_t>(version);
    header->layer = static_cast<std::uint8_t>(layer);
    header->byteRate = BIT_RATES[row][bitrateIndex] * 125u;
    header->sampleRate = SAMPLE_RATES[versionBits][samplingIndex];
    header->channels = mode == MODE_SINGLE_CHANNEL ? 1 : 2;
    header->frameSamples = AudioFrameSamples(header->layer, header->version);
    return true;
}

bool FindAudioFrame(const std::uint8_t* payload, std::uint32_t length, AudioFrameInfo* header, std::uint32_t* offset) {
    for (std::uint32_t i = 0; i + AUDIO_FRAME_HEADER_BYTES <= length; ++i) {
        AudioFrameInfo found;
        if (!IsAudioFrameSync(payload + i) || !ParseAudioFrameHeader(payload + i, length - i, &found)) continue;
        if (found.byteRate == 0) continue;
        const auto frame = static_cast<std::uint32_t>(std::uint64_t{found.byteRate} * found.frameSamples / found.sampleRate);
        bool follows = true;
        for (const std::uint32_t next : {i + frame, i + frame + 1}) {
            if (next + 2 > length) break;
            follows = IsAudioFrameSync(payload + next);
            if (follows) break;
        }
        if (!follows) continue;
        *header = found;
        *offset = i;
        return true;
    }
    return false;
}

}  // namespace psreader
