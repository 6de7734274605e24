// The audio track: the format its frame headers give (checked against
// ffprobe's reading of the committed streams), payloads stored and fetched,
// the ring shared with the parser, and the samples before the one read last.
#include "tracks/mpeg_audio_track.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "internals.h"
#include "memory/node_pool.h"
#include "platform/platform.h"
#include "support/expected_stream_check.h"
#include "support/memory_source.h"
#include "support/test_track_owner.h"

namespace psreader {
namespace {

struct Format {
    std::uint8_t version;
    std::uint8_t layer;
    std::uint32_t byteRate;
    std::uint32_t sampleRate;
    std::uint16_t channels;
    std::uint32_t maxSampleSize;
    std::uint32_t codec;
};

Format FormatOf(const MpegAudioTrack& track) {
    return {track.Version(),  track.Layer(),         track.ByteRate(), track.SampleRate(),
            track.Channels(), track.MaxSampleSize(), track.Codec()};
}

void ExpectFormat(const MpegAudioTrack& track, const Format& want) {
    const Format got = FormatOf(track);
    EXPECT_EQ(got.version, want.version);
    EXPECT_EQ(got.layer, want.layer);
    EXPECT_EQ(got.byteRate, want.byteRate);
    EXPECT_EQ(got.sampleRate, want.sampleRate);
    EXPECT_EQ(got.channels, want.channels);
    EXPECT_EQ(got.maxSampleSize, want.maxSampleSize);
    EXPECT_EQ(got.codec, want.codec);
}

std::vector<std::uint8_t> Payload(std::uint32_t index, std::uint32_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::uint32_t j = 0; j < size; ++j) bytes[j] = static_cast<std::uint8_t>(index * 131 + j * 7 + (j >> 8));
    return bytes;
}

// Takes nodes from the global pool until its free list is empty, so that the
// next node needs a new block. The caller gives them back.
std::vector<SampleIndexNode*> DrainPool() {
    std::vector<SampleIndexNode*> held;
    const std::uint32_t blocks = NodePool::Global().BlockCount();
    while (NodePool::Global().BlockCount() == blocks) held.push_back(NewIndexNode(0, 0, 0));
    for (std::uint32_t i = 1; i < NodePool::NODES_PER_BLOCK; ++i) held.push_back(NewIndexNode(0, 0, 0));
    return held;
}

class MpegAudioTrackTest : public ::testing::Test {
protected:
    void SetUp() override { platform::ResetFaults(); }
    void TearDown() override { platform::ResetFaults(); }

    void Parse(std::initializer_list<std::uint8_t> header) {
        const std::vector<std::uint8_t> bytes(header);
        ASSERT_TRUE(track.ParseHeader(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    }
    std::uint32_t Fetch(std::uint32_t index, std::uint8_t* buffer, SampleInfo* info) {
        *info = SampleInfo{buffer, 0, 0, 0, index};
        return track.GetSampleByIndex(info);
    }

    test::TestTrackOwner owner;
    MpegAudioTrack track{&owner, 0xC0};
};

TEST_F(MpegAudioTrackTest, FrameHeadersGiveTheFormat) {
    struct Case {
        const char* name;
        std::uint8_t header[4];
        Format format;
    };
    const Case cases[] = {
        {"MPEG-1 Layer III 128k 44.1k joint stereo",
         {0xFF, 0xFB, 0x90, 0x64},
         {0, 3, 16000, 44100, 2, 88200, CODEC_MPEG_AUDIO_LAYER3}},
        // 2 x 24000 would be smaller than one PES payload can be.
        {"MPEG-2 Layer II 64k 24k single channel",
         {0xFF, 0xF5, 0x84, 0xC0},
         {1, 2, 8000, 24000, 1, 65535, CODEC_MPEG_AUDIO_LAYER2}},
        {"MPEG-1 Layer I 448k 48k dual channel",
         {0xFF, 0xFF, 0xE4, 0x80},
         {0, 1, 56000, 48000, 2, 96000, CODEC_MPEG_AUDIO_LAYER1}},
        {"MPEG-2 Layer I 256k 22.05k",
         {0xFF, 0xF7, 0xE0, 0x00},
         {1, 1, 32000, 22050, 2, 65535, CODEC_MPEG_AUDIO_LAYER1}},
        {"MPEG-2 Layer III 160k 16k",
         {0xFF, 0xF3, 0xE8, 0x00},
         {1, 3, 20000, 16000, 2, 65535, CODEC_MPEG_AUDIO_LAYER3}},
        {"MPEG-2.5 Layer III 64k 8k", {0xFF, 0xE3, 0x88, 0x00}, {3, 3, 8000, 8000, 2, 65535, CODEC_MPEG_AUDIO_LAYER3}},
        {"MPEG-1 Layer II free format 44.1k",
         {0xFF, 0xFD, 0x00, 0x04},
         {0, 2, 0, 44100, 2, 88200, CODEC_MPEG_AUDIO_LAYER2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MpegAudioTrack fresh(&owner, 0xC0);
        ASSERT_TRUE(fresh.ParseHeader(c.header, 4));
        ExpectFormat(fresh, c.format);
    }
}

TEST_F(MpegAudioTrackTest, HeadersOutsideTheTablesAreRefusedAndChangeNothing) {
    Parse({0xFF, 0xFB, 0x90, 0x64});
    const Format before = FormatOf(track);
    struct Case {
        const char* name;
        std::uint8_t header[4];
        std::uint32_t length;
    };
    const Case cases[] = {
        {"three bytes", {0xFF, 0xF5, 0x84, 0xC0}, 3},         {"reserved version bits", {0xFF, 0xEB, 0x90, 0x64}, 4},
        {"reserved layer bits", {0xFF, 0xF9, 0x90, 0x64}, 4}, {"bitrate index 15", {0xFF, 0xFB, 0xF0, 0x64}, 4},
        {"sampling index 3", {0xFF, 0xFB, 0x9C, 0x64}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(track.ParseHeader(c.header, c.length));
        ExpectFormat(track, before);
    }
    EXPECT_FALSE(track.ParseHeader(nullptr, 4));
}

// The first frame header of each test stream's audio against what ffprobe
// read from the stream (NAME.json): sample rate, channels, bit rate and codec.
TEST_F(MpegAudioTrackTest, RealStreamsMatchTheProbe) {
    for (const char* name :
         {"audio_lsf", "audio_mp3", "audio_only", "long_seek", "mpeg1_system", "mplex_vcd", "ntsc_2997"}) {
        SCOPED_TRACE(name);
        const test::ExpectedStream expected = test::LoadExpectedStream(name);
        ASSERT_TRUE(expected.hasAudio);
        ASSERT_GE(expected.audioEs.size(), 4u);
        MpegAudioTrack fresh(&owner, 0xC0);
        ASSERT_TRUE(fresh.ParseHeader(expected.audioEs.data(), 4));
        EXPECT_EQ(fresh.SampleRate(), expected.sampleRate);
        EXPECT_EQ(fresh.Channels(), expected.channels);
        EXPECT_EQ(fresh.ByteRate(), expected.audioByteRate);
        EXPECT_NE(expected.audioByteRate, 0u);
        EXPECT_EQ(fresh.Codec(), expected.audioCodec);
    }
}

TEST_F(MpegAudioTrackTest, ParametersAndTrackInformation) {
    Parse({0xFF, 0xF5, 0x84, 0xC0});
    TrackInternals(track).duration = 0x123456789ull;  // 100 ns units
    struct Case {
        std::uint32_t id;
        std::vector<std::uint32_t> words;
    };
    const Case cases[] = {
        {PID_AUDIO_FORMAT, {24000, 1, 16}},     {PID_AUDIO_CHANNELS, {1}},
        {PID_AUDIO_SAMPLERATE, {24000}},        {PID_DURATION, {0x23456789, 0x1}},
        {PID_CODEC, {CODEC_MPEG_AUDIO_LAYER2}}, {PID_CODEC_TAG, {85}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::uint32_t out[4] = {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};
        ASSERT_EQ(track.GetParameter(c.id, out), ERR_NONE);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(out[i], i < c.words.size() ? c.words[i] : 0xAAAAAAAAu) << i;
    }

    // No codec header: length 0, and the caller's buffer is never written.
    std::uint8_t buffer[8];
    std::memset(buffer, 0x5A, sizeof buffer);
    HeaderData header{buffer, 1234};
    ASSERT_EQ(track.GetParameter(PID_HEADER_DATA, &header), ERR_NONE);
    EXPECT_EQ(header.length, 0u);
    EXPECT_EQ(header.buffer, buffer);
    for (std::uint8_t b : buffer) EXPECT_EQ(b, 0x5A);

    for (std::uint32_t id : {PID_VIDEO_SIZE, PID_VIDEO_FRAMERATE, PID_VIDEO_ASPECT, PID_POSITION, 0u}) {
        std::uint32_t out = 0xAAAAAAAA;
        EXPECT_EQ(track.GetParameter(id, &out), ERR_NOT_IMPLEMENTED) << id;
        EXPECT_EQ(out, 0xAAAAAAAAu);
        EXPECT_EQ(track.SetParameter(id, &out), ERR_NOT_IMPLEMENTED);
    }
    EXPECT_EQ(track.SetParameter(PID_AUDIO_CHANNELS, nullptr), ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(track.GetParameter(PID_AUDIO_CHANNELS, nullptr), ERR_INVALID_ARG);

    TrackInfo info{9, 9, 9, 9, 9};
    ASSERT_EQ(track.GetInfo(&info), ERR_NONE);
    EXPECT_EQ(info.type, TRACK_TYPE_AUDIO);
    EXPECT_EQ(info.codec, CODEC_MPEG_AUDIO_LAYER2);
    EXPECT_EQ(info.reserved, 0u);
    EXPECT_EQ(info.durationMs, 0x123456789u / 10000);
    EXPECT_EQ(info.maxSampleSize, 65535u);
    EXPECT_EQ(track.GetInfo(nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(track.IsKeyFrame(0), 0);
    EXPECT_EQ(track.GetNextKeyFrame(0, 1), -1);
}

TEST_F(MpegAudioTrackTest, PayloadsComeBackAsTheyWentIn) {
    Parse({0xFF, 0xF5, 0x84, 0xC0});  // 24 kHz: maxSampleSize is the PES bound
    ASSERT_TRUE(track.AllocateBuffer(5));
    const std::uint32_t max = track.MaxSampleSize();
    const std::vector<std::uint32_t> sizes = {417, 3, 0, 65535, 65536, 4, 1000};
    std::vector<std::vector<std::uint8_t>> kept;
    for (std::uint32_t i = 0; i < sizes.size(); ++i) {
        const auto bytes = Payload(i, sizes[i]);
        ASSERT_TRUE(track.AddPayload(1000 + 24 * i, bytes.data(), sizes[i])) << i;
        // Shorter than a frame header, or longer than a caller's buffer: left out.
        if (sizes[i] >= 4 && sizes[i] <= max) kept.push_back(bytes);
    }
    TrackInternals(track).endOfStream = true;
    ASSERT_EQ(kept.size(), 4u);
    for (std::uint32_t i = 0; i < kept.size(); ++i) {
        std::vector<std::uint8_t> buffer(max + 64, 0xEE);
        SampleInfo info;
        ASSERT_EQ(Fetch(i, buffer.data(), &info), ERR_NONE) << i;
        ASSERT_EQ(info.size, kept[i].size());
        EXPECT_TRUE(std::equal(kept[i].begin(), kept[i].end(), buffer.begin())) << i;
        for (std::size_t j = kept[i].size(); j < buffer.size(); ++j) ASSERT_EQ(buffer[j], 0xEE) << i;
    }
    SampleInfo info;
    EXPECT_EQ(Fetch(4, nullptr, &info), ERR_END_OF_STREAM);
}

// Streamed into the ring (as by the parse-ahead), a sample is indexed before
// its bytes are published: until then both a size query and a fetch with a
// buffer answer ERR_RETRY, as for a sample not indexed yet; published, both
// deliver it. A sample read once stays readable.
TEST_F(MpegAudioTrackTest, SampleWaitsForItsStreamedBytes) {
    Parse({0xFF, 0xFB, 0x90, 0x64});
    ASSERT_TRUE(track.AllocateBuffer(5));
    track.StreamSampleBytes(true);
    const auto first = Payload(0, 300);
    const auto second = Payload(1, 500);
    ASSERT_TRUE(track.AddPayload(1000, first.data(), 300));
    ASSERT_TRUE(track.AddPayload(1030, second.data(), 500));
    std::vector<std::uint8_t> buffer(track.MaxSampleSize());
    SampleInfo info;
    EXPECT_EQ(Fetch(0, nullptr, &info), ERR_RETRY);
    EXPECT_EQ(Fetch(0, buffer.data(), &info), ERR_RETRY);
    info = SampleInfo{buffer.data(), 0, 0, 0, 0};
    EXPECT_EQ(track.GetSampleByTime(&info), ERR_RETRY);

    track.PublishSampleBytes();
    ASSERT_EQ(Fetch(0, buffer.data(), &info), ERR_NONE);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), buffer.begin()));
    ASSERT_EQ(Fetch(1, buffer.data(), &info), ERR_NONE);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), buffer.begin()));

    const auto third = Payload(2, 200);
    ASSERT_TRUE(track.AddPayload(1060, third.data(), 200));
    ASSERT_TRUE(track.AddPayload(1090, third.data(), 200));
    EXPECT_EQ(Fetch(2, buffer.data(), &info), ERR_RETRY);
    EXPECT_EQ(Fetch(1, buffer.data(), &info), ERR_NONE) << "a published sample stays readable";
    track.StreamSampleBytes(false);
    EXPECT_EQ(Fetch(2, buffer.data(), &info), ERR_NONE) << "ending the streamed writes publishes";
}

TEST_F(MpegAudioTrackTest, UntimedPayloadsAroundTheFirstTimedOne) {
    Parse({0xFF, 0xFB, 0x90, 0x64});
    ASSERT_TRUE(track.AllocateBuffer(1));
    const auto bytes = Payload(0, 100);
    for (std::uint32_t time : {NO_TIME, 500u, NO_TIME}) ASSERT_TRUE(track.AddPayload(time, bytes.data(), 100));
    SampleInfo info;
    // The leading payload is kept, timed back by its own length: 100 bytes
    // at 128 kbit/s last 6.25 ms.
    ASSERT_EQ(Fetch(0, nullptr, &info), ERR_NONE);
    EXPECT_EQ(info.time, 494u);
    ASSERT_EQ(Fetch(1, nullptr, &info), ERR_NONE);
    EXPECT_EQ(info.time, 500u);
    EXPECT_EQ(Fetch(2, nullptr, &info), ERR_RETRY);
    ASSERT_NE(TrackInternals(track).indexTail.load(), nullptr);
    EXPECT_EQ(TrackInternals(track).indexTail.load()->time.load(), NO_TIME);
    ASSERT_TRUE(track.AddPayload(700, bytes.data(), 100));
    ASSERT_EQ(Fetch(2, nullptr, &info), ERR_NONE);
    EXPECT_EQ(info.time, 600u);
}

TEST_F(MpegAudioTrackTest, FullRingWaitsThroughTheOwner) {
    Parse({0xFF, 0xFB, 0x90, 0x64});
    ASSERT_TRUE(track.AllocateBuffer(1));
    const std::uint32_t capacity = TrackInternals(track).ringBuffer->Capacity();
    const std::uint32_t size = 40000;
    std::uint32_t next = 0;
    while (TrackInternals(track).ringBuffer->HasSpace(size)) {
        const auto bytes = Payload(next, size);
        ASSERT_TRUE(track.AddPayload(100 * next, bytes.data(), size));
        ++next;
    }
    ASSERT_EQ(owner.waitCalls.load(), 0);
    ASSERT_LT(capacity - next * size, size);

    // The owner stops the reader: the payload is dropped, still a success.
    owner.OnWait([] { return false; });
    const auto dropped = Payload(99, size);
    EXPECT_TRUE(track.AddPayload(100 * next, dropped.data(), size));
    EXPECT_EQ(owner.waitCalls.load(), 1);
    SampleInfo info;
    EXPECT_EQ(Fetch(next, nullptr, &info), ERR_RETRY);

    // A player reading on while the parser waits makes the room.
    std::uint32_t read = 0;
    std::vector<std::uint8_t> buffer(track.MaxSampleSize());
    owner.OnWait([&] {
        SampleInfo got;
        EXPECT_EQ(Fetch(read, buffer.data(), &got), ERR_NONE);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + size), Payload(read, size));
        ++read;
        return true;
    });
    const auto bytes = Payload(next, size);
    ASSERT_TRUE(track.AddPayload(100 * next, bytes.data(), size));
    // The first read only marks sample 0 as read last; the second frees it.
    EXPECT_EQ(read, 2u);
    ASSERT_EQ(Fetch(next, buffer.data(), &info), ERR_NONE);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + size), bytes);
}

// Reading a sample releases the space of the samples before it to the
// parser. Such a sample is still handed out while its bytes are intact, but
// never once the parser has reused them, and asking for it never gives the
// parser room over samples not read yet.
TEST_F(MpegAudioTrackTest, SamplesBeforeTheOneReadLastOnlyWhileIntact) {
    Parse({0xFF, 0xFB, 0x90, 0x64});
    TrackInternals(track).byteRate = 0;
    ASSERT_TRUE(track.AllocateBuffer(1));
    const std::uint32_t size = 30000;
    std::uint32_t written = 0;
    auto fill = [&] {
        while (TrackInternals(track).ringBuffer->HasSpace(size)) {
            const auto bytes = Payload(written, size);
            ASSERT_TRUE(track.AddPayload(100 * written, bytes.data(), size));
            ++written;
        }
    };
    fill();
    ASSERT_EQ(written, 4u);
    std::vector<std::uint8_t> buffer(track.MaxSampleSize(), 0xEE);
    auto bytesOf = [&] { return std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + size); };
    SampleInfo info;
    for (std::uint32_t i = 0; i < 3; ++i) ASSERT_EQ(Fetch(i, buffer.data(), &info), ERR_NONE);
    const std::uint32_t freeAfterReads = TrackInternals(track).ringBuffer->FreeBytes();

    // Released, not yet overwritten: delivered, and the read mark stays.
    ASSERT_EQ(Fetch(1, buffer.data(), &info), ERR_NONE);
    EXPECT_EQ(bytesOf(), Payload(1, size));
    info = SampleInfo{buffer.data(), 0, 0, 0, 0};
    ASSERT_EQ(track.GetSampleByTime(&info), ERR_NONE);
    EXPECT_EQ(bytesOf(), Payload(0, size));
    EXPECT_EQ(TrackInternals(track).ringBuffer->FreeBytes(), freeAfterReads);

    fill();  // reuses the space of samples 0 and 1
    ASSERT_EQ(written, 6u);
    for (std::uint32_t gone : {0u, 1u}) {
        std::fill(buffer.begin(), buffer.end(), 0xEE);
        EXPECT_EQ(Fetch(gone, buffer.data(), &info), ERR_FAILED) << gone;
        EXPECT_EQ(info.size, size);
        EXPECT_EQ(info.time, 100 * gone);
        EXPECT_EQ(info.filled, 1u);
        EXPECT_EQ(buffer, std::vector<std::uint8_t>(buffer.size(), 0xEE));
        EXPECT_EQ(Fetch(gone, nullptr, &info), ERR_NONE);  // the size alone is fine
    }

    fill();
    EXPECT_EQ(written, 6u);  // no room was given back
    for (std::uint32_t i = 2; i < written; ++i) {
        ASSERT_EQ(Fetch(i, buffer.data(), &info), ERR_NONE) << i;
        EXPECT_EQ(bytesOf(), Payload(i, size)) << i;
    }
    // Sample 4 wrapped round the ring's end and is still intact.
    ASSERT_EQ(Fetch(4, buffer.data(), &info), ERR_NONE);
    EXPECT_EQ(bytesOf(), Payload(4, size));

    // After a seek the old positions are gone for good.
    track.Reset();
    const auto bytes = Payload(77, size);
    for (std::uint32_t t : {5000u, 5100u}) ASSERT_TRUE(track.AddPayload(t, bytes.data(), size));
    ASSERT_EQ(Fetch(1, buffer.data(), &info), ERR_NONE);
    ASSERT_EQ(Fetch(0, buffer.data(), &info), ERR_NONE);
    EXPECT_EQ(bytesOf(), bytes);
}

TEST_F(MpegAudioTrackTest, WithoutARingOnlyTheIndexIsKept) {
    Parse({0xFF, 0xFB, 0x90, 0x64});
    const auto bytes = Payload(0, 500);
    ASSERT_TRUE(track.AddPayload(40, bytes.data(), 500));
    ASSERT_TRUE(track.AddPayload(66, bytes.data(), 300));
    TrackInternals(track).startOffset = 40;
    SampleInfo info;
    ASSERT_EQ(Fetch(1, nullptr, &info), ERR_NONE);
    EXPECT_EQ(info.size, 300u);
    EXPECT_EQ(info.time, 26u);

    // There are no bytes to give: the record says what the sample is, the
    // buffer stays untouched and the fetch fails.
    std::vector<std::uint8_t> buffer(16, 0xEE);
    EXPECT_EQ(Fetch(0, buffer.data(), &info), ERR_FAILED);
    EXPECT_EQ(info.size, 500u);
    EXPECT_EQ(info.time, 0u);
    EXPECT_EQ(info.filled, 1u);
    for (std::uint8_t b : buffer) EXPECT_EQ(b, 0xEE);
}

TEST_F(MpegAudioTrackTest, NoIndexNodeStopsParsing) {
    Parse({0xFF, 0xFB, 0x90, 0x64});
    ASSERT_TRUE(track.AllocateBuffer(1));
    const auto bytes = Payload(0, 100);
    std::vector<SampleIndexNode*> held = DrainPool();
    platform::FailAllocationAfter(0);
    EXPECT_FALSE(track.AddPayload(100, bytes.data(), 100));
    EXPECT_EQ(TrackInternals(track).indexHead.load(), nullptr);
    platform::ResetFaults();
    EXPECT_TRUE(track.AddPayload(200, bytes.data(), 100));
    EXPECT_NE(TrackInternals(track).indexHead.load(), nullptr);
    for (SampleIndexNode* node : held) FreeIndexNode(node);
}

// The parser appends payloads on one thread while the player reads them in
// order on another, through a ring that wraps many times: every byte read is
// the byte written. The player also looks back three samples after each
// read; such a sample comes whole or not at all.
TEST_F(MpegAudioTrackTest, ParserAndPlayerThreadsShareTheRing) {
    Parse({0xFF, 0xFB, 0x90, 0x64});
    TrackInternals(track).byteRate = 0;
    ASSERT_TRUE(track.AllocateBuffer(5));
    const std::uint32_t capacity = TrackInternals(track).ringBuffer->Capacity();
    constexpr std::uint32_t COUNT = 3000;
    std::vector<std::uint32_t> sizes(COUNT);
    std::mt19937 random(3);
    std::uint64_t total = 0;
    for (auto& size : sizes) {
        size = 4 + random() % 20000;
        total += size;
    }
    ASSERT_GT(total / capacity, 100u);

    std::thread parser([&] {
        for (std::uint32_t i = 0; i < COUNT; ++i) {
            const auto bytes = Payload(i, sizes[i]);
            // Every third payload comes without a time; the last one has one.
            const std::uint32_t time = (i % 3 == 1 && i + 1 < COUNT) ? NO_TIME : 30 * i;
            if (!track.AddPayload(time, bytes.data(), sizes[i])) return;
        }
        TrackInternals(track).endOfStream = true;
    });
    std::uint32_t delivered = 0;
    std::uint32_t mismatches = 0;
    std::uint32_t lookedBack = 0;
    std::vector<std::uint8_t> buffer(track.MaxSampleSize());
    for (;;) {
        SampleInfo info;
        const std::uint32_t result = Fetch(delivered, buffer.data(), &info);
        if (result == ERR_RETRY) {
            std::this_thread::yield();
            continue;
        }
        if (result != ERR_NONE) {
            EXPECT_EQ(result, ERR_END_OF_STREAM);
            break;
        }
        if (info.size != sizes[delivered] || info.time != 30 * delivered ||
            std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + info.size) != Payload(delivered, info.size)) {
            ++mismatches;
        }
        if (delivered >= 3) {
            const std::uint32_t back = delivered - 3;
            const std::uint32_t again = Fetch(back, buffer.data(), &info);
            if (again == ERR_NONE) {
                ++lookedBack;
                if (std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + info.size) != Payload(back, sizes[back]))
                    ++mismatches;
            } else if (again != ERR_FAILED) {
                ++mismatches;
            }
        }
        ++delivered;
    }
    parser.join();
    EXPECT_EQ(delivered, COUNT);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GT(lookedBack, 0u);
}

}  // namespace
}  // namespace psreader
