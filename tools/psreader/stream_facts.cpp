#include "stream_facts.h"

#include <cstdio>

#include "format/audio_frame_header.h"
#include "format/dvd_audio_header.h"
#include "psreader.h"

namespace psreader_cli {

const char* TrackTypeName(std::uint32_t type) {
    if (type == TRACK_TYPE_AUDIO) return "audio";
    if (type == TRACK_TYPE_VIDEO) return "video";
    return "unknown";
}

std::string CodecName(std::uint32_t code) {
    switch (code) {
    case CODEC_MPEG_AUDIO_LAYER1:
        return "MPEG audio Layer I";
    case CODEC_MPEG_AUDIO_LAYER2:
        return "MPEG audio Layer II";
    case CODEC_MPEG_AUDIO_LAYER3:
        return "MPEG audio Layer III";
    case CODEC_MPEG1_VIDEO:
        return "MPEG-1 video";
    case CODEC_MPEG2_VIDEO:
        return "MPEG-2 video";
    case CODEC_AC3:
        return "AC-3 audio";
    case CODEC_DTS:
        return "DTS audio";
    case CODEC_LPCM:
        return "LPCM audio";
    default:
        break;
    }
    char text[32];
    std::snprintf(text, sizeof text, "unknown codec 0x%X", static_cast<unsigned>(code));
    return text;
}

namespace {

// Decodes the four bytes at data with the library's frame header decoder;
// false when they are no valid header. The sync is the eleven 1 bits that
// MPEG-2.5 keeps too (its version bits are 00).
bool DecodeAudioHeader(const std::uint8_t* data, AudioFrameHeader* header, std::size_t* frameLength) {
    if (data[0] != 0xFF || (data[1] & 0xE0) != 0xE0) return false;
    psreader::AudioFrameInfo info;
    if (!psreader::ParseAudioFrameHeader(data, psreader::AUDIO_FRAME_HEADER_BYTES, &info)) return false;
    // The decoder numbers the versions 0 MPEG-1, 1 MPEG-2, 3 MPEG-2.5.
    header->version = info.version == 0 ? 1 : info.version == 1 ? 2 : 25;
    header->layer = info.layer;
    header->bitRate = info.byteRate * 8;
    header->sampleRate = info.sampleRate;
    header->channels = info.channels;
    // The frame's length in bytes, from the bit rate, the sampling rate and
    // the padding bit: Layer I counts 4-byte slots of 384 samples; Layer II
    // and MPEG-1 Layer III have 1152 samples a frame, Layer III at the lower
    // sampling frequencies 576.
    std::uint32_t padding = (data[2] >> 1) & 1;
    if (header->bitRate == 0) {
        *frameLength = 0;  // free format: no length to check against
    } else if (header->layer == 1) {
        *frameLength = (12 * header->bitRate / header->sampleRate + padding) * 4;
    } else if (header->layer == 3 && header->version != 1) {
        *frameLength = 72 * header->bitRate / header->sampleRate + padding;
    } else {
        *frameLength = 144 * header->bitRate / header->sampleRate + padding;
    }
    header->found = true;
    return true;
}

}  // namespace

AudioFrameHeader FindAudioFrameHeader(const std::uint8_t* data, std::size_t length) {
    for (std::size_t i = 0; i + 4 <= length; ++i) {
        AudioFrameHeader header;
        std::size_t frameLength = 0;
        if (!DecodeAudioHeader(data + i, &header, &frameLength)) continue;
        // A sync pattern inside frame data is common; when the next frame's
        // header lies within the bytes it must be a header too.
        if (frameLength != 0 && i + frameLength + 4 <= length) {
            AudioFrameHeader next;
            std::size_t nextLength = 0;
            if (!DecodeAudioHeader(data + i + frameLength, &next, &nextLength)) continue;
            if (next.version != header.version || next.layer != header.layer || next.sampleRate != header.sampleRate) {
                continue;
            }
        }
        return header;
    }
    return AudioFrameHeader{};
}

AudioFrameHeader FindDvdAudioFrameHeader(const std::uint8_t* data, std::size_t length, std::uint32_t codec) {
    for (std::size_t i = 0; i + 4 <= length; ++i) {
        psreader::DvdAudioFormat format;
        const std::uint32_t left = static_cast<std::uint32_t>(length - i);
        const bool found = codec == CODEC_AC3   ? psreader::ParseAc3SyncFrame(data + i, left, &format)
                           : codec == CODEC_DTS ? psreader::ParseDtsSyncFrame(data + i, left, &format)
                                                : false;
        if (!found) continue;
        AudioFrameHeader header;
        header.found = true;
        header.bitRate = format.byteRate * 8;
        header.sampleRate = format.sampleRate;
        header.channels = format.channels;
        return header;
    }
    return AudioFrameHeader{};
}

std::uint64_t SequenceHeaderBitRate(const std::uint8_t* header, std::size_t length) {
    // 00 00 01 B3, 12 bits width, 12 bits height, 4 bits aspect, 4 bits
    // frame rate, then the 18-bit bit_rate_value in units of 400 bit/s.
    if (header == nullptr || length < 12) return 0;
    std::uint64_t value = (static_cast<std::uint64_t>(header[8]) << 10) | (header[9] << 2) | (header[10] >> 6);
    if (value == 0x3FFFF) return 0;
    // An MPEG-2 sequence extension (00 00 01 B5, identifier 1) adds 12 high
    // bits: bit_rate_extension, after profile/level, progressive_sequence,
    // chroma_format and the two size extensions.
    for (std::size_t i = 12; i + 8 <= length; ++i) {
        if (header[i] == 0 && header[i + 1] == 0 && header[i + 2] == 1 && header[i + 3] == 0xB5 &&
            (header[i + 4] >> 4) == 1) {
            std::uint64_t extension = (static_cast<std::uint64_t>(header[i + 6] & 0x1F) << 7) | (header[i + 7] >> 1);
            value |= extension << 18;
            break;
        }
    }
    return value * 400;
}

int PictureStructure(const std::uint8_t* picture, std::size_t length) {
    // The picture coding extension follows the picture header: 00 00 01 B5,
    // then the identifier 8 in the top four bits, four f_codes of four bits,
    // intra_dc_precision (2 bits) and picture_structure (2 bits). A slice
    // start code (01..AF) ends the headers of the picture.
    for (std::size_t i = 4; picture != nullptr && i + 7 <= length; ++i) {
        if (picture[i] != 0 || picture[i + 1] != 0 || picture[i + 2] != 1) continue;
        std::uint8_t code = picture[i + 3];
        if (code >= 0x01 && code <= 0xAF) break;
        if (code == 0xB5 && (picture[i + 4] >> 4) == 8) {
            int structure = picture[i + 6] & 3;
            return structure == 0 ? kFramePicture : structure;  // 0 is reserved
        }
    }
    return kFramePicture;
}

char PictureCodingType(const std::uint8_t* afterStartCode, std::size_t length) {
    if (afterStartCode == nullptr || length < 2) return '?';
    switch ((afterStartCode[1] >> 3) & 7) {
    case 1:
        return 'I';
    case 2:
        return 'P';
    case 3:
        return 'B';
    case 4:
        return 'D';
    default:
        return '?';
    }
}

std::size_t PictureStart(const std::uint8_t* frame, std::size_t size) {
    for (std::size_t at = 0; at + 4 <= size; ++at) {
        if (frame[at] == 0 && frame[at + 1] == 0 && frame[at + 2] == 1 && frame[at + 3] == 0) return at;
    }
    return size;
}

char FrameCodingType(const std::uint8_t* frame, std::size_t size) {
    const std::size_t at = PictureStart(frame, size);
    return at + 4 < size ? PictureCodingType(frame + at + 4, size - at - 4) : '?';
}

}  // namespace psreader_cli
