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

// Samples per frame of an MPEG audio layer (1 to 3) and version (0 MPEG-1,
// else MPEG-2 or 2.5).
std::uint32_t AudioFrameSamples(std::uint8_t layer, std::uint8_t version);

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
    std::uint32_t recent = 0xFFFFFFFFu;
};

class StreamTails {
public:
    void Clear() { *this = StreamTails(); }
    // A packet of an MPEG audio or video stream with its payload (null: a
    // payload not read, whose pictures or frame header are not looked for).
    void Note(const PesUnit& unit, const std::uint8_t* payload);
    // The stream's tail; null for an id of no MPEG audio or video stream.
    const StreamTail* Of(std::uint8_t streamId) const;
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
    // the opening has not reached): the latest timestamp of its first stream
    // that had one, the PTS where later, on the continued clock; its samples'
    // durations are not known. 0 without one.
    std::uint64_t LatestTicks(TrackKind kind, Timeline& timeline) const;

private:
    static constexpr std::uint32_t STREAMS = LAST_MPEG_VIDEO_ID - FIRST_MPEG_AUDIO_ID + 1;
    // The stream's tail mark before until; null when it has none.
    const TailMark* Before(const MediaTrack& track, FileOffset until) const;

    StreamTail tails[STREAMS];
};

}  // namespace psreader

#endif
