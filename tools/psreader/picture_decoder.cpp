#include "picture_decoder.h"

#include <algorithm>

extern "C" {
#include <mpeg2dec/mpeg2.h>
}

namespace psreader_cli {

namespace {

std::uint8_t Clamp(int value) { return static_cast<std::uint8_t>(std::min(255, std::max(0, value))); }

// Box-averages the decoded planes to out->width x out->height; an output
// pixel that covers less than one stored pixel takes the nearest one.
void Scale(const mpeg2_sequence_t& sequence, const mpeg2_fbuf_t& frame, RgbImage* out) {
    const int sourceWidth = static_cast<int>(sequence.picture_width);
    const int sourceHeight = static_cast<int>(sequence.picture_height);
    const int lumaStride = static_cast<int>(sequence.width);
    const int chromaStride = static_cast<int>(sequence.chroma_width);
    const int chromaShiftX = sequence.chroma_width < sequence.width ? 1 : 0;
    const int chromaShiftY = sequence.chroma_height < sequence.height ? 1 : 0;
    out->pixels.assign(static_cast<std::size_t>(out->width) * out->height * 3, 0);
    for (int ty = 0; ty < out->height; ++ty) {
        int y0 = ty * sourceHeight / out->height;
        int y1 = std::max(y0 + 1, (ty + 1) * sourceHeight / out->height);
        for (int tx = 0; tx < out->width; ++tx) {
            int x0 = tx * sourceWidth / out->width;
            int x1 = std::max(x0 + 1, (tx + 1) * sourceWidth / out->width);
            long sumY = 0, sumU = 0, sumV = 0, n = 0;
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* lumaRow = frame.buf[0] + static_cast<long>(y) * lumaStride;
                long chromaRow = static_cast<long>(y >> chromaShiftY) * chromaStride;
                for (int x = x0; x < x1; ++x) {
                    sumY += lumaRow[x];
                    sumU += frame.buf[1][chromaRow + (x >> chromaShiftX)];
                    sumV += frame.buf[2][chromaRow + (x >> chromaShiftX)];
                    ++n;
                }
            }
            int c = static_cast<int>(sumY / n) - 16;
            int d = static_cast<int>(sumU / n) - 128;
            int e = static_cast<int>(sumV / n) - 128;
            std::uint8_t* pixel = &out->pixels[(static_cast<std::size_t>(ty) * out->width + tx) * 3];
            pixel[0] = Clamp((298 * c + 409 * e + 128) >> 8);
            pixel[1] = Clamp((298 * c - 100 * d - 208 * e + 128) >> 8);
            pixel[2] = Clamp((298 * c + 516 * d + 128) >> 8);
        }
    }
}

}  // namespace

PictureDecoder::PictureDecoder() : decoder(mpeg2_init()) {}

PictureDecoder::~PictureDecoder() {
    if (decoder != nullptr) mpeg2_close(decoder);
}

void PictureDecoder::Feed(const std::uint8_t* data, std::size_t size, long number, const Shown& shown) {
    if (decoder == nullptr || size == 0) return;
    // The tag goes to the first picture whose start code is in these bytes;
    // libmpeg2 carries it to the picture as shown.
    mpeg2_tag_picture(decoder, static_cast<std::uint32_t>(number), 0);
    std::uint8_t* bytes = const_cast<std::uint8_t*>(data);  // libmpeg2 only reads them
    mpeg2_buffer(decoder, bytes, bytes + size);
    Parse(shown);
}

void PictureDecoder::Finish(const Shown& shown) {
    if (decoder == nullptr) return;
    static const std::uint8_t kSequenceEnd[4] = {0x00, 0x00, 0x01, 0xB7};
    std::uint8_t* end = const_cast<std::uint8_t*>(kSequenceEnd);  // libmpeg2 only reads it
    mpeg2_buffer(decoder, end, end + sizeof kSequenceEnd);
    Parse(shown);
}

void PictureDecoder::Parse(const Shown& shown) {
    const mpeg2_info_t* info = mpeg2_info(decoder);
    for (;;) {
        switch (mpeg2_parse(decoder)) {
        case STATE_BUFFER:
            return;  // every byte was handed over
        case STATE_SLICE:
        case STATE_END:
        case STATE_INVALID_END:
            if (info->display_fbuf != nullptr && info->display_picture != nullptr && info->sequence != nullptr &&
                info->sequence->picture_width > 0 && (info->display_picture->flags & PIC_FLAG_TAGS) != 0) {
                shownSequence = info->sequence;
                shownFrame = info->display_fbuf;
                shown(static_cast<long>(info->display_picture->tag));
                shownSequence = shownFrame = nullptr;
            }
            break;
        default:
            break;
        }
    }
}

void PictureDecoder::DrawShown(int width, int height, RgbImage* out) const {
    out->width = width;
    out->height = height;
    if (shownSequence == nullptr) {
        out->pixels.assign(static_cast<std::size_t>(width) * height * 3, 0);
        return;
    }
    Scale(*static_cast<const mpeg2_sequence_t*>(shownSequence), *static_cast<const mpeg2_fbuf_t*>(shownFrame), out);
}

bool PictureDecoder::DecodeIntra(const std::vector<std::uint8_t>& header, const std::uint8_t* picture, std::size_t size,
                                 int width, int height, RgbImage* out) {
    PictureDecoder decoder;
    if (!decoder.Ready()) return false;
    bool decoded = false;
    const Shown draw = [&](long) {
        if (decoded) return;
        decoder.DrawShown(width, height, out);
        decoded = true;
    };
    decoder.Feed(header.data(), header.size(), 0, draw);
    decoder.Feed(picture, size, 0, draw);
    decoder.Finish(draw);
    return decoded;
}

}  // namespace psreader_cli
