// PsWriter: packs, PES packets and the video and audio headers the tests
// lay out byte by byte.
#include "support/ps_writer.h"

#include <algorithm>

namespace psreader {
namespace test {

namespace {

// Appends fields of up to 32 bits, most significant bit first.
class BitWriter {
public:
    explicit BitWriter(Bytes& out) : out(out) {}
    // Shifts the low `bits` bits of value in from the top one down, and each byte goes to out as
    // soon as its eighth bit arrives. Bits of value above that width are dropped, so an oversized
    // field cannot spill into its neighbours.
    void Put(std::uint32_t value, int bits) {
        for (int bit = bits - 1; bit >= 0; --bit) {
            current = static_cast<std::uint8_t>((current << 1) | ((value >> bit) & 1u));
            if (++filled == 8) {
                out.push_back(current);
                current = 0;
                filled = 0;
            }
        }
    }
    // Pads the last byte with zero bits.
    void Flush() {
        // A partial byte stays in current and reaches out only through this call. Callers whose
        // fields add up to whole bytes leave it out; after adding or resizing a field, check that
        // sum again. On a byte boundary it adds nothing.
        if (filled != 0) Put(0, 8 - filled);
    }

private:
    // Borrowed, so the vector must outlive the writer. Bytes pushed to it directly belong only at
    // a byte boundary, or they land ahead of the pending bits.
    Bytes& out;
    std::uint8_t current = 0;
    int filled = 0;
};

// Reserving first also keeps GCC 12's -O2/-O3 stringop-overflow check from
// misreading an insert into an empty vector.
void Append(Bytes& out, const Bytes& more) {
    // more must be another vector than out, since insert cannot take its source range from the
    // vector it grows.
    out.reserve(out.size() + more.size());
    out.insert(out.end(), more.begin(), more.end());
}

template <std::size_t N>
void Append(Bytes& out, const std::array<std::uint8_t, N>& more) {
    out.reserve(out.size() + N);
    out.insert(out.end(), more.begin(), more.end());
}

void StartCode(Bytes& out, std::uint8_t code) {
    out.push_back(0x00);
    out.push_back(0x00);
    out.push_back(0x01);
    out.push_back(code);
}

// High byte first, low 16 bits only: 0x1234 becomes 12 34, and 70000 would be stored as 4464.
void Put16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace

// Splits the ticks into 3, 15 and 15 bits, each part followed by a marker bit of 1. With prefix 2,
// 90000 ticks give high 0, middle 2 and low 24464, so the bytes are 21 00 05 BF 21. FieldTicks in
// restamped_source.cpp reverses this layout, so the two must change together.
std::array<std::uint8_t, 5> TimestampField(std::uint8_t prefix, std::uint64_t ticks) {
    ticks &= 0x1FFFFFFFFull;
    const std::uint32_t high = static_cast<std::uint32_t>(ticks >> 30) & 0x7;
    const std::uint32_t middle = static_cast<std::uint32_t>(ticks >> 15) & 0x7FFF;
    const std::uint32_t low = static_cast<std::uint32_t>(ticks) & 0x7FFF;
    return {static_cast<std::uint8_t>((prefix << 4) | (high << 1) | 1), static_cast<std::uint8_t>(middle >> 7),
            static_cast<std::uint8_t>((middle << 1) | 1), static_cast<std::uint8_t>(low >> 7),
            static_cast<std::uint8_t>((low << 1) | 1)};
}

// Collects the fields after the length first, because PES_packet_length counts them together with
// the payload. An MPEG-2 header with only a PTS has 3 + 5 = 8 such bytes, so 100 payload bytes
// give a length of 108 and a header of 14 bytes.
Bytes PesHeader(std::uint8_t streamId, const PesOptions& options, std::size_t payloadLength) {
    const bool hasPts = options.pts != NO_TIMESTAMP;
    const bool hasDts = hasPts && options.dts != NO_TIMESTAMP;
    // NO_TIMESTAMP turns into a huge number here, which does no harm because pts and dts are used
    // only under hasPts and hasDts.
    const std::uint64_t pts = static_cast<std::uint64_t>(options.pts);
    const std::uint64_t dts = static_cast<std::uint64_t>(options.dts);

    // Everything after PES_packet_length and before the payload.
    Bytes fields;
    if (options.form == PesForm::Mpeg1) {
        // The MPEG-1 form has no header length, so a parser finds each part by its leading bits.
        // The order must stay stuffing, STD_buffer fields, timestamps.
        fields.insert(fields.end(), options.stuffing, 0xFF);
        if (options.stdBuffer) {
            const std::uint32_t size = options.stdBufferSize & 0x1FFFu;
            // The defaults, scale set and size 46, give 60 2E.
            fields.push_back(static_cast<std::uint8_t>(0x40 | (options.stdBufferScale ? 0x20 : 0) | (size >> 8)));
            fields.push_back(static_cast<std::uint8_t>(size));
        }
        if (hasDts) {
            // The prefix tells a parser what follows: 3 is a PTS with a DTS behind it, 1 is that
            // DTS, and 2 is a PTS alone.
            Append(fields, TimestampField(0x3, pts));
            Append(fields, TimestampField(0x1, dts));
        } else if (hasPts) {
            Append(fields, TimestampField(0x2, pts));
        } else {
            // Without timestamps this single byte closes the MPEG-1 header, and the payload starts
            // right after it.
            fields.push_back(0x0F);
        }
    } else {
        // Kept apart from fields because its size has to be written before its bytes.
        Bytes headerData;
        std::uint8_t ptsDtsFlags = 0;
        if (hasDts) {
            ptsDtsFlags = 3;
            Append(headerData, TimestampField(0x3, pts));
            Append(headerData, TimestampField(0x1, dts));
        } else if (hasPts) {
            ptsDtsFlags = 2;
            Append(headerData, TimestampField(0x2, pts));
        }
        Append(headerData, options.extraHeaderData);
        headerData.insert(headerData.end(), options.stuffing, 0xFF);
        // Applied after the timestamps are in headerData, so an override changes only the
        // announced flags and never the bytes present.
        if (options.ptsDtsFlags >= 0) ptsDtsFlags = static_cast<std::uint8_t>(options.ptsDtsFlags & 3);
        fields.push_back(options.mpeg2Flags1);
        // The flags take the top two bits: 3 becomes C0, 2 becomes 80. The six lower flags stay 0
        // even when extraHeaderData is given.
        fields.push_back(static_cast<std::uint8_t>(ptsDtsFlags << 6));
        // One byte wide, so the computed length is right only while timestamps, extra data and
        // stuffing total at most 255 bytes.
        fields.push_back(options.headerDataLength >= 0 ? static_cast<std::uint8_t>(options.headerDataLength)
                                                       : static_cast<std::uint8_t>(headerData.size()));
        Append(fields, headerData);
    }

    Bytes out;
    StartCode(out, streamId);
    const std::size_t length = fields.size() + payloadLength;
    Put16(out, options.packetLength >= 0 ? static_cast<std::uint32_t>(options.packetLength)
                                         : static_cast<std::uint32_t>(length));
    Append(out, fields);
    return out;
}

PsWriter& PsWriter::Raw(std::initializer_list<std::uint8_t> bytes) {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
}

PsWriter& PsWriter::Raw(const Bytes& bytes) {
    Append(data, bytes);
    return *this;
}

PsWriter& PsWriter::Fill(std::size_t count, std::uint8_t value) {
    data.insert(data.end(), count, value);
    return *this;
}

PsWriter& PsWriter::Mpeg1Pack(std::uint64_t scr, std::uint32_t muxRate) {
    StartCode(data, 0xBA);
    Append(data, TimestampField(0x2, scr));
    // The last 3 of the 12 bytes: marker, 22-bit rate, marker. The default rate of 2520 gives 80
    // 13 B1.
    BitWriter bits(data);
    bits.Put(1, 1);
    bits.Put(muxRate, 22);
    bits.Put(1, 1);
    return *this;
}

// The SCR has the same 3, 15 and 15 bit split as TimestampField, but it follows a two-bit '01' and
// runs on into the extension, so it is written bit by bit.
PsWriter& PsWriter::Mpeg2Pack(std::uint64_t scr, std::uint32_t muxRate, std::uint8_t stuffing) {
    StartCode(data, 0xBA);
    scr &= 0x1FFFFFFFFull;
    BitWriter bits(data);
    bits.Put(1, 2);  // '01'
    bits.Put(static_cast<std::uint32_t>(scr >> 30), 3);
    bits.Put(1, 1);
    bits.Put(static_cast<std::uint32_t>(scr >> 15) & 0x7FFF, 15);
    bits.Put(1, 1);
    bits.Put(static_cast<std::uint32_t>(scr) & 0x7FFF, 15);
    bits.Put(1, 1);
    bits.Put(0, 9);  // SCR extension
    bits.Put(1, 1);
    bits.Put(muxRate, 22);
    bits.Put(3, 2);
    bits.Put(0x1F, 5);  // reserved
    bits.Put(stuffing & 7u, 3);
    // The fields above total 80 bits, so the writer holds no pending bits and data can be extended
    // directly. The same mask on the count and on the bytes keeps them in agreement: a stuffing of
    // 9 writes 1 in both.
    data.insert(data.end(), stuffing & 7u, 0xFF);
    return *this;
}

// The body is 6 fixed bytes plus 3 for each stream, so the default two streams give a length of
// 12.
PsWriter& PsWriter::SystemHeader(std::initializer_list<std::uint8_t> streamIds) {
    Bytes body;
    BitWriter bits(body);
    bits.Put(1, 1);
    // Higher than the default mux rates of both pack forms, 2520 and 25200, as a bound has to be.
    bits.Put(50000, 22);  // rate_bound
    bits.Put(1, 1);
    bits.Put(1, 6);  // audio_bound
    bits.Put(0, 1);  // fixed_flag
    bits.Put(0, 1);  // CSPS_flag
    bits.Put(1, 1);  // system_audio_lock_flag
    bits.Put(1, 1);  // system_video_lock_flag
    bits.Put(1, 1);
    bits.Put(1, 5);  // video_bound
    bits.Put(0, 1);  // packet_rate_restriction_flag
    bits.Put(0x7F, 7);
    for (std::uint8_t id : streamIds) {
        const bool video = (id & 0xF0) == 0xE0;
        bits.Put(id, 8);
        bits.Put(3, 2);
        bits.Put(video ? 1 : 0, 1);  // buffer bound scale: 1024 bytes for video, 128 for audio
        // In the units of the scale bit this is 46 x 1024 = 47104 bytes for video and 32 x 128 =
        // 4096 bytes for audio.
        bits.Put(video ? 46 : 32, 13);
    }
    return LengthUnit(0xBB, body);
}

// The length field matches the body up to 65535 bytes.
PsWriter& PsWriter::LengthUnit(std::uint8_t streamId, const Bytes& body) {
    StartCode(data, streamId);
    Put16(data, static_cast<std::uint32_t>(body.size()));
    Append(data, body);
    return *this;
}

PsWriter& PsWriter::Padding(std::uint16_t count) { return LengthUnit(0xBE, Bytes(count, 0xFF)); }

// The whole payload is appended even when options.packetLength announces another size, so Size()
// still moves by the real number of bytes.
PsWriter& PsWriter::Pes(std::uint8_t streamId, const PesOptions& options, const Bytes& payload) {
    Append(data, PesHeader(streamId, options, payload.size()));
    Append(data, payload);
    return *this;
}

PsWriter& PsWriter::ProgramEnd() {
    StartCode(data, 0xB9);
    return *this;
}

PsWriter& PsWriter::Packetize(std::uint8_t streamId, PesForm form, const Bytes& elementary, std::size_t packetPayload,
                              const std::vector<std::int64_t>& times, bool decodingTimesToo) {
    std::size_t packet = 0;
    for (std::size_t offset = 0; offset < elementary.size(); offset += packetPayload, ++packet) {
        if (form == PesForm::Mpeg1) {
            Mpeg1Pack(static_cast<std::uint64_t>(packet) * 900);
        } else {
            Mpeg2Pack(static_cast<std::uint64_t>(packet) * 900);
        }
        PesOptions options;
        options.form = form;
        if (packet < times.size()) options.pts = times[packet];
        if (decodingTimesToo) options.dts = options.pts;
        const std::size_t count = std::min(packetPayload, elementary.size() - offset);
        Pes(streamId, options,
            Bytes(elementary.begin() + static_cast<std::ptrdiff_t>(offset),
                  elementary.begin() + static_cast<std::ptrdiff_t>(offset + count)));
    }
    return *this;
}

std::array<std::uint8_t, 4> AudioFrameHeader(const AudioHeader& header) {
    const std::uint8_t layerBits = static_cast<std::uint8_t>((4 - header.layer) & 3);
    // The protection bit is inverted, 1 meaning no CRC. The default header comes out as FF FD 80
    // 00.
    return {0xFF, static_cast<std::uint8_t>(0xF0 | (header.mpeg1 ? 0x08 : 0) | (layerBits << 1) | (header.crc ? 0 : 1)),
            static_cast<std::uint8_t>((header.bitrateIndex << 4) | ((header.sampleRateIndex & 3) << 2) |
                                      (header.padding ? 0x02 : 0)),
            static_cast<std::uint8_t>((header.channelMode & 3) << 6)};
}

std::size_t AudioFrameLength(const AudioHeader& header) {
    // kbit/s by bitrate index 0-14; row: MPEG-1 Layer I, II, III, MPEG-2 Layer I, II/III.
    static const std::uint16_t bitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    };
    static const std::uint32_t rates[3] = {44100, 48000, 32000};
    // Keeps both table lookups in range. Bitrate index 15 and sample rate index 3 are the reserved
    // ones.
    if (header.layer < 1 || header.layer > 3 || header.bitrateIndex >= 15 || header.sampleRateIndex >= 3) return 0;
    // MPEG-2 Layers II and III share the last row.
    const int row = header.mpeg1 ? header.layer - 1 : (header.layer == 1 ? 3 : 4);
    const std::uint32_t bitrate = bitrates[row][header.bitrateIndex] * 1000u;
    const std::uint32_t rate = header.mpeg1 ? rates[header.sampleRateIndex] : rates[header.sampleRateIndex] / 2;
    // Index 0 is the free format, whose length cannot be derived from the header.
    if (bitrate == 0) return 0;
    const std::size_t pad = header.padding ? 1 : 0;
    if (header.layer == 1) return (12 * bitrate / rate + pad) * 4;
    // An MPEG-2 Layer III frame holds 576 samples instead of 1152, hence half the factor: 64
    // kbit/s at 22050 Hz gives 208 bytes.
    if (header.layer == 3 && !header.mpeg1) return 72 * bitrate / rate + pad;
    // The default header, 128 kbit/s at 44100 Hz, gives 417 bytes, 418 with padding.
    return 144 * bitrate / rate + pad;
}

Bytes AudioFrame(const AudioHeader& header, std::uint8_t fill) {
    Bytes frame;
    Append(frame, AudioFrameHeader(header));
    // A length of 0 is raised to the header size, so the subtraction below cannot wrap and the
    // frame is the header alone.
    const std::size_t length = std::max<std::size_t>(AudioFrameLength(header), 4);
    frame.insert(frame.end(), length - 4, fill);
    return frame;
}

// The fields total 64 bits, so no Flush is needed. The defaults begin 16 01 20 C3 after the start
// code: 352 is 0x160 and 288 is 0x120.
Bytes SequenceHeader(const SequenceFields& fields) {
    Bytes out;
    StartCode(out, 0xB3);
    BitWriter bits(out);
    bits.Put(fields.width, 12);
    bits.Put(fields.height, 12);
    bits.Put(fields.aspectCode, 4);
    bits.Put(fields.frameRateCode, 4);
    bits.Put(fields.bitRateValue, 18);
    bits.Put(1, 1);
    bits.Put(fields.vbvBufferSize, 10);
    bits.Put(fields.constrained ? 1 : 0, 1);
    bits.Put(0, 1);  // load_intra_quantiser_matrix
    bits.Put(0, 1);  // load_non_intra_quantiser_matrix
    return out;
}

Bytes SequenceExtension() {
    Bytes out;
    StartCode(out, 0xB5);
    BitWriter bits(out);
    bits.Put(1, 4);     // sequence extension
    bits.Put(0x48, 8);  // main profile, main level
    bits.Put(1, 1);     // progressive_sequence
    bits.Put(1, 2);     // 4:2:0
    // The extension bits for width, height, bit rate and buffer size stay 0, so the values in
    // SequenceHeader stand unchanged.
    bits.Put(0, 2);
    bits.Put(0, 2);
    bits.Put(0, 12);
    bits.Put(1, 1);
    bits.Put(0, 8);
    bits.Put(0, 1);
    bits.Put(0, 2);
    bits.Put(0, 5);
    return out;
}

// 27 bits of fields, which Flush pads to 4 bytes. Only the picture count of the time code varies,
// and it keeps 6 bits, 0 to 63.
Bytes GopHeader(bool closed, std::uint8_t pictures) {
    Bytes out;
    StartCode(out, 0xB8);
    BitWriter bits(out);
    bits.Put(0, 1);  // drop_frame_flag
    bits.Put(0, 5);  // hours
    bits.Put(0, 6);  // minutes
    bits.Put(1, 1);
    bits.Put(0, 6);  // seconds
    bits.Put(pictures, 6);
    bits.Put(closed ? 1 : 0, 1);
    bits.Put(0, 1);  // broken_link
    bits.Flush();
    return out;
}

Bytes PictureHeader(std::uint16_t temporalReference, PictureKind kind) {
    Bytes out;
    StartCode(out, 0x00);
    BitWriter bits(out);
    // Ten bits, so the reference wraps: 1024 is written as 0.
    bits.Put(temporalReference, 10);
    bits.Put(static_cast<std::uint32_t>(kind), 3);
    bits.Put(0xFFFF, 16);  // vbv_delay
    if (kind == PictureKind::P || kind == PictureKind::B) {
        bits.Put(0, 1);  // full_pel_forward_vector
        bits.Put(1, 3);  // forward_f_code
    }
    // B pictures carry the backward vector fields as well. That makes 30 bits for I, 34 for P and
    // 38 for B before padding.
    if (kind == PictureKind::B) {
        bits.Put(0, 1);
        bits.Put(1, 3);
    }
    bits.Put(0, 1);  // extra_bit_picture
    bits.Flush();
    return out;
}

Bytes Slice(std::uint8_t sliceNumber, std::size_t bodyBytes) {
    Bytes out;
    StartCode(out, sliceNumber);
    // Body bytes cycle from 0x11 to 0xFE and then start over, so no start code can appear inside a
    // slice.
    for (std::size_t i = 0; i < bodyBytes; ++i) out.push_back(static_cast<std::uint8_t>(0x11 + (i % 0xEE)));
    return out;
}

Bytes CodedPicture(std::uint16_t temporalReference, PictureKind kind, std::size_t sliceBytes) {
    return Join({PictureHeader(temporalReference, kind), Slice(1, sliceBytes)});
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) Append(out, part);
    return out;
}

}  // namespace test
}  // namespace psreader
