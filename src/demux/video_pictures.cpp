// Cutting the video elementary stream into pictures. Each video payload is
// scanned for start codes; a picture start code closes the open picture and
// opens the next one, timed with the packet's time, and a sequence header
// start code closes the open picture too. A start-code prefix cut by the end
// of a payload is carried to the next payload in scanState.
//
// A sample is the bytes after a picture start code 00 00 01 00 up to the next
// picture or sequence header start code; slices, user data, extensions and
// group-of-pictures headers in between stay part of it. Sequence headers,
// and whatever follows them up to the next picture, belong to no sample.
#include <cstring>

#include "demux/mpeg_file_reader.h"
#include "demux/picture_sink.h"
#include "demux/start_code_class.h"

namespace psreader {

namespace {

constexpr std::uint16_t NO_START_CODE = 0xFFFF;

// What the scan has open in the current payload.
enum UnitKind : std::uint8_t {
    UNIT_CONTINUED = 0,  // no picture or sequence header met yet: the bytes continue the open picture
    UNIT_PICTURE = 1,    // a picture whose bytes begin at dataStart
    UNIT_SEQUENCE = 5,   // a sequence header whose start code is at dataStart
};

// Bytes passed over after a start code before the search goes on: the
// fixed part of each header, which cannot hold a start code of its own.
constexpr std::int32_t AFTER_PICTURE = 8;
constexpr std::int32_t AFTER_SEQUENCE = 12;
constexpr std::int32_t AFTER_GROUP = 8;
constexpr std::int32_t AFTER_OTHER = 4;

// How much of a prefix three consecutive bytes end with: 3 for 00 00 01,
// 2 for 00 00, 1 for a lone 00, else 0.
std::uint8_t TailState(const std::uint8_t* tail) {
    if (tail[2] == 0x00) return tail[1] == 0x00 ? 2 : 1;
    if (tail[2] == 0x01 && tail[1] == 0x00 && tail[0] == 0x00) return 3;
    return 0;
}

// The byte-wise search for the first prefix wholly inside length bytes.
// Every prefix holds two adjacent zeros, one of them at an odd offset, so
// looking at the odd offsets finds them all. At a zero whose neighbour is
// also zero, follow the run of zeros to its last byte: the prefix, if any, is
// the last two zeros and the 01 after them.
std::uint32_t FindPrefixByteWise(const std::uint8_t* data, std::uint32_t length) {
    if (length < 3) return NO_START_CODE;
    std::uint32_t i = 1;
    while (i < length) {
        if (data[i] != 0 || (data[i - 1] != 0 && (i + 1 >= length || data[i + 1] != 0))) {
            i += 2;
            continue;
        }
        std::uint32_t last = i;
        while (last + 1 < length && data[last + 1] == 0) ++last;
        if (last + 1 >= length) break;
        if (data[last + 1] == 0x01 && last >= 1 && data[last - 1] == 0) return last - 1;
        // The byte after the run is neither 0 nor a 01 ending a prefix: the
        // next prefix begins after it. Resume at the first odd offset there.
        i = last + 2;
        if ((i & 1u) == 0) ++i;
    }
    return NO_START_CODE;
}

#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define PSREADER_BLOCK_SEARCH 1
// Sixteen offsets at a time: a prefix begins at offset k of a block when the
// bytes at k and k + 1 are 00 and the byte at k + 2 is 01, so three
// overlapping loads compared byte by byte mark every prefix of the block.
// The compiler's vector extension makes these SSE2 or NEON compares.
typedef std::uint8_t Block16 __attribute__((vector_size(16)));
typedef std::uint64_t Halves16 __attribute__((vector_size(16)));
constexpr std::uint32_t BLOCK = 16;

Block16 LoadBlock(const std::uint8_t* at) {
    Block16 block;
    std::memcpy(&block, at, sizeof block);
    return block;
}
#endif

}  // namespace

std::uint16_t MpegFileReader::FindStartCode(const std::uint8_t* data, std::uint32_t length) {
    // Offsets are 16-bit, as payloads are: nothing beyond 0xFFFF bytes is
    // searched.
    if (length > 0xFFFF) length = 0xFFFF;
    std::uint32_t i = 0;
#ifdef PSREADER_BLOCK_SEARCH
    const Block16 zero = {};
    const Block16 one = zero + 1;
    // Blocks are searched while their three loads stay inside the data, the
    // last bytes byte-wise. Either way the first prefix in address order is
    // the answer, as a byte-by-byte search would give it.
    for (; i + BLOCK + 2 <= length; i += BLOCK) {
        const auto hits = (LoadBlock(data + i) == zero) & (LoadBlock(data + i + 1) == zero) &
                          (LoadBlock(data + i + 2) == one);
        const Halves16 halves = reinterpret_cast<Halves16>(hits);
        if ((halves[0] | halves[1]) == 0) continue;
        // Little-endian: the block's first byte is the low byte of halves[0].
        const std::uint32_t k = halves[0] != 0 ? static_cast<std::uint32_t>(__builtin_ctzll(halves[0])) / 8
                                               : 8 + static_cast<std::uint32_t>(__builtin_ctzll(halves[1])) / 8;
        return static_cast<std::uint16_t>(i + k);
    }
#endif
    const std::uint32_t rest = FindPrefixByteWise(data + i, length - i);
    return rest == NO_START_CODE ? NO_START_CODE : static_cast<std::uint16_t>(i + rest);
}

bool MpegFileReader::CreateVideoTrack(std::uint8_t streamId, const std::uint8_t* header, std::uint32_t length) {
    // The track is built and given the header before anyone can see it. A
    // header the track refuses builds no track at all, so a track the caller
    // holds always has its format and is never replaced; the next sequence
    // header followed by a picture is tried instead.
    auto* track = platform::New<MpegVideoTrack>(static_cast<TrackOwner*>(this), streamId);
    if (track == nullptr) return false;
    if (!track->ParseHeader(header, length)) {
        platform::Delete(track);
        return true;
    }
    videoTrack.store(track, std::memory_order_release);
    videoHeaderSeen = true;
    return OnTrackCreated(track);
}

namespace {

// The reader's pictures go to the video track's pending picture.
class TrackPictureSink final : public PictureSink {
public:
    explicit TrackPictureSink(const MpegFileReader& owner) : reader(owner) {}
    bool StartPicture(std::uint32_t time) override {
        MpegVideoTrack* track = reader.VideoTrack();
        return track == nullptr || track->StartPending(time);
    }
    void TrimPrefix(std::uint8_t count) override {
        MpegVideoTrack* track = reader.VideoTrack();
        if (track != nullptr) track->TrimPending(count);
    }
    void Append(const std::uint8_t* data, std::uint32_t length) override {
        MpegVideoTrack* track = reader.VideoTrack();
        if (track != nullptr && track->HasPending() && length != 0) track->AddPayload(data, length);
    }

private:
    const MpegFileReader& reader;
};

}  // namespace

bool MpegFileReader::OnVideoPayload(std::uint8_t streamId, std::uint16_t payloadLength, std::uint32_t time) {
    MpegVideoTrack* track = VideoTrack();
    // Payloads of other video streams are passed over, leaving the carried
    // prefix of the followed stream as it is.
    if (track != nullptr && streamId != track->streamId) return stream.SkipBytes(payloadLength);
    if (!TakePayload(payloadLength)) return false;
    TrackPictureSink sink(*this);
    return CutVideoPayload(streamId, payloadLength, time, sink);
}

bool MpegFileReader::CutVideoPayload(std::uint8_t streamId, std::uint16_t payloadLength, std::uint32_t time,
                                     PictureSink& sink) {
    const std::int32_t length = payloadLength;
    std::uint8_t unitKind = UNIT_CONTINUED;
    std::int32_t dataStart = 0;
    std::int32_t scanPos = 0;

    // A prefix carried from the previous payload, completed by this one's
    // first bytes. Two carried zeros may also be a zero of stuffing and the
    // prefix's first zero, completed by 00 01: the prefix is always the last
    // two zeros before 01, wherever the payloads were cut. Payloads too
    // short to complete a prefix carry it on.
    const std::uint8_t carried = scanState;
    std::int32_t codeAt = -1;
    std::uint8_t prefixCarried = 0;  // prefix bytes that ended the previous payload
    if (carried == 3 && length >= 1) {
        codeAt = 0;
        prefixCarried = 3;
    } else if (carried == 2 && length >= 2 && payload[0] == 0x01) {
        codeAt = 1;
        prefixCarried = 2;
    } else if ((carried == 1 || carried == 2) && length >= 3 && payload[0] == 0x00 && payload[1] == 0x01) {
        codeAt = 2;
        prefixCarried = 1;
    }
    if (codeAt >= 0) {
        scanPos = codeAt + 1;
        const std::uint8_t kind = StartCodeClass[payload[codeAt]];
        if (kind == START_CODE_PICTURE || kind == START_CODE_SEQUENCE_HEADER) {
            // The carried prefix bytes went to the open picture as its last
            // bytes; they belong to the start code that ends it.
            sink.TrimPrefix(prefixCarried);
            if (!FinishPicture(UNIT_CONTINUED, 0, 0)) return false;
        }
        if (kind == START_CODE_PICTURE) {
            if (!sink.StartPicture(time)) return false;
            // The search goes on past the header's fixed part, counted from
            // the prefix as inside a payload; the start code is behind us.
            dataStart = scanPos;
            scanPos += AFTER_PICTURE - 4;
            unitKind = UNIT_PICTURE;
        } else if (kind == START_CODE_SEQUENCE_HEADER) {
            // Its header bytes are not collected: a sequence header completed
            // from a carried prefix does not build the track.
            scanPos += AFTER_SEQUENCE - 4;
        }
    }
    scanState = 0;

    while (scanPos < length - 3) {
        const std::uint16_t offset = FindStartCode(payload + scanPos, static_cast<std::uint32_t>(length - scanPos));
        if (offset == NO_START_CODE) break;
        const std::int32_t prefix = scanPos + offset;
        if (prefix + 3 == length) {
            scanState = 3;  // the payload ends with the prefix, its code byte comes next
            break;
        }
        const std::uint8_t code = payload[prefix + 3];
        if (code == PICTURE_START_CODE) {
            if (!FinishPicture(unitKind, static_cast<std::uint16_t>(dataStart), static_cast<std::uint16_t>(prefix))) {
                return false;
            }
            if (!videoHeaderSeen && unitKind == UNIT_SEQUENCE) {
                // The sequence header and whatever follows it (extensions,
                // user data, group of pictures) up to this picture.
                if (!CreateVideoTrack(streamId, payload + dataStart, static_cast<std::uint32_t>(prefix - dataStart))) {
                    return false;
                }
            }
            if (!sink.StartPicture(time)) return false;
            dataStart = prefix + 4;
            scanPos = prefix + AFTER_PICTURE;
            unitKind = UNIT_PICTURE;
        } else if (code == SEQUENCE_HEADER_CODE) {
            if (!FinishPicture(unitKind, static_cast<std::uint16_t>(dataStart), static_cast<std::uint16_t>(prefix))) {
                return false;
            }
            dataStart = prefix;
            scanPos = prefix + AFTER_SEQUENCE;
            unitKind = UNIT_SEQUENCE;
        } else if (code == GROUP_START_CODE) {
            scanPos = prefix + AFTER_GROUP;
        } else {
            scanPos = prefix + AFTER_OTHER;
        }
    }

    // The rest of the payload continues the open picture.
    if (unitKind != UNIT_SEQUENCE && dataStart < length) {
        sink.Append(payload + dataStart, static_cast<std::uint32_t>(length - dataStart));
    }

    if (scanState == 0) {
        // The prefix the stream ends with so far: the payload's last three
        // bytes, with the carried bytes in front when the payload is shorter
        // than three and completed nothing.
        std::uint8_t tail[3] = {0xFF, 0xFF, 0xFF};
        auto shiftIn = [&tail](std::uint8_t byte) {
            tail[0] = tail[1];
            tail[1] = tail[2];
            tail[2] = byte;
        };
        if (codeAt < 0 && length < 3) {
            static const std::uint8_t carriedBytes[4][3] = {{0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0x00},
                                                             {0xFF, 0x00, 0x00}, {0x00, 0x00, 0x01}};
            for (std::uint8_t byte : carriedBytes[carried & 3]) shiftIn(byte);
        }
        for (std::int32_t i = length < 3 ? 0 : length - 3; i < length; ++i) shiftIn(payload[i]);
        scanState = TailState(tail);
    }
    return true;
}

bool MpegFileReader::FinishPicture(std::uint8_t kind, std::uint16_t start, std::uint16_t end) {
    MpegVideoTrack* track = VideoTrack();
    if (track == nullptr || !track->HasPending() || kind == UNIT_SEQUENCE) return true;
    if (end != 0) {
        // The picture's last bytes in this payload: from its start when it
        // began here, else from the payload's first byte.
        const std::uint16_t from = kind == UNIT_PICTURE ? start : 0;
        if (end > from) track->AddPayload(payload + from, static_cast<std::uint32_t>(end - from));
    }
    return track->FinishPending();
}

bool MpegFileReader::OnVideoPayloadPreview(std::uint8_t /*streamId*/, std::uint16_t payloadLength,
                                           std::uint32_t /*time*/) {
    // This reader makes no previews (the preview reader replaces this): the
    // payload is passed over.
    return stream.SkipBytes(payloadLength);
}

}  // namespace psreader
