// The sixteen exported functions on real streams: handle results, track
// choice by index, which object answers which parameter, and the records the
// caller gets back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "psreader.h"
#include "support/memory_source.h"
#include "support/player.h"

namespace psreader {
namespace {

using test::LoadTestFile;
using test::MemorySource;
using test::Player;

using OpenFunction = std::uint32_t (*)(void**, const std::uint16_t*, const FileOperations*);
// The tests loop over this table, so one expectation covers all three open functions; a result
// that differs for just one of them needs its own test.
const OpenFunction kOpenFunctions[] = {kxDromoFileOpen, kxDromoFileOpenFP, kxDromoFileOpenPrvw};

// Any value in the reader argument of the track functions must change
// nothing; the tests pass this one instead of the reader.
void* const kNotAReader = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x5A5A5A5A));

// The handle starts as a marker value and goes through four failures for each open function. Since
// the marker must survive, a caller cannot use the handle slot to detect a failed open; only the
// result code tells.
TEST(ExportedFunctions, FailedOpensWriteNoHandle) {
    MemorySource source(LoadTestFile("mpeg1_system.mpg"));
    for (OpenFunction open : kOpenFunctions) {
        void* handle = kNotAReader;
        source.FailOpen(true);
        EXPECT_EQ(open(&handle, source.Name(), MemorySource::Operations()), ERR_UNAVAILABLE);
        EXPECT_EQ(handle, kNotAReader);
        // The source can be opened again from here on, so the next refusals come from the
        // arguments alone.
        source.FailOpen(false);
        EXPECT_EQ(open(&handle, source.Name(), nullptr), ERR_INVALID_ARG);
        EXPECT_EQ(open(nullptr, source.Name(), MemorySource::Operations()), ERR_INVALID_ARG);
        // The name, table and source are all good here, which leaves the allocation as the only
        // cause of the failure. The fault is set on the platform, not on the source, so it must be
        // reset before the next loop turn.
        platform::FailAllAllocations(true);
        EXPECT_EQ(open(&handle, source.Name(), MemorySource::Operations()), ERR_INVALID_ARG);
        platform::ResetFaults();
        EXPECT_EQ(handle, kNotAReader);
    }
    EXPECT_EQ(source.OpenHandles(), 0);
}

// Each table is a copy with one entry cleared, so the shared table behind Operations() stays whole
// for the other tests.
TEST(ExportedFunctions, TablesWithoutSeekOrReadAreRefusedBeforeTheSourceIsOpened) {
    MemorySource source(LoadTestFile("mpeg1_system.mpg"));
    FileOperations noSeek = *MemorySource::Operations();
    noSeek.seekSource = nullptr;
    FileOperations noRead = *MemorySource::Operations();
    noRead.readSource = nullptr;
    for (OpenFunction open : kOpenFunctions) {
        for (const FileOperations* table : {&noSeek, &noRead}) {
            void* handle = kNotAReader;
            EXPECT_EQ(open(&handle, source.Name(), table), ERR_INVALID_ARG);
            EXPECT_EQ(handle, kNotAReader);
        }
    }
    // The result code alone would not show when the check is made; a count of zero proves that
    // openSource was not called in any of the six attempts.
    EXPECT_EQ(source.Opens(), 0);
}

TEST(ExportedFunctions, SourceWithoutTimestampIsUnavailable) {
    // A source holding no pack or PES packet at all has no time near its end.
    std::vector<std::uint8_t> noise(200000);
    // The bytes run 5, 18, 31 and so on, each 13 above the one before modulo 256. Two neighbours
    // are therefore never equal, so the start code prefix 00 00 01 cannot occur anywhere in the
    // data.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 13 + 5);
    MemorySource source(noise);
    for (OpenFunction open : kOpenFunctions) {
        void* handle = kNotAReader;
        EXPECT_EQ(open(&handle, source.Name(), MemorySource::Operations()), ERR_UNAVAILABLE);
        EXPECT_EQ(handle, kNotAReader);
    }
    // This refusal depends on the content, so the source may be opened; what counts is that each
    // open is paired with a close.
    EXPECT_EQ(source.Opens(), source.Closes());
}

// One stream with the answers expected of it. A trackCount of 1 together with a result1 of
// ERR_NONE marks a video-only stream, where index 1 must give the same handle as index 0.
struct TrackChoice {
    const char* file;
    std::uint32_t trackCount;
    std::uint32_t type0;    // the type index 0 gives
    std::uint32_t result1;  // what index 1 answers
};

class TrackChoiceTest : public ::testing::TestWithParam<TrackChoice> {};

TEST_P(TrackChoiceTest, IndexSelectsTheTrack) {
    const TrackChoice& c = GetParam();
    Player player(LoadTestFile(c.file));
    ASSERT_EQ(player.OpenFP(), ERR_NONE);
    void* reader = player.Reader();
    EXPECT_EQ(player.TrackCount(), c.trackCount);

    void* first = kNotAReader;
    ASSERT_EQ(kxDromoTrackOpen(&first, reader, 0), ERR_NONE);
    TrackInfo info = {};
    // The reader argument is the marker, so the answer can come only from the track handle.
    ASSERT_EQ(kxDromoTrackInfo(kNotAReader, first, &info), ERR_NONE);
    EXPECT_EQ(info.type, c.type0);

    void* second = kNotAReader;
    EXPECT_EQ(kxDromoTrackOpen(&second, reader, 1), c.result1);
    // Index 1 asks for video rather than for the second track: it succeeds on a stream whose one
    // track is video and fails on one whose one track is audio.
    if (c.result1 == ERR_NONE) {
        ASSERT_EQ(kxDromoTrackInfo(nullptr, second, &info), ERR_NONE);
        EXPECT_EQ(info.type, TRACK_TYPE_VIDEO);
        if (c.trackCount == 1) {
            EXPECT_EQ(second, first);  // video only: both give video
        }
    } else {
        EXPECT_EQ(second, nullptr);  // a failed open stores a null handle
    }
    // These indexes answer ERR_UNAVAILABLE, while index 1 without a video track answers
    // ERR_INVALID_ARG. Both failures overwrite the slot with null, unlike a failed file open,
    // which leaves it alone.
    for (std::int32_t index : {2, -1, 1000}) {
        void* track = kNotAReader;
        EXPECT_EQ(kxDromoTrackOpen(&track, reader, index), ERR_UNAVAILABLE) << index;
        EXPECT_EQ(track, nullptr);
    }
    EXPECT_EQ(kxDromoTrackClose(kNotAReader, first), ERR_NONE);
    EXPECT_EQ(kxDromoTrackInfo(reader, first, nullptr), ERR_INVALID_ARG);
    // The handle stays valid after kxDromoTrackClose.
    EXPECT_EQ(kxDromoTrackInfo(reader, first, &info), ERR_NONE);
}

INSTANTIATE_TEST_SUITE_P(Streams, TrackChoiceTest,
                         ::testing::Values(TrackChoice{"mpeg1_system.mpg", 2, TRACK_TYPE_AUDIO, ERR_NONE},
                                           TrackChoice{"video_only.mpg", 1, TRACK_TYPE_VIDEO, ERR_NONE},
                                           TrackChoice{"audio_only.mpg", 1, TRACK_TYPE_AUDIO, ERR_INVALID_ARG}));

const std::uint32_t kAllIds[] = {PID_AUDIO_FORMAT,
                                 PID_AUDIO_CHANNELS,
                                 PID_AUDIO_SAMPLERATE,
                                 PID_VIDEO_SIZE,
                                 PID_VIDEO_WIDTH,
                                 PID_VIDEO_HEIGHT,
                                 PID_HEADER_DATA,
                                 PID_DURATION,
                                 PID_VIDEO_FRAMERATE,
                                 PID_TRACK_COUNT,
                                 PID_CODEC,
                                 PID_CODEC_TAG,
                                 PID_POSITION,
                                 PID_BUFFER_FULL,
                                 PID_VIDEO_ASPECT,
                                 PID_VIDEO_FRAMERATE_EXACT,
                                 PID_VIDEO_PRESENTATION_TIME,
                                 0u,
                                 0xFFFFFFFFu};

bool Listed(std::uint32_t id, const std::vector<std::uint32_t>& ids) {
    for (auto listed : ids)
        if (listed == id) return true;
    return false;
}

TEST(ExportedFunctions, EachObjectAnswersOnlyItsParameters) {
    Player player(LoadTestFile("mpeg1_system.mpg"));
    ASSERT_EQ(player.OpenFP(), ERR_NONE);
    const std::vector<std::uint32_t> readerGets = {PID_DURATION, PID_TRACK_COUNT, PID_BUFFER_FULL};
    const std::vector<std::uint32_t> audioGets = {PID_AUDIO_FORMAT, PID_AUDIO_CHANNELS, PID_AUDIO_SAMPLERATE,
                                                  PID_HEADER_DATA,  PID_DURATION,       PID_CODEC,
                                                  PID_CODEC_TAG};
    const std::vector<std::uint32_t> videoGets = {
        PID_VIDEO_SIZE,      PID_VIDEO_WIDTH, PID_VIDEO_HEIGHT, PID_HEADER_DATA,  PID_DURATION,
        PID_VIDEO_FRAMERATE, PID_CODEC,       PID_CODEC_TAG,    PID_VIDEO_ASPECT, PID_VIDEO_FRAMERATE_EXACT,
        PID_VIDEO_PRESENTATION_TIME};
    for (std::uint32_t id : kAllIds) {
        // Room for every answer; the header record gets a null buffer.
        alignas(8) std::uint8_t value[64] = {};
        auto* header = reinterpret_cast<HeaderData*>(value);
        header->buffer = nullptr;
        std::uint32_t expected = Listed(id, readerGets) ? ERR_NONE : ERR_NOT_IMPLEMENTED;
        EXPECT_EQ(kxDromoFileGetParameter(player.Reader(), id, value), expected) << std::hex << id;
        expected = Listed(id, audioGets) ? ERR_NONE : ERR_NOT_IMPLEMENTED;
        EXPECT_EQ(kxDromoTrackGetParameter(kNotAReader, player.AudioTrack(), id, value), expected) << std::hex << id;
        expected = Listed(id, videoGets) ? ERR_NONE : ERR_NOT_IMPLEMENTED;
        header->buffer = nullptr;
        EXPECT_EQ(kxDromoTrackGetParameter(kNotAReader, player.VideoTrack(), id, value), expected) << std::hex << id;
        // Track SetParameter answers nothing, PID_POSITION included.
        EXPECT_EQ(kxDromoTrackSetParameter(player.Reader(), player.AudioTrack(), id, value), ERR_NOT_IMPLEMENTED);
        EXPECT_EQ(kxDromoTrackSetParameter(player.Reader(), player.VideoTrack(), id, value), ERR_NOT_IMPLEMENTED);
    }
}

TEST(ExportedFunctions, HeaderDataReportsTheLengthBeforeCopying) {
    Player player(LoadTestFile("mpeg1_system.mpg"));
    ASSERT_EQ(player.OpenFP(), ERR_NONE);
    // The odd starting length shows that the call really stores 0: an audio track has no header
    // bytes but still answers ERR_NONE.
    HeaderData header = {nullptr, 12345};
    ASSERT_EQ(kxDromoTrackGetParameter(nullptr, player.AudioTrack(), PID_HEADER_DATA, &header), ERR_NONE);
    EXPECT_EQ(header.length, 0u);

    header = {nullptr, 0};
    ASSERT_EQ(kxDromoTrackGetParameter(nullptr, player.VideoTrack(), PID_HEADER_DATA, &header), ERR_NONE);
    ASSERT_GT(header.length, 12u);
    // The first call, with a null buffer, gave the length; the second copies. The 16 spare bytes
    // keep their 0xEE fill unless the copy runs past the header.
    std::vector<std::uint8_t> bytes(header.length + 16, 0xEE);
    header.buffer = bytes.data();
    ASSERT_EQ(kxDromoTrackGetParameter(nullptr, player.VideoTrack(), PID_HEADER_DATA, &header), ERR_NONE);
    // The stored header is the elementary stream's first bytes: the
    // sequence header up to the first picture.
    auto es = LoadTestFile("mpeg1_system.m1v");
    // The comparison below reads header.length bytes from es, so the file must hold at least that
    // many.
    ASSERT_GE(es.size(), header.length);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + header.length, es.begin()));
    EXPECT_EQ(bytes[0], 0x00);
    // A sequence header begins with the start code 00 00 01 B3.
    EXPECT_EQ(bytes[3], 0xB3);
    for (std::size_t i = header.length; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0xEE) << "written past the header";
}

TEST(ExportedFunctions, BufferFullWritesOneByte) {
    Player player(LoadTestFile("mpeg1_system.mpg"));
    ASSERT_EQ(player.Open(), ERR_NONE);
    std::uint8_t value[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    ASSERT_EQ(kxDromoFileGetParameter(player.Reader(), PID_BUFFER_FULL, value), ERR_NONE);
    // The starting 0xAA would fail this check, so the call must have written the byte. Both 0 and
    // 1 pass, because a reader opened this way has a worker running beside the test.
    EXPECT_LE(value[0], 1);
    EXPECT_EQ(value[1], 0xBB);
    EXPECT_EQ(value[2], 0xCC);
    EXPECT_EQ(value[3], 0xDD);
}

TEST(ExportedFunctions, PreviewCallOnAnOrdinaryReaderIsNotImplemented) {
    Player player(LoadTestFile("mpeg1_system.mpg"));
    ASSERT_EQ(player.OpenFP(), ERR_NONE);
    std::vector<std::uint8_t> buffer(1 << 20);
    // The record and its buffer are valid, so the refusal comes from the kind of reader.
    PreviewFrame frame = {buffer.data(), 0, 0, 0};
    EXPECT_EQ(kxDromoTrackGetNextFramePrvw(player.Reader(), nullptr, &frame), ERR_NOT_IMPLEMENTED);
}

TEST(ExportedFunctions, NullRecordsAreRefused) {
    Player player(LoadTestFile("mpeg1_system.mpg"));
    ASSERT_EQ(player.OpenFP(), ERR_NONE);
    EXPECT_EQ(kxDromoTrackGetSampleByIndex(nullptr, player.AudioTrack(), nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(kxDromoTrackGetSampleByTime(nullptr, player.VideoTrack(), nullptr), ERR_INVALID_ARG);
    // The reader does answer PID_DURATION, so only the null pointer can cause this refusal; the
    // same holds for PID_CODEC on the audio track.
    EXPECT_EQ(kxDromoFileGetParameter(player.Reader(), PID_DURATION, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(kxDromoTrackGetParameter(nullptr, player.AudioTrack(), PID_CODEC, nullptr), ERR_INVALID_ARG);
    // With a valid record this kind of reader answers ERR_NOT_IMPLEMENTED, so ERR_INVALID_ARG
    // shows that the null record is checked first.
    EXPECT_EQ(kxDromoTrackGetNextFramePrvw(player.Reader(), nullptr, nullptr), ERR_INVALID_ARG);
}

}  // namespace
}  // namespace psreader
