// The streams that once made a reader stall or lose samples, laid out with
// PsWriter.
#include "support/hostile_streams.h"

namespace psreader {
namespace test {

namespace {

// The first MPEG audio and video stream ids. VIDEO_ID also goes into the body of a foreign packet
// below, as a false start code.
constexpr std::uint8_t AUDIO_ID = 0xC0;
constexpr std::uint8_t VIDEO_ID = 0xE0;

std::int64_t Pts(std::uint64_t ms) { return static_cast<std::int64_t>(TicksFromMs(ms)); }

}  // namespace

AudioStream UntimedAudio(int before, int untimed, int after) {
    AudioStream stream;
    PsWriter writer;
    AudioHeader header;
    for (int i = 0; i < before + untimed + after; ++i) {
        // Pack times advance 10 ms a payload while timestamps start at 500 ms and advance 24 ms,
        // so each timestamp stays ahead of its pack.
        writer.Mpeg2Pack(TicksFromMs(10u * static_cast<unsigned>(i)));
        PesOptions pes;
        // The second argument runs from 0x11 to 0xD8 and repeats after 200 payloads, so
        // neighbouring frames differ and it never reaches 0xFF.
        Bytes frame = AudioFrame(header, static_cast<std::uint8_t>(0x11 + i % 200));
        const bool timed = i < before || i >= before + untimed;
        // Untimed payloads still count in i: with before = 2 and untimed = 3, the next timed
        // payload is i = 5 at 620 ms, which leaves exactly 24 ms for each frame between.
        if (timed) pes.pts = Pts(500u + 24u * static_cast<unsigned>(i));
        if (i >= before + untimed) stream.timedPayloads.push_back(frame);
        stream.payloads.push_back(frame);
        writer.Pes(AUDIO_ID, pes, frame);
    }
    stream.data = writer.Take();
    return stream;
}

VideoStream SmallFormatVideo(const std::vector<std::size_t>& sliceBytes) {
    VideoStream stream;
    SequenceFields fields;
    fields.width = 64;
    fields.height = 32;
    fields.bitRateValue = 10;
    Bytes elementary = Join({SequenceHeader(fields), GopHeader()});
    for (std::size_t k = 0; k < sliceBytes.size(); ++k) {
        // The picture number wraps at 1024 because MPEG video stores the temporal reference in 10
        // bits.
        Bytes picture =
            CodedPicture(static_cast<std::uint16_t>(k % 1024), k == 0 ? PictureKind::I : PictureKind::P, sliceBytes[k]);
        elementary.insert(elementary.end(), picture.begin(), picture.end());
        stream.pictures.push_back(picture);
    }
    const std::size_t payload = 2000;
    std::vector<std::int64_t> times;
    // One time for each payload, not each picture: 4500 bytes make three payloads, timed 500, 540
    // and 580 ms.
    for (std::size_t at = 0, i = 0; at < elementary.size(); at += payload, ++i) times.push_back(Pts(500 + 40 * i));
    PsWriter writer;
    writer.Packetize(VIDEO_ID, PesForm::Mpeg2, elementary, payload, times);
    stream.data = writer.Take();
    return stream;
}

Bytes ForeignPacketsAfterVideo(std::uint8_t foreignId, int pictures, std::vector<Bytes>* coded) {
    // 00 00 01 E0, a length of 4000, an MPEG-2 header without timestamps,
    // then the start of another would-be unit.
    const Bytes fake = {0x00, 0x00, 0x01, VIDEO_ID, 0x0F, 0xA0, 0x81, 0x00, 0x00, 0x12, 0x34, 0x00, 0x00, 0x01, 0xC0};
    PsWriter writer;
    for (int k = 0; k < pictures; ++k) {
        const unsigned ms = 500u + 40u * static_cast<unsigned>(k);
        writer.Mpeg2Pack(TicksFromMs(ms));
        Bytes picture = CodedPicture(static_cast<std::uint16_t>(k), k % 12 == 0 ? PictureKind::I : PictureKind::P, 300);
        PesOptions pes;
        pes.pts = Pts(ms);
        writer.Pes(VIDEO_ID, pes, k == 0 ? Join({SequenceHeader(), GopHeader(), picture}) : picture);
        // The unit's body is only 57 bytes, so a reader that took the inner start code for a
        // packet would follow its 4000-byte length past the unit's end, over the packs behind it.
        writer.LengthUnit(foreignId, Join({Bytes{0x12, 0x34}, fake, Bytes(40, 0x55)}));
        if (coded != nullptr) coded->push_back(picture);
    }
    return writer.Take();
}

Bytes CrowdedPayload(int crowded, std::vector<Bytes>* coded) {
    PsWriter writer;
    writer.Mpeg1Pack();
    int number = 0;
    // Numbers and records each picture as it is built, so the order of calls is both the coded
    // order and the order in the list.
    auto picture = [&](std::size_t slice) {
        Bytes bytes = CodedPicture(static_cast<std::uint16_t>(number++), PictureKind::P, slice);
        if (coded != nullptr) coded->push_back(bytes);
        return bytes;
    };
    PesOptions pes;
    pes.form = PesForm::Mpeg1;
    pes.pts = Pts(1000);
    writer.Pes(VIDEO_ID, pes, Join({SequenceHeader(), GopHeader(), picture(16)}));
    Bytes payload;
    for (int i = 0; i < crowded; ++i) {
        Bytes bytes = picture(4);
        payload.insert(payload.end(), bytes.begin(), bytes.end());
    }
    // All crowded pictures share this one timestamp, and the next is at 2000 ms. With crowded = 3,
    // even spacing puts them at 1040, 1360 and 1680 ms.
    pes.pts = Pts(1040);
    writer.Pes(VIDEO_ID, pes, payload);
    for (unsigned ms : {2000u, 2040u}) {
        pes.pts = Pts(ms);
        writer.Pes(VIDEO_ID, pes, picture(16));
    }
    return writer.Take();
}

}  // namespace test
}  // namespace psreader
