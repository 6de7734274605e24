// SyntheticProgram: MPEG-2 program streams with a known layout, built with
// PsWriter.
#include "support/synthetic_program.h"

#include <algorithm>

namespace psreader {
namespace test {

namespace {

// A picture whose slice body carries its number, so no two pictures of one
// stream have the same bytes. The body holds no zero byte.
Bytes NumberedPicture(std::uint32_t number, PictureKind kind, std::size_t sliceBytes) {
    // The header field takes only the low 10 bits of the number, so it wraps at 1024; the slice
    // bytes below keep later pictures distinct.
    Bytes picture = PictureHeader(static_cast<std::uint16_t>(number & 0x3FF), kind);
    Bytes slice = Slice(1, sliceBytes);
    if (slice.size() >= 7) {
        // Seven bits of the number go in each byte, with the top bit set so that none is zero and
        // no start code can form. Picture 300 gives AC 82 80. A slice under 7 bytes stays
        // unnumbered.
        slice[4] = static_cast<std::uint8_t>(0x80 | (number & 0x7F));
        slice[5] = static_cast<std::uint8_t>(0x80 | ((number >> 7) & 0x7F));
        slice[6] = static_cast<std::uint8_t>(0x80 | ((number >> 14) & 0x7F));
    }
    picture.insert(picture.end(), slice.begin(), slice.end());
    return picture;
}

}  // namespace

SyntheticProgram MakeSyntheticProgram(const SyntheticOptions& options) {
    SyntheticProgram program;
    PsWriter writer;
    SequenceFields sequence;
    sequence.bitRateValue = options.videoBitRateValue;
    AudioHeader audioHeader;
    audioHeader.bitrateIndex = options.audioBitrateIndex;
    audioHeader.sampleRateIndex = 1;  // 48 kHz
    for (std::uint32_t k = 0; k < options.pictures; ++k) {
        const std::uint32_t time = options.startMs + k * options.frameMs;
        const std::uint64_t ticks = TicksFromMs(time);
        writer.Mpeg2Pack(ticks > 9000 ? ticks - 9000 : 0);
        if (options.video) {
            const bool key = k == 0 || (options.gop != 0 && k % options.gop == 0);
            const bool big = options.bigPicture >= 0 && k == static_cast<std::uint32_t>(options.bigPicture);
            Bytes picture = NumberedPicture(k, key ? PictureKind::I : PictureKind::P,
                                            big ? options.bigPictureBytes : options.sliceBytes);
            Bytes payload;
            if (key) payload = Join({SequenceHeader(sequence), GopHeader(true, 0)});
            payload.insert(payload.end(), picture.begin(), picture.end());
            // The decoding time is given with the presentation time, so that
            // a picture's time is the one its packet names.
            PesOptions pes;
            pes.pts = pes.dts = static_cast<std::int64_t>(ticks);
            program.pictureOffsets.push_back(writer.Size());
            program.pictureTimes.push_back(time);
            program.pictureKey.push_back(key);
            program.pictureSamples.push_back(picture);
            for (std::size_t at = 0; at < payload.size(); at += 2000) {
                const std::size_t end = std::min(payload.size(), at + 2000);
                writer.Pes(0xE0, pes,
                           Bytes(payload.begin() + static_cast<std::ptrdiff_t>(at),
                                 payload.begin() + static_cast<std::ptrdiff_t>(end)));
                pes.pts = pes.dts = NO_TIMESTAMP;
            }
        }
        if (options.audio && k >= options.audioFromPicture) {
            Bytes frame;
            if (options.audioBitrateIndex == 0) {
                const auto header = AudioFrameHeader(audioHeader);
                frame.assign(header.begin(), header.end());
                frame.insert(frame.end(), options.freeFormatBytes, static_cast<std::uint8_t>(0x11 + (k % 0x60)));
            } else {
                frame = AudioFrame(audioHeader, static_cast<std::uint8_t>(0x11 + (k % 0x60)));
            }
            PesOptions pes;
            pes.pts = static_cast<std::int64_t>(ticks);
            program.audioSamples.push_back(frame);
            program.audioOffsets.push_back(writer.Size());
            writer.Pes(0xC0, pes, frame);
        }
    }
    writer.ProgramEnd();
    program.bytes = writer.Take();
    return program;
}

}  // namespace test
}  // namespace psreader
