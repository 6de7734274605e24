// The stream table: what each PES stream id of a program stream carries, and
// what each substream id inside private stream 1 carries, as one constant
// table of descriptors. It is the one place that says which id is which kind
// of stream, its codec tag, the header decoder that recognises its format and
// its name in words; the demultiplexer's per-packet tests (IsAudioStream,
// IsVideoStream, HasLengthField in format/mpeg_format.h) are written from the
// same range constants.
//
// A DVD program stream carries, besides the MPEG audio and video streams,
// AC-3, DTS and LPCM audio and subpictures in private stream 1, told apart by
// the first payload byte (the substream id), and navigation packets in
// private stream 2.
#ifndef PSREADER_FORMAT_STREAM_TABLE_H
#define PSREADER_FORMAT_STREAM_TABLE_H

#include <cstdint>

namespace psreader {

// What a stream carries.
enum class StreamKind : std::uint8_t { Audio, Video, Subpicture, Navigation, StreamMap, StreamDirectory, PrivateData, Other };

// The pure header decoder (src/format) that recognises the stream's format,
// if any: MpegAudio the audio frame header (format/audio_frame_header.h),
// MpegVideo the sequence header (format/sequence_header.h); Ac3, Dts and Lpcm
// name the header of those private stream 1 formats.
enum class StreamDecoder : std::uint8_t { None, MpegAudio, MpegVideo, Ac3, Dts, Lpcm };

// The stream id whose packets carry substreams, each payload beginning with
// its substream id.
constexpr std::uint8_t PRIVATE_STREAM_1 = 0xBD;

struct StreamDescriptor {
    // The range of stream ids, or of substream ids when substream is true
    // (both ends included).
    std::uint8_t firstId;
    std::uint8_t lastId;
    // A range of substream ids inside private stream 1 (the first payload
    // byte).
    bool substream;
    StreamKind kind;
    // The PID_CODEC code when the id alone fixes it; 0 when the header
    // decoder tells it (the MPEG audio layer, MPEG-1 or MPEG-2 video) or the
    // library has none for the format.
    std::uint32_t codec;
    // PID_CODEC_TAG: 85 for MPEG audio, 0x4745504D ("MPEG") for MPEG video,
    // the WAVE format tags of AC-3 (0x2000), DTS (0x2001) and LPCM (0x0001);
    // 0 for the rest.
    std::uint32_t codecTag;
    // Bytes after the substream id before the payload proper: AC-3 and DTS
    // have a frame count and a first access unit pointer (3), LPCM those and
    // three bytes of its format (6), subpictures none. 0 outside private
    // stream 1.
    std::uint8_t privateHeaderBytes;
    StreamDecoder decoder;
    // "MPEG audio", "AC-3 audio", "navigation packets", ...
    const char* name;
};

// The descriptor of a PES stream id: MPEG audio 0xC0-0xDF, MPEG video
// 0xE0-0xEF, private stream 1 as a whole (0xBD, kind PrivateData), private
// stream 2 0xBF (Navigation), the stream map 0xBC, the directory 0xFF, and the
// other ids that carry a length (ECM, EMM, DSM-CC, H.222.1 types A to E,
// ancillary and the rest from 0xF0 to 0xFE: kind Other). Null for codes that
// are no stream: the pack 0xBA, the system header 0xBB, padding 0xBE, the
// program end 0xB9 and everything below it.
const StreamDescriptor* DescribeStream(std::uint8_t streamId);

// The descriptor of a private stream 1 substream: subpictures 0x20-0x3F,
// AC-3 0x80-0x87, DTS 0x88-0x8F, LPCM 0xA0-0xA7; for any other substream id
// the descriptor of private stream 1 as a whole (kind PrivateData, "private
// stream 1 data"). Never null.
const StreamDescriptor* DescribeSubstream(std::uint8_t substreamId);

}  // namespace psreader

#endif
