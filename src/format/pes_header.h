// Decoding of a PES packet header after its stream id and packet length: the
// stuffing, the MPEG-1 forms (STD buffer, PTS, PTS and DTS, none) and the
// MPEG-2 form (flags, header data length, PTS, PTS and DTS, the optional
// fields passed over), and the 5-byte timestamp field. It keeps no state:
// ReadPesHeader takes its bytes from any reader with ReadBytes and SkipBytes
// (the demultiplexer's stream buffer, ByteSpanReader over the bytes of its
// window in place, a byte array in tests) and answers what the header said.
#ifndef PSREADER_FORMAT_PES_HEADER_H
#define PSREADER_FORMAT_PES_HEADER_H

#include <cstdint>

#include "format/mpeg_format.h"

namespace psreader {

enum PesHeaderStatus : std::uint8_t {
    // The header ended; the payload is the packet's remaining
    // packetLength - headerLength bytes.
    PES_HEADER_PAYLOAD = 0,
    // The header claims more than the packet holds: the packet is damaged
    // and dropped. headerLength says how far the reading got.
    PES_HEADER_DAMAGED = 1,
    // A form this library does not know: nothing of the packet is handed on
    // and the search for the next start code goes on from where reading
    // stopped.
    PES_HEADER_UNKNOWN = 2,
    // The bytes ran out (the source ended or failed).
    PES_HEADER_READ_FAILED = 3,
};

struct PesHeaderInfo {
    PesHeaderStatus status = PES_HEADER_READ_FAILED;
    // Header bytes read or skipped after the packet length field.
    std::uint32_t headerLength = 0;
    // The timestamp handed on, in 90 kHz ticks (33 bits): the DTS when
    // there are both, else the PTS; valid when hasTimestamp.
    std::uint64_t ticks = 0;
    bool hasTimestamp = false;
    // The header carried a DTS (ticks is it) besides the PTS, which is
    // presentationTicks whenever hasTimestamp is set.
    bool hasDecodeTime = false;
    std::uint64_t presentationTicks = 0;
    // How far the PTS lies after the DTS when the header has both; else 0.
    std::uint64_t presentationDelay = 0;
};

// The 33-bit timestamp of a 5-byte PTS or DTS field, in 90 kHz ticks. The
// marker bits are not checked.
std::uint64_t DecodeTimestamp(const std::uint8_t* field);

namespace pes_detail {
constexpr std::uint8_t STUFFING_BYTE = 0xFF;
constexpr std::uint8_t MPEG1_NO_TIMESTAMP = 0x0F;
constexpr std::uint8_t PTS_ONLY = 0x80;
constexpr std::uint8_t PTS_AND_DTS = 0xC0;
constexpr std::uint32_t TIMESTAMP_FIELD = 5;
}  // namespace pes_detail

// A byte reader over bytes in memory, for headers that lie whole in them:
// ReadBytes and SkipBytes fail only past the end.
class ByteSpanReader {
public:
    ByteSpanReader(const std::uint8_t* bytes, std::uint32_t count) : at(bytes), end(bytes + count) {}
    bool ReadBytes(std::uint8_t* destination, std::uint32_t count) {
        if (count > Left()) return false;
        for (std::uint32_t i = 0; i < count; ++i) destination[i] = at[i];
        at += count;
        return true;
    }
    bool SkipBytes(std::uint32_t count) {
        if (count > Left()) return false;
        at += count;
        return true;
    }

private:
    std::uint32_t Left() const { return static_cast<std::uint32_t>(end - at); }
    const std::uint8_t* at;
    const std::uint8_t* end;
};

// The most a header reading goes past its packet's length before it finds
// the packet damaged: an MPEG-1 STD field and two timestamps.
constexpr std::uint32_t PES_HEADER_OVERREAD = 2 + 2 * pes_detail::TIMESTAMP_FIELD;

// Reads the header of a packet of packetLength bytes (after the length
// field) from in. Neither the stuffing nor the MPEG-2 flag search reads past
// the packet's own length; header data that would run past it marks the
// packet as damaged before any of it is read.
template <typename ByteReader>
PesHeaderInfo ReadPesHeader(ByteReader& in, std::uint32_t packetLength) {
    using namespace pes_detail;
    // The answer is built from these at each return, so that it is written
    // once, field by field, where the caller receives it.
    std::uint32_t used = 0;
    std::uint64_t ticks = 0;
    bool hasTimestamp = false;
    bool hasDecodeTime = false;
    std::uint64_t presentationTicks = 0;
    auto result = [&](PesHeaderStatus status) {
        // How far the PTS lies after the DTS when the header has both.
        const std::uint64_t delay = hasDecodeTime ? (presentationTicks - ticks) & ((1ull << 33) - 1) : 0;
        return PesHeaderInfo{status, used, ticks, hasTimestamp, hasDecodeTime, presentationTicks, delay};
    };
    auto readByte = [&](std::uint8_t* byte) -> bool {
        ++used;
        return in.ReadBytes(byte, 1);
    };
    // The rest of a timestamp field whose first byte is first.
    auto readTimestamp = [&](std::uint8_t first) -> bool {
        std::uint8_t field[TIMESTAMP_FIELD] = {first, 0, 0, 0, 0};
        if (!in.ReadBytes(field + 1, TIMESTAMP_FIELD - 1)) return false;
        used += TIMESTAMP_FIELD - 1;
        ticks = DecodeTimestamp(field);
        hasTimestamp = true;
        return true;
    };

    std::uint8_t c;
    do {
        if (used >= packetLength) return result(PES_HEADER_DAMAGED);
        if (!readByte(&c)) return result(PES_HEADER_READ_FAILED);
    } while (c == STUFFING_BYTE);

    if ((c & 0xC0) == 0x40) {
        // MPEG-1 STD_buffer_scale and STD_buffer_size: two bytes.
        if (!in.SkipBytes(1)) return result(PES_HEADER_READ_FAILED);
        ++used;
        if (!readByte(&c)) return result(PES_HEADER_READ_FAILED);
    }

    if ((c & 0xF0) == 0x20) {
        // MPEG-1, PTS only.
        if (!readTimestamp(c)) return result(PES_HEADER_READ_FAILED);
        presentationTicks = ticks;
    } else if ((c & 0xF0) == 0x30) {
        // MPEG-1, PTS and DTS: the DTS, which follows, is the time handed on.
        if (!readTimestamp(c)) return result(PES_HEADER_READ_FAILED);
        presentationTicks = ticks;
        if (!readByte(&c) || !readTimestamp(c)) return result(PES_HEADER_READ_FAILED);
        hasDecodeTime = true;
    } else if ((c & 0xC0) == 0x80) {
        // MPEG-2: c holds scrambling control, priority, alignment and copy
        // bits; the flags byte and PES_header_data_length follow.
        while ((c & 0x30) != 0) {
            if (used >= packetLength) return result(PES_HEADER_DAMAGED);
            if (!readByte(&c)) return result(PES_HEADER_READ_FAILED);
        }
        std::uint8_t flags;
        std::uint8_t headerDataLength;
        if (!readByte(&flags) || !readByte(&headerDataLength)) return result(PES_HEADER_READ_FAILED);
        if (used + headerDataLength > packetLength) return result(PES_HEADER_DAMAGED);
        const std::uint8_t timestamps = flags & 0xC0;
        if (timestamps == PTS_ONLY) {
            if (headerDataLength < TIMESTAMP_FIELD) return result(PES_HEADER_DAMAGED);
            if (!readByte(&c) || !readTimestamp(c)) return result(PES_HEADER_READ_FAILED);
            presentationTicks = ticks;
            headerDataLength = static_cast<std::uint8_t>(headerDataLength - TIMESTAMP_FIELD);
        } else if (timestamps == PTS_AND_DTS) {
            if (headerDataLength < 2 * TIMESTAMP_FIELD) return result(PES_HEADER_DAMAGED);
            if (!readByte(&c) || !readTimestamp(c)) return result(PES_HEADER_READ_FAILED);
            presentationTicks = ticks;
            if (!readByte(&c) || !readTimestamp(c)) return result(PES_HEADER_READ_FAILED);
            hasDecodeTime = true;
            headerDataLength = static_cast<std::uint8_t>(headerDataLength - 2 * TIMESTAMP_FIELD);
        }
        // The optional fields (ESCR, ES_rate, trick mode, copy info, CRC,
        // extension) and the header's stuffing are passed over whole.
        if (headerDataLength != 0) {
            if (!in.SkipBytes(headerDataLength)) return result(PES_HEADER_READ_FAILED);
            used += headerDataLength;
        }
    } else if (c != MPEG1_NO_TIMESTAMP) {
        return result(PES_HEADER_UNKNOWN);
    }

    if (used > packetLength) return result(PES_HEADER_DAMAGED);
    return result(PES_HEADER_PAYLOAD);
}

}  // namespace psreader

#endif
