/*
 * Lists the streams found in the opening bytes of a source and counts their packets. Run reads the
 * bytes and hands them to Survey, which steps from unit to unit and passes packets to OnPacket.
 * That sorts each by stream id, or for private stream 1 also by its first payload byte, and Entry
 * finds or adds the record to count it in. The records and the two followed flags outlive a call,
 * so a second survey on the same object adds to the first one's counts.
 */
#include "stream_survey.h"

#include "stream_facts.h"

namespace psreader_cli {

namespace {

constexpr std::uint8_t kPackStart = 0xBA;
constexpr std::uint8_t kProgramEnd = 0xB9;
constexpr std::uint8_t kSystemHeader = 0xBB;
constexpr std::uint8_t kStreamMap = 0xBC;
constexpr std::uint8_t kPrivateStream1 = 0xBD;
constexpr std::uint8_t kPadding = 0xBE;
constexpr std::uint8_t kPrivateStream2 = 0xBF;
constexpr std::uint8_t kStreamDirectory = 0xFF;
constexpr std::uint8_t kSequenceHeader = 0xB3;

bool IsStartCode(const std::uint8_t* at) { return at[0] == 0 && at[1] == 0 && at[2] == 1; }

// Offset of the payload inside a PES packet of `length` bytes (start code
// included), for both header forms; length when the header is damaged.
std::size_t PayloadOffset(const std::uint8_t* packet, std::size_t length) {
    // The MPEG-2 form needs bytes 6 to 8, so a shorter packet counts as having no payload. Every
    // return stays within length, which lets OnPacket subtract the offset without wrapping.
    if (length < 9) return length;
    if ((packet[6] & 0xC0) == 0x80) {  // MPEG-2: flags, then the header data length
        // Byte 8 counts the header bytes that follow it: with 5 there, the payload starts at 14.
        std::size_t offset = 9 + static_cast<std::size_t>(packet[8]);
        return offset <= length ? offset : length;
    }
    // MPEG-1: stuffing, the STD buffer fields, then the timestamps.
    std::size_t at = 6;
    while (at < length && packet[at] == 0xFF) ++at;
    if (at < length && (packet[at] & 0xC0) == 0x40) at += 2;
    if (at >= length) return length;
    std::uint8_t flags = packet[at] & 0xF0;
    // 0x30 marks two timestamps of five bytes each, 0x20 a single one; otherwise one byte is
    // skipped. With FF FF 21 from offset 6, the stuffing ends at 8 and the payload starts at 13.
    at += flags == 0x30 ? 10 : flags == 0x20 ? 5 : 1;
    return at <= length ? at : length;
}

StreamKind SubstreamKind(std::uint8_t id) {
    if (id >= 0x20 && id <= 0x3F) return StreamKind::Subpicture;
    if (id >= 0x80 && id <= 0x87) return StreamKind::Ac3;
    if (id >= 0x88 && id <= 0x8F) return StreamKind::Dts;
    if (id >= 0xA0 && id <= 0xA7) return StreamKind::Lpcm;
    return StreamKind::OtherPrivate;
}

bool HoldsSequenceHeader(const std::uint8_t* bytes, std::size_t length) {
    for (std::size_t i = 0; i + 4 <= length; ++i) {
        if (IsStartCode(bytes + i) && bytes[i + 3] == kSequenceHeader) return true;
    }
    return false;
}

}  // namespace

const char* StreamKindName(StreamKind kind) {
    switch (kind) {
    case StreamKind::MpegAudio:
        return "MPEG audio";
    case StreamKind::MpegVideo:
        return "MPEG video";
    case StreamKind::Ac3:
        return "AC-3 audio";
    case StreamKind::Dts:
        return "DTS audio";
    case StreamKind::Lpcm:
        return "LPCM audio";
    case StreamKind::Subpicture:
        return "subpictures";
    case StreamKind::OtherPrivate:
        return "private stream 1 data";
    case StreamKind::Navigation:
        return "navigation packets";
    case StreamKind::StreamMap:
        return "program stream map";
    case StreamKind::StreamDirectory:
        return "program stream directory";
    }
    return "unknown";
}

// Streams are matched on both ids, and kind is stored only when the record is created. The
// returned reference is good until the next new stream, because push_back may move the vector's
// elements.
SurveyedStream& StreamSurvey::Entry(std::uint8_t streamId, int substreamId, StreamKind kind) {
    for (SurveyedStream& stream : streams) {
        if (stream.streamId == streamId && stream.substreamId == substreamId) return stream;
    }
    SurveyedStream stream;
    stream.streamId = streamId;
    stream.substreamId = substreamId;
    stream.kind = kind;
    streams.push_back(stream);
    return streams.back();
}

void StreamSurvey::OnPacket(std::uint8_t streamId, const std::uint8_t* packet, std::size_t length) {
    std::size_t offset = PayloadOffset(packet, length);
    const std::uint8_t* payload = packet + offset;
    std::size_t payloadLength = length - offset;
    SurveyedStream* stream = nullptr;
    if (streamId == kPrivateStream1) {
        // Without a payload there is no substream id to read, so the packet is left uncounted.
        if (payloadLength == 0) return;
        stream = &Entry(streamId, payload[0], SubstreamKind(payload[0]));
    } else if (streamId >= 0xC0 && streamId <= 0xDF) {
        stream = &Entry(streamId, -1, StreamKind::MpegAudio);
        // The flag is tested first, so payloads are searched only until one audio stream has shown
        // a header; later streams are listed but not marked as followed.
        if (!audioFollowed && FindAudioFrameHeader(payload, payloadLength).found) {
            stream->followed = audioFollowed = true;
        }
    } else if (streamId >= 0xE0 && streamId <= 0xEF) {
        stream = &Entry(streamId, -1, StreamKind::MpegVideo);
        if (!videoFollowed && HoldsSequenceHeader(payload, payloadLength)) stream->followed = videoFollowed = true;
    } else if (streamId == kPrivateStream2) {
        stream = &Entry(streamId, -1, StreamKind::Navigation);
    } else if (streamId == kStreamMap) {
        stream = &Entry(streamId, -1, StreamKind::StreamMap);
    } else if (streamId == kStreamDirectory) {
        stream = &Entry(streamId, -1, StreamKind::StreamDirectory);
    } else {
        return;  // system headers, padding, the reserved and ITU ids
    }
    stream->packets += 1;
}

void StreamSurvey::Survey(const std::uint8_t* bytes, std::size_t length) {
    std::size_t at = 0;
    while (at + 4 <= length) {
        // Codes below 0xB9 belong to the video data itself (pictures, slices, sequence headers),
        // not to the program stream's units, so they are stepped over like stray bytes.
        if (!IsStartCode(bytes + at) || bytes[at + 3] < kProgramEnd) {
            ++at;  // damage or stray bytes: on to the next start code
            continue;
        }
        std::uint8_t code = bytes[at + 3];
        if (code == kProgramEnd) {
            at += 4;
            continue;
        }
        if (code == kPackStart) {
            // The MPEG-2 form keeps its stuffing count in byte 13, so 14 bytes must be present
            // before it is read.
            if (at + 14 > length) break;
            if ((bytes[at + 4] & 0xC0) == 0x40) {
                // The low three bits give 0 to 7 stuffing bytes: 0xFB in byte 13 means 3, a pack
                // header of 17 bytes.
                at += 14 + (bytes[at + 13] & 7);  // MPEG-2, with its stuffing
            } else {
                at += 12;  // MPEG-1
            }
            continue;
        }
        if (at + 6 > length) break;
        // The length field does not count the six bytes before its end: 07 EC is 2028, so the unit
        // spans 2034 bytes. Even a zero length moves on by 6, so the loop always advances.
        std::size_t unit = 6 + ((static_cast<std::size_t>(bytes[at + 4]) << 8) | bytes[at + 5]);
        // The shortened packet is still counted, and OnPacket never looks past the bytes read.
        if (at + unit > length) unit = length - at;  // the last packet, cut by the survey's end
        if (code != kSystemHeader && code != kPadding) OnPacket(code, bytes + at, unit);
        at += unit;
    }
}

bool StreamSurvey::Run(const PosixSource& source, std::string* error) {
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;
    if (!source.ReadStart(kSurveyBytes, &bytes, &size, error)) {
        *error = source.Path() + ": " + *error;
        return false;
    }
    // Only the bytes actually read are surveyed, so a source shorter than kSurveyBytes is fine.
    Survey(bytes.data(), bytes.size());
    return true;
}

}  // namespace psreader_cli
