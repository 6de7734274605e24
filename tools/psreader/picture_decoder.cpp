#include "picture_decoder.h"

#include <algorithm>
#include <vector>

extern "C" {
#include <mpeg2dec/mpeg2.h>
}

namespace psreader_cli {

namespace {

// The conversion can leave 0..255: luma 255 with neutral chroma gives (298 * 239 + 128) >> 8 =
// 278, which a bare cast would wrap to 22.
std::uint8_t Clamp(int value) { return static_cast<std::uint8_t>(std::min(255, std::max(0, value))); }

// One stored pixel's share of a drawn pixel along one axis.
struct Tap {
    int index;
    long weight;
};

// For each of drawn pixels along an axis of stored pixels, the stored
// pixels it covers and how much of each: drawn pixel t covers the stored
// span [t * stored / drawn, (t + 1) * stored / drawn), counted in
// 1/drawn of a stored pixel so that the weights are whole numbers (each
// drawn pixel's add up to stored).
std::vector<std::vector<Tap>> Taps(int stored, int drawn) {
    std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(drawn));
    for (int t = 0; t < drawn; ++t) {
        const long start = static_cast<long>(t) * stored;
        const long end = start + stored;
        for (long i = start / drawn; i * drawn < end && i < stored; ++i) {
            const long weight = std::min(end, (i + 1) * drawn) - std::max(start, i * drawn);
            if (weight > 0) taps[static_cast<std::size_t>(t)].push_back({static_cast<int>(i), weight});
        }
    }
    return taps;
}

// Scales the decoded planes to out->width x out->height, each drawn pixel
// the average of the stored pixels it covers, weighted by how much of each
// it covers (so a picture drawn wider than stored is not blocky).
void Scale(const mpeg2_sequence_t& sequence, const mpeg2_fbuf_t& frame, RgbImage* out) {
    const int lumaStride = static_cast<int>(sequence.width);
    const int chromaStride = static_cast<int>(sequence.chroma_width);
    const int chromaShiftX = sequence.chroma_width < sequence.width ? 1 : 0;
    const int chromaShiftY = sequence.chroma_height < sequence.height ? 1 : 0;
    const std::vector<std::vector<Tap>> columns = Taps(static_cast<int>(sequence.picture_width), out->width);
    const std::vector<std::vector<Tap>> rows = Taps(static_cast<int>(sequence.picture_height), out->height);
    out->pixels.assign(static_cast<std::size_t>(out->width) * out->height * 3, 0);
    for (int ty = 0; ty < out->height; ++ty) {
        for (int tx = 0; tx < out->width; ++tx) {
            // At most 720 x 576 x 255 x (stored size) in all: well within 64 bits.
            long long sumY = 0, sumU = 0, sumV = 0, total = 0;
            for (const Tap& row : rows[static_cast<std::size_t>(ty)]) {
                const std::uint8_t* lumaRow = frame.buf[0] + static_cast<long>(row.index) * lumaStride;
                const long chromaRow = static_cast<long>(row.index >> chromaShiftY) * chromaStride;
                for (const Tap& column : columns[static_cast<std::size_t>(tx)]) {
                    const long long weight = static_cast<long long>(row.weight) * column.weight;
                    sumY += weight * lumaRow[column.index];
                    sumU += weight * frame.buf[1][chromaRow + (column.index >> chromaShiftX)];
                    sumV += weight * frame.buf[2][chromaRow + (column.index >> chromaShiftX)];
                    total += weight;
                }
            }
            if (total == 0) continue;
            int c = static_cast<int>((sumY + total / 2) / total) - 16;
            int d = static_cast<int>((sumU + total / 2) / total) - 128;
            int e = static_cast<int>((sumV + total / 2) / total) - 128;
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
