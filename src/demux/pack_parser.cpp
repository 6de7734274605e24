// The pack and PES layer of the program stream: finding start codes,
// passing over pack headers, system headers and streams we do not follow,
// and reading PES headers far enough to learn a packet's time and payload
// length.
#include "demux/mpeg_file_reader.h"

namespace psreader {

namespace {

constexpr std::uint8_t PACK_START = 0xBA;
constexpr std::uint8_t FIRST_LENGTH_UNIT = 0xBB;  // system header
constexpr std::uint8_t LAST_LENGTH_UNIT = 0xBF;   // private stream 2
constexpr std::uint8_t STUFFING_BYTE = 0xFF;
constexpr std::uint8_t MPEG1_NO_TIMESTAMP = 0x0F;

// Bytes of a pack header after its start code, told by the byte after 0xBA.
constexpr std::uint8_t PACK_LENGTH_UNKNOWN = 255;
constexpr std::uint8_t MPEG1_PACK_LENGTH = 8;
constexpr std::uint8_t MPEG2_PACK_LENGTH = 10;

constexpr std::uint8_t PTS_ONLY = 0x80;
constexpr std::uint8_t PTS_AND_DTS = 0xC0;
constexpr std::uint8_t TIMESTAMP_FIELD = 5;

// 90 kHz system clock ticks per millisecond.
constexpr std::uint32_t TICKS_PER_MS = 90;

bool IsAudioStream(std::uint8_t id) { return (id & 0xE0) == 0xC0; }
bool IsVideoStream(std::uint8_t id) { return (id & 0xF0) == 0xE0; }

}  // namespace

bool MpegFileReader::ParseNextUnit(ParsePurpose purpose) {
    // Look for 00 00 01, three bytes at a time. When the window does not
    // match, step back only as far as a prefix could still begin inside it:
    // a prefix starting at its second or third byte needs that byte to be 0.
    for (;;) {
        if (!stream.ReadBytes(startCodeBytes, 3)) return false;
        if (startCodeBytes[0] == 0 && startCodeBytes[1] == 0 && startCodeBytes[2] == 1) break;
        std::uint32_t back = 0;
        if (startCodeBytes[2] == 0) back = startCodeBytes[1] == 0 ? 2 : 1;
        if (!stream.StepBack(back)) return false;
    }
    packetPosition = stream.FilePosition();

    std::uint8_t id;
    if (!stream.ReadBytes(&id, 1)) return false;

    if (id == PACK_START) {
        if (packHeaderLength == PACK_LENGTH_UNKNOWN) {
            // The first pack decides the layout for the whole source: the
            // SCR field of an MPEG-2 pack begins with the bits 01, that of an
            // MPEG-1 pack with 0010.
            std::uint8_t first;
            if (!stream.ReadBytes(&first, 1)) return false;
            if ((first & 0xC0) == 0x40) {
                packHeaderLength = MPEG2_PACK_LENGTH;
            } else if ((first & 0xF0) == 0x20) {
                packHeaderLength = MPEG1_PACK_LENGTH;
            } else {
                return false;
            }
            return stream.SkipBytes(packHeaderLength - 1u);
        }
        // MPEG-2 pack stuffing is not read: the byte-wise search of the next
        // step passes over it.
        return stream.SkipBytes(packHeaderLength);
    }
    if (IsAudioStream(id)) return ParsePesHeader(false, id, purpose);
    if (IsVideoStream(id)) return ParsePesHeader(true, id, purpose);
    if (id >= FIRST_LENGTH_UNIT && id <= LAST_LENGTH_UNIT) {
        std::uint8_t lengthBytes[2];
        if (!stream.ReadBytes(lengthBytes, 2)) return false;
        return stream.SkipBytes((static_cast<std::uint32_t>(lengthBytes[0]) << 8) | lengthBytes[1]);
    }
    // Program end, a video start code met outside a payload, or anything
    // else: the next step searches on from the byte after the id.
    return true;
}

bool MpegFileReader::ParsePesHeader(bool isVideo, std::uint8_t streamId, ParsePurpose purpose) {
    std::uint8_t lengthBytes[2];
    if (!stream.ReadBytes(lengthBytes, 2)) return false;
    const std::uint32_t packetLength = (static_cast<std::uint32_t>(lengthBytes[0]) << 8) | lengthBytes[1];
    // Header bytes read or skipped after the length field. The payload is
    // what remains of packetLength; a header that claims more than the
    // packet holds marks the packet as damaged.
    std::uint32_t used = 0;
    std::uint32_t time = NO_TIME;

    // A damaged packet is dropped: the search for the next start code goes
    // on from where the packet says it ends, or from where its header
    // reading stopped when that lies further on. Nothing of it is handed on,
    // and the packets after it are parsed as usual.
    auto dropPacket = [&]() -> bool {
        if (used > packetLength) return stream.StepBack(used - packetLength);
        return stream.SkipBytes(packetLength - used);
    };
    auto readByte = [&](std::uint8_t* byte) -> bool {
        ++used;
        return stream.ReadBytes(byte, 1);
    };

    // Stuffing, then the first byte that tells the header's form. Neither
    // loop reads past the packet's own length.
    std::uint8_t c;
    do {
        if (used >= packetLength) return dropPacket();
        if (!readByte(&c)) return false;
    } while (c == STUFFING_BYTE);

    if ((c & 0xC0) == 0x40) {
        // MPEG-1 STD_buffer_scale and STD_buffer_size: two bytes.
        if (!stream.SkipBytes(1)) return false;
        ++used;
        if (!readByte(&c)) return false;
    }

    if ((c & 0xF0) == 0x20) {
        // MPEG-1, PTS only.
        if (!DecodeTimestamp(c, &time)) return false;
        used += TIMESTAMP_FIELD - 1;
    } else if ((c & 0xF0) == 0x30) {
        // MPEG-1, PTS and DTS: the DTS, which follows, is the time handed on.
        if (!DecodeTimestamp(c, &time)) return false;
        used += TIMESTAMP_FIELD - 1;
        if (!readByte(&c)) return false;
        if (!DecodeTimestamp(c, &time)) return false;
        used += TIMESTAMP_FIELD - 1;
    } else if ((c & 0xC0) == 0x80) {
        // MPEG-2: c holds scrambling control, priority, alignment and copy
        // bits; the flags byte and PES_header_data_length follow.
        while ((c & 0x30) != 0) {
            if (used >= packetLength) return dropPacket();
            if (!readByte(&c)) return false;
        }
        std::uint8_t flags;
        std::uint8_t headerDataLength;
        if (!readByte(&flags) || !readByte(&headerDataLength)) return false;
        // Header data that would run past the packet's end marks it as
        // damaged before any of it is read.
        if (used + headerDataLength > packetLength) return dropPacket();
        const std::uint8_t timestamps = flags & 0xC0;
        if (timestamps == PTS_ONLY) {
            if (headerDataLength < TIMESTAMP_FIELD) return dropPacket();
            if (!readByte(&c) || !DecodeTimestamp(c, &time)) return false;
            used += TIMESTAMP_FIELD - 1;
            headerDataLength = static_cast<std::uint8_t>(headerDataLength - TIMESTAMP_FIELD);
        } else if (timestamps == PTS_AND_DTS) {
            if (headerDataLength < 2 * TIMESTAMP_FIELD) return dropPacket();
            if (!stream.SkipBytes(TIMESTAMP_FIELD)) return false;
            used += TIMESTAMP_FIELD;
            if (!readByte(&c) || !DecodeTimestamp(c, &time)) return false;
            used += TIMESTAMP_FIELD - 1;
            headerDataLength = static_cast<std::uint8_t>(headerDataLength - 2 * TIMESTAMP_FIELD);
        }
        // The optional fields (ESCR, ES_rate, trick mode, copy info, CRC,
        // extension) and the header's stuffing are passed over whole.
        if (headerDataLength != 0) {
            if (!stream.SkipBytes(headerDataLength)) return false;
            used += headerDataLength;
        }
    } else if (c != MPEG1_NO_TIMESTAMP) {
        // A form we do not know: the next step searches through the packet.
        return true;
    }

    if (used > packetLength) return dropPacket();
    const auto payloadLength = static_cast<std::uint16_t>(packetLength - used);
    if (isVideo) return OnVideoPacket(streamId, payloadLength, time, purpose);
    return OnAudioPacket(streamId, payloadLength, time, purpose);
}

bool MpegFileReader::DecodeTimestamp(std::uint8_t firstByte, std::uint32_t* timeOut) {
    // The 33 bits lie in three parts (3, 15 and 15 bits), each followed by a
    // marker bit. Only the low 32 bits are kept: bit 32 falls off the top
    // of the first part, so times wrap after 2^32 ticks (13 h 15 min 21 s).
    std::uint8_t rest[4];
    if (!stream.ReadBytes(rest, 4)) return false;
    std::uint32_t ticks = static_cast<std::uint32_t>(firstByte & 0xFE) << 29;
    const std::uint32_t middle = (static_cast<std::uint32_t>(rest[0]) << 8) | rest[1];
    const std::uint32_t low = (static_cast<std::uint32_t>(rest[2]) << 8) | rest[3];
    ticks |= (middle & 0xFFFE) << 14;
    ticks |= low >> 1;
    *timeOut = ticks / TICKS_PER_MS;
    return true;
}

}  // namespace psreader
