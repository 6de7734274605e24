// What each kind of parsing work makes of the same packets, the audio path
// of the indexing parse (frame sync search, the followed stream, one sample
// per payload) and payloads taken through the scratch block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demux/duration_scan.h"
#include "demux/mpeg_file_reader.h"
#include "internals.h"
#include "platform/platform.h"
#include "support/memory_source.h"
#include "support/parser_fixture.h"
#include "support/ps_writer.h"

namespace psreader {
namespace test {
namespace {

PesOptions Timed(std::uint32_t ms) {
    PesOptions options;
    options.pts = static_cast<std::int64_t>(TicksFromMs(ms));
    return options;
}

const AudioHeader kMono24k = [] {
    AudioHeader header;  // FF F5 84 C0: MPEG-2 Layer II, 24 kHz, one channel
    header.mpeg1 = false;
    header.sampleRateIndex = 1;
    header.channelMode = 3;
    return header;
}();
const AudioHeader kStereo48k = [] {
    AudioHeader header;  // FF FD 84 00: MPEG-1 Layer II, 48 kHz, stereo
    header.sampleRateIndex = 1;
    return header;
}();

Bytes HeaderBytes(const AudioHeader& header) {
    const auto bytes = AudioFrameHeader(header);
    return Bytes(bytes.begin(), bytes.end());
}

TEST(PacketRoutingTest, EveryKindOfWorkConsumesThePayloads) {
    // Each payload hides a PES packet of its own, which would be met if the
    // payload were searched through instead of consumed: compressed data
    // holds such chance start codes, with made-up times.
    const Bytes hiddenAudio = PesHeader(0xC5, Timed(8000), 0);  // inside the video payload
    const Bytes hiddenVideo = PesHeader(0xE1, Timed(7000), 0);  // inside the audio payload
    PsWriter writer;
    writer.Mpeg2Pack()
        .Pes(0xE0, Timed(6000), Join({{0x12, 0x34}, hiddenAudio, {0x56}}))
        .Pes(0xC0, Timed(5000), Join({HeaderBytes(kStereo48k), hiddenVideo, {0x78}}))
        .Pes(0xC0, PesOptions(), Join({HeaderBytes(kStereo48k), {0x9A, 0xBC}}));
    const Bytes bytes = writer.Take();

    {
        // The indexing parse: each audio payload is one sample of the
        // stream followed, the video payload (no sequence header) makes no
        // track, and neither hidden stream is met.
        MemorySource source(bytes);
        MpegFileReader reader;
        ASSERT_TRUE(AttachParser(reader, source));
        EXPECT_EQ(ParseAll(reader), 4);
        EXPECT_EQ(reader.VideoTrack(), nullptr);
        ASSERT_NE(reader.AudioTrack(), nullptr);
        EXPECT_EQ(reader.AudioTrack()->streamId, 0xC0);
        const auto nodes = IndexNodes(*reader.AudioTrack());
        ASSERT_EQ(nodes.size(), 2u);
        EXPECT_EQ(nodes[0]->size, 4u + hiddenVideo.size() + 1u);
        EXPECT_EQ(nodes[1]->size, 6u);
    }
    {
        // The duration scan: every timed packet counts, the last one met
        // wins.
        MemorySource source(bytes);
        PacketFixture fixture(source);
        ASSERT_TRUE(fixture.Attached());
        DurationScan scan;
        std::vector<std::uint32_t> durations;
        while (fixture.packets.ParseNextUnit(scan)) durations.push_back(scan.DurationMs());
        EXPECT_EQ(durations, (std::vector<std::uint32_t>{0, 6001, 5001, 5001}));
        EXPECT_TRUE(scan.MetVideo());
    }
    // A timestamp search goes by video times, or by audio times while the
    // source has no video track: with either, no time passes 6500.
    for (const bool videoTrack : {true, false}) {
        SCOPED_TRACE(videoTrack);
        MemorySource source(bytes);
        MpegFileReader reader;
        ASSERT_TRUE(AttachParser(reader, source));
        if (videoTrack) {
            ReaderInternals(reader).videoTrack.store(platform::New<MpegVideoTrack>(&reader, std::uint8_t{0xE0}));
        }
        FileOffset found = 0;
        TimeSearchFacts facts;
        EXPECT_EQ(reader.FindTimestampPosition(0, 6500, &found, &facts), TIME_NOT_REACHED);
        EXPECT_TRUE(facts.metTime);
    }
}

TEST(PacketRoutingTest, FirstStreamWithAFrameSyncIsFollowed) {
    // A 0xC0 payload without a sync comes first: it is passed over and the
    // parse goes on. The 0xC1 payload with a sync makes the track; later
    // 0xC0 payloads, even with syncs, are skipped.
    PsWriter writer;
    writer.Mpeg1Pack()
        .Pes(0xC0, Timed(100), Bytes(40, 0x11))
        .Pes(0xC1, Timed(200), Join({HeaderBytes(kMono24k), Bytes(30, 0x22)}))
        .Pes(0xC0, Timed(300), Join({HeaderBytes(kStereo48k), Bytes(20, 0x33)}))
        .Pes(0xC1, Timed(400), Bytes(25, 0x44));
    MemorySource source(writer.Take());
    MpegFileReader reader;
    ASSERT_TRUE(AttachParser(reader, source));
    ParseAll(reader);
    MpegAudioTrack* track = reader.MpegAudio();
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->streamId, 0xC1);
    EXPECT_EQ(track->SampleRate(), 24000u);
    EXPECT_EQ(track->Channels(), 1);
    const auto nodes = IndexNodes(*track);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0]->size, 34u);
    EXPECT_EQ(nodes[0]->time.load(), 200u);
    EXPECT_EQ(nodes[1]->size, 25u);
    EXPECT_EQ(nodes[1]->time.load(), 400u);
    EXPECT_EQ(ReaderInternals(reader).stream.FilePosition(), source.Bytes().size());
}

TEST(PacketRoutingTest, FrameSyncSearch) {
    struct Case {
        const char* name;
        Bytes payload;
        std::uint32_t sampleRate;  // of the track made, 0: none
    };
    const Bytes mono = HeaderBytes(kMono24k);
    const Bytes stereo = HeaderBytes(kStereo48k);
    const std::vector<Case> cases = {
        {"tail of a frame, then a sync at 100", Join({Bytes(100, 0x5A), mono, Bytes(50, 0)}), 24000},
        {"FF E3 is not a sync", Join({{0xFF, 0xE3, 0x84, 0xC0}, Bytes(8, 0), stereo}), 48000},
        {"FF F3 is a sync", Join({{0x01, 0xFF, 0xF3, 0x84, 0xC0}, Bytes(8, 0)}), 24000},
        {"FF E3 only", Join({{0xFF, 0xE3, 0x84, 0xC0}, Bytes(8, 0)}), 0},
        // A header with the reserved sampling index builds no track; the
        // search goes on in the same payload.
        {"refused header, then a good one", Join({{0xFF, 0xFD, 0x8C, 0x00, 0x00}, mono}), 24000},
        {"header in the payload's last 4 bytes", Join({Bytes(6, 0x01), stereo}), 48000},
        {"exactly one header", stereo, 48000},
        {"sync whose header is cut by the payload's end", Join({Bytes(7, 0x01), {0xFF, 0xFD, 0x84}}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PsWriter writer;
        writer.Mpeg2Pack().Pes(0xC0, Timed(1000), c.payload);
        const std::size_t end = writer.Size();
        // A later packet with a sync: when the first made no track, it does.
        writer.Pes(0xC0, Timed(2000), Join({mono, {0x01}}));
        MemorySource source(writer.Take());
        MpegFileReader reader;
        ASSERT_TRUE(AttachParser(reader, source));
        ASSERT_TRUE(reader.ParseNextUnit());
        ASSERT_TRUE(reader.ParseNextUnit());
        EXPECT_EQ(ReaderInternals(reader).stream.FilePosition(), end);  // the payload was consumed either way
        MpegAudioTrack* track = reader.MpegAudio();
        if (c.sampleRate == 0) {
            EXPECT_EQ(track, nullptr);
            EXPECT_FALSE(ReaderInternals(reader).audioHeaderSeen);
            ASSERT_TRUE(reader.ParseNextUnit());
            ASSERT_NE(reader.AudioTrack(), nullptr);
            EXPECT_EQ(IndexNodes(*reader.AudioTrack()).size(), 1u);
            continue;
        }
        ASSERT_NE(track, nullptr);
        EXPECT_TRUE(ReaderInternals(reader).audioHeaderSeen);
        EXPECT_EQ(track->SampleRate(), c.sampleRate);
        // The whole payload, from offset 0, is the first sample.
        const auto nodes = IndexNodes(*track);
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0]->size, c.payload.size());
        EXPECT_EQ(nodes[0]->time.load(), 1000u);
    }
}

TEST(PacketRoutingTest, ShortAudioPayloadsArePassedOver) {
    // Payloads of 0 to 3 bytes, before and after the track exists, of the
    // followed stream and of others: none ends the parse, none is a sample.
    PsWriter writer;
    writer.Mpeg1Pack().Pes(0xC0, Timed(10), {0xFF, 0xFD, 0x84});
    writer.Pes(0xC0, Timed(20), {});
    writer.Pes(0xC0, Timed(30), Join({HeaderBytes(kStereo48k), {1, 2}}));
    writer.Pes(0xC0, Timed(40), {0x01, 0x02});
    writer.Pes(0xC3, Timed(50), {0x01});
    writer.Pes(0xC0, Timed(60), {0x01, 0x02, 0x03, 0x04});
    MemorySource source(writer.Take());
    MpegFileReader reader;
    ASSERT_TRUE(AttachParser(reader, source));
    EXPECT_EQ(ParseAll(reader), 7);
    ASSERT_NE(reader.AudioTrack(), nullptr);
    const auto nodes = IndexNodes(*reader.AudioTrack());
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0]->time.load(), 30u);
    EXPECT_EQ(nodes[1]->time.load(), 60u);
}

TEST(PacketRoutingTest, PayloadsCrossingTheWindowGoThroughOneScratchBlock) {
    // A 64-byte window: most payloads cross its end. With a ring buffer (as
    // under the worker) the stored bytes must be the payloads as written.
    std::vector<Bytes> payloads;
    PsWriter writer;
    writer.Mpeg2Pack();
    for (int i = 0; i < 12; ++i) {
        Bytes payload = Join({HeaderBytes(kStereo48k), Bytes(static_cast<std::size_t>(40 + 13 * i), 0)});
        for (std::size_t b = 4; b < payload.size(); ++b) payload[b] = static_cast<std::uint8_t>(i * 31 + b);
        writer.Pes(0xC0, Timed(static_cast<std::uint32_t>(100 * i)), payload);
        payloads.push_back(payload);
    }
    MemorySource source(writer.Take());
    MpegFileReader reader;
    ReaderInternals(reader).workerRunning = true;  // tracks get ring buffers
    ASSERT_TRUE(AttachParser(reader, source, 64));
    ReaderInternals(reader).scanState = 2;
    ASSERT_TRUE(reader.ParseNextUnit());  // pack
    const std::uint8_t* scratch = nullptr;
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(reader.ParseNextUnit());
        if (scratch == nullptr) scratch = reader.Packets().Scratch();
        EXPECT_EQ(reader.Packets().Scratch(), scratch);
    }
    ASSERT_NE(scratch, nullptr);
    EXPECT_EQ(ReaderInternals(reader).scanState, 2);  // carried video state is not the scratch block's business
    MpegAudioTrack* track = reader.MpegAudio();
    ASSERT_NE(track, nullptr);
    for (std::uint32_t i = 0; i < payloads.size(); ++i) {
        Bytes out(payloads[i].size() + 8, 0xEE);
        SampleInfo info{out.data(), 0, 0, 0, i};
        ASSERT_EQ(track->GetSampleByIndex(&info), ERR_NONE) << i;
        EXPECT_EQ(info.size, payloads[i].size());
        EXPECT_EQ(info.time, 100 * i);
        out.resize(info.size);
        EXPECT_EQ(out, payloads[i]) << i;
    }
}

TEST(PacketRoutingTest, AllocationFailuresEndTheStep) {
    PsWriter writer;
    writer.Mpeg1Pack().Pes(0xC0, Timed(10), Join({HeaderBytes(kStereo48k), Bytes(200, 0x42)}));
    const Bytes bytes = writer.Take();
    struct Case {
        const char* name;
        std::uint32_t window;
    };
    // In the large window the track is the first allocation; in the small
    // one the scratch block is.
    for (const Case& c : {Case{"audio track", STREAM_WINDOW_SIZE}, Case{"scratch block", 32}}) {
        SCOPED_TRACE(c.name);
        MemorySource source(bytes);
        MpegFileReader reader;
        ASSERT_TRUE(AttachParser(reader, source, c.window));
        ASSERT_TRUE(reader.ParseNextUnit());
        platform::FailAllAllocations(true);
        const bool result = reader.ParseNextUnit();
        platform::ResetFaults();
        EXPECT_FALSE(result);
        EXPECT_EQ(reader.AudioTrack(), nullptr);
    }
}

}  // namespace
}  // namespace test
}  // namespace psreader
