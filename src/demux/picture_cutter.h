// PictureCutter: cuts the payloads of one video stream into pictures for a
// PictureSink. It owns the state that crosses payloads: how much of a
// start-code prefix ended the previous payload (scanState), so a start code
// is found wherever the packets cut it, and the bytes of a sequence header
// that a payload's end cut, so the header reaches the sink whole. It knows
// nothing of tracks or the source and works on the payload bytes alone.
// Used by one thread at a time: whichever parses (see the reader's thread
// note).
#ifndef PSREADER_DEMUX_PICTURE_CUTTER_H
#define PSREADER_DEMUX_PICTURE_CUTTER_H

#include <cstdint>

#include "demux/picture_sink.h"
#include "format/mpeg_format.h"
#include "platform/platform.h"

namespace psreader {

// The most bytes of a sequence header (and what follows it up to the
// picture) collected across payloads: as much as one payload can hold.
constexpr std::uint32_t MAX_COLLECTED_HEADER = 0xFFFF;
// The first allocation of the collection.
constexpr std::uint32_t MIN_COLLECTED_HEADER = 256;

class PictureCutter {
public:
    // Scans one payload: every picture start code finishes the open picture
    // and starts the next one; a sequence header start code finishes it too,
    // and a sequence header followed by a picture start code in the same
    // payload goes to SequenceHeader. The bytes of the open
    // picture go to Append. False when the sink said to stop.
    //
    // A packet's time belongs to the first picture whose start code begins
    // in its payload; the other pictures that begin there are untimed
    // (NO_TIME). A start code cut by the payload's end began in the payload
    // before: the picture it starts takes the time that payload left for
    // its next picture (its own when no picture had begun in it yet), and
    // this payload's time goes to the first picture whose start code begins
    // here.
    bool Cut(const std::uint8_t* payload, std::uint16_t length, const PictureTimes& stamp, PictureSink& sink);
    // A picture start code met while the sink had no room for a picture
    // (PictureSink::HasRoomForPicture) pauses the cut there: Cut answers
    // true and Paused() holds until Resume, which goes on from that start
    // code in the same payload bytes once the sink has room (still none:
    // it stays paused and answers true). The payload's bytes must stay where
    // they were until then, and no other payload is cut meanwhile. False
    // when the sink said to stop.
    bool Paused() const { return paused; }
    bool Resume(PictureSink& sink);
    // The next payload begins a new sequence of bytes (a rewind, a seek's
    // restart, a new source): a carried prefix or a collected sequence
    // header must not join it, and a paused cut is abandoned.
    void Restart() {
        scanState = 0;
        for (PictureTimes& t : tailTimes) t = PictureTimes();
        groupSeen = false;
        headerCarried = false;
        headerLength = 0;
        paused = false;
        sequenceEnded = false;
        headerIsGroup = false;
    }
    // A group of pictures header not preceded by a sequence header ends the
    // open picture and goes to the sink's GroupHeader with the bytes up to
    // the picture after it, instead of staying at the end of the open
    // picture. Set before cutting.
    void LeadWithGroupHeaders(bool on) { leadGroups = on; }
    // A sequence end code (00 00 01 B7) was met since the last sequence
    // header: the header the sink is given now begins a new sequence. The
    // end code's bytes stay with the open picture.
    bool SequenceEnded() const { return sequenceEnded; }
    // How much of a start-code prefix ended the last payload: 3 for
    // 00 00 01, 2 for 00 00, 1 for 00, else 0.
    std::uint8_t ScanState() const { return scanState; }

private:
    friend struct ReaderInternals;

    // What the scan has open in the current payload.
    enum class OpenUnit : std::uint8_t {
        CONTINUED,        // nothing met yet: the bytes continue the open picture
        PICTURE,          // a picture whose bytes begin at its start offset
        SEQUENCE_HEADER,  // a sequence header whose start code is at its start offset
    };

    // Closes the open unit at offset end of the payload: a picture gets its
    // last bytes (from start when it began in this payload, else from the
    // payload's first byte) and is finished; a sequence header closes
    // nothing.
    bool Close(OpenUnit unit, const std::uint8_t* payload, std::int32_t start, std::int32_t end, PictureSink& sink);
    // The search for start codes from scanPos on, with unitKind open since
    // dataStart, and the carried prefix bytes for the tail of a payload too
    // short to complete them (0 when none are carried or they were used).
    bool Scan(const std::uint8_t* payload, std::int32_t length, OpenUnit unitKind, std::int32_t dataStart,
              std::int32_t scanPos, std::uint8_t carried, PictureSink& sink);
    // Starts a picture in the sink with the given times, marked as after a
    // group of pictures header when one was met since the last picture.
    bool BeginPicture(PictureTimes times, PictureSink& sink);
    // Keeps where a paused cut goes on: the picture whose start code was
    // met begins at dataStart, the search at scanPos.
    // pictureTime is the paused picture's time, laterTime the time of the
    // next picture to begin after it in the same payload.
    void Pause(const std::uint8_t* payload, std::int32_t length, std::int32_t dataStart, std::int32_t scanPos,
               const PictureTimes& pictureTime, const PictureTimes& laterTime);

    // Appends to the collected header; false (the header is given up) past
    // MAX_COLLECTED_HEADER bytes or without memory for the collection.
    bool CollectHeader(const std::uint8_t* data, std::uint32_t length);
    // Hands the collected header to the sink and empties the collection.
    bool DeliverCollectedHeader(PictureSink& sink);
    // Hands a whole header to the sink, then forgets the end code before it.
    bool DeliverHeader(const std::uint8_t* header, std::uint32_t length, PictureSink& sink);

    std::uint8_t scanState = 0;
    // A sequence header begun in an earlier payload is still open; its bytes
    // so far (from its start code) are the first headerLength bytes of
    // headerBytes, which holds headerCapacity bytes: allocated the first
    // time a header crosses a payload, and grown (by doubling, at most to
    // MAX_COLLECTED_HEADER) only as far as the headers met need.
    bool headerCarried = false;
    std::uint32_t headerLength = 0;
    std::uint32_t headerCapacity = 0;
    platform::HeapBlock headerBytes;
    // The time the next picture to begin takes: the current payload's for
    // its first picture, NO_TIME for the rest.
    PictureTimes nextPictureTime;
    // For each of the last three bytes of the stream so far (the last one
    // at [2]), the time the payload that held it left for its next picture:
    // a start code completed from a carried prefix begins at one of them.
    PictureTimes tailTimes[3];
    bool paused = false;
    bool sequenceEnded = false;
    bool leadGroups = false;
    // The open header unit began with a group header, not a sequence header.
    bool headerIsGroup = false;
    // A group of pictures header was met since the last picture start.
    bool groupSeen = false;
    PictureTimes pausedTime;
    PictureTimes pausedNextTime;
    const std::uint8_t* pausedPayload = nullptr;
    std::int32_t pausedLength = 0;
    std::int32_t pausedDataStart = 0;
    std::int32_t pausedScanPos = 0;
};

}  // namespace psreader

#endif
