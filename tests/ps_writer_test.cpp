// The test stream writer is itself a fixture: these cases pin its output to
// byte layouts written out by hand from the MPEG syntax, so a fault in the
// writer cannot hide a matching fault in the parser.
#include "support/ps_writer.h"

#include <gtest/gtest.h>

namespace psreader {
namespace test {
namespace {

TEST(PsWriterTest, ElementaryPiecesMatchHandWrittenBytes) {
    EXPECT_EQ(SequenceHeader(), (Bytes{0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, 0xC3, 0x02, 0xCE, 0xE0, 0x84}));
    EXPECT_EQ(PictureHeader(0, PictureKind::I), (Bytes{0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8}));
    // P picture, temporal reference 3: 0000000011 010 1111111111111111 0 001 0 + padding.
    EXPECT_EQ(PictureHeader(3, PictureKind::P), (Bytes{0x00, 0x00, 0x01, 0x00, 0x00, 0xD7, 0xFF, 0xF8, 0x80}));
    AudioHeader mono;
    mono.mpeg1 = false;
    mono.layer = 2;
    mono.bitrateIndex = 8;
    mono.sampleRateIndex = 1;
    mono.channelMode = 3;
    const auto header = AudioFrameHeader(mono);
    EXPECT_EQ(Bytes(header.begin(), header.end()), (Bytes{0xFF, 0xF5, 0x84, 0xC0}));
    // 64 kbit/s at 24 kHz, Layer II: 144 * 64000 / 24000 = 384 bytes.
    EXPECT_EQ(AudioFrame(mono).size(), 384u);
    AudioHeader layer3;
    layer3.layer = 3;
    layer3.bitrateIndex = 9;
    layer3.padding = true;
    EXPECT_EQ(AudioFrameLength(layer3), 418u);  // 144 * 128000 / 44100 + 1
}

TEST(PsWriterTest, TimestampFieldsCarryThirtyThreeBits) {
    const auto second = TimestampField(0x2, 90000);
    EXPECT_EQ(Bytes(second.begin(), second.end()), (Bytes{0x21, 0x00, 0x05, 0xBF, 0x21}));
    const auto top = TimestampField(0x2, 0x1FFFFFFFFull);
    EXPECT_EQ(Bytes(top.begin(), top.end()), (Bytes{0x2F, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(PsWriterTest, PackAndPesLayouts) {
    PsWriter mpeg1;
    mpeg1.Mpeg1Pack(0, 2520);
    // SCR 0 with markers, then 1, mux_rate 2520, 1.
    EXPECT_EQ(mpeg1.Data(), (Bytes{0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x13, 0xB1}));

    PsWriter mpeg2;
    mpeg2.Mpeg2Pack(0, 25200, 2);
    EXPECT_EQ(mpeg2.Data(),
              (Bytes{0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xFA, 0xFF, 0xFF}));

    PesOptions old;
    old.form = PesForm::Mpeg1;
    old.stuffing = 2;
    old.stdBuffer = true;
    old.stdBufferScale = false;
    old.stdBufferSize = 0x20;
    old.pts = 0;
    old.packetLength = 2048;
    EXPECT_EQ(PesHeader(0xE0, old, 0),
              (Bytes{0x00, 0x00, 0x01, 0xE0, 0x08, 0x00, 0xFF, 0xFF, 0x40, 0x20, 0x21, 0x00, 0x01, 0x00, 0x01}));

    PesOptions both;
    both.pts = 3600;
    both.dts = 0;
    const Bytes header = PesHeader(0xC0, both, 100);
    ASSERT_EQ(header.size(), 19u);
    EXPECT_EQ(header[4] * 256 + header[5], 13 + 100);
    EXPECT_EQ(header[7], 0xC0);
    EXPECT_EQ(header[8], 10);
    EXPECT_EQ(header[9] >> 4, 0x3);
    EXPECT_EQ(header[14] >> 4, 0x1);
}

}  // namespace
}  // namespace test
}  // namespace psreader
