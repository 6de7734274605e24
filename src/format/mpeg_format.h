// The MPEG program stream's numbers, defined once for the demultiplexer, the
// tracks and the preview reader: the start codes that follow a 00 00 01
// prefix, the stream id ranges, the picture start code a video sample begins
// with, the picture coding types and the system clock's rate.
#ifndef PSREADER_FORMAT_MPEG_FORMAT_H
#define PSREADER_FORMAT_MPEG_FORMAT_H

#include <cstdint>

namespace psreader {

// The code byte after a start-code prefix 00 00 01. Program stream layer:
constexpr std::uint8_t PACK_START_CODE = 0xBA;
// PES stream ids: MPEG audio streams 0xC0 to 0xDF, MPEG video 0xE0 to 0xEF.
// The stream table (format/stream_table.h) describes its audio and video
// ranges by these same constants.
constexpr std::uint8_t FIRST_MPEG_AUDIO_ID = 0xC0;
constexpr std::uint8_t LAST_MPEG_AUDIO_ID = 0xDF;
constexpr std::uint8_t FIRST_MPEG_VIDEO_ID = 0xE0;
constexpr std::uint8_t LAST_MPEG_VIDEO_ID = 0xEF;
inline bool IsAudioStream(std::uint8_t id) { return id >= FIRST_MPEG_AUDIO_ID && id <= LAST_MPEG_AUDIO_ID; }
inline bool IsVideoStream(std::uint8_t id) { return id >= FIRST_MPEG_VIDEO_ID && id <= LAST_MPEG_VIDEO_ID; }
// Units from the system header (0xBB) to private stream 2 (0xBF), and every
// PES packet from the first MPEG audio id on (audio, video, and the packets
// from ECM 0xF0 to the program stream directory 0xFF) carry a 16-bit length
// after their code.
constexpr std::uint8_t FIRST_LENGTH_UNIT_CODE = 0xBB;
constexpr std::uint8_t LAST_LENGTH_UNIT_CODE = 0xBF;
inline bool HasLengthField(std::uint8_t id) {
    return (id >= FIRST_LENGTH_UNIT_CODE && id <= LAST_LENGTH_UNIT_CODE) || id >= FIRST_MPEG_AUDIO_ID;
}
// Video elementary stream layer:
constexpr std::uint8_t PICTURE_START_CODE = 0x00;
constexpr std::uint8_t SEQUENCE_HEADER_CODE = 0xB3;
constexpr std::uint8_t EXTENSION_START_CODE = 0xB5;
constexpr std::uint8_t SEQUENCE_END_CODE = 0xB7;
constexpr std::uint8_t GROUP_START_CODE = 0xB8;
// Slice start codes, which begin every row of macroblocks of a picture.
constexpr std::uint8_t FIRST_SLICE_CODE = 0x01;
constexpr std::uint8_t LAST_SLICE_CODE = 0xAF;
inline bool IsSliceCode(std::uint8_t code) { return code >= FIRST_SLICE_CODE && code <= LAST_SLICE_CODE; }

// A start code is the 3-byte prefix and its code byte. Video samples are
// handed out beginning with the picture start code.
constexpr std::uint32_t START_CODE_LENGTH = 4;
constexpr std::uint8_t PICTURE_PREFIX[START_CODE_LENGTH] = {0x00, 0x00, 0x01, PICTURE_START_CODE};

// picture_coding_type, in bits 5 to 3 of the second byte after the picture
// start code (after the 10-bit temporal_reference).
constexpr std::uint8_t CODING_TYPE_I = 1;
constexpr std::uint8_t CODING_TYPE_P = 2;
constexpr std::uint8_t CODING_TYPE_B = 3;
inline std::uint8_t PictureCodingType(std::uint8_t secondByte) { return (secondByte >> 3) & 7; }

// Frame rates are kept as frames per 100 seconds (frames per second x 100),
// so one frame lasts MS_PER_100_SECONDS / frameRate ms.
constexpr std::uint32_t MS_PER_100_SECONDS = 100000;

// An MPEG-2 picture header is followed by a picture coding extension
// (00 00 01 B5, extension_start_code_identifier 8 in the top four bits of
// the next byte); picture_structure is the low two bits of the third byte
// after the code: 1 top field, 2 bottom field, 3 frame. A field picture is
// half a frame and lasts half a frame period.
constexpr std::uint8_t PICTURE_CODING_EXTENSION_ID = 8;
constexpr std::uint8_t PICTURE_STRUCTURE_FRAME = 3;
// The bytes after a picture start code in which its coding extension
// begins: the picture header is at most 5 bytes (plus zero stuffing).
constexpr std::uint32_t PICTURE_HEAD_BYTES = 16;
// Whether data, the first bytes of a picture after its start code, show a
// picture coding extension that codes one field.
inline bool IsFieldPicture(const std::uint8_t* data, std::uint32_t length) {
    for (std::uint32_t i = 4; i + 7 <= length && i < PICTURE_HEAD_BYTES; ++i) {
        if (data[i] != 0x00 || data[i + 1] != 0x00 || data[i + 2] != 0x01) continue;
        if (data[i + 3] != EXTENSION_START_CODE || (data[i + 4] >> 4) != PICTURE_CODING_EXTENSION_ID) return false;
        const std::uint8_t structure = data[i + 6] & 3;
        return structure != 0 && structure != PICTURE_STRUCTURE_FRAME;
    }
    return false;
}

// No time: the PES packet that carried a sample's start had no timestamp.
constexpr std::uint32_t NO_TIME = 0xFFFFFFFFu;

// 90 kHz system clock ticks per millisecond.
constexpr std::uint32_t TICKS_PER_MS = 90;

// The largest PES payload: the packet length field has 16 bits.
constexpr std::uint32_t MAX_PES_PAYLOAD = 0xFFFF;

}  // namespace psreader

#endif
