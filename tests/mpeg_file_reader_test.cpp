// The reader object: what Close releases, the reader's own parameters, the
// byte rate and the choice of a track while tracks come and go.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "demux/mpeg_file_reader.h"
#include "internals.h"
#include "platform/platform.h"
#include "support/memory_source.h"
#include "support/parser_fixture.h"
#include "support/ps_writer.h"

namespace psreader {
namespace test {
namespace {

// A stream that makes both tracks and, with a small window, the scratch
// block.
Bytes BothTracks() {
    PsWriter writer;
    writer.Mpeg2Pack();
    const auto audio = AudioFrameHeader(AudioHeader());
    PesOptions timed;
    timed.pts = 90000;
    writer.Pes(0xC0, timed, Join({Bytes(audio.begin(), audio.end()), Bytes(200, 0x5A)}));
    writer.Pes(0xE0, timed, Join({SequenceHeader(), GopHeader(), CodedPicture(0, PictureKind::I, 150)}));
    return writer.Take();
}

TEST(MpegFileReaderTest, CloseReleasesEverythingOnceAndKeepsTheScanFields) {
    MemorySource source(BothTracks());
    // The node pool keeps its blocks for the process: make sure it has one
    // before counting.
    FreeIndexNode(NewIndexNode(0, 0, 0));
    const long before = platform::LiveAllocations();
    {
        MpegFileReader reader;
        ASSERT_TRUE(AttachParser(reader, source, 64));
        ParseAll(reader);
        ASSERT_NE(reader.AudioTrack(), nullptr);
        ASSERT_NE(reader.VideoTrack(), nullptr);
        ASSERT_NE(reader.Packets().Scratch(), nullptr);
        ASSERT_TRUE(ReaderInternals(reader).videoHeaderSeen && ReaderInternals(reader).audioHeaderSeen);
        ReaderInternals(reader).durationMs = 4321;
        const std::uint8_t packLength = reader.Packets().PackHeaderLength();

        EXPECT_EQ(reader.Close(), ERR_NONE);
        EXPECT_EQ(reader.AudioTrack(), nullptr);
        EXPECT_EQ(reader.VideoTrack(), nullptr);
        EXPECT_EQ(reader.Packets().Scratch(), nullptr);
        EXPECT_FALSE(ReaderInternals(reader).videoHeaderSeen || ReaderInternals(reader).audioHeaderSeen);
        EXPECT_EQ(reader.Handle(), nullptr);
        EXPECT_EQ(source.Closes(), 1);
        EXPECT_EQ(reader.DurationMs(), 4321u);
        EXPECT_EQ(reader.Packets().PackHeaderLength(), packLength);
        TrackInterface* track = nullptr;
        EXPECT_EQ(reader.GetTrack(0, &track), ERR_INVALID_ARG);
        EXPECT_EQ(track, nullptr);

        EXPECT_EQ(reader.Close(), ERR_NONE);
        EXPECT_EQ(source.Closes(), 1);
    }
    // The destructor freed the stream window; nothing else was left.
    EXPECT_EQ(platform::LiveAllocations(), before);
    EXPECT_EQ(source.OpenHandles(), 0);
}

TEST(MpegFileReaderTest, TrackChoiceFollowsTheTracksThatExist) {
    MpegFileReader reader;
    TrackInterface* const untouched = reinterpret_cast<TrackInterface*>(&reader);
    TrackInterface* track = untouched;
    EXPECT_EQ(reader.GetTrack(0, &track), ERR_INVALID_ARG);
    EXPECT_EQ(reader.GetTrack(1, &track), ERR_INVALID_ARG);
    EXPECT_EQ(reader.GetTrack(2, &track), ERR_UNAVAILABLE);
    EXPECT_EQ(reader.GetTrack(-1, &track), ERR_UNAVAILABLE);
    EXPECT_EQ(track, untouched);
    EXPECT_EQ(reader.GetTrack(0, nullptr), ERR_INVALID_ARG);

    auto* video = platform::New<MpegVideoTrack>(&reader, std::uint8_t{0xE0});
    ReaderInternals(reader).videoTrack.store(video);
    std::uint32_t count = 0;
    ASSERT_EQ(reader.GetParameter(PID_TRACK_COUNT, &count), ERR_NONE);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(reader.GetTrack(0, &track), ERR_NONE);
    EXPECT_EQ(track, video);
    ASSERT_EQ(reader.GetTrack(1, &track), ERR_NONE);
    EXPECT_EQ(track, video);

    auto* audio = platform::New<MpegAudioTrack>(&reader, std::uint8_t{0xC0});
    ReaderInternals(reader).audioTrack.store(audio);
    ASSERT_EQ(reader.GetParameter(PID_TRACK_COUNT, &count), ERR_NONE);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(reader.GetTrack(0, &track), ERR_NONE);
    EXPECT_EQ(track, audio);
    ASSERT_EQ(reader.GetTrack(1, &track), ERR_NONE);
    EXPECT_EQ(track, video);

    // A released track stays the reader's until it closes: the handle goes
    // on answering and the reader hands out the same track again.
    reader.ReleaseTrack(audio);
    reader.ReleaseTrack(video);
    TrackInfo info = {};
    EXPECT_EQ(video->GetInfo(&info), ERR_NONE);
    EXPECT_EQ(info.type, TRACK_TYPE_VIDEO);
    EXPECT_EQ(audio->GetInfo(&info), ERR_NONE);
    EXPECT_EQ(info.type, TRACK_TYPE_AUDIO);
    ASSERT_EQ(reader.GetTrack(1, &track), ERR_NONE);
    EXPECT_EQ(track, video);
    ASSERT_EQ(reader.GetTrack(0, &track), ERR_NONE);
    EXPECT_EQ(track, audio);
}

TEST(MpegFileReaderTest, ParametersOfTheReader) {
    // A seek's position arrives in 100 ns units, possibly unaligned (its
    // conversion to ms is SeekTargetMs, tested with the seek's steps).
    {
        MemorySource source(LoadTestFile("mpeg1_system.mpg"));
        MpegFileReader opened;
        ASSERT_EQ(opened.Open(source.Name(), MemorySource::Operations()), ERR_NONE);
        alignas(8) std::uint8_t storage[16] = {};
        const std::uint64_t position = 20000000;  // 2 s
        std::memcpy(storage + 1, &position, sizeof position);
        EXPECT_EQ(opened.SetParameter(PID_POSITION, storage + 1), ERR_NONE);
        EXPECT_EQ(opened.SetParameter(PID_DURATION, storage), ERR_NOT_IMPLEMENTED);
        EXPECT_EQ(opened.SetParameter(PID_POSITION, nullptr), ERR_INVALID_ARG);
        opened.Close();
    }

    MpegFileReader reader;
    ReaderInternals(reader).durationMs = 2953;
    ReaderInternals(reader).bufferFull = true;
    std::uint8_t value[8];
    std::memset(value, 0xEE, sizeof value);
    ASSERT_EQ(reader.GetParameter(PID_DURATION, value + 1), ERR_NONE);
    std::uint32_t duration = 0;
    std::memcpy(&duration, value + 1, sizeof duration);
    EXPECT_EQ(duration, 2953u);
    std::memset(value, 0xEE, sizeof value);
    ASSERT_EQ(reader.GetParameter(PID_BUFFER_FULL, value), ERR_NONE);
    EXPECT_EQ(value[0], 1);
    EXPECT_EQ(value[1], 0xEE);
    std::memset(value, 0xEE, sizeof value);
    EXPECT_EQ(reader.GetParameter(PID_POSITION, value), ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(reader.GetParameter(PID_VIDEO_WIDTH, value), ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(value[0], 0xEE);
    EXPECT_EQ(reader.GetParameter(PID_DURATION, nullptr), ERR_INVALID_ARG);
}

TEST(MpegFileReaderTest, ByteRateFromSizeAndDuration) {
    struct Case {
        std::uint32_t fileSize;
        std::uint32_t durationMs;
        std::uint32_t byteRate;
    };
    const std::vector<Case> cases = {
        {284672, 0, 0},                    // no duration known yet
        {284672, 3971, 71687},             // 284672000 / 3971
        {0xFFFFFFFFu, 1000, 0xFFFFFFFFu},  // the product needs 64 bits
        // A rate beyond 32 bits is as high as the answer can say, never the
        // low bits of the quotient: those would be 0xFFFFFF9C and 2 here, and
        // 2 would size rings and seek steps for a stream of 2 bytes a second.
        {0xFFFFFFFFu, 10, 0xFFFFFFFFu},
        {0x80000001u, 500, 0xFFFFFFFFu},
        {0x80000000u, 500, 0xFFFFFFFFu},  // 2^32 exactly
        {0x80000000u, 501, 4286394506u},  // just below it
        {1u, 0xFFFFFFFFu, 0u},
    };
    for (const Case& c : cases) {
        MpegFileReader reader;
        ReaderInternals(reader).fileSize = c.fileSize;
        ReaderInternals(reader).durationMs = c.durationMs;
        EXPECT_EQ(reader.GetByteRate(), c.byteRate) << c.fileSize << " / " << c.durationMs;
    }
}

}  // namespace
}  // namespace test
}  // namespace psreader
