// Cutting the video elementary stream into pictures. Each video payload is
// scanned for start codes; a picture start code closes the open picture and
// opens the next one (the first whose start code begins in a payload timed
// with the packet's time, the others untimed), and a sequence header
// start code closes the open picture too. A start-code prefix cut by the end
// of a payload is carried to the next payload in scanState.
//
// A sample is the bytes after a picture start code 00 00 01 00 up to the next
// picture or sequence header start code; slices, user data, extensions and
// group-of-pictures headers in between stay part of it. Sequence headers,
// and whatever follows them up to the next picture, belong to no sample.
#include "demux/picture_cutter.h"

#include <cstring>
#include <utility>

#include "demux/start_code_search.h"
#include "format/mpeg_format.h"

namespace psreader {

namespace {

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

}  // namespace

bool PictureCutter::Cut(const std::uint8_t* payload, std::uint16_t payloadLength, const PictureTimes& time,
                        PictureSink& sink) {
    const std::int32_t length = payloadLength;
    // The time the next picture to begin here takes: the packet's for the
    // first one, none for the rest.
    nextPictureTime = time;
    OpenUnit unitKind = OpenUnit::CONTINUED;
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
    // A sequence header left open by the previous payload goes on here; its
    // bytes so far are in headerBytes.
    if (headerCarried) unitKind = OpenUnit::SEQUENCE_HEADER;
    // The carried prefix bytes are the stream's last ones so far; the start
    // code begins at the first of them.
    const PictureTimes carriedTime = prefixCarried != 0 ? tailTimes[3 - prefixCarried] : PictureTimes();
    if (codeAt >= 0) {
        scanPos = codeAt + 1;
        const std::uint8_t code = payload[codeAt];
        if (code == SEQUENCE_END_CODE) sequenceEnded = true;
        if (code == PICTURE_START_CODE || code == SEQUENCE_HEADER_CODE) {
            if (headerCarried) {
                // The carried prefix bytes ended the collected header; they
                // belong to the start code that ends it.
                headerLength -= prefixCarried < headerLength ? prefixCarried : headerLength;
                if (code == PICTURE_START_CODE && !DeliverCollectedHeader(sink)) return false;
                headerCarried = false;
            } else {
                // The carried prefix bytes went to the open picture as its
                // last bytes; they belong to the start code that ends it.
                sink.TrimPrefix(prefixCarried);
                if (!sink.FinishPicture()) return false;
            }
        }
        if (code == PICTURE_START_CODE) {
            // The search goes on past the header's fixed part, counted from
            // the prefix as inside a payload; the start code is behind us.
            // The start code began in the payload before: the picture takes
            // the time that payload left, and this payload's time waits for
            // the first picture whose start code begins here.
            scanState = 0;
            if (!sink.HasRoomForPicture()) {
                Pause(payload, payloadLength, scanPos, scanPos + AFTER_PICTURE - 4, carriedTime, time);
                return true;
            }
            if (!BeginPicture(carriedTime, sink)) return false;
            dataStart = scanPos;
            scanPos += AFTER_PICTURE - 4;
            unitKind = OpenUnit::PICTURE;
        } else if (code == SEQUENCE_HEADER_CODE || (code == GROUP_START_CODE && leadGroups && !headerCarried)) {
            // A header's start code lies across the cut: it is collected
            // from its full start code on, and this payload's bytes after
            // the code byte continue it. A group header that leads the
            // picture after it ends the open picture first, and is collected
            // as a sequence header would be.
            const bool group = code == GROUP_START_CODE;
            if (group) {
                sink.TrimPrefix(prefixCarried);
                if (!sink.FinishPicture()) return false;
                groupSeen = true;
            }
            const std::uint8_t headerStart[START_CODE_LENGTH] = {0x00, 0x00, 0x01, code};
            headerLength = 0;
            headerIsGroup = group;
            headerCarried = CollectHeader(headerStart, START_CODE_LENGTH);
            dataStart = scanPos;
            scanPos += (group ? AFTER_GROUP : AFTER_SEQUENCE) - 4;
            unitKind = OpenUnit::SEQUENCE_HEADER;
        } else if (code == GROUP_START_CODE) {
            groupSeen = true;
        }
    }
    scanState = 0;
    return Scan(payload, length, unitKind, dataStart, scanPos, codeAt >= 0 ? 0 : carried, sink);
}

bool PictureCutter::BeginPicture(PictureTimes times, PictureSink& sink) {
    // A group of pictures header since the last picture start: this
    // picture's temporal reference counts from the group's start.
    times.afterGroup = groupSeen;
    groupSeen = false;
    return sink.StartPicture(times);
}

bool PictureCutter::Resume(PictureSink& sink) {
    if (!paused) return true;
    if (!sink.HasRoomForPicture()) return true;
    paused = false;
    if (!BeginPicture(pausedTime, sink)) return false;
    nextPictureTime = pausedNextTime;
    // Nothing was carried into the paused payload that its tail could still
    // need: it was long enough to hold the picture start code.
    return Scan(pausedPayload, pausedLength, OpenUnit::PICTURE, pausedDataStart, pausedScanPos, 0, sink);
}

void PictureCutter::Pause(const std::uint8_t* payload, std::int32_t length, std::int32_t dataStart,
                          std::int32_t scanPos, const PictureTimes& pictureTime, const PictureTimes& laterTime) {
    // The paused picture still takes the time it would have taken now.
    paused = true;
    pausedTime = pictureTime;
    pausedNextTime = laterTime;
    pausedPayload = payload;
    pausedLength = length;
    pausedDataStart = dataStart;
    pausedScanPos = scanPos;
}

bool PictureCutter::Scan(const std::uint8_t* payload, std::int32_t length, OpenUnit unitKind, std::int32_t dataStart,
                         std::int32_t scanPos, std::uint8_t carried, PictureSink& sink) {
    while (scanPos < length - 3) {
        // Slices tell the cut nothing: the search passes over them.
        const std::uint16_t offset =
            FindNonSliceStartCode(payload + scanPos, static_cast<std::uint32_t>(length - scanPos));
        if (offset == NO_START_CODE) break;
        const std::int32_t prefix = scanPos + offset;
        if (prefix + 3 == length) {
            scanState = 3;  // the payload ends with the prefix, its code byte comes next
            break;
        }
        const std::uint8_t code = payload[prefix + 3];
        if (code == PICTURE_START_CODE) {
            if (!Close(unitKind, payload, dataStart, prefix, sink)) return false;
            if (unitKind == OpenUnit::SEQUENCE_HEADER) {
                // The sequence header and whatever follows it (extensions,
                // user data, group of pictures) up to this picture: in place
                // when it began in this payload, else collected.
                if (headerCarried) {
                    headerCarried = CollectHeader(payload + dataStart, static_cast<std::uint32_t>(prefix - dataStart));
                    if (headerCarried && !DeliverCollectedHeader(sink)) return false;
                    headerCarried = false;
                } else if (!DeliverHeader(payload + dataStart, static_cast<std::uint32_t>(prefix - dataStart), sink)) {
                    return false;
                }
            }
            if (!sink.HasRoomForPicture()) {
                // The sink takes no picture now: the scan stops here and
                // goes on from this start code once it has room.
                Pause(payload, length, prefix + 4, prefix + AFTER_PICTURE, nextPictureTime, PictureTimes());
                return true;
            }
            if (!BeginPicture(nextPictureTime, sink)) return false;
            nextPictureTime = PictureTimes();
            dataStart = prefix + 4;
            scanPos = prefix + AFTER_PICTURE;
            unitKind = OpenUnit::PICTURE;
        } else if (code == SEQUENCE_HEADER_CODE) {
            if (!Close(unitKind, payload, dataStart, prefix, sink)) return false;
            // A header that no picture followed is given up for this one.
            headerCarried = false;
            headerIsGroup = false;
            dataStart = prefix;
            scanPos = prefix + AFTER_SEQUENCE;
            unitKind = OpenUnit::SEQUENCE_HEADER;
        } else if (code == GROUP_START_CODE) {
            groupSeen = true;
            if (leadGroups && unitKind != OpenUnit::SEQUENCE_HEADER) {
                // The group header leads the picture after it: it ends the
                // open picture and is held as a header until that picture
                // comes. After a sequence header it is part of that header.
                if (!Close(unitKind, payload, dataStart, prefix, sink)) return false;
                headerCarried = false;
                headerIsGroup = true;
                dataStart = prefix;
                unitKind = OpenUnit::SEQUENCE_HEADER;
            }
            scanPos = prefix + AFTER_GROUP;
        } else if (code == SEQUENCE_END_CODE) {
            sequenceEnded = true;
            scanPos = prefix + AFTER_OTHER;
        } else {
            scanPos = prefix + AFTER_OTHER;
        }
    }

    // The rest of the payload continues the open picture, or the open
    // sequence header, which is collected until the picture after it comes.
    if (unitKind == OpenUnit::SEQUENCE_HEADER) {
        if (!headerCarried) headerLength = 0;
        headerCarried = CollectHeader(payload + dataStart, static_cast<std::uint32_t>(length - dataStart));
    } else if (dataStart < length) {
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
        if (carried != 0 && length < 3) {
            static const std::uint8_t carriedBytes[4][3] = {
                {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0x00}, {0xFF, 0x00, 0x00}, {0x00, 0x00, 0x01}};
            for (std::uint8_t byte : carriedBytes[carried & 3]) shiftIn(byte);
        }
        for (std::int32_t i = length < 3 ? 0 : length - 3; i < length; ++i) shiftIn(payload[i]);
        scanState = TailState(tail);
    }
    // The payload's last bytes (all of a short one) are the stream's last
    // ones now; no picture begins after them in this payload.
    for (std::int32_t i = length < 3 ? 0 : length - 3; i < length; ++i) {
        tailTimes[0] = tailTimes[1];
        tailTimes[1] = tailTimes[2];
        tailTimes[2] = nextPictureTime;
    }
    return true;
}

bool PictureCutter::CollectHeader(const std::uint8_t* data, std::uint32_t length) {
    // Headers, extensions and user data up to the picture stay well under
    // the bound; more than that is refused, as a header in one payload of
    // that size would be.
    const std::uint64_t needed = static_cast<std::uint64_t>(headerLength) + length;
    if (needed > MAX_COLLECTED_HEADER) return false;
    if (needed > headerCapacity) {
        // A header with its extensions is usually a few hundred bytes: the
        // collection starts small and doubles, so a stream whose packets cut
        // its headers does not keep the whole bound allocated.
        std::uint32_t capacity = headerCapacity != 0 ? headerCapacity : MIN_COLLECTED_HEADER;
        while (capacity < needed) capacity *= 2;
        if (capacity > MAX_COLLECTED_HEADER) capacity = MAX_COLLECTED_HEADER;
        platform::HeapBlock grown = platform::AllocateBlock(capacity);
        // Without memory the header is given up; a later one may build the
        // track.
        if (grown == nullptr) return false;
        if (headerLength != 0) std::memcpy(grown.get(), headerBytes.get(), headerLength);
        headerBytes = std::move(grown);
        headerCapacity = capacity;
    }
    if (length != 0) std::memcpy(headerBytes.get() + headerLength, data, length);
    headerLength += length;
    return true;
}

bool PictureCutter::DeliverCollectedHeader(PictureSink& sink) {
    const std::uint32_t length = headerLength;
    headerLength = 0;
    return DeliverHeader(headerBytes.get(), length, sink);
}

bool PictureCutter::DeliverHeader(const std::uint8_t* header, std::uint32_t length, PictureSink& sink) {
    if (headerIsGroup) {
        headerIsGroup = false;
        return sink.GroupHeader(header, length);
    }
    // The sink may ask whether an end code came before this header; the
    // next header has had none until another one comes.
    const bool delivered = sink.SequenceHeader(header, length);
    sequenceEnded = false;
    return delivered;
}

bool PictureCutter::Close(OpenUnit unit, const std::uint8_t* payload, std::int32_t start, std::int32_t end,
                          PictureSink& sink) {
    // A sequence header is open, not a picture: nothing to close.
    if (unit == OpenUnit::SEQUENCE_HEADER) return true;
    // The picture's last bytes in this payload: from its start when it began
    // here, else from the payload's first byte.
    const std::int32_t from = unit == OpenUnit::PICTURE ? start : 0;
    if (end > from) sink.Append(payload + from, static_cast<std::uint32_t>(end - from));
    return sink.FinishPicture();
}

}  // namespace psreader
