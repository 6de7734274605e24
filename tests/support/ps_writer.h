// PsWriter: a small program-stream writer of our own, for byte-level tests.
//
// It lays out MPEG-1 system streams and MPEG-2 program streams unit by unit,
// so a test knows every offset and every field of what it feeds the reader:
//   - pack headers (MPEG-1: 12 bytes; MPEG-2: 14 bytes plus stuffing),
//   - system headers, padding and private streams (any 0xBB-0xBF unit with a
//     16-bit length),
//   - PES packets for audio (0xC0-0xDF) and video (0xE0-0xEF) in the MPEG-1
//     header form (stuffing bytes, STD_buffer fields, PTS only / PTS and DTS /
//     none) or the MPEG-2 header form (PTS only / PTS and DTS / none, extra
//     header data, stuffing inside the header data), with overrides for
//     damaged lengths and flags,
//   - raw bytes, for garbage and hand-made units.
// The free functions below build the elementary-stream pieces that go into
// payloads: MPEG audio frame headers and frames, and video sequence headers,
// sequence extensions, group-of-pictures headers, picture headers with their
// picture type, and slices.
//
// Size() before a call is the offset at which that call's unit begins, which
// is how tests find packetPosition (unit offset + 3) or payload offsets.
// Timestamps and SCRs are 90 kHz ticks (33 bits; higher bits are dropped).
// Nothing here checks the result for sense: overrides are meant to produce
// damaged streams on purpose.
#ifndef PSREADER_TESTS_SUPPORT_PS_WRITER_H
#define PSREADER_TESTS_SUPPORT_PS_WRITER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace psreader {
namespace test {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t NO_TIMESTAMP = -1;
constexpr std::uint64_t TicksFromMs(std::uint64_t ms) { return ms * 90; }

// A 5-byte PTS/DTS/SCR-style field: prefix in the top 4 bits of the first
// byte, the 33 bits of ticks in three parts, marker bits set.
std::array<std::uint8_t, 5> TimestampField(std::uint8_t prefix, std::uint64_t ticks);

enum class PesForm { Mpeg1, Mpeg2 };

struct PesOptions {
    PesForm form = PesForm::Mpeg2;
    std::int64_t pts = NO_TIMESTAMP;  // ticks
    std::int64_t dts = NO_TIMESTAMP;  // ticks; written only together with pts
    // MPEG-1: 0xFF bytes right after PES_packet_length. MPEG-2: 0xFF bytes at
    // the end of the header data (counted in PES_header_data_length).
    std::uint8_t stuffing = 0;
    // MPEG-1 only: the 2-byte STD_buffer fields (01, scale, 13-bit size).
    bool stdBuffer = false;
    bool stdBufferScale = true;
    std::uint16_t stdBufferSize = 46;
    // MPEG-2 only: the byte after PES_packet_length (10 scrambling(2)
    // priority alignment copyright original).
    std::uint8_t mpeg2Flags1 = 0x81;
    // MPEG-2 only: bytes placed after the timestamps inside the header data,
    // as if they were optional fields (counted in PES_header_data_length).
    Bytes extraHeaderData;
    // Overrides for damaged streams (-1: computed). packetLength replaces
    // PES_packet_length; headerDataLength replaces PES_header_data_length;
    // ptsDtsFlags replaces the top two bits of the MPEG-2 flags byte (the
    // timestamps written still follow pts/dts).
    std::int32_t packetLength = -1;
    std::int32_t headerDataLength = -1;
    std::int32_t ptsDtsFlags = -1;
};

// The bytes of a PES header from the start code up to the first payload
// byte, for a payload of payloadLength bytes.
Bytes PesHeader(std::uint8_t streamId, const PesOptions& options, std::size_t payloadLength);

class PsWriter {
public:
    PsWriter& Raw(std::initializer_list<std::uint8_t> bytes);
    PsWriter& Raw(const Bytes& bytes);
    PsWriter& Fill(std::size_t count, std::uint8_t value);

    // 00 00 01 BA and 8 bytes: SCR, mux_rate (units of 50 bytes/s).
    PsWriter& Mpeg1Pack(std::uint64_t scr = 0, std::uint32_t muxRate = 2520);
    // 00 00 01 BA and 10 bytes (SCR, SCR extension, mux_rate, stuffing
    // length) followed by `stuffing` bytes 0xFF.
    PsWriter& Mpeg2Pack(std::uint64_t scr = 0, std::uint32_t muxRate = 25200, std::uint8_t stuffing = 0);
    // 00 00 01 BB with a consistent body naming the given streams.
    PsWriter& SystemHeader(std::initializer_list<std::uint8_t> streamIds = {0xC0, 0xE0});
    // Any unit with a 16-bit length: 00 00 01 id, length, body.
    PsWriter& LengthUnit(std::uint8_t streamId, const Bytes& body);
    // Padding stream (0xBE) with `count` body bytes of 0xFF.
    PsWriter& Padding(std::uint16_t count);
    // One PES packet: header (as PesHeader) and payload.
    PsWriter& Pes(std::uint8_t streamId, const PesOptions& options, const Bytes& payload);
    // 00 00 01 B9.
    PsWriter& ProgramEnd();

    // Cuts an elementary stream into PES packets of at most packetPayload
    // bytes each, every packet preceded by a pack header of the given form.
    // times[i], when present and not NO_TIMESTAMP, is the PTS of packet i,
    // and with decodingTimesToo its DTS as well.
    PsWriter& Packetize(std::uint8_t streamId, PesForm form, const Bytes& elementary, std::size_t packetPayload,
                        const std::vector<std::int64_t>& times = {}, bool decodingTimesToo = false);

    std::size_t Size() const { return data.size(); }
    const Bytes& Data() const { return data; }
    Bytes Take() { return std::move(data); }

private:
    Bytes data;
};

// MPEG audio frame header fields.
struct AudioHeader {
    bool mpeg1 = true;       // ID bit: 1 MPEG-1, 0 MPEG-2 lower sampling frequencies
    std::uint8_t layer = 2;  // 1, 2 or 3
    std::uint8_t bitrateIndex = 8;
    std::uint8_t sampleRateIndex = 0;  // MPEG-1: 44100, 48000, 32000; MPEG-2: half of these
    bool padding = false;
    bool crc = false;              // protection_bit 0: a CRC follows (not written by AudioFrame)
    std::uint8_t channelMode = 0;  // 0 stereo, 1 joint, 2 dual, 3 single channel
};

std::array<std::uint8_t, 4> AudioFrameHeader(const AudioHeader& header);
// Bytes of one whole frame, 0 for the free format or reserved indices.
std::size_t AudioFrameLength(const AudioHeader& header);
// A whole frame: the header and a body of `fill` bytes.
Bytes AudioFrame(const AudioHeader& header, std::uint8_t fill = 0xAA);

// MPEG video sequence header fields.
struct SequenceFields {
    std::uint16_t width = 352;
    std::uint16_t height = 288;
    std::uint8_t aspectCode = 0xC;
    std::uint8_t frameRateCode = 3;
    std::uint32_t bitRateValue = 2875;  // 18 bits, units of 400 bit/s; 0x3FFFF = variable
    std::uint16_t vbvBufferSize = 16;
    bool constrained = true;
};

// 00 00 01 B3 and 8 bytes (no quantiser matrices): 12 bytes.
Bytes SequenceHeader(const SequenceFields& fields = SequenceFields());
// 00 00 01 B5 sequence extension (MPEG-2 main profile at main level,
// progressive, 4:2:0): 10 bytes.
Bytes SequenceExtension();
// 00 00 01 B8 and 4 bytes: 8 bytes.
Bytes GopHeader(bool closed = true, std::uint8_t pictures = 0);

enum class PictureKind : std::uint8_t { I = 1, P = 2, B = 3 };
// 00 00 01 00 and the picture header: 8 bytes for I pictures, 9 for P and B.
Bytes PictureHeader(std::uint16_t temporalReference, PictureKind kind);
// 00 00 01 <slice> followed by `bodyBytes` bytes that hold no zero byte.
Bytes Slice(std::uint8_t sliceNumber, std::size_t bodyBytes);
// A picture header followed by one slice of `sliceBytes` body bytes.
Bytes CodedPicture(std::uint16_t temporalReference, PictureKind kind, std::size_t sliceBytes = 16);

// Concatenation, for building payloads from pieces.
Bytes Join(std::initializer_list<Bytes> parts);

}  // namespace test
}  // namespace psreader

#endif
