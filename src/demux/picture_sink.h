// PictureSink: where the pictures that the PictureCutter cuts out of the
// video payloads go. The reader's own sink fills the video track's pending
// picture and builds the track from the first whole sequence header; the
// preview reader's fills its frame slots. One cutter serves both, so both
// find the same start codes wherever the packets were cut.
#ifndef PSREADER_DEMUX_PICTURE_SINK_H
#define PSREADER_DEMUX_PICTURE_SINK_H

#include <cstdint>

#include "format/mpeg_format.h"

namespace psreader {

// The timestamps a picture takes from the packet its start code begins in,
// on the reader's continued clock. time is what the packet hands on (its
// DTS when it has one, else its PTS) in ms, NO_TIME for a packet without
// timestamps or a picture that is not the first to begin in its packet.
// With a time, presentationTicks is the PTS in 90 kHz ticks, and
// decodeGiven tells whether time came from a DTS.
struct PictureStamp {
    std::uint32_t time = NO_TIME;
    bool decodeGiven = false;
    std::uint64_t presentationTicks = 0;
    bool Timed() const { return time != NO_TIME; }
};

class PictureSink {
public:
    // A picture start code was met: a new picture, timed with its packet's
    // timestamps, begins after it. False ends the parse (no memory).
    virtual bool StartPicture(const PictureStamp& stamp) = 0;
    // A group of pictures header was met: the temporal references of the
    // pictures after it count from 0 again.
    virtual void GroupStart() {}
    // Asked before StartPicture: false pauses the cut at this picture until
    // the sink has room (PictureCutter::Resume). A sink with a fixed number
    // of places for pictures says so; the others always have room.
    virtual bool HasRoomForPicture() { return true; }
    // Bytes that continue the open picture.
    virtual void Append(const std::uint8_t* data, std::uint32_t length) = 0;
    // The open picture's last count bytes were a start-code prefix carried
    // from the previous payload; they belong to the start code that ends it.
    virtual void TrimPrefix(std::uint8_t count) = 0;
    // The open picture is complete (a picture or sequence header start code
    // followed it). Called also when no picture is open, which changes
    // nothing. False ends the parse.
    virtual bool FinishPicture() = 0;
    // A sequence header, from its start code up to the picture start code
    // that follows it (extensions, user data and group of pictures headers
    // included), lay whole in one payload. False ends the parse.
    virtual bool SequenceHeader(const std::uint8_t* header, std::uint32_t length) = 0;

protected:
    ~PictureSink() = default;
};

}  // namespace psreader

#endif
