// PictureSink: where the pictures that the PictureCutter cuts out of the
// video payloads go. The reader's own sink fills the video track's pending
// picture and builds the track from the first whole sequence header; the
// preview reader's fills its frame slots. One cutter serves both, so both
// find the same start codes wherever the packets were cut.
#ifndef PSREADER_DEMUX_PICTURE_SINK_H
#define PSREADER_DEMUX_PICTURE_SINK_H

#include <cstdint>

#include "tracks/picture_clock.h"

namespace psreader {

class PictureSink {
public:
    // A picture start code was met: a new picture, timed with the
    // timestamps of the packet its start code begins in (time NO_TIME when
    // it is not the first picture to begin there), begins after it;
    // afterGroup tells whether a group of pictures header came since the
    // picture before. False ends the parse (no memory).
    virtual bool StartPicture(const PictureTimes& times) = 0;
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
    // With PictureCutter::LeadWithGroupHeaders: a group of pictures header
    // with no sequence header before it, from its start code up to the
    // picture start code after it, whole. By default it is dropped. False
    // ends the parse.
    virtual bool GroupHeader(const std::uint8_t* /*header*/, std::uint32_t /*length*/) { return true; }

protected:
    ~PictureSink() = default;
};

}  // namespace psreader

#endif
