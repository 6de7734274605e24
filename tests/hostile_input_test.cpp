// Streams and sources built to make a reader stall, lose samples or hold its
// caller: bytes that fill a sample ring without a sample anyone can read, a
// long run without a start code while the caller closes or seeks, packets
// of other kinds whose bytes look like PES headers, a source that delivers
// fewer bytes than asked, and seek positions beyond 32 bits of ms. Each
// stream comes from PsWriter, so every expected sample is known from its
// layout; the real streams' expectations come from the tools.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "psreader.h"
#include "support/expected_stream_check.h"
#include "support/hostile_streams.h"
#include "support/memory_source.h"
#include "support/player.h"
#include "support/ps_writer.h"
#include "support/synthetic_program.h"
#include "support/test_data.h"

namespace psreader {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t AUDIO_ID = 0xC0;
constexpr std::uint8_t VIDEO_ID = 0xE0;

// A play that would wait for ever answers ERR_RETRY until this runs out.
PlayOptions Bounded(std::chrono::milliseconds timeout = std::chrono::milliseconds(8000)) {
    PlayOptions options;
    options.timeout = timeout;
    return options;
}

std::vector<Bytes> SampleBytes(const TrackPlay& track) {
    std::vector<Bytes> out;
    for (const PlayedSample& sample : track.samples) out.push_back(sample.bytes);
    return out;
}

long Elapsed(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST(FullRing, UntimedAudioBeforeTheFirstTimestampFillingTheRingIsTimedFromZero) {
    // 500 untimed payloads hold more bytes than the audio ring (about 128 KB
    // here). Samples before a track's first timestamp are kept, to be timed
    // back from it; but here the full ring keeps that timestamp from coming,
    // and untimed samples cannot be read. Once the ring is full they are
    // timed on from 0, so the player reads them, frees space and gets every
    // payload; before, the worker waited for space for ever while the track
    // answered ERR_RETRY.
    AudioStream stream = UntimedAudio(0, 500, 300);
    Player player(stream.data);
    ASSERT_EQ(player.Open(), ERR_NONE);
    Playback play = player.Play(Bounded());
    ASSERT_FALSE(play.timedOut) << "delivered " << play.audio.samples.size() << " samples, then stalled";
    EXPECT_TRUE(play.audio.ended);
    EXPECT_EQ(SampleBytes(play.audio), stream.payloads);
}

TEST(FullRing, UntimedAudioFillingTheRingIsTimedOnOnceTheTimedSamplesAreRead) {
    // One timed payload, then 500 untimed ones, more than the ring holds.
    // They wait for a later time to be spread between, which cannot come
    // while the ring is full: once the player has read the timed one, they
    // are timed on at the nominal rate, and the player reads on.
    AudioStream stream = UntimedAudio(1, 500, 100);
    Player player(stream.data);
    ASSERT_EQ(player.Open(), ERR_NONE);
    Playback play = player.Play(Bounded());
    ASSERT_FALSE(play.timedOut) << "delivered " << play.audio.samples.size() << " samples, then stalled";
    EXPECT_TRUE(play.audio.ended);
    EXPECT_EQ(SampleBytes(play.audio), stream.payloads);
    for (std::size_t i = 1; i < play.audio.samples.size(); ++i) {
        ASSERT_GE(play.audio.samples[i].time, play.audio.samples[i - 1].time) << i;
    }
}

TEST(FullRing, PicturesTooLargeForTheFormatGiveTheirBytesBack) {
    // Groups of 6 KB pictures, each larger than the 4096 bytes the format
    // allows, between groups of small ones. The large ones are dropped; the
    // part of each that was stored before it outgrew the bound goes back to
    // the ring at once, so one group of them (about 120 KB) cannot fill the
    // 72 KB ring behind the last small picture read.
    std::vector<std::size_t> slices;
    for (int group = 0; group < 3; ++group) {
        for (int i = 0; i < 5; ++i) slices.push_back(1000);
        for (int i = 0; i < 30; ++i) slices.push_back(6000);
    }
    for (int i = 0; i < 5; ++i) slices.push_back(1000);
    VideoStream stream = SmallFormatVideo(slices);
    std::vector<Bytes> expected;
    for (std::size_t k = 0; k < stream.pictures.size(); ++k) {
        if (slices[k] == 1000) expected.push_back(stream.pictures[k]);
    }

    Player player(stream.data);
    ASSERT_EQ(player.Open(), ERR_NONE);
    Playback play = player.Play(Bounded());
    ASSERT_FALSE(play.timedOut) << "delivered " << play.video.samples.size() << " pictures, then stalled";
    EXPECT_TRUE(play.video.ended);
    EXPECT_EQ(play.video.failure, ERR_NONE);
    EXPECT_EQ(SampleBytes(play.video), expected);
}

TEST(LongSearch, CloseAndSeekDoNotWaitForTheEndOfARunWithoutStartCodes) {
    // A few seconds of audio and video, then 128 MB of zeros and one timed
    // audio packet that tells the duration: searching the zeros for a start
    // code takes the worker seconds. Once the player has read every sample
    // the worker is inside that search; a seek and a close must still answer
    // within a moment.
    SyntheticOptions options;
    options.pictures = 100;
    SyntheticProgram program = MakeSyntheticProgram(options);
    Bytes bytes = program.bytes;
    bytes.resize(bytes.size() + (128u << 20), 0);
    PsWriter trailer;
    trailer.Mpeg2Pack(TicksFromMs(5000));
    PesOptions pes;
    pes.pts = static_cast<std::int64_t>(TicksFromMs(5000));
    trailer.Pes(AUDIO_ID, pes, AudioFrame(AudioHeader()));
    bytes.insert(bytes.end(), trailer.Data().begin(), trailer.Data().end());
    for (bool seek : {true, false}) {
        SCOPED_TRACE(seek ? "seek" : "close");
        Player player(bytes);
        ASSERT_EQ(player.Open(), ERR_NONE);
        PlayOptions all = Bounded();
        // The last picture is complete only once the worker has searched
        // through the zeros; every one before it is there sooner.
        all.maxSamples = program.pictureSamples.size() - 1;
        Playback play = player.Play(all);
        ASSERT_EQ(play.video.samples.size(), all.maxSamples);
        Clock::time_point start = Clock::now();
        if (seek) {
            EXPECT_EQ(player.Seek(1000), ERR_NONE);
            EXPECT_LT(Elapsed(start), 500) << "the seek waited for the search";
        } else {
            EXPECT_EQ(player.Close(), ERR_NONE);
            EXPECT_LT(Elapsed(start), 500) << "the close waited for the search";
        }
    }
}

// Packets of the kinds that are neither audio nor video, with bodies that
// hold a start-code-like pattern: 00 00 01 E0 and a length, as a program
// stream directory or an ECM may well contain.
struct ForeignPacketCase {
    const char* name;
    std::uint8_t id;
};

class ForeignPackets : public ::testing::TestWithParam<ForeignPacketCase> {};

TEST_P(ForeignPackets, AreSkippedByTheirLength) {
    // After every video packet a foreign packet whose body looks like the
    // start of a video PES packet announcing 4000 bytes: taken for one, it
    // would swallow the real packets after it into a picture.
    std::vector<Bytes> expected;
    Bytes stream = ForeignPacketsAfterVideo(GetParam().id, 40, &expected);
    Player player(stream);
    ASSERT_EQ(player.Open(), ERR_NONE);
    Playback play = player.Play(Bounded());
    ASSERT_FALSE(play.timedOut);
    EXPECT_TRUE(play.video.ended);
    EXPECT_EQ(SampleBytes(play.video), expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ForeignPackets,
                         ::testing::Values(ForeignPacketCase{"ecm", 0xF0}, ForeignPacketCase{"emm", 0xF1},
                                           ForeignPacketCase{"dsmcc", 0xF2}, ForeignPacketCase{"h2221", 0xF8},
                                           ForeignPacketCase{"ancillary", 0xF9}, ForeignPacketCase{"metadata", 0xFC},
                                           ForeignPacketCase{"extended", 0xFD}, ForeignPacketCase{"directory", 0xFF}),
                         [](const ::testing::TestParamInfo<ForeignPacketCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ForeignPackets, StreamsNotFollowedAreSkippedByTheirLength) {
    // A second video stream whose packets have a header of no known form
    // (the byte after the length is neither MPEG-1 nor MPEG-2) and a body
    // with a fake video header: once 0xE0 is followed, 0xE1 is passed over
    // by its length, never searched through.
    const Bytes body = {0x00, 0x00, 0x00, 0x01, VIDEO_ID, 0x0F, 0xA0, 0x81, 0x00, 0x00, 0x12, 0x34, 0x56};
    PsWriter writer;
    std::vector<Bytes> expected;
    for (int k = 0; k < 30; ++k) {
        writer.Mpeg2Pack(TicksFromMs(500u + 40u * static_cast<unsigned>(k)));
        Bytes picture = CodedPicture(static_cast<std::uint16_t>(k), k == 0 ? PictureKind::I : PictureKind::P, 300);
        PesOptions pes;
        pes.pts = static_cast<std::int64_t>(TicksFromMs(500u + 40u * static_cast<unsigned>(k)));
        writer.Pes(VIDEO_ID, pes, k == 0 ? Join({SequenceHeader(), GopHeader(), picture}) : picture);
        writer.LengthUnit(0xE1, Join({Bytes{0x00}, body, Bytes(40, 0x55)}));
        expected.push_back(picture);
    }
    Player player(writer.Take());
    ASSERT_EQ(player.Open(), ERR_NONE);
    Playback play = player.Play(Bounded());
    ASSERT_FALSE(play.timedOut);
    EXPECT_EQ(SampleBytes(play.video), expected);
}

class ShortReads : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ShortReads, DeliverTheWholeStream) {
    // A source that never delivers more than a few bytes a call (a pipe, a
    // network source) is asked again for the rest: the play is the one the
    // tools describe, every sample of both tracks.
    const ExpectedStream expected = LoadExpectedStream("mpeg2_program");
    Player player(LoadTestFile("mpeg2_program.mpg"));
    player.Source().LimitReads(GetParam());
    ASSERT_EQ(player.Open(), ERR_NONE);
    Playback play = player.Play(Bounded(std::chrono::milliseconds(60000)));
    ASSERT_FALSE(play.timedOut);
    EXPECT_TRUE(play.audio.ended);
    EXPECT_TRUE(play.video.ended);
    EXPECT_EQ(Concatenate(play.audio.samples), expected.audioEs);
    ASSERT_EQ(play.video.samples.size(), expected.video.size());
    for (std::size_t i = 0; i < expected.video.size(); ++i) {
        ASSERT_EQ(play.video.samples[i].bytes, expected.video[i].bytes) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, ShortReads, ::testing::Values(1000u, 1u));

TEST(SeekPosition, BeyondThirtyTwoBitsOfMillisecondsIsPastTheEnd) {
    // 2^32 ms + 1 s in 100 ns units: truncated to 32 bits it would be 1 s,
    // inside the 2 s stream. It lies past the end, where every fetch ends.
    SyntheticProgram program = MakeSyntheticProgram(SyntheticOptions());
    Player player(program.bytes);
    ASSERT_EQ(player.Open(), ERR_NONE);
    const std::uint64_t position = ((1ull << 32) + 1000ull) * 10000ull;
    ASSERT_EQ(kxDromoFileSetParameter(player.Reader(), PID_POSITION, const_cast<std::uint64_t*>(&position)), ERR_NONE);
    for (void* track : {player.AudioTrack(), player.VideoTrack()}) {
        ASSERT_NE(track, nullptr);
        std::vector<std::uint8_t> buffer(1 << 20);
        SampleInfo info = {buffer.data(), 0, 0, 0, 0};
        std::uint32_t result = ERR_RETRY;
        for (int tries = 0; tries < 2000 && result == ERR_RETRY; ++tries) {
            result = kxDromoTrackGetSampleByIndex(player.Reader(), track, &info);
        }
        EXPECT_EQ(result, ERR_END_OF_STREAM);
    }
}

}  // namespace
}  // namespace test
}  // namespace psreader
