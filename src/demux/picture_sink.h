// PictureSink: where the pictures that the video segmentation cuts out of the
// payloads go. The reader's own sink fills the video track's pending picture;
// the preview reader's fills its frame slots. One scan of the payloads serves
// both, so both find the same start codes wherever the packets were cut.
#ifndef PSREADER_DEMUX_PICTURE_SINK_H
#define PSREADER_DEMUX_PICTURE_SINK_H

#include <cstdint>

namespace psreader {

class PictureSink {
public:
    // A picture start code was met: a new picture, timed with its packet's
    // time, begins after it. False ends the parse (no memory).
    virtual bool StartPicture(std::uint32_t time) = 0;
    // The open picture's last count bytes were a start-code prefix carried
    // from the previous payload; they belong to the start code that ends it.
    virtual void TrimPrefix(std::uint8_t count) = 0;
    // Bytes that continue the open picture at the end of a payload.
    virtual void Append(const std::uint8_t* data, std::uint32_t length) = 0;

protected:
    ~PictureSink() = default;
};

}  // namespace psreader

#endif
