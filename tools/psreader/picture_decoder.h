// PictureDecoder: turns one intra-coded MPEG picture into a small RGB image,
// with Debian's libmpeg2 doing the decoding.
//
// An I picture needs no other picture, so each one is decoded on its own:
// the stored sequence header, the picture, and a sequence end code that
// makes the decoder hand the picture out. The decoded 4:2:0 (or 4:2:2)
// planes are scaled down by averaging boxes of pixels and converted to RGB
// with the BT.601 studio-range matrix.
#ifndef PSREADER_TOOLS_PICTURE_DECODER_H
#define PSREADER_TOOLS_PICTURE_DECODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace psreader_cli {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 3, rows top down
};

class PictureDecoder {
public:
    // header: the sequence header bytes (PID_HEADER_DATA); picture: a whole
    // picture beginning with its start code 00 00 01 00. The result is
    // width x height pixels, the whole picture scaled to that (the caller
    // picks the height of its display shape, VideoShape::HeightAt). False
    // when the decoder gives no picture.
    static bool DecodeIntra(const std::vector<std::uint8_t>& header, const std::uint8_t* picture, std::size_t size,
                            int width, int height, RgbImage* out);
};

}  // namespace psreader_cli

#endif
