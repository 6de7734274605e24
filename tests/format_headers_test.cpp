// The format's header decoders on byte arrays alone: the PES header forms
// and their timestamp, the audio frame header and the video sequence
// header. Input bytes come from the stream writer, whose layout is known, or
// are written by hand with their meaning beside them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "format/audio_frame_header.h"
#include "format/pes_header.h"
#include "format/sequence_header.h"
#include "support/ps_writer.h"
#include "support/test_data.h"

namespace psreader {
namespace {

using test::Bytes;
using test::NO_TIMESTAMP;
using test::PesForm;
using test::PesOptions;

// The bytes of an array, read and skipped in order, as the stream buffer
// serves them; a request past the end fails.
class ByteCursor {
public:
    ByteCursor(const std::uint8_t* begin, std::size_t size) : data(begin), length(size) {}
    bool ReadBytes(void* destination, std::uint32_t count) {
        if (count > length - at) return false;
        std::memcpy(destination, data + at, count);
        at += count;
        return true;
    }
    bool SkipBytes(std::uint32_t count) {
        if (count > length - at) return false;
        at += count;
        return true;
    }
    std::size_t Position() const { return at; }

private:
    const std::uint8_t* data;
    std::size_t length;
    std::size_t at = 0;
};

// Bytes of a PES header before the part ReadPesHeader reads: 00 00 01, the
// stream id and the 16-bit packet length.
constexpr std::size_t PES_PREFIX = 6;

PesOptions Options(PesForm form, std::int64_t pts, std::int64_t dts = NO_TIMESTAMP) {
    PesOptions options;
    options.form = form;
    options.pts = pts;
    options.dts = dts;
    return options;
}

TEST(PesHeaderTest, FormsGiveTheirHeaderLengthAndTime) {
    // 3 s and 45 ticks above 2^32 ticks, and a DTS 40 ms before it: all 33
    // bits come through; with both timestamps the DTS is handed on.
    const std::int64_t pts = (std::int64_t{1} << 32) + 3 * 90000 + 45;
    const std::int64_t dts = pts - 40 * 90;
    struct Case {
        const char* name;
        PesOptions options;
        std::int64_t ticks;
    };
    std::vector<Case> cases = {
        {"MPEG-1 without timestamp", Options(PesForm::Mpeg1, NO_TIMESTAMP), NO_TIMESTAMP},
        {"MPEG-1 PTS", Options(PesForm::Mpeg1, pts), pts},
        {"MPEG-1 PTS and DTS", Options(PesForm::Mpeg1, pts, dts), dts},
        {"MPEG-2 without timestamp", Options(PesForm::Mpeg2, NO_TIMESTAMP), NO_TIMESTAMP},
        {"MPEG-2 PTS", Options(PesForm::Mpeg2, pts), pts},
        {"MPEG-2 PTS and DTS", Options(PesForm::Mpeg2, pts, dts), dts},
    };
    Case stuffed{"MPEG-1 stuffing and STD buffer", Options(PesForm::Mpeg1, pts), pts};
    stuffed.options.stuffing = 3;
    stuffed.options.stdBuffer = true;
    cases.push_back(stuffed);
    Case optional{"MPEG-2 optional fields and stuffing", Options(PesForm::Mpeg2, pts, dts), dts};
    optional.options.extraHeaderData = {0x11, 0x22, 0x33, 0x44};
    optional.options.stuffing = 2;
    cases.push_back(optional);

    const Bytes payload = {0xAB, 0xCD};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = test::PesHeader(0xE0, c.options, payload.size());
        const std::uint32_t headerLength = static_cast<std::uint32_t>(bytes.size() - PES_PREFIX);
        const std::uint32_t packetLength = (std::uint32_t{bytes[4]} << 8) | bytes[5];
        ASSERT_EQ(packetLength, headerLength + payload.size());
        bytes.insert(bytes.end(), payload.begin(), payload.end());

        ByteCursor in(bytes.data() + PES_PREFIX, bytes.size() - PES_PREFIX);
        const PesHeaderInfo header = ReadPesHeader(in, packetLength);
        EXPECT_EQ(header.status, PES_HEADER_PAYLOAD);
        EXPECT_EQ(header.headerLength, headerLength);
        EXPECT_EQ(header.hasTimestamp, c.ticks != NO_TIMESTAMP);
        if (c.ticks != NO_TIMESTAMP) {
            EXPECT_EQ(header.ticks, static_cast<std::uint64_t>(c.ticks));
        }
        EXPECT_EQ(in.Position(), headerLength) << "stops at the first payload byte";

        // Every cut inside the header runs out of bytes, never past them,
        // also for the parser's reader of bytes in place.
        for (std::uint32_t cut = 0; cut < headerLength; ++cut) {
            ByteCursor truncated(bytes.data() + PES_PREFIX, cut);
            EXPECT_EQ(ReadPesHeader(truncated, packetLength).status, PES_HEADER_READ_FAILED) << "cut " << cut;
            ByteSpanReader span(bytes.data() + PES_PREFIX, cut);
            EXPECT_EQ(ReadPesHeader(span, packetLength).status, PES_HEADER_READ_FAILED) << "cut " << cut;
        }
        ByteSpanReader whole(bytes.data() + PES_PREFIX, static_cast<std::uint32_t>(bytes.size() - PES_PREFIX));
        EXPECT_EQ(ReadPesHeader(whole, packetLength).headerLength, headerLength);
    }
}

TEST(PesHeaderTest, DamagedAndUnknownHeaders) {
    struct Case {
        const char* name;
        Bytes afterLength;  // the bytes after PES_packet_length
        std::uint32_t packetLength;
        PesHeaderStatus status;
        std::uint32_t headerLength;
    };
    const std::vector<Case> cases = {
        // Stuffing that fills the whole packet: no header byte follows it.
        {"stuffing only", {0xFF, 0xFF, 0xFF, 0x0F}, 3, PES_HEADER_DAMAGED, 3},
        // MPEG-2 with 5 bytes of header data in a packet of 6 bytes.
        {"header data past the packet", {0x81, 0x80, 0x05, 0x21, 0, 1, 0, 1}, 6, PES_HEADER_DAMAGED, 3},
        // MPEG-2 announcing a PTS with only 4 bytes of header data.
        {"PTS without room", {0x81, 0x80, 0x04, 0x21, 0, 1, 0}, 20, PES_HEADER_DAMAGED, 3},
        // MPEG-2 announcing PTS and DTS with room for one timestamp.
        {"DTS without room", {0x81, 0xC0, 0x05, 0x31, 0, 1, 0, 1}, 20, PES_HEADER_DAMAGED, 3},
        // An MPEG-1 PTS that the packet is too short to hold.
        {"MPEG-1 PTS past the packet", {0x21, 0x00, 0x05, 0xBF, 0x21}, 3, PES_HEADER_DAMAGED, 5},
        // 00 starts no form this library knows.
        {"unknown form", {0x00, 0x12, 0x34}, 3, PES_HEADER_UNKNOWN, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteCursor in(c.afterLength.data(), c.afterLength.size());
        const PesHeaderInfo header = ReadPesHeader(in, c.packetLength);
        EXPECT_EQ(header.status, c.status);
        EXPECT_EQ(header.headerLength, c.headerLength);
        // What the parser steps over, or back from, is what was read: the
        // header length counts every byte taken.
        EXPECT_EQ(in.Position(), c.headerLength);
    }
}

TEST(PesHeaderTest, TimestampFieldKeepsAll33Bits) {
    // Each of the three parts, their edges, bit 32 and the largest value.
    const std::vector<std::uint64_t> cases = {
        0,
        1,
        90,
        0x7FFF,
        0x8000,
        0x3FFFFFFF,
        0x40000000,
        0xFFFFFFFFull,
        1ull << 32,
        (1ull << 32) + 90000,
        (1ull << 33) - 1,
    };
    for (std::uint64_t ticks : cases) {
        const auto field = test::TimestampField(0x20, ticks);
        EXPECT_EQ(DecodeTimestamp(field.data()), ticks) << ticks;
    }
}

TEST(AudioFrameHeaderTest, VersionsLayersAndRates) {
    struct Case {
        std::uint8_t bytes[4];
        AudioFrameInfo want;
    };
    const std::vector<Case> cases = {
        // FF FD: MPEG-1 Layer II; C4: 256 kbit/s, 48 kHz; 00: stereo.
        {{0xFF, 0xFD, 0xC4, 0x00}, {0, 2, 32000, 48000, 2}},
        // FF F3: MPEG-2 Layer III; 84: 64 kbit/s, 24 kHz; C0: single channel.
        {{0xFF, 0xF3, 0x84, 0xC0}, {1, 3, 8000, 24000, 1}},
        // FF E3: MPEG-2.5 Layer III; 28: 16 kbit/s, 8 kHz; 40: joint stereo.
        {{0xFF, 0xE3, 0x28, 0x40}, {3, 3, 2000, 8000, 2}},
        // FF FD 04: the free format (bitrate index 0) has no rate.
        {{0xFF, 0xFD, 0x04, 0x00}, {0, 2, 0, 48000, 2}},
    };
    for (const Case& c : cases) {
        AudioFrameInfo got;
        ASSERT_TRUE(ParseAudioFrameHeader(c.bytes, 4, &got)) << std::hex << int(c.bytes[1]) << int(c.bytes[2]);
        EXPECT_EQ(got.version, c.want.version);
        EXPECT_EQ(got.layer, c.want.layer);
        EXPECT_EQ(got.byteRate, c.want.byteRate);
        EXPECT_EQ(got.sampleRate, c.want.sampleRate);
        EXPECT_EQ(got.channels, c.want.channels);
    }

    // Reserved version bits (EB), reserved layer bits (F9), bitrate index 15
    // (F4), sampling index 3 (CC), and too few bytes are refused, leaving the
    // result as it was.
    const std::uint8_t refused[][4] = {
        {0xFF, 0xEB, 0xC4, 0x00}, {0xFF, 0xF9, 0xC4, 0x00}, {0xFF, 0xFD, 0xF4, 0x00}, {0xFF, 0xFD, 0xCC, 0x00}};
    for (const auto& bytes : refused) {
        AudioFrameInfo got;
        got.sampleRate = 12345;
        EXPECT_FALSE(ParseAudioFrameHeader(bytes, 4, &got));
        EXPECT_EQ(got.sampleRate, 12345u);
    }
    AudioFrameInfo got;
    EXPECT_FALSE(ParseAudioFrameHeader(cases[0].bytes, 3, &got));
}

TEST(SequenceHeaderTest, FieldsRateAndMpeg2Extension) {
    // The writer's header: 352 x 288, frame_rate_code 3 (25 frames per
    // second), bit_rate_value 2875 (x 400 bit/s = 143750 bytes per second).
    const Bytes header = test::SequenceHeader();
    const Bytes picture = test::CodedPicture(0, test::PictureKind::I);
    SequenceInfo got;
    const Bytes mpeg1 = test::Join({header, test::GopHeader()});
    ASSERT_TRUE(ParseSequenceHeader(mpeg1.data(), static_cast<std::uint32_t>(mpeg1.size()), &got));
    EXPECT_EQ(got.width, 352);
    EXPECT_EQ(got.height, 288);
    EXPECT_EQ(got.frameRate, 2500);
    EXPECT_FALSE(got.variableRate);
    EXPECT_EQ(got.byteRate, 143750u);
    EXPECT_FALSE(got.mpeg2);

    // An extension start code after the fixed part marks MPEG-2; all ones
    // in bit_rate_value marks a variable rate, for which the header has no
    // rate of its own.
    test::SequenceFields variable;
    variable.bitRateValue = 0x3FFFF;
    const Bytes mpeg2 = test::Join({test::SequenceHeader(variable), test::SequenceExtension()});
    ASSERT_TRUE(ParseSequenceHeader(mpeg2.data(), static_cast<std::uint32_t>(mpeg2.size()), &got));
    EXPECT_TRUE(got.mpeg2);
    EXPECT_TRUE(got.variableRate);
    EXPECT_EQ(got.byteRate, 0u);

    // Refused, leaving the result as it was: only the fixed part (12
    // bytes), another start code, and a width or height of 0.
    SequenceInfo kept;
    kept.width = 7;
    EXPECT_FALSE(ParseSequenceHeader(header.data(), 12, &kept));
    EXPECT_FALSE(ParseSequenceHeader(picture.data(), static_cast<std::uint32_t>(picture.size()), &kept));
    test::SequenceFields empty;
    empty.height = 0;
    const Bytes noHeight = test::Join({test::SequenceHeader(empty), test::GopHeader()});
    EXPECT_FALSE(ParseSequenceHeader(noHeight.data(), static_cast<std::uint32_t>(noHeight.size()), &kept));
    EXPECT_EQ(kept.width, 7);
}

// The sequence header of a committed elementary stream: its first
// sequence header up to the first picture start code.
Bytes FirstSequenceHeader(const std::string& esFile) {
    const std::vector<std::uint8_t> stream = test::LoadTestFile(esFile);
    const std::uint8_t picture[4] = {0x00, 0x00, 0x01, 0x00};
    for (std::size_t i = 0; i + 4 <= stream.size(); ++i) {
        if (std::memcmp(stream.data() + i, picture, 4) == 0) return Bytes(stream.begin(), stream.begin() + i);
    }
    return Bytes();
}

// The first extension with the given identifier in a sequence header, as
// the offset of its start code; 0 when there is none.
std::size_t FindExtension(const Bytes& header, std::uint8_t identifier) {
    for (std::size_t i = 12; i + 5 <= header.size(); ++i) {
        if (header[i] == 0 && header[i + 1] == 0 && header[i + 2] == 1 && header[i + 3] == 0xB5 &&
            header[i + 4] >> 4 == identifier) {
            return i;
        }
    }
    return 0;
}

// Writes `count` bits of value into bytes from bit `first` on, high bit first.
void PutBits(Bytes& bytes, std::size_t first, std::uint32_t value, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t bit = first + i;
        const auto mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
        if (((value >> (count - 1 - i)) & 1u) != 0) {
            bytes[bit / 8] = static_cast<std::uint8_t>(bytes[bit / 8] | mask);
        } else {
            bytes[bit / 8] = static_cast<std::uint8_t>(bytes[bit / 8] & ~mask);
        }
    }
}

std::string RatioText(std::uint32_t numerator, std::uint32_t denominator, char separator) {
    return std::to_string(numerator) + separator + std::to_string(denominator);
}

// Every MPEG-1 pixel aspect code and every MPEG-2 display aspect code, on
// three picture sizes, and display sizes in the sequence display extension
// that ffmpeg takes and that it passes over: ffprobe's sample and display
// aspect ratios of the streams rewritten so (aspect_codes.csv) against the
// decoder's on the same header bytes.
TEST(SequenceHeaderTest, AspectRatiosMatchTheProbe) {
    const test::CsvTable cases = test::CsvTable::Load("aspect_codes.csv");
    ASSERT_GE(cases.Rows(), 40u);
    for (std::size_t row = 0; row < cases.Rows(); ++row) {
        const std::string esFile = cases.At(row, "es_file");
        SCOPED_TRACE(esFile + " code " + cases.At(row, "aspect_code") + " display " + cases.At(row, "display_width") +
                     "x" + cases.At(row, "display_height"));
        Bytes header = FirstSequenceHeader(esFile);
        ASSERT_GT(header.size(), 12u);
        header[7] = static_cast<std::uint8_t>((cases.Int(row, "aspect_code") << 4) | (header[7] & 0x0F));
        if (!cases.Empty(row, "display_width")) {
            const std::size_t at = FindExtension(header, 2);
            ASSERT_NE(at, 0u);
            const std::size_t sizeByte = at + 5 + ((header[at + 4] & 1) != 0 ? 3 : 0);
            const auto width = static_cast<std::uint32_t>(cases.Int(row, "display_width"));
            const auto height = static_cast<std::uint32_t>(cases.Int(row, "display_height"));
            PutBits(header, sizeByte * 8, (width << 15) | (1u << 14) | height, 29);
        }
        SequenceInfo got;
        ASSERT_TRUE(ParseSequenceHeader(header.data(), static_cast<std::uint32_t>(header.size()), &got));
        EXPECT_EQ(RatioText(got.aspect.sampleNumerator, got.aspect.sampleDenominator, ':'),
                  cases.At(row, "sample_aspect_ratio"));
        EXPECT_EQ(RatioText(got.aspect.displayNumerator, got.aspect.displayDenominator, ':'),
                  cases.At(row, "display_aspect_ratio"));
        if (!cases.Empty(row, "display_width")) {
            EXPECT_EQ(got.displayWidth, cases.Int(row, "display_width"));
            EXPECT_EQ(got.displayHeight, cases.Int(row, "display_height"));
        }
    }
    // The forbidden and reserved codes give no shape: 0 and 15 in MPEG-1,
    // 0 and 5 to 15 in MPEG-2.
    struct Unknown {
        const char* esFile;
        std::vector<std::uint8_t> codes;
    };
    const Unknown unknown[] = {{"mpeg1_system.m1v", {0, 15}}, {"dvd_wide.m2v", {0, 5, 9, 15}}};
    for (const Unknown& c : unknown) {
        Bytes header = FirstSequenceHeader(c.esFile);
        ASSERT_GT(header.size(), 12u);
        for (std::uint8_t code : c.codes) {
            header[7] = static_cast<std::uint8_t>((code << 4) | (header[7] & 0x0F));
            SequenceInfo got;
            ASSERT_TRUE(ParseSequenceHeader(header.data(), static_cast<std::uint32_t>(header.size()), &got));
            EXPECT_FALSE(got.aspect.Known()) << c.esFile << " " << int(code);
            EXPECT_EQ(got.aspect.sampleNumerator + got.aspect.sampleDenominator + got.aspect.displayNumerator, 0u);
        }
    }
}

// frame_rate_extension_n and _d of the MPEG-2 sequence extension scale the
// coded rate by (n + 1) / (d + 1): ffprobe's rates for dvd_wide.m2v with
// each pair (frame_rate_extensions.csv) against the decoder's.
TEST(SequenceHeaderTest, FrameRateExtensionMatchesTheProbe) {
    const test::CsvTable cases = test::CsvTable::Load("frame_rate_extensions.csv");
    ASSERT_GE(cases.Rows(), 5u);
    for (std::size_t row = 0; row < cases.Rows(); ++row) {
        SCOPED_TRACE(cases.At(row, "avg_frame_rate"));
        Bytes header = FirstSequenceHeader(cases.At(row, "es_file"));
        const std::size_t at = FindExtension(header, 1);
        ASSERT_NE(at, 0u);
        header[at + 9] = static_cast<std::uint8_t>((header[at + 9] & 0x80) | (cases.Int(row, "extension_n") << 5) |
                                                   cases.Int(row, "extension_d"));
        SequenceInfo got;
        ASSERT_TRUE(ParseSequenceHeader(header.data(), static_cast<std::uint32_t>(header.size()), &got));
        EXPECT_EQ(RatioText(got.frameRateNumerator, got.frameRateDenominator, '/'), cases.At(row, "avg_frame_rate"));
        // The rate in frames per second x 100 stays that of frame_rate_code.
        EXPECT_EQ(got.frameRate, 2500);
    }
}

}  // namespace
}  // namespace psreader
