// The pack and PES layer of the program stream (demux/packet_reader.h).
#include "demux/packet_reader.h"

#include <cstring>

#include "format/mpeg_format.h"
#include "format/pes_header.h"
#include "format/stream_table.h"

namespace psreader {

namespace {

// Bytes of a pack header after its start code, told by the byte after 0xBA.
constexpr std::uint8_t MPEG1_PACK_LENGTH = 8;
constexpr std::uint8_t MPEG2_PACK_LENGTH = 10;

// For three bytes of the search: 0 when they are the prefix 00 00 01, else
// how far the search moves on, as far as a prefix could still begin after
// their first byte (at their second or third byte only where that is 0).
std::uint32_t PrefixStep(const std::uint8_t* bytes) {
    if (bytes[2] != 0) return bytes[2] == 1 && bytes[1] == 0 && bytes[0] == 0 ? 0 : 3;
    return bytes[1] == 0 ? 1 : 2;
}

}  // namespace

std::uint8_t PacketReader::PackLengthOf(std::uint8_t first) {
    if ((first & 0xC0) == 0x40) return MPEG2_PACK_LENGTH;
    if ((first & 0xF0) == 0x20) return MPEG1_PACK_LENGTH;
    return 0;
}

bool PacketReader::ParseNextUnit(PacketSink& sink) {
    if (!FindPrefix()) return false;
    packetPosition = stream.FilePosition();

    std::uint8_t id;
    if (!stream.ReadBytes(&id, 1)) return false;

    if (id == PACK_START_CODE) {
        // Each pack tells its layout: the SCR field of an MPEG-2 pack begins
        // with the bits 01, that of an MPEG-1 pack with 0010. Sources joined
        // from recordings of both kinds change layout at the join. The first
        // pack of a walk must be one of them; a later pack that is neither
        // (a damaged one) is passed over by the shorter MPEG-1 length, and
        // the byte-wise search of the next step goes on from there.
        std::uint8_t first;
        if (!stream.ReadBytes(&first, 1)) return false;
        if (const std::uint8_t length = PackLengthOf(first)) {
            packHeaderLength = length;
        } else if (packHeaderLength == PACK_LENGTH_UNKNOWN) {
            return false;
        } else {
            return stream.SkipBytes(MPEG1_PACK_LENGTH - 1u);
        }
        ++packsMet;
        // MPEG-2 pack stuffing is not read: the byte-wise search of the next
        // step passes over it.
        return stream.SkipBytes(packHeaderLength - 1u);
    }
    if (IsAudioStream(id) && sink.Follows(id, false)) return ParsePesHeader(false, id, sink);
    if (IsVideoStream(id) && sink.Follows(id, true)) return ParsePesHeader(true, id, sink);
    if (id == PRIVATE_STREAM_1 && sink.FollowsPrivateStream()) return ParsePesHeader(false, id, sink);
    if (HasLengthField(id)) {
        // Every other unit with a 16-bit length is passed over whole by it:
        // its bytes (directory entries, keys, another stream's payload) may
        // hold patterns that a search would take for start codes.
        sink.PassedOver(id);
        std::uint8_t lengthBytes[2];
        if (!stream.ReadBytes(lengthBytes, 2)) return false;
        return stream.SkipBytes((static_cast<std::uint32_t>(lengthBytes[0]) << 8) | lengthBytes[1]);
    }
    // Program end, a video start code met outside a payload, or anything
    // else: the next step searches on from the byte after the id.
    return true;
}

bool PacketReader::FindPrefix() {
    // Look for 00 00 01, three bytes at a time. When the three bytes do not
    // match, step back only as far as a prefix could still begin inside
    // them: a prefix starting at their second or third byte needs that byte
    // to be 0. A long run without a start code (zeros, a damaged region) is
    // one step: the worker's stop request is looked at every
    // STOP_CHECK_BYTES bytes of it, so a stop or a seek never waits for the
    // run to end.
    //
    // The steps run on the window's bytes in place while three of them are
    // left, and through the stream's reads (which refill the window) across
    // its end; both take the same steps and stop at the same byte.
    std::uint32_t searched = 0;
    for (;;) {
        std::uint32_t available = 0;
        const std::uint8_t* bytes = stream.PeekInPlace(&available);
        std::uint32_t at = 0;
        bool found = false;
        const FileOffset start = stream.FilePosition();
        while (at + 3 <= available && start + at < searchLimit) {
            const std::uint32_t step = PrefixStep(bytes + at);
            if (step == 0) {
                found = true;
                break;
            }
            at += step;
            searched += step;
            if (searched >= STOP_CHECK_BYTES) break;
        }
        if (found) return stream.SkipBytes(at + 3);
        if (at != 0 && !stream.SkipBytes(at)) return false;
        if (searched >= STOP_CHECK_BYTES) {
            if (SearchMustStop()) return false;
            searched = 0;
            continue;
        }
        if (stream.FilePosition() >= searchLimit) return false;
        // Fewer than three bytes left in the window: the steps go on across
        // its end through reads, keeping the bytes read but not yet passed.
        // Only once those lie in the new window does the stream step back
        // over them: a step back past the window's start would read the
        // window before it again.
        std::uint8_t held[3];
        std::uint32_t kept = available - at;
        if (kept != 0 && !stream.ReadBytes(held, kept)) return false;
        for (;;) {
            if (!stream.ReadBytes(held + kept, 3 - kept)) return false;
            const std::uint32_t step = PrefixStep(held);
            if (step == 0) return true;
            kept = 3 - step;
            std::memmove(held, held + step, kept);
            searched += step;
            if (stream.Cursor() >= kept) break;
        }
        if (!stream.StepBack(kept)) return false;
        if (searched >= STOP_CHECK_BYTES) {
            if (SearchMustStop()) return false;
            searched = 0;
        }
    }
}

bool PacketReader::ParsePesHeader(bool video, std::uint8_t streamId, PacketSink& sink) {
    std::uint8_t lengthBytes[2];
    if (!stream.ReadBytes(lengthBytes, 2)) return false;
    const std::uint32_t packetLength = (static_cast<std::uint32_t>(lengthBytes[0]) << 8) | lengthBytes[1];
    // Where the window holds every byte the header reading can look at, it
    // reads them in place and the stream moves past them at once; the
    // reading and its answer are the same either way.
    PesHeaderInfo header;
    std::uint32_t available = 0;
    const std::uint8_t* inWindow = stream.PeekInPlace(&available);
    if (inWindow != nullptr && available >= packetLength + PES_HEADER_OVERREAD) {
        ByteSpanReader span(inWindow, available);
        header = ReadPesHeader(span, packetLength);
        if (header.status != PES_HEADER_READ_FAILED && !stream.SkipBytes(header.headerLength)) return false;
    } else {
        header = ReadPesHeader(stream, packetLength);
    }
    switch (header.status) {
    case PES_HEADER_READ_FAILED:
        return false;
    case PES_HEADER_UNKNOWN:
        // The next step searches through the packet; a private stream 1
        // packet, which is read only to see what it carries, is passed over
        // by its length as when it is not read.
        if (streamId != PRIVATE_STREAM_1) return true;
        [[fallthrough]];
    case PES_HEADER_DAMAGED:
        // A damaged packet is dropped: the search for the next start
        // code goes on from where the packet says it ends, or from where
        // its header reading stopped when that lies further on. Nothing
        // of it is handed on, and the packets after it are parsed as
        // usual.
        if (header.headerLength > packetLength) return stream.StepBack(header.headerLength - packetLength);
        return stream.SkipBytes(packetLength - header.headerLength);
    case PES_HEADER_PAYLOAD:
        break;
    }
    PesUnit unit;
    unit.streamId = streamId;
    unit.video = video;
    unit.hasTimestamp = header.hasTimestamp;
    unit.ticks = header.ticks;
    unit.hasDecodeTime = header.hasDecodeTime;
    unit.presentationTicks = header.presentationTicks;
    unit.presentationDelay = header.presentationDelay;
    unit.position = packetPosition;
    unit.payloadLength = static_cast<std::uint16_t>(packetLength - header.headerLength);
    return sink.OnPacket(unit, *this);
}

bool PacketReader::TakePayload(std::uint16_t payloadLength, const std::uint8_t** payload) {
    *payload = stream.ReadInPlace(payloadLength);
    if (*payload != nullptr) return true;
    // The payload crosses the window's end: it is copied whole into the
    // scratch block, allocated at the first payload that needs it and kept
    // until the reader closes.
    if (scratch == nullptr) scratch = platform::AllocateBlock(SCRATCH_SIZE);
    if (scratch == nullptr || !stream.ReadBytes(scratch.get(), payloadLength)) return false;
    *payload = scratch.get();
    return true;
}

}  // namespace psreader
