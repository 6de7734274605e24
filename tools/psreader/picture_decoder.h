// PictureDecoder: turns MPEG pictures into small RGB images, with Debian's
// libmpeg2 doing the decoding.
//
// A decoder takes a run of pictures in stream order, as the preview reader
// hands them out: the stored sequence header first, then each picture (a
// picture after a sequence header that codes another sequence begins with
// that header). It shows them in display order: a B picture as soon as it
// is decoded, an I or P picture when the next I or P picture arrives or the
// run is finished, since B pictures between the two are shown before it.
// Each picture is fed with its number, and the picture shown is reported by
// the number it came with.
//
// An I picture needs no other picture, so DecodeIntra decodes one on its
// own: the header, the picture, and a sequence end code that makes the
// decoder hand the picture out.
//
// The decoded 4:2:0 (or 4:2:2) planes are scaled to the size asked for,
// each output pixel the average of the stored pixels it covers, weighted by
// how much of each it covers (which also makes a picture drawn wider than
// stored smooth), and converted to RGB with the BT.601 studio-range matrix.
#ifndef PSREADER_TOOLS_PICTURE_DECODER_H
#define PSREADER_TOOLS_PICTURE_DECODER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

extern "C" {
struct mpeg2dec_s;
}

namespace psreader_cli {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 3, rows top down
};

class PictureDecoder {
public:
    PictureDecoder();
    ~PictureDecoder();
    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;

    // False when libmpeg2 could not start a decoder; Feed and Finish then
    // show nothing.
    bool Ready() const { return decoder != nullptr; }

    // Called with the number of each picture the decoder shows; DrawShown
    // draws it during the call.
    using Shown = std::function<void(long number)>;

    // The next bytes of the run, in stream order: the sequence header
    // (number unused), then one picture with its number (0 or more). The
    // bytes need to stay valid only during the call.
    void Feed(const std::uint8_t* data, std::size_t size, long number, const Shown& shown);
    // Ends the run with a sequence end code, which shows the picture the
    // decoder still holds.
    void Finish(const Shown& shown);

    // Only during a Shown call: the picture scaled to width x height
    // (the caller picks its display shape, VideoShape).
    void DrawShown(int width, int height, RgbImage* out) const;

    // header: the sequence header bytes (PID_HEADER_DATA); picture: a whole
    // I picture beginning with its start code 00 00 01 00. The result is
    // width x height pixels, the whole picture scaled to that (the caller
    // picks the height of its display shape, VideoShape::HeightAt). False
    // when the decoder gives no picture.
    static bool DecodeIntra(const std::vector<std::uint8_t>& header, const std::uint8_t* picture, std::size_t size,
                            int width, int height, RgbImage* out);

private:
    // Parses what was handed over, reporting every picture shown.
    void Parse(const Shown& shown);

    mpeg2dec_s* decoder = nullptr;
    // The sequence and frame shown, during a Shown call (libmpeg2's
    // mpeg2_sequence_t and mpeg2_fbuf_t).
    const void* shownSequence = nullptr;
    const void* shownFrame = nullptr;
};

}  // namespace psreader_cli

#endif
