// Opening in the caller's thread (kxDromoFileOpenFP): the tracks, their
// parameters and the duration of real program streams, compared with what
// ffprobe reports for them; the index parsed so far; the duration scan from
// the end of the source; and the failures of opening.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "demux/mpeg_file_reader.h"
#include "internals.h"
#include "platform/platform.h"
#include "psreader.h"
#include "support/expected_stream_check.h"
#include "support/memory_source.h"
#include "support/player.h"
#include "support/ps_writer.h"
#include "support/synthetic_program.h"

namespace psreader {
namespace test {
namespace {

std::uint32_t TrackParameter(void* reader, void* track, std::uint32_t id) {
    std::uint32_t value = 0;
    EXPECT_EQ(kxDromoTrackGetParameter(reader, track, id, &value), ERR_NONE) << std::hex << id;
    return value;
}

class RealStreamOpenFP : public ::testing::TestWithParam<const char*> {};

TEST_P(RealStreamOpenFP, ReportsWhatFfprobeReports) {
    const ExpectedStream expected = LoadExpectedStream(GetParam());
    Player player(LoadTestFile(expected.name + ".mpg"));
    ASSERT_EQ(player.OpenFP(), ERR_NONE);

    EXPECT_EQ(player.TrackCount(), (expected.hasAudio ? 1u : 0u) + (expected.hasVideo ? 1u : 0u));
    EXPECT_NEAR(player.DurationMs(), expected.durationMs, 1.0);
    ASSERT_EQ(player.AudioTrack() != nullptr, expected.hasAudio);
    ASSERT_EQ(player.VideoTrack() != nullptr, expected.hasVideo);

    if (expected.hasAudio) {
        void* audio = player.AudioTrack();
        EXPECT_EQ(TrackParameter(player.Reader(), audio, PID_AUDIO_SAMPLERATE), expected.sampleRate);
        EXPECT_EQ(TrackParameter(player.Reader(), audio, PID_AUDIO_CHANNELS), expected.channels);
        EXPECT_EQ(TrackParameter(player.Reader(), audio, PID_CODEC), expected.audioCodec);
        TrackInfo info = {};
        ASSERT_EQ(kxDromoTrackInfo(player.Reader(), audio, &info), ERR_NONE);
        EXPECT_EQ(info.type, TRACK_TYPE_AUDIO);
        EXPECT_NEAR(info.durationMs, expected.durationMs, 1.0);
    }
    if (expected.hasVideo) {
        void* video = player.VideoTrack();
        EXPECT_EQ(TrackParameter(player.Reader(), video, PID_VIDEO_WIDTH), expected.width);
        EXPECT_EQ(TrackParameter(player.Reader(), video, PID_VIDEO_HEIGHT), expected.height);
        EXPECT_EQ(TrackParameter(player.Reader(), video, PID_VIDEO_FRAMERATE), expected.frameRate100);
        EXPECT_EQ(TrackParameter(player.Reader(), video, PID_CODEC), expected.videoCodec);
        TrackInfo info = {};
        ASSERT_EQ(kxDromoTrackInfo(player.Reader(), video, &info), ERR_NONE);
        EXPECT_EQ(info.type, TRACK_TYPE_VIDEO);
        EXPECT_NEAR(info.durationMs, expected.durationMs, 1.0);
        // The codec header is the elementary stream up to the first picture.
        HeaderData header = {nullptr, 0};
        ASSERT_EQ(kxDromoTrackGetParameter(player.Reader(), video, PID_HEADER_DATA, &header), ERR_NONE);
        std::vector<std::uint8_t> bytes(header.length);
        header.buffer = bytes.data();
        ASSERT_EQ(kxDromoTrackGetParameter(player.Reader(), video, PID_HEADER_DATA, &header), ERR_NONE);
        EXPECT_EQ(bytes, expected.videoHeader);
    }

    // The index parsed so far: sizes and times of the first samples (no
    // bytes are kept before a seek). Parsing stopped as soon as both tracks
    // existed, or the only track held 2000 ms; the picture open at that
    // moment was closed with the bytes it had, so only its size may fall
    // short.
    PlayOptions sizesOnly;
    sizesOnly.copyBytes = false;
    sizesOnly.timeout = std::chrono::milliseconds(200);
    Playback play = player.Play(sizesOnly);
    EXPECT_TRUE(play.timedOut) << "nothing parses after OpenFP, so the index ends in ERR_RETRY";
    EXPECT_FALSE(play.audio.ended || play.video.ended);
    struct Side {
        const TrackPlay& played;
        const std::vector<ExpectedSample>& expected;
    };
    for (const Side& side : {Side{play.audio, expected.audio}, Side{play.video, expected.video}}) {
        ASSERT_LE(side.played.samples.size(), side.expected.size());
        for (std::size_t i = 0; i < side.played.samples.size(); ++i) {
            const PlayedSample& got = side.played.samples[i];
            const ExpectedSample& want = side.expected[i];
            if (i + 1 < side.played.samples.size()) {
                EXPECT_EQ(got.size, want.bytes.size()) << "sample " << i;
            } else {
                EXPECT_LE(got.size, want.bytes.size()) << "sample " << i;
            }
            EXPECT_EQ(got.key, want.key) << "sample " << i;
            EXPECT_EQ(got.time, want.time) << "sample " << i;
        }
    }
    if (expected.hasAudio && expected.hasVideo) {
        EXPECT_FALSE(play.audio.samples.empty() && play.video.samples.empty());
    } else {
        const TrackPlay& only = expected.hasVideo ? play.video : play.audio;
        ASSERT_FALSE(only.samples.empty());
        EXPECT_GE(only.samples.back().time - only.samples.front().time, 2000u);
    }
}

// The way to index a whole source without copying sample bytes: a seek to
// the start starts a worker that, with no ring buffer to fill, indexes on to
// the end however little is read, so a walk with null buffers reaches every
// sample; a fetch with a buffer still answers ERR_FAILED with the size and
// time. The walk has little time: a worker that waited for ring space would
// leave it answering ERR_RETRY until the timeout.
TEST_P(RealStreamOpenFP, ASeekToTheStartIndexesTheWholeSource) {
    const ExpectedStream expected = LoadExpectedStream(GetParam());
    Player player(LoadTestFile(expected.name + ".mpg"));
    ASSERT_EQ(player.OpenFP(), ERR_NONE);
    ASSERT_EQ(player.Seek(0), ERR_NONE);

    PlayOptions sizesOnly;
    sizesOnly.copyBytes = false;
    sizesOnly.timeout = std::chrono::milliseconds(10000);
    Playback play = player.Play(sizesOnly);
    ASSERT_FALSE(play.timedOut) << "the walk stopped at " << play.audio.samples.size() << " audio and "
                                << play.video.samples.size() << " video samples";
    struct Side {
        const char* what;
        const TrackPlay& played;
        const std::vector<ExpectedSample>& expected;
    };
    for (const Side& side : {Side{"audio", play.audio, expected.audio}, Side{"video", play.video, expected.video}}) {
        SCOPED_TRACE(side.what);
        if (!side.played.present) {
            EXPECT_TRUE(side.expected.empty());
            continue;
        }
        EXPECT_TRUE(side.played.ended);
        EXPECT_EQ(side.played.failure, ERR_NONE);
        ASSERT_EQ(side.played.samples.size(), side.expected.size());
        for (std::size_t i = 0; i < side.expected.size(); ++i) {
            const PlayedSample& got = side.played.samples[i];
            const ExpectedSample& want = side.expected[i];
            ASSERT_TRUE(got.size == want.bytes.size() && got.time == want.time && got.key == want.key)
                << "sample " << i << ": size " << got.size << " (want " << want.bytes.size() << "), time " << got.time
                << " (want " << want.time << ")";
        }

        // No bytes were kept: a buffer gets none, but the answer says what
        // the sample is.
        const std::size_t last = side.expected.size() - 1;
        std::vector<std::uint8_t> buffer(side.played.info.maxSampleSize, 0xA5);
        SampleInfo fetch = {buffer.data(), 0, 0, 0, static_cast<std::uint32_t>(last)};
        EXPECT_EQ(kxDromoTrackGetSampleByIndex(player.Reader(), side.played.handle, &fetch), ERR_FAILED);
        EXPECT_EQ(fetch.size & ~SAMPLE_KEY_FRAME, side.expected[last].bytes.size());
        EXPECT_EQ(fetch.time, side.expected[last].time);
        EXPECT_EQ(fetch.filled, 1u);
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0xA5; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, RealStreamOpenFP,
                         ::testing::Values("mpeg1_system", "mpeg2_program", "mplex_vcd", "mplex_dvd", "ntsc_2997",
                                           "video_only", "audio_only", "audio_mp3", "audio_lsf", "long_seek"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// ---------------------------------------------------------------------------
// The duration scan: passes of 64 KB, 128 KB, ... up to 640 KB back from the
// end, ending at the first pass that meets a timestamp.

// A small program (2 s of audio and video from 500 ms) followed by padding
// packets of `padding` bytes in all.
Bytes ProgramThenPadding(std::size_t padding, std::uint32_t* lastMs) {
    SyntheticOptions options;
    options.pictures = 50;
    SyntheticProgram program = MakeSyntheticProgram(options);
    *lastMs = program.pictureTimes.back();
    PsWriter writer;
    writer.Raw(program.bytes);
    while (padding > 0) {
        const std::size_t body = std::min<std::size_t>(padding, 60000);
        writer.Padding(static_cast<std::uint16_t>(body));
        padding -= std::min(padding, body + 6);
    }
    return writer.Take();
}

TEST(DurationScan, GoesBackUntilItMeetsATimestampButNoFurtherThan640KB) {
    struct Case {
        const char* what;
        std::size_t padding;
        bool found;
    };
    const Case cases[] = {
        {"timestamps in the last 64 KB", 1000, true},
        {"300 KB of padding after the last timestamp", 300000, true},
        {"630 KB of padding", 630000, true},
        {"700 KB of padding", 700000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint32_t lastMs = 0;
        Player player(ProgramThenPadding(c.padding, &lastMs));
        if (c.found) {
            ASSERT_EQ(player.OpenFP(), ERR_NONE);
            // The end of the last picture (its time and a frame; the audio
            // ends no later), counted from the first sample (500 ms).
            EXPECT_EQ(player.DurationMs(), lastMs + SyntheticOptions().frameMs - 500);
        } else {
            EXPECT_EQ(player.OpenFP(), ERR_UNAVAILABLE);
            EXPECT_EQ(player.Source().Opens(), player.Source().Closes());
        }
    }
}

TEST(DurationScan, ASourceWithoutTimestampsDoesNotOpen) {
    PsWriter writer;
    for (int i = 0; i < 20; ++i) {
        writer.Mpeg2Pack().Pes(0xE0, PesOptions(), Join({SequenceHeader(), CodedPicture(0, PictureKind::I, 300)}));
    }
    Player player(writer.Take());
    EXPECT_EQ(player.OpenFP(), ERR_UNAVAILABLE);
    EXPECT_EQ(player.Open(), ERR_UNAVAILABLE);
    EXPECT_EQ(player.Source().Opens(), 2);
    EXPECT_EQ(player.Source().Closes(), 2);
}

// A source of 2 GB plus the scan range or more fails before anything is
// read: positions are 32-bit and the scan starts at most at 2^31 - 1.
std::atomic<long> hugeReads{0};
std::atomic<int> hugeCloses{0};
int hugeHandle = 0;

TEST(DurationScan, AHugeSourceFailsWithoutReading) {
    static const FileOperations huge = {
        [](const std::uint16_t*, std::uint32_t) -> void* { return &hugeHandle; },
        [](void*, std::uint32_t, std::uint32_t) -> std::int32_t { return 0; },
        [](void*, void*, std::uint32_t, std::uint32_t* countRead) -> std::int32_t {
            ++hugeReads;
            *countRead = 0;
            return 0;
        },
        nullptr,
        [](void*, std::uint32_t) -> std::uint32_t { return 0x7FFFFFFFu + DURATION_SCAN_RANGE; },
        [](void*) -> std::int32_t {
            ++hugeCloses;
            return 0;
        },
    };
    void* reader = nullptr;
    const std::vector<std::uint16_t> name = Utf16("huge");
    const long readsBefore = hugeReads.load();
    EXPECT_EQ(kxDromoFileOpenFP(&reader, name.data(), &huge), ERR_UNAVAILABLE);
    EXPECT_EQ(hugeCloses.load(), 1);
    // The stream buffer's first fill at byte 0 is all that may be read.
    EXPECT_LE(hugeReads.load() - readsBefore, 1);
}

// ---------------------------------------------------------------------------
// Failures of opening, and opening a reader a second time.

TEST(OpenFP, Failures) {
    void* reader = nullptr;
    MemorySource source(LoadTestFile("mpeg1_system.mpg"));
    EXPECT_EQ(kxDromoFileOpenFP(&reader, source.Name(), nullptr), ERR_INVALID_ARG);
    source.FailOpen(true);
    EXPECT_EQ(kxDromoFileOpenFP(&reader, source.Name(), MemorySource::Operations()), ERR_UNAVAILABLE);
    EXPECT_EQ(reader, nullptr);
    source.FailOpen(false);

    // No memory for the stream window.
    MpegFileReader direct;
    platform::FailAllAllocations(true);
    EXPECT_EQ(direct.OpenFP(source.Name(), MemorySource::Operations()), ERR_FAILED);
    platform::ResetFaults();
    direct.Close();
    EXPECT_EQ(source.Opens(), source.Closes());
}

// Timestamps, but no stream the reader can follow (no audio frame sync, no
// sequence header): the source opens with no track and the duration of its
// timestamps, so that a caller can probe it.
TEST(OpenFP, ASourceWithoutATrackOpensWithItsDuration) {
    PsWriter writer;
    for (int i = 0; i < 20; ++i) {
        PesOptions pes;
        pes.pts = static_cast<std::int64_t>(TicksFromMs(100u * static_cast<unsigned>(i)));
        writer.Mpeg2Pack().Pes(0xC0, pes, Bytes(200, 0x11)).Pes(0xE0, pes, Bytes(300, 0x22));
    }
    Player player(writer.Take());
    ASSERT_EQ(player.OpenFP(), ERR_NONE);
    EXPECT_EQ(player.TrackCount(), 0u);
    // The last timestamp (1900 ms) + 1, counted from 0: no track has a first
    // sample to count from.
    EXPECT_EQ(player.DurationMs(), 1901u);
    for (std::int32_t index : {0, 1}) {
        void* track = &player;
        EXPECT_EQ(kxDromoTrackOpen(&track, player.Reader(), index), ERR_INVALID_ARG) << index;
        EXPECT_EQ(track, nullptr);
    }
    // A seek parses the source to its end and still finds nothing.
    EXPECT_EQ(player.Seek(0), ERR_NONE);
    EXPECT_EQ(player.TrackCount(), 0u);
    EXPECT_EQ(player.Close(), ERR_NONE);
    EXPECT_EQ(player.Source().Opens(), player.Source().Closes());
}

// Opening again starts from the state of a new reader: the duration of the
// earlier source must not make a source without timestamps look timed.
TEST(OpenFP, ASecondOpeningStartsAfresh) {
    MemorySource timed(LoadTestFile("mpeg2_program.mpg"));
    PsWriter writer;
    PesOptions untimedMpeg1;
    untimedMpeg1.form = PesForm::Mpeg1;
    for (int i = 0; i < 20; ++i) {
        writer.Mpeg1Pack().Pes(0xE0, untimedMpeg1, Join({SequenceHeader(), CodedPicture(0, PictureKind::I)}));
    }
    MemorySource untimed(writer.Take());
    MpegFileReader reader;
    ASSERT_EQ(reader.OpenFP(timed.Name(), MemorySource::Operations()), ERR_NONE);
    const std::uint32_t duration = reader.DurationMs();
    EXPECT_EQ(reader.OpenFP(untimed.Name(), MemorySource::Operations()), ERR_UNAVAILABLE);
    ASSERT_EQ(reader.OpenFP(timed.Name(), MemorySource::Operations()), ERR_NONE);
    EXPECT_EQ(reader.DurationMs(), duration);
    reader.Close();
    EXPECT_EQ(timed.Opens(), timed.Closes());
    EXPECT_EQ(untimed.Opens(), untimed.Closes());
}

// A duration the opening found short by a whole part (a join of parts at
// one variable rate, which an opening in the caller's thread may miss) grows
// to the index's end once the walk after a seek to 0 reaches the source's
// end, for the reader and its tracks; one short by less than a second (the
// roundings of the end's counts) stays as the opening gave it.
TEST(OpenFP, AWalkToTheEndCoversAPartTheOpeningMissed) {
    for (const std::uint32_t missed : {3000u, 500u}) {
        SCOPED_TRACE(missed);
        Player player(LoadTestFile("long_seek.mpg"));
        ASSERT_EQ(player.OpenFP(), ERR_NONE);
        const std::uint32_t whole = player.DurationMs();
        ASSERT_GT(whole, missed + MISSED_PART_MS);
        auto* reader = static_cast<MpegFileReader*>(static_cast<FileReaderBase*>(player.Reader()));
        ReaderInternals(*reader).durationMs.store(whole - missed);
        ASSERT_EQ(player.Seek(0), ERR_NONE);
        // Walked without copying while the worker indexes, up to its end.
        PlayOptions sizesOnly;
        sizesOnly.copyBytes = false;
        sizesOnly.timeout = std::chrono::milliseconds(10000);
        const Playback play = player.Play(sizesOnly);
        ASSERT_FALSE(play.timedOut);
        ASSERT_TRUE(play.audio.ended && play.video.ended);
        if (missed <= MISSED_PART_MS) {
            EXPECT_EQ(player.DurationMs(), whole - missed);
        } else {
            // The index's end, within a frame of the opening's own.
            EXPECT_NEAR(player.DurationMs(), whole, 40);
            std::uint64_t trackDuration = 0;
            ASSERT_EQ(kxDromoTrackGetParameter(player.Reader(), player.AudioTrack(), PID_DURATION, &trackDuration),
                      ERR_NONE);
            EXPECT_EQ(trackDuration, std::uint64_t{player.DurationMs()} * 10000u);
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace psreader
