// The audio formats a DVD carries in private stream 1, decoded from their
// bytes into the values the track reports: the substream header in front of
// every AC-3, DTS and LPCM payload, the AC-3 and DTS sync frame headers and
// the LPCM format byte.
//
// A DVD private stream 1 payload begins with the substream id. For AC-3,
// DTS and LPCM the next byte counts the frames that begin in the packet and
// the two after it (big-endian) point at the first of them, counted from
// the pointer's own last byte (a pointer of 1 is the byte after it); a count
// of 0 means that no frame begins in the packet, whatever the pointer says.
// LPCM adds three bytes: emphasis, mute and frame number; the sample size,
// rate and channels; the dynamic range.
#ifndef PSREADER_FORMAT_DVD_AUDIO_HEADER_H
#define PSREADER_FORMAT_DVD_AUDIO_HEADER_H

#include <cstdint>

#include "format/stream_table.h"

namespace psreader {

// The substream header of an AC-3, DTS or LPCM payload.
struct SubstreamHeader {
    // Bytes of the header, the substream id included: the sample is what
    // follows.
    std::uint32_t length = 0;
    // Frames that begin in the packet.
    std::uint8_t frameCount = 0;
    // Offset in the payload of the first frame that begins in it; 0 when
    // none does.
    std::uint32_t firstFrame = 0;
    // LPCM only: the format byte (see ParseLpcmFormat).
    std::uint8_t lpcmFormat = 0;
};

// Reads the substream header of a payload of length bytes whose substream
// id descriptor describes (decoder Ac3, Dts or Lpcm). False when the payload
// is shorter than the header, or when frames begin in it but the pointer
// lies at or past its end.
bool ReadSubstreamHeader(const std::uint8_t* payload, std::uint32_t length, const StreamDescriptor& descriptor,
                         SubstreamHeader* header);

// The format of a DVD audio stream, as its first frame or its format byte
// gives it.
struct DvdAudioFormat {
    std::uint32_t sampleRate = 0;
    std::uint16_t channels = 0;
    // LPCM: 16, 20 or 24; the coded formats decode to 16.
    std::uint16_t bitsPerSample = 0;
    // The stream's bytes per second; 0 when the frame does not say (DTS at
    // an open or variable rate).
    std::uint32_t byteRate = 0;
};

// An AC-3 sync frame header at data (the sync word 0B 77 and the fields up
// to the LFE bit): sample rate, channels (the LFE channel counted) and bit
// rate. False for fewer than 8 bytes, another sync word, the reserved sample
// rate code, a frame size code past the table, or a bit stream id above 8
// (E-AC-3 and later, which this header layout does not describe).
bool ParseAc3SyncFrame(const std::uint8_t* data, std::uint32_t length, DvdAudioFormat* format);
// A DTS core frame header at data (the sync word 7F FE 80 01 and the fields
// up to the LFE flag): sample rate, channels (LFE counted) and bit rate.
// False for fewer than 11 bytes, another sync word, an invalid sample rate
// or a channel arrangement past the table.
bool ParseDtsSyncFrame(const std::uint8_t* data, std::uint32_t length, DvdAudioFormat* format);
// The LPCM format byte: bits 7-6 the sample size (16, 20, 24 bits; 3 is
// reserved), bits 5-4 the rate (48, 96, 44.1, 32 kHz), bits 2-0 the channels
// less one. False for the reserved sample size.
bool ParseLpcmFormat(std::uint8_t formatByte, DvdAudioFormat* format);

// Whether the frame that the header's pointer reaches begins with the sync
// word of its format, with a header the decoder accepts; the format read
// from it when so. For LPCM, the format byte alone.
bool ReadDvdAudioFormat(const std::uint8_t* payload, std::uint32_t length, const StreamDescriptor& descriptor,
                        const SubstreamHeader& header, DvdAudioFormat* format);

}  // namespace psreader

#endif
