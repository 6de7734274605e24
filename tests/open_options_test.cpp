// kxDromoFileOpenEx: the options record's size rules, the three modes and the
// choice of streams, on committed streams; without options, or with the
// defaults, the reader is the one kxDromoFileOpen gives.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "psreader.h"
#include "support/memory_source.h"
#include "support/player.h"
#include "support/test_data.h"

namespace psreader {
namespace test {
namespace {

std::uint32_t OpenWith(MemorySource& source, const OpenOptions* options, void** reader) {
    return kxDromoFileOpenEx(reader, source.Name(), MemorySource::Operations(), options);
}

struct TrackFacts {
    std::uint32_t count = 0;
    std::uint32_t type[2] = {0, 0};
    std::uint32_t codec[2] = {0, 0};
};

TrackFacts Facts(void* reader) {
    TrackFacts facts;
    EXPECT_EQ(kxDromoFileGetParameter(reader, PID_TRACK_COUNT, &facts.count), ERR_NONE);
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(facts.count) && i < 2; ++i) {
        void* track = nullptr;
        TrackInfo info = {};
        EXPECT_EQ(kxDromoTrackOpen(&track, reader, i), ERR_NONE);
        EXPECT_EQ(kxDromoTrackInfo(reader, track, &info), ERR_NONE);
        facts.type[i] = info.type;
        facts.codec[i] = info.codec;
    }
    return facts;
}

bool operator==(const TrackFacts& a, const TrackFacts& b) {
    return a.count == b.count && std::memcmp(a.type, b.type, sizeof a.type) == 0 &&
           std::memcmp(a.codec, b.codec, sizeof a.codec) == 0;
}

// A record that a caller of an older header might pass: only its first
// size bytes are meant; the rest holds values no field may take, which
// must not be read.
struct SizedOptions {
    OpenOptions options;
    std::uint32_t beyond[4];
};
SizedOptions OfSize(std::uint32_t size) {
    SizedOptions sized;
    std::memset(&sized, 0x77, sizeof sized);
    std::memset(&sized, 0, size < sizeof(OpenOptions) ? size : sizeof(OpenOptions));
    sized.options.size = size;
    return sized;
}

TEST(OpenOptions, SizesOfKnownRecordsOpenAndOthersAreRefused) {
    MemorySource source(LoadTestFile("mpeg1_system.mpg"));
    void* plain = nullptr;
    ASSERT_EQ(kxDromoFileOpen(&plain, source.Name(), MemorySource::Operations()), ERR_NONE);
    const TrackFacts expected = Facts(plain);
    kxDromoFileClose(plain);
    EXPECT_EQ(expected.count, 2u);

    struct Case {
        std::uint32_t size;
        std::uint32_t result;
    };
    const Case cases[] = {
        {0, ERR_INVALID_ARG},
        {4, ERR_INVALID_ARG},  // mode left out
        {6, ERR_INVALID_ARG},
        {10, ERR_INVALID_ARG},  // ends inside a field
        {8, ERR_NONE},
        {12, ERR_NONE},
        {16, ERR_NONE},
        {20, ERR_NONE},
        // With the 64-bit table's pointer (null: the 32-bit table is used);
        // a size that ends inside the pointer is refused.
        {static_cast<std::uint32_t>(offsetof(OpenOptions, fileOps64) + sizeof(void*)), ERR_NONE},
        {static_cast<std::uint32_t>(offsetof(OpenOptions, fileOps64) + sizeof(void*)) - 2, ERR_INVALID_ARG},
        {static_cast<std::uint32_t>(offsetof(OpenOptions, waitMs) + 4), ERR_NONE},
        {static_cast<std::uint32_t>(sizeof(OpenOptions)), ERR_NONE},
        {static_cast<std::uint32_t>(sizeof(OpenOptions)) + 4, ERR_INVALID_ARG},  // larger than this header's record
        {0xFFFFFFFFu, ERR_INVALID_ARG},
    };
    for (const Case& c : cases) {
        SizedOptions sized = OfSize(c.size);
        void* reader = &sized;
        EXPECT_EQ(OpenWith(source, &sized.options, &reader), c.result) << "size " << c.size;
        if (c.result != ERR_NONE) {
            EXPECT_EQ(reader, static_cast<void*>(&sized)) << "size " << c.size;
            continue;
        }
        EXPECT_EQ(Facts(reader), expected) << "size " << c.size;
        kxDromoFileClose(reader);
    }
    void* reader = nullptr;
    ASSERT_EQ(OpenWith(source, nullptr, &reader), ERR_NONE);
    EXPECT_EQ(Facts(reader), expected);
    kxDromoFileClose(reader);
    EXPECT_EQ(source.OpenHandles(), 0);
}

TEST(OpenOptions, ValuesTheHeaderDoesNotDefineAreRefused) {
    MemorySource source(LoadTestFile("mpeg1_system.mpg"));
    struct Case {
        std::uint32_t mode;
        std::uint32_t video;
        std::uint32_t audio;
        std::uint32_t flags;
    };
    const Case refused[] = {
        {OPEN_MODE_WORKER, STREAM_CHOICE_DEFAULT, STREAM_CHOICE_DEFAULT, 2},
        {OPEN_MODE_PREVIEW, STREAM_CHOICE_DEFAULT, STREAM_CHOICE_DEFAULT, OPEN_FLAG_PICTURE_HEADERS},
        {3, STREAM_CHOICE_DEFAULT, STREAM_CHOICE_DEFAULT, 0},
        {OPEN_MODE_WORKER, 0xC0, STREAM_CHOICE_DEFAULT, 0},
        {OPEN_MODE_WORKER, STREAM_CHOICE_FIRST_AUDIO, STREAM_CHOICE_DEFAULT, 0},
        {OPEN_MODE_WORKER, 0xF0, STREAM_CHOICE_DEFAULT, 0},
        {OPEN_MODE_WORKER, STREAM_CHOICE_DEFAULT, 0xE0, 0},
        {OPEN_MODE_WORKER, STREAM_CHOICE_DEFAULT, 0xBD, 0},
        {OPEN_MODE_WORKER, STREAM_CHOICE_DEFAULT, STREAM_CHOICE_SUBSTREAM(0x20), 0},  // subpictures
        {OPEN_MODE_WORKER, STREAM_CHOICE_DEFAULT, STREAM_CHOICE_SUBSTREAM(0x90), 0},
        {OPEN_MODE_WORKER, STREAM_CHOICE_DEFAULT, 0xBE80, 0},
        {OPEN_MODE_PREVIEW, STREAM_CHOICE_NONE, STREAM_CHOICE_DEFAULT, 0},
        {OPEN_MODE_PREVIEW, STREAM_CHOICE_DEFAULT, STREAM_CHOICE_FIRST_AUDIO, 0},
        {OPEN_MODE_PREVIEW, STREAM_CHOICE_DEFAULT, 0xC0, 0},
    };
    for (const Case& c : refused) {
        const OpenOptions options = {sizeof(OpenOptions), c.mode, c.video, c.audio, c.flags, nullptr, 0};
        void* reader = nullptr;
        EXPECT_EQ(OpenWith(source, &options, &reader), ERR_INVALID_ARG) << c.mode << " " << c.video << " " << c.audio;
        EXPECT_EQ(reader, nullptr);
    }
    EXPECT_EQ(source.OpenHandles(), 0);
}

TEST(OpenOptions, ModesOpenTheReaderOfTheirOpenFunction) {
    MemorySource source(LoadTestFile("mpeg1_system.mpg"));
    SampleInfo sample = {};
    std::vector<std::uint8_t> buffer(1 << 20);

    // Parse-ahead: sample bytes are delivered.
    OpenOptions options = {sizeof(OpenOptions), OPEN_MODE_WORKER, STREAM_CHOICE_DEFAULT, STREAM_CHOICE_DEFAULT, 0, nullptr, 0};
    void* reader = nullptr;
    void* track = nullptr;
    ASSERT_EQ(OpenWith(source, &options, &reader), ERR_NONE);
    ASSERT_EQ(kxDromoTrackOpen(&track, reader, 1), ERR_NONE);
    sample.buffer = buffer.data();
    EXPECT_EQ(kxDromoTrackGetSampleByIndex(reader, track, &sample), ERR_NONE);
    kxDromoFileClose(reader);

    // Index only, as kxDromoFileOpenFP: sizes, never bytes.
    options.mode = OPEN_MODE_FOREGROUND;
    ASSERT_EQ(OpenWith(source, &options, &reader), ERR_NONE);
    ASSERT_EQ(kxDromoTrackOpen(&track, reader, 1), ERR_NONE);
    sample = SampleInfo{nullptr, 0, 0, 0, 0};
    EXPECT_EQ(kxDromoTrackGetSampleByIndex(reader, track, &sample), ERR_NONE);
    EXPECT_NE(sample.size, 0u);
    sample.buffer = buffer.data();
    EXPECT_EQ(kxDromoTrackGetSampleByIndex(reader, track, &sample), ERR_FAILED);
    kxDromoFileClose(reader);

    // Preview: whole pictures.
    options.mode = OPEN_MODE_PREVIEW;
    ASSERT_EQ(OpenWith(source, &options, &reader), ERR_NONE);
    PreviewFrame frame = {buffer.data(), 0, 0, 0};
    ASSERT_EQ(kxDromoTrackGetNextFramePrvw(reader, nullptr, &frame), ERR_NONE);
    ASSERT_GE(frame.size, 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 4), (std::vector<std::uint8_t>{0, 0, 1, 0}));
    kxDromoFileClose(reader);
    EXPECT_EQ(source.OpenHandles(), 0);
}

// Which tracks each choice leaves, on a file with video 0xE0, MPEG audio
// 0xC0 and 0xC1 and private stream 1 audio: none of a kind, one stream id,
// one the file does not hold.
TEST(OpenOptions, StreamChoicesLeaveTheChosenTracks) {
    struct Case {
        std::uint32_t video;
        std::uint32_t audio;
        TrackFacts expected;
    };
    const Case cases[] = {
        {STREAM_CHOICE_DEFAULT,
         STREAM_CHOICE_DEFAULT,
         {2, {TRACK_TYPE_AUDIO, TRACK_TYPE_VIDEO}, {CODEC_MPEG_AUDIO_LAYER2, CODEC_MPEG2_VIDEO}}},
        {STREAM_CHOICE_NONE, STREAM_CHOICE_DEFAULT, {1, {TRACK_TYPE_AUDIO, 0}, {CODEC_MPEG_AUDIO_LAYER2, 0}}},
        {STREAM_CHOICE_DEFAULT, STREAM_CHOICE_NONE, {1, {TRACK_TYPE_VIDEO, 0}, {CODEC_MPEG2_VIDEO, 0}}},
        {0xE0,
         STREAM_CHOICE_SUBSTREAM(0x88),
         {2, {TRACK_TYPE_AUDIO, TRACK_TYPE_VIDEO}, {CODEC_DTS, CODEC_MPEG2_VIDEO}}},
        {0xE1, STREAM_CHOICE_SUBSTREAM(0xA0), {1, {TRACK_TYPE_AUDIO, 0}, {CODEC_LPCM, 0}}},
        {STREAM_CHOICE_NONE, 0xC2, {0, {0, 0}, {0, 0}}},
        {STREAM_CHOICE_DEFAULT, STREAM_CHOICE_SUBSTREAM(0x81), {1, {TRACK_TYPE_VIDEO, 0}, {CODEC_MPEG2_VIDEO, 0}}},
    };
    for (const Case& c : cases) {
        for (std::uint32_t mode : {OPEN_MODE_WORKER, OPEN_MODE_FOREGROUND}) {
            MemorySource source(LoadTestFile("dvd_mixed.mpg"));
            const OpenOptions options = {sizeof(OpenOptions), mode, c.video, c.audio, 0, nullptr, 0};
            void* reader = nullptr;
            const std::uint32_t result = OpenWith(source, &options, &reader);
            // With no track at all, the parse-ahead has nothing to wait for
            // and fails as kxDromoFileOpen does; the index-only reader opens
            // and tells there is nothing.
            if (c.expected.count == 0 && mode == OPEN_MODE_WORKER) {
                EXPECT_EQ(result, ERR_FAILED);
                continue;
            }
            ASSERT_EQ(result, ERR_NONE) << std::hex << c.video << " " << c.audio << " mode " << mode;
            EXPECT_EQ(Facts(reader), c.expected) << std::hex << c.video << " " << c.audio << " mode " << mode;
            kxDromoFileClose(reader);
        }
    }
}

TEST(OpenOptions, ResultTextsAndVersion) {
    const std::uint32_t results[] = {ERR_NONE,  ERR_INVALID_ARG, ERR_NOT_IMPLEMENTED, ERR_END_OF_STREAM,
                                     ERR_RETRY, ERR_UNAVAILABLE, ERR_FAILED};
    const char* names[] = {"ERR_NONE:",  "ERR_INVALID_ARG:", "ERR_NOT_IMPLEMENTED:", "ERR_END_OF_STREAM:",
                           "ERR_RETRY:", "ERR_UNAVAILABLE:", "ERR_FAILED:"};
    for (std::size_t i = 0; i < sizeof results / sizeof results[0]; ++i) {
        const char* text = kxDromoResultText(results[i]);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::strncmp(text, names[i], std::strlen(names[i])), 0) << text;
    }
    EXPECT_STREQ(kxDromoResultText(0x83000003u), "unknown result code");
    // The version the build was configured with.
    EXPECT_EQ(kxDromoVersion(),
              (PSREADER_TEST_VERSION_MAJOR << 16) | (PSREADER_TEST_VERSION_MINOR << 8) | PSREADER_TEST_VERSION_PATCH);
}

}  // namespace
}  // namespace test
}  // namespace psreader
