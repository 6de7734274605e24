// StreamFacts: what the tool reads for itself from the bytes the library
// hands out, to print alongside the library's parameters: codec names, the
// nominal bit rate of the audio stream (from its first frame header) and of
// the video stream (from the sequence header), and picture coding types.
// Small pure functions over bytes; nothing here calls the C interface. The
// audio frame header is decoded by the library's own decoder
// (format/audio_frame_header.h), which the tool links.
#ifndef PSREADER_TOOLS_STREAM_FACTS_H
#define PSREADER_TOOLS_STREAM_FACTS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace psreader_cli {

// "audio" or "video" for TrackInfo.type, "unknown" otherwise.
const char* TrackTypeName(std::uint32_t type);

// Codec code in words: "MPEG-1 video", "MPEG audio Layer II", ...
std::string CodecName(std::uint32_t code);

// The first MPEG audio frame header found in a sample.
struct AudioFrameHeader {
    bool found = false;
    int version = 0;            // 1 = MPEG-1, 2 = MPEG-2, 25 = MPEG-2.5
    int layer = 0;              // 1, 2 or 3
    std::uint32_t bitRate = 0;  // bits per second; 0 for the free format
    std::uint32_t sampleRate = 0;
    int channels = 0;
};

// Looks for a frame header at each offset of the bytes; a candidate whose
// following frame lies within the bytes must be followed by another sync.
AudioFrameHeader FindAudioFrameHeader(const std::uint8_t* data, std::size_t length);
// The first AC-3 or DTS sync frame header of the bytes (codec CODEC_AC3 or
// CODEC_DTS), decoded by the library's decoders (format/dvd_audio_header.h):
// bit rate, sample rate and channels; version and layer stay 0.
AudioFrameHeader FindDvdAudioFrameHeader(const std::uint8_t* data, std::size_t length, std::uint32_t codec);

// The bit rate the video sequence header names, in bits per second
// (bit_rate_value, with the MPEG-2 sequence extension's high bits when the
// header bytes hold one). 0 when the header marks the rate as variable or is
// too short.
std::uint64_t SequenceHeaderBitRate(const std::uint8_t* header, std::size_t length);

// The picture_structure of a coded picture as the library delivers it
// (from its picture start code on): 1 top field, 2 bottom field, 3 frame.
// A picture without a picture coding extension (MPEG-1) is a frame.
int PictureStructure(const std::uint8_t* picture, std::size_t length);
constexpr int kFramePicture = 3;

// 'I', 'P', 'B' or 'D' from the two bytes after a picture start code
// (temporal_reference and picture_coding_type); '?' for anything else.
char PictureCodingType(const std::uint8_t* afterStartCode, std::size_t length);

// Where the picture start code 00 00 01 00 of a delivered picture begins:
// 0, or after the sequence header that leads the first picture of a changed
// sequence; size when there is none.
std::size_t PictureStart(const std::uint8_t* frame, std::size_t size);
// The coding type of a delivered picture, after such a header too.
char FrameCodingType(const std::uint8_t* frame, std::size_t size);

}  // namespace psreader_cli

#endif
