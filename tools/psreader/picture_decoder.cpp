#include "picture_decoder.h"

#include <algorithm>

extern "C" {
#include <mpeg2dec/mpeg2.h>
}

namespace psreader_cli {

namespace {

std::uint8_t Clamp(int value) { return static_cast<std::uint8_t>(std::min(255, std::max(0, value))); }

// Box-averages the decoded planes down to out->width x out->height.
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

bool PictureDecoder::DecodeIntra(const std::vector<std::uint8_t>& header, const std::uint8_t* picture, std::size_t size,
                                 int width, int height, RgbImage* out) {
    std::vector<std::uint8_t> stream(header);
    stream.insert(stream.end(), picture, picture + size);
    static const std::uint8_t kSequenceEnd[4] = {0x00, 0x00, 0x01, 0xB7};
    stream.insert(stream.end(), kSequenceEnd, kSequenceEnd + 4);

    mpeg2dec_t* decoder = mpeg2_init();
    if (decoder == nullptr) return false;
    const mpeg2_info_t* info = mpeg2_info(decoder);
    mpeg2_buffer(decoder, stream.data(), stream.data() + stream.size());
    bool decoded = false;
    for (bool more = true; more && !decoded;) {
        switch (mpeg2_parse(decoder)) {
        case STATE_BUFFER:
            more = false;  // every byte was handed over
            break;
        case STATE_SLICE:
        case STATE_END:
        case STATE_INVALID_END:
            if (info->display_fbuf != nullptr && info->sequence != nullptr && info->sequence->picture_width > 0) {
                out->width = width;
                out->height = height;
                Scale(*info->sequence, *info->display_fbuf, out);
                decoded = true;
            }
            break;
        default:
            break;
        }
    }
    mpeg2_close(decoder);
    return decoded;
}

}  // namespace psreader_cli
