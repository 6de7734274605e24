// StreamTails: where each stream's samples end, as far as the packets after
// its last timestamp tell. A timestamp times the first sample that begins in
// its packet; the samples after it carry none, so a stream's last sample
// ends later than its last timestamp: for video by a frame for the
// timestamped picture and one for each picture that starts after it, or,
// when later, a frame after the latest presentation time met (the picture
// shown last, which a reference picture decoded before the last B pictures
// is);
// for audio by the frames of the payload bytes from the timestamped packet
// on, at the format of the frame header found in that packet.
// The duration scan near the end (the source's duration) and the clock
// search at a jump (where the next segment goes on from) note the packets
// they meet here, and EndTicks gives the end of a followed stream on the
// continued clock.
//
// Video payloads are searched for picture start codes (00 00 01 00), which
// coded video holds nowhere else; a start code cut by the packet boundary
// is found with the bytes kept from the stream's packet before. In audio
// payloads only a timestamped packet's first frame header is looked for,
// and taken only when the next frame's sync follows it where its length
// puts it (or the payload ends first): compressed audio holds chance sync
// patterns.
//
// Threads: the owner's (the opening, while no worker runs).
#ifndef PSREADER_DEMUX_STREAM_TAILS_H
#define PSREADER_DEMUX_STREAM_TAILS_H

#include <cstdint>

#include "demux/pes_unit.h"
#include "demux/timeline.h"
#include "format/mpeg_format.h"

namespace psreader {

class MediaTrack;

// A timestamp of a stream and what followed it.
struct TailMark {
    TickMark last;
    // Picture start codes from the timestamped packet on (video), and
    // payload bytes from it on (audio).
    std::uint32_t pictures = 0;
    std::uint32_t bytes = 0;
    // The latest presentation time (PTS) of the stream's packets up to here,
    // with its packet's position.
    TickMark shown;
    // Audio: the format of the first frame that begins in the timestamped
    // packet's payload and the payload bytes before it, when a frame header
    // was found there (sampleRate 0: none; the track's format serves). A
    // later part of a joined source may have another format than the
    // track's.
    std::uint32_t sampleRate = 0;
    std::uint32_t byteRate = 0;
    std::uint32_t frameSamples = 0;
    std::uint32_t lead = 0;
};

// One stream's last timestamp, the one before it, and its last bytes.
struct StreamTail {
    TailMark latest;
    TailMark before;
    // The last bytes of the stream's payloads, newest lowest.
    std::uint64_t recent = ~std::uint64_t{0};
    // Video: frames per second x 100 of the last sequence header met; 0
    // before one.
    std::uint16_t frameRate = 0;
};

class StreamTails {
public:
    void Clear() { *this = StreamTails(); }
    // A packet of an MPEG audio or video stream with its payload (null: a
    // payload not read, whose pictures or frame header are not looked for),
    // or of private stream 1 with its payload (null: passed over), whose
    // DVD audio substream (AC-3, DTS, LPCM) is told by the substream header:
    // its timestamp times the first frame the header says begins in the
    // packet (an AC-3 or DTS packet in which none begins is untimed), and
    // its bytes are those after the header.
    void Note(const PesUnit& unit, const std::uint8_t* payload);
    // The stream's tail; null for an id of no MPEG audio or video stream.
    const StreamTail* Of(std::uint8_t streamId) const;
    // The tail of a track's stream (a DVD audio track's substream); null
    // when there is none.
    const StreamTail* Of(const MediaTrack& track) const;
    // The end of the followed stream of track on the continued clock, of
    // its packets before the position until: its last timestamp there plus
    // how long the samples from it on last at the track's nominal rate; 0
    // when the stream had no timestamp.
    std::uint64_t EndTicks(const MediaTrack& track, Timeline& timeline, FileOffset until = NO_POSITION) const;
    // Where the index's last sample of the stream before until ends, in
    // whole ms as the index times it (MediaTrack::EndSegment): a picture's
    // decoding time plus a frame, an audio payload's time plus its bytes at
    // the track's byte rate. Where the clock search begins a segment, so
    // that it goes on from where the indexing parse would (which begins
    // those the search did not find); NO_TIME when the stream had no
    // timestamp.
    std::uint32_t SampleEndMs(const MediaTrack& track, Timeline& timeline, FileOffset until) const;
    // For a kind of stream that has no track yet (one that starts late and
    // the opening has not reached): the end of its first stream that had a
    // timestamp, as EndTicks gives it, at the format the tail itself shows:
    // the frame rate of a sequence header met in it, the format of the
    // frame header found after the last timestamp. Without those, the
    // latest timestamp, the PTS where later. 0 without one.
    std::uint64_t LatestTicks(TrackKind kind, Timeline& timeline) const;

private:
    static constexpr std::uint32_t STREAMS = LAST_MPEG_VIDEO_ID - FIRST_MPEG_AUDIO_ID + 1;
    // The DVD audio substream ids: AC-3 0x80-0x87, DTS 0x88-0x8F, LPCM
    // 0xA0-0xA7.
    static constexpr std::uint8_t FIRST_SUBSTREAM = 0x80;
    static constexpr std::uint32_t SUBSTREAMS = 0x30;
    void NotePrivate(const PesUnit& unit, const std::uint8_t* payload);
    // A timestamp begins the stream's next tail mark.
    static void Stamp(StreamTail& tail, const PesUnit& unit);
    // The stream's tail mark before until; null when it has none.
    const TailMark* Before(const MediaTrack& track, FileOffset until) const;
    // Where the samples from the tail's timestamp on end: for video at a
    // frame of frameTicks (0: unknown), for audio at the format found in
    // the tail's packet, else the one given (sampleRate 0: unknown).
    static std::uint64_t EndOf(const TailMark& tail, bool video, std::uint64_t frameTicks, std::uint64_t sampleRate,
                               std::uint64_t byteRate, std::uint64_t frameSamples, Timeline& timeline);

    StreamTail tails[STREAMS];
    StreamTail substreams[SUBSTREAMS];
};

}  // namespace psreader

#endif
