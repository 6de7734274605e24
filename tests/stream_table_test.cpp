// The stream table over every stream id and every substream id 0x00 to
// 0xFF, against the id ranges of a program stream and of a DVD's private
// stream 1 written out here by hand, and the demultiplexer's inline id tests
// against the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "format/mpeg_format.h"
#include "format/stream_table.h"

namespace psreader {
namespace {

// One range of ids and what its descriptor must say. exactRange: the
// descriptor spans the whole range; otherwise (the ids of kind Other, each
// its own entry) it lies within it. A null name is not checked.
struct Expected {
    unsigned first;
    unsigned last;
    bool exactRange;
    StreamKind kind;
    StreamDecoder decoder;
    std::uint32_t codecTag;
    std::uint8_t privateHeaderBytes;
    const char* name;
};

const Expected* Find(const Expected* rows, std::size_t count, unsigned id) {
    for (std::size_t i = 0; i < count; ++i) {
        if (id >= rows[i].first && id <= rows[i].last) return &rows[i];
    }
    return nullptr;
}

void ExpectDescribes(const StreamDescriptor* descriptor, const Expected& expected, unsigned id, bool substream) {
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(descriptor->substream, substream);
    EXPECT_EQ(descriptor->kind, expected.kind);
    EXPECT_EQ(descriptor->decoder, expected.decoder);
    // No id fixes a PID_CODEC code: the headers tell the MPEG ones.
    EXPECT_EQ(descriptor->codec, 0u);
    EXPECT_EQ(descriptor->codecTag, expected.codecTag);
    EXPECT_EQ(descriptor->privateHeaderBytes, expected.privateHeaderBytes);
    EXPECT_LE(descriptor->firstId, id);
    EXPECT_GE(descriptor->lastId, id);
    if (expected.exactRange) {
        EXPECT_EQ(descriptor->firstId, expected.first);
        EXPECT_EQ(descriptor->lastId, expected.last);
    } else {
        EXPECT_GE(descriptor->firstId, expected.first);
        EXPECT_LE(descriptor->lastId, expected.last);
    }
    ASSERT_NE(descriptor->name, nullptr);
    EXPECT_NE(descriptor->name[0], '\0');
    if (expected.name != nullptr) {
        EXPECT_STREQ(descriptor->name, expected.name);
    }
}

std::string Hex(unsigned id) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", id);
    return text;
}

TEST(StreamTableTest, EveryStreamIdHasItsDescriptorAndAgreesWithTheInlineTests) {
    const Expected streams[] = {
        {0xBC, 0xBC, true, StreamKind::StreamMap, StreamDecoder::None, 0, 0, "program stream map"},
        {0xBD, 0xBD, true, StreamKind::PrivateData, StreamDecoder::None, 0, 0, "private stream 1 data"},
        {0xBF, 0xBF, true, StreamKind::Navigation, StreamDecoder::None, 0, 0, "navigation packets"},
        {0xC0, 0xDF, true, StreamKind::Audio, StreamDecoder::MpegAudio, 85, 0, "MPEG audio"},
        {0xE0, 0xEF, true, StreamKind::Video, StreamDecoder::MpegVideo, 0x4745504D, 0, "MPEG video"},
        {0xF0, 0xFE, false, StreamKind::Other, StreamDecoder::None, 0, 0, nullptr},
        {0xFF, 0xFF, true, StreamKind::StreamDirectory, StreamDecoder::None, 0, 0, "program stream directory"},
    };
    // Units that carry a length but are no stream.
    const unsigned systemHeader = 0xBB;
    const unsigned padding = 0xBE;
    for (unsigned id = 0; id <= 0xFF; ++id) {
        SCOPED_TRACE(Hex(id));
        const auto code = static_cast<std::uint8_t>(id);
        const StreamDescriptor* descriptor = DescribeStream(code);
        const Expected* expected = Find(streams, sizeof streams / sizeof streams[0], id);
        if (expected == nullptr) {
            // The pack, the system header, padding, the program end and
            // every code below it.
            EXPECT_EQ(descriptor, nullptr);
        } else {
            ExpectDescribes(descriptor, *expected, id, false);
        }
        const bool audio = descriptor != nullptr && descriptor->kind == StreamKind::Audio;
        const bool video = descriptor != nullptr && descriptor->kind == StreamKind::Video;
        EXPECT_EQ(IsAudioStream(code), audio);
        EXPECT_EQ(IsVideoStream(code), video);
        EXPECT_EQ(HasLengthField(code), descriptor != nullptr || id == systemHeader || id == padding);
    }
}

TEST(StreamTableTest, EverySubstreamIdHasItsDescriptorOrIsPrivateData) {
    const Expected substreams[] = {
        {0x20, 0x3F, true, StreamKind::Subpicture, StreamDecoder::None, 0, 0, "subpictures"},
        {0x80, 0x87, true, StreamKind::Audio, StreamDecoder::Ac3, 0x2000, 3, "AC-3 audio"},
        {0x88, 0x8F, true, StreamKind::Audio, StreamDecoder::Dts, 0x2001, 3, "DTS audio"},
        {0xA0, 0xA7, true, StreamKind::Audio, StreamDecoder::Lpcm, 0x0001, 6, "LPCM audio"},
    };
    const StreamDescriptor* privateData = DescribeStream(PRIVATE_STREAM_1);
    ASSERT_NE(privateData, nullptr);
    for (unsigned id = 0; id <= 0xFF; ++id) {
        SCOPED_TRACE(Hex(id));
        const StreamDescriptor* descriptor = DescribeSubstream(static_cast<std::uint8_t>(id));
        const Expected* expected = Find(substreams, sizeof substreams / sizeof substreams[0], id);
        if (expected == nullptr) {
            // Private stream 1 as a whole.
            EXPECT_EQ(descriptor, privateData);
        } else {
            ExpectDescribes(descriptor, *expected, id, true);
        }
    }
}

}  // namespace
}  // namespace psreader
