#include "support/unfollowed_streams.h"

#include <cstdint>

namespace psreader {
namespace test {

namespace {

constexpr int UNITS = 25;
constexpr std::uint64_t UNIT_MS = 40;
constexpr std::uint64_t START_MS = 500;

// Bytes without zeros, so that no start code appears among them.
Bytes Filler(std::size_t count, std::uint8_t seed) {
    Bytes bytes;
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(0x20 + (seed + i) % 0xC0));
    return bytes;
}

// One NAL unit behind the four-byte start code 00 00 00 01: the header byte
// (nal_ref_idc and nal_unit_type), the given first bytes and a filler body.
Bytes NalUnit(std::uint8_t header, const Bytes& first, std::size_t bodyBytes, std::uint8_t seed) {
    return Join({{0x00, 0x00, 0x00, 0x01, header}, first, Filler(bodyBytes, seed)});
}

}  // namespace

Bytes H264Program() {
    // nal_unit_type 9 access unit delimiter, 7 sequence parameter set, 8
    // picture parameter set, 5 IDR slice, 1 non-IDR slice.
    constexpr std::uint8_t AUD = 0x09, SPS = 0x67, PPS = 0x68, IDR = 0x65, SLICE = 0x41;
    // The sequence parameter set begins with profile_idc 100 (High),
    // constraint flags and level_idc 30.
    const Bytes sequenceParameters = NalUnit(SPS, {100, 0x00, 30}, 9, 1);
    PsWriter writer;
    for (int i = 0; i < UNITS; ++i) {
        writer.Mpeg1Pack(TicksFromMs(START_MS + i * UNIT_MS));
        Bytes access = NalUnit(AUD, {0xF0}, 0, 0);
        if (i % 12 == 0)
            access = Join({access, sequenceParameters, NalUnit(PPS, {}, 4, 2), NalUnit(IDR, {}, 300, 3)});
        else
            access = Join({access, NalUnit(SLICE, {}, 80, static_cast<std::uint8_t>(i))});
        PesOptions options;
        options.form = PesForm::Mpeg1;
        options.pts = static_cast<std::int64_t>(TicksFromMs(START_MS + 80 + i * UNIT_MS));
        writer.Pes(0xE2, options, access);
    }
    writer.ProgramEnd();
    return writer.Take();
}

Bytes SubpictureProgram() {
    constexpr std::uint8_t PRIVATE_STREAM_1 = 0xBD;
    constexpr std::uint8_t SUBPICTURE_0 = 0x20;
    PsWriter writer;
    for (int i = 0; i < UNITS; ++i) {
        writer.Mpeg2Pack(TicksFromMs(START_MS + i * UNIT_MS));
        // The substream id, then a subpicture unit: its size, the offset of
        // its control sequence, and run-length coded lines.
        Bytes unit = {SUBPICTURE_0, 0x00, 0x40, 0x00, 0x30};
        for (std::uint8_t b = 0; unit.size() < 0x41; ++b) unit.push_back(static_cast<std::uint8_t>(0x11 + b % 0x60));
        PesOptions options;
        options.pts = static_cast<std::int64_t>(TicksFromMs(START_MS + i * UNIT_MS));
        writer.Pes(PRIVATE_STREAM_1, options, unit);
    }
    writer.ProgramEnd();
    return writer.Take();
}

Bytes UntimedVideoProgram() {
    PsWriter writer;
    for (int i = 0; i < UNITS; ++i) {
        writer.Mpeg1Pack(TicksFromMs(START_MS + i * UNIT_MS));
        Bytes payload = CodedPicture(static_cast<std::uint16_t>(i), i % 12 == 0 ? PictureKind::I : PictureKind::P, 200);
        if (i % 12 == 0) payload = Join({SequenceHeader(), GopHeader(), payload});
        PesOptions options;
        options.form = PesForm::Mpeg1;
        writer.Pes(0xE0, options, payload);
    }
    writer.ProgramEnd();
    return writer.Take();
}

}  // namespace test
}  // namespace psreader
