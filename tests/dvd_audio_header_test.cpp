// DVD audio of private stream 1 on bytes: the substream header forms, the
// AC-3, DTS and LPCM headers (the sync frames taken from ffmpeg's streams),
// and readers over streams of the tests' own writer: which substreams are
// followed, which refused and why, and a long AC-3 stream behind a still
// picture whose end holds only AC-3.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "format/dvd_audio_header.h"
#include "format/stream_table.h"
#include "psreader.h"
#include "support/player.h"
#include "support/ps_writer.h"
#include "support/test_data.h"

namespace psreader {
namespace test {
namespace {

const StreamDescriptor& Ac3() { return *DescribeSubstream(0x80); }
const StreamDescriptor& Lpcm() { return *DescribeSubstream(0xA0); }

TEST(SubstreamHeader, FormsOfTheCountAndPointer) {
    struct Case {
        Bytes payload;
        bool lpcm;
        bool readable;
        std::uint8_t frames;
        std::uint32_t firstFrame;
        std::uint32_t length;
    };
    const Case cases[] = {
        // A pointer of 1 is the byte after it.
        {{0x80, 2, 0x00, 0x01, 0x0B, 0x77}, false, true, 2, 4, 4},
        {{0x80, 1, 0x00, 0x02, 0xAA, 0x0B, 0x77}, false, true, 1, 5, 4},
        // No frame begins: the pointer does not matter.
        {{0x80, 0, 0xFF, 0xFF, 0xAA}, false, true, 0, 0, 4},
        // A frame begins, but the pointer names the pointer itself, or no
        // byte of the payload.
        {{0x80, 1, 0x00, 0x00, 0x0B, 0x77}, false, false, 0, 0, 0},
        {{0x80, 1, 0x00, 0x03, 0x0B, 0x77}, false, false, 0, 0, 0},
        {{0x80, 1, 0x01, 0x00, 0x0B, 0x77}, false, false, 0, 0, 0},
        // Shorter than the header.
        {{0x80, 1, 0x00}, false, false, 0, 0, 0},
        {{0xA0, 1, 0x00, 0x04, 0x00, 0x81, 0x80}, true, false, 0, 0, 0},
        {{0xA0, 1, 0x00, 0x04, 0x00, 0x81}, true, false, 0, 0, 0},
        {{0xA0, 1, 0x00, 0x04, 0x00, 0x81, 0x80, 0x12}, true, true, 1, 7, 7},
    };
    for (const Case& c : cases) {
        SubstreamHeader header;
        const bool readable = ReadSubstreamHeader(c.payload.data(), static_cast<std::uint32_t>(c.payload.size()),
                                                  c.lpcm ? Lpcm() : Ac3(), &header);
        ASSERT_EQ(readable, c.readable) << "payload of " << c.payload.size() << " bytes, pointer "
                                        << int(c.payload.size() > 3 ? c.payload[3] : 0);
        if (!readable) continue;
        EXPECT_EQ(header.frameCount, c.frames);
        EXPECT_EQ(header.firstFrame, c.firstFrame);
        EXPECT_EQ(header.length, c.length);
        if (c.lpcm) {
            EXPECT_EQ(header.lpcmFormat, 0x81);
        }
    }
}

TEST(DvdAudioHeaders, LpcmFormatByte) {
    struct Case {
        std::uint8_t format;
        bool valid;
        std::uint32_t rate;
        std::uint16_t channels;
        std::uint16_t bits;
    };
    const Case cases[] = {
        {0x01, true, 48000, 2, 16}, {0x80, true, 48000, 1, 24}, {0x47, true, 48000, 8, 20}, {0x11, true, 96000, 2, 16},
        {0x20, true, 44100, 1, 16}, {0x35, true, 32000, 6, 16}, {0xC1, false, 0, 0, 0},  // the reserved sample size
    };
    for (const Case& c : cases) {
        DvdAudioFormat format;
        ASSERT_EQ(ParseLpcmFormat(c.format, &format), c.valid) << std::hex << int(c.format);
        if (!c.valid) continue;
        EXPECT_EQ(format.sampleRate, c.rate);
        EXPECT_EQ(format.channels, c.channels);
        EXPECT_EQ(format.bitsPerSample, c.bits);
        EXPECT_EQ(format.byteRate, c.rate * c.channels * c.bits / 8);
    }
}

// The first frames of ffmpeg's AC-3 and DTS streams, against what ffprobe
// says of them (tests/data/README.md); then each byte a sync word or a
// field the decoder refuses, damaged.
TEST(DvdAudioHeaders, SyncFramesOfFfmpegsStreams) {
    struct Case {
        const char* file;
        bool dts;
        std::uint32_t rate;
        std::uint16_t channels;
        std::uint32_t bitRate;
    };
    const Case cases[] = {
        {"dvd_ac3_two.a0.ac3", false, 48000, 2, 192000},
        {"dvd_ac3_two.a1.ac3", false, 48000, 1, 96000},
        {"dvd_mixed.a2.dts", true, 48000, 2, 768000},
    };
    for (const Case& c : cases) {
        Bytes frame = LoadTestFile(c.file);
        ASSERT_GE(frame.size(), 16u);
        frame.resize(16);
        const auto parse = [&c](const Bytes& bytes, DvdAudioFormat* format) {
            return c.dts ? ParseDtsSyncFrame(bytes.data(), 16, format) : ParseAc3SyncFrame(bytes.data(), 16, format);
        };
        DvdAudioFormat format;
        ASSERT_TRUE(parse(frame, &format)) << c.file;
        EXPECT_EQ(format.sampleRate, c.rate) << c.file;
        EXPECT_EQ(format.channels, c.channels) << c.file;
        EXPECT_EQ(format.byteRate, c.bitRate / 8) << c.file;
        EXPECT_FALSE(c.dts ? ParseDtsSyncFrame(frame.data(), 10, &format)
                           : ParseAc3SyncFrame(frame.data(), 7, &format));
        for (std::size_t i = 0; i < (c.dts ? 4u : 2u); ++i) {
            Bytes damaged = frame;
            damaged[i] ^= 0x10;
            EXPECT_FALSE(parse(damaged, &format)) << c.file << " sync byte " << i;
        }
        Bytes refused = frame;
        if (c.dts) {
            refused[8] = static_cast<std::uint8_t>((refused[8] & 0xC3) | (4u << 2));  // SFREQ 4: invalid
        } else {
            refused[5] = static_cast<std::uint8_t>((refused[5] & 0x07) | (16u << 3));  // bsid 16: E-AC-3
        }
        EXPECT_FALSE(parse(refused, &format)) << c.file;
        if (!c.dts) {
            refused = frame;
            refused[4] |= 0xC0;  // fscod 3: reserved
            EXPECT_FALSE(parse(refused, &format)) << c.file;
        }
    }
}

// An AC-3 frame of 32 ms at 48 kHz and 128 kbit/s, stereo: 512 bytes.
Bytes Ac3Frame() {
    Bytes frame(512, 0x5A);
    frame[0] = 0x0B;
    frame[1] = 0x77;
    frame[4] = 0x10;  // fscod 0 (48 kHz), frmsizecod 16 (128 kbit/s)
    frame[5] = 0x40;  // bsid 8, bsmod 0
    frame[6] = 0x40;  // acmod 2 (stereo), dsurmod 0, no LFE
    return frame;
}

Bytes PrivatePayload(std::uint8_t substream, std::uint8_t frames, std::uint16_t pointer, const Bytes& body) {
    return Join(
        {Bytes{substream, frames, static_cast<std::uint8_t>(pointer >> 8), static_cast<std::uint8_t>(pointer)}, body});
}

PesOptions Stamped(std::uint64_t ms) {
    PesOptions options;
    options.pts = static_cast<std::int64_t>(TicksFromMs(ms));
    return options;
}

std::vector<StreamEntry> StreamsOf(void* reader) {
    StreamEntry entries[16] = {};
    StreamList list = {entries, 16, 0};
    EXPECT_EQ(kxDromoFileGetParameter(reader, PID_STREAM_LIST, &list), ERR_NONE);
    return std::vector<StreamEntry>(entries, entries + (list.count < 16 ? list.count : 16));
}

// A short stream of video with one MPEG audio stream and, in private stream
// 1: subpictures, an AC-3 stream whose pointer reaches no sync word, LPCM
// with a reserved sample size, an AC-3 stream whose first packet holds the
// tail of a frame only, and GStreamer-style LPCM, whose payload begins with
// PCM and no substream header (here bytes of no known substream).
Bytes MixedPrivateStream() {
    PsWriter w;
    const Bytes frames = Join({Ac3Frame(), Ac3Frame(), Ac3Frame()});
    const Bytes tail(300, 0x5A);
    for (std::uint32_t i = 0; i < 40; ++i) {
        const std::uint64_t ms = 100 + i * 96;
        w.Mpeg2Pack(TicksFromMs(ms));
        w.Pes(0xE0, Stamped(ms),
              i == 0 ? Join({SequenceHeader(), GopHeader(true, 0), CodedPicture(0, PictureKind::I)})
                     : CodedPicture(static_cast<std::uint16_t>(i), PictureKind::P));
        w.Pes(0xC0, Stamped(ms), Join({AudioFrame(AudioHeader()), AudioFrame(AudioHeader())}));
        w.Pes(0xBD, Stamped(ms), PrivatePayload(0x20, 0, 0, Bytes(40, 0x11)));
        w.Pes(0xBD, Stamped(ms), PrivatePayload(0x82, 3, 2, frames));  // the pointer misses the sync word by one
        w.Pes(0xBD, Stamped(ms), Join({{0xA1, 1, 0, 4, 0, 0xC1, 0x80}, Bytes(960, 0x22)}));
        if (i == 0) {
            w.Pes(0xBD, PesOptions(), PrivatePayload(0x81, 0, 0, tail));
        } else {
            w.Pes(0xBD, Stamped(ms), PrivatePayload(0x81, 3, 1, frames));
        }
        w.Pes(0xBD, Stamped(ms), Join({{0x12, 0x34}, Bytes(960, 0x33)}));
    }
    return w.Take();
}

TEST(DvdAudioReader, RefusedSubstreamsAreListedWithTheirReason) {
    const Bytes bytes = MixedPrivateStream();
    struct Expected {
        std::uint8_t streamId;
        std::uint8_t substreamId;
        std::uint8_t kind;
        std::uint8_t state;
    };
    for (std::uint32_t audio : {STREAM_CHOICE_FIRST_AUDIO + 0u, STREAM_CHOICE_SUBSTREAM(0x81),
                                STREAM_CHOICE_SUBSTREAM(0x82), STREAM_CHOICE_SUBSTREAM(0xA1)}) {
        Player player{Bytes(bytes)};
        const OpenOptions options = {sizeof(OpenOptions), OPEN_MODE_WORKER, STREAM_CHOICE_DEFAULT, audio, 0, nullptr, 0};
        ASSERT_EQ(player.OpenEx(&options), ERR_NONE);
        const bool mpegFollowed = audio == STREAM_CHOICE_FIRST_AUDIO;
        const bool ac3Followed = audio == STREAM_CHOICE_SUBSTREAM(0x81);
        // Chosen and refused: a pointer that reaches no sync word, a
        // reserved LPCM sample size. Unchosen streams are never looked at.
        const bool ac3Refused = audio == STREAM_CHOICE_SUBSTREAM(0x82);
        const bool lpcmRefused = audio == STREAM_CHOICE_SUBSTREAM(0xA1);
        const auto state = [](bool followed, bool refused) {
            return static_cast<std::uint8_t>(followed  ? STREAM_STATE_FOLLOWED
                                             : refused ? STREAM_STATE_NO_FORMAT
                                                       : STREAM_STATE_NOT_CHOSEN);
        };
        const Expected expected[] = {
            {0xE0, 0, STREAM_KIND_VIDEO, STREAM_STATE_FOLLOWED},
            {0xC0, 0, STREAM_KIND_AUDIO, state(mpegFollowed, false)},
            {0xBD, 0x20, STREAM_KIND_SUBPICTURE, STREAM_STATE_NOT_SUPPORTED},
            {0xBD, 0x82, STREAM_KIND_AUDIO, state(false, ac3Refused)},
            {0xBD, 0xA1, STREAM_KIND_AUDIO, state(false, lpcmRefused)},
            {0xBD, 0x81, STREAM_KIND_AUDIO, state(ac3Followed, false)},
            {0xBD, 0x12, STREAM_KIND_OTHER, STREAM_STATE_NOT_SUPPORTED},
        };
        const std::vector<StreamEntry> listed = StreamsOf(player.Reader());
        ASSERT_EQ(listed.size(), sizeof expected / sizeof expected[0]) << std::hex << audio;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].streamId, expected[i].streamId) << std::hex << audio << " entry " << i;
            EXPECT_EQ(listed[i].substreamId, expected[i].substreamId) << std::hex << audio << " entry " << i;
            EXPECT_EQ(listed[i].kind, expected[i].kind) << std::hex << audio << " entry " << i;
            EXPECT_EQ(listed[i].state, expected[i].state) << std::hex << audio << " entry " << i;
        }
        EXPECT_EQ(player.TrackCount(), mpegFollowed || ac3Followed ? 2u : 1u) << std::hex << audio;
    }
}

// The AC-3 stream's first packet holds only a frame's tail: the track begins
// at the first packet in which a frame begins, and each sample is the
// payload after its four-byte substream header.
TEST(DvdAudioReader, Ac3TrackBeginsAtTheFirstFrame) {
    Player player(MixedPrivateStream());
    const OpenOptions options = {sizeof(OpenOptions), OPEN_MODE_WORKER, STREAM_CHOICE_DEFAULT,
                                 STREAM_CHOICE_SUBSTREAM(0x81), 0, nullptr, 0};
    ASSERT_EQ(player.OpenEx(&options), ERR_NONE);
    const Playback play = player.Play();
    ASSERT_EQ(play.audio.samples.size(), 39u);
    const Bytes frames = Join({Ac3Frame(), Ac3Frame(), Ac3Frame()});
    for (std::size_t i = 0; i < play.audio.samples.size(); ++i) {
        EXPECT_EQ(play.audio.samples[i].bytes, frames) << i;
        EXPECT_EQ(play.audio.samples[i].time, play.audio.samples[0].time + i * 96) << i;
    }
    // Times count from the video's first picture. Its packet carries only a
    // presentation time, 96 ms before the first AC-3 frame; its decoding
    // time is one frame period (40 ms at the header's 25 fps) earlier, as
    // ffprobe derives it for a stream that may reorder its pictures.
    EXPECT_EQ(play.audio.samples[0].time, 136u);
}

// A still picture followed by 60 s of AC-3: the source's last 640 KB hold
// AC-3 packets only. Followed, the AC-3 gives the duration and the seeks;
// by default (MPEG audio only) the source has no timestamp near its end, as
// before.
TEST(DvdAudioReader, LongAc3BehindAStillPicture) {
    PsWriter w;
    w.Mpeg2Pack(0).Pes(0xE0, Stamped(0), Join({SequenceHeader(), GopHeader(true, 0), CodedPicture(0, PictureKind::I)}));
    const Bytes frames = Join({Ac3Frame(), Ac3Frame(), Ac3Frame(), Ac3Frame()});
    constexpr std::uint32_t PACKETS = 60000 / 128;
    for (std::uint32_t i = 0; i < PACKETS; ++i) {
        w.Mpeg2Pack(TicksFromMs(i * 128)).Pes(0xBD, Stamped(i * 128), PrivatePayload(0x80, 4, 1, frames));
    }
    const Bytes bytes = w.Take();
    ASSERT_GT(bytes.size(), 700000u);

    Player plain{Bytes(bytes)};
    EXPECT_EQ(plain.Open(), ERR_UNAVAILABLE);

    for (std::uint32_t video : {STREAM_CHOICE_DEFAULT, STREAM_CHOICE_NONE}) {
        Player player{Bytes(bytes)};
        const OpenOptions options = {sizeof(OpenOptions), OPEN_MODE_WORKER, video, STREAM_CHOICE_FIRST_AUDIO, 0, nullptr, 0};
        ASSERT_EQ(player.OpenEx(&options), ERR_NONE);
        EXPECT_EQ(player.TrackCount(), video == STREAM_CHOICE_NONE ? 1u : 2u);
        // Where the last packet's four frames of 32 ms end.
        EXPECT_EQ(player.DurationMs(), (PACKETS - 1) * 128 + 4 * 32);
        if (video != STREAM_CHOICE_NONE) continue;
        ASSERT_EQ(player.Seek(30000), ERR_NONE);
        PlayOptions one;
        one.maxSamples = 1;
        const Playback play = player.Play(one);
        ASSERT_EQ(play.audio.samples.size(), 1u);
        EXPECT_LE(play.audio.samples[0].time, 30000u);
        EXPECT_GE(play.audio.samples[0].time, 30000u - 1000u - 128u);
    }
}

// Ten seconds of pictures (an I picture every 12) with an AC-3 packet of
// three frames beside every other one, timed as that picture: a seek lands the AC-3 track in step with the
// video, on a sample of the whole play at its time, no later than the
// target, and plays on from there to the end.
TEST(DvdAudioReader, SeekLandsTheAc3TrackInStepWithTheVideo) {
    PsWriter w;
    const Bytes frames = Join({Ac3Frame(), Ac3Frame(), Ac3Frame()});
    for (std::uint32_t k = 0; k < 250; ++k) {
        const std::uint64_t ms = 500 + k * 40;
        w.Mpeg2Pack(TicksFromMs(ms - 100));
        const bool key = k % 12 == 0;
        const Bytes picture =
            CodedPicture(static_cast<std::uint16_t>(k % 12), key ? PictureKind::I : PictureKind::P, 300);
        w.Pes(0xE0, Stamped(ms), key ? Join({SequenceHeader(), GopHeader(true, 0), picture}) : picture);
        if (k % 2 == 0) w.Pes(0xBD, Stamped(ms), PrivatePayload(0x80, 3, 1, frames));
    }
    w.ProgramEnd();
    const Bytes bytes = w.Take();
    const OpenOptions options = {sizeof(OpenOptions), OPEN_MODE_WORKER, STREAM_CHOICE_DEFAULT,
                                 STREAM_CHOICE_FIRST_AUDIO, 0, nullptr, 0};
    Player whole{Bytes(bytes)};
    ASSERT_EQ(whole.OpenEx(&options), ERR_NONE);
    const Playback all = whole.Play();
    ASSERT_EQ(all.audio.samples.size(), 125u);
    for (std::uint32_t target : {3000u, 6500u}) {
        Player player{Bytes(bytes)};
        ASSERT_EQ(player.OpenEx(&options), ERR_NONE);
        ASSERT_EQ(player.Seek(target), ERR_NONE);
        const Playback after = player.Play();
        ASSERT_FALSE(after.audio.samples.empty()) << target;
        ASSERT_FALSE(after.video.samples.empty()) << target;
        const PlayedSample& first = after.audio.samples.front();
        EXPECT_LE(first.time, target);
        EXPECT_GE(first.time + 1000u + 480u, target);  // the seek lead and a GOP
        EXPECT_LE(after.video.samples.front().time, target);
        std::size_t at = 0;
        while (at < all.audio.samples.size() && all.audio.samples[at].time != first.time) ++at;
        ASSERT_LT(at, all.audio.samples.size()) << "first sample at " << first.time;
        ASSERT_EQ(after.audio.samples.size(), all.audio.samples.size() - at) << target;
        for (std::size_t i = 0; i < after.audio.samples.size(); ++i) {
            EXPECT_EQ(after.audio.samples[i].time, all.audio.samples[at + i].time) << target << " sample " << i;
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace psreader
