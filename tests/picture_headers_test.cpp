// Video samples and the headers before their pictures. With
// OPEN_FLAG_PICTURE_HEADERS every sequence header, with its extensions and
// GOP header, leads the picture after it, so the samples joined are ffmpeg's
// copy of the video stream; without it a repeated header belongs to no
// sample, except after a sequence end code, where the next header always
// leads the next picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "psreader.h"
#include "support/expected_stream_check.h"
#include "support/player.h"
#include "support/ps_writer.h"

namespace psreader {
namespace test {
namespace {

class PictureHeaders : public ::testing::TestWithParam<const char*> {};

TEST_P(PictureHeaders, SamplesJoinedAreTheVideoStream) {
    const ExpectedStream expected = LoadExpectedStream(GetParam());
    ASSERT_TRUE(expected.hasVideo);
    for (std::uint32_t mode : {OPEN_MODE_WORKER, OPEN_MODE_FOREGROUND}) {
        Player player(LoadTestFile(expected.name + ".mpg"));
        const OpenOptions options = {sizeof(OpenOptions), mode, STREAM_CHOICE_DEFAULT, STREAM_CHOICE_DEFAULT,
                                     OPEN_FLAG_PICTURE_HEADERS, nullptr, 0};
        ASSERT_EQ(player.OpenEx(&options), ERR_NONE);
        if (mode == OPEN_MODE_FOREGROUND) {
            // An index-only reader delivers sizes: they add up to the stream.
            // A seek to 0 indexes it all.
            ASSERT_EQ(player.Seek(0), ERR_NONE);
            PlayOptions sizes;
            sizes.copyBytes = false;
            const Playback play = player.Play(sizes);
            std::uint64_t total = 0;
            for (const PlayedSample& sample : play.video.samples) total += sample.size;
            EXPECT_EQ(total, expected.videoEs.size()) << "index only";
            continue;
        }
        const Playback play = player.Play();
        ASSERT_FALSE(play.timedOut);
        EXPECT_FALSE(play.video.overrun);
        EXPECT_TRUE(Concatenate(play.video.samples) == expected.videoEs)
            << Concatenate(play.video.samples).size() << " bytes, the stream has " << expected.videoEs.size();
        // Key frames and times are the pictures' as without the option.
        Player plain(LoadTestFile(expected.name + ".mpg"));
        ASSERT_EQ(plain.Open(), ERR_NONE);
        const Playback without = plain.Play();
        ASSERT_EQ(play.video.samples.size(), without.video.samples.size());
        for (std::size_t i = 0; i < without.video.samples.size(); ++i) {
            EXPECT_EQ(play.video.samples[i].key, without.video.samples[i].key) << i;
            EXPECT_EQ(play.video.samples[i].time, without.video.samples[i].time) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, PictureHeaders,
                         ::testing::Values("mpeg1_system", "mpeg2_program", "mplex_vcd", "mplex_dvd", "ntsc_2997",
                                           "video_only", "audio_lsf", "long_seek", "joined_sizes", "late_video"));

// Two sequences of one picture size, the first ended by 00 00 01 B7 (a DVD
// menu's still, a recorder's segment): the header after the end code leads
// the next picture although it repeats the first; a header repeated without
// an end code before it does not.
TEST(SequenceEnd, TheNextHeaderLeadsTheNextPicture) {
    const Bytes header = Join({SequenceHeader(), GopHeader(true, 0)});
    const Bytes end = {0x00, 0x00, 0x01, 0xB7};
    PsWriter w;
    const auto picture = [](std::uint16_t n, PictureKind kind) { return CodedPicture(n, kind, 40); };
    const Bytes payloads[] = {
        Join({header, picture(0, PictureKind::I), picture(1, PictureKind::P)}),
        Join({header, picture(0, PictureKind::I), picture(1, PictureKind::P), end}),
        Join({header, picture(0, PictureKind::I), picture(1, PictureKind::P)}),
    };
    for (std::size_t i = 0; i < 3; ++i) {
        PesOptions timed;
        timed.pts = static_cast<std::int64_t>(TicksFromMs(100 + 80 * i));
        w.Mpeg2Pack(TicksFromMs(80 * i)).Pes(0xE0, timed, payloads[i]);
    }
    w.ProgramEnd();
    Player player(w.Take());
    ASSERT_EQ(player.Open(), ERR_NONE);
    const Playback play = player.Play();
    ASSERT_EQ(play.video.samples.size(), 6u);
    const Bytes I = picture(0, PictureKind::I);
    const Bytes P = picture(1, PictureKind::P);
    EXPECT_EQ(play.video.samples[0].bytes, I);
    EXPECT_EQ(play.video.samples[1].bytes, P);
    EXPECT_EQ(play.video.samples[2].bytes, I);
    // The end code stays with the picture it ends.
    EXPECT_EQ(play.video.samples[3].bytes, Join({P, end}));
    EXPECT_EQ(play.video.samples[4].bytes, Join({header, I}));
    EXPECT_TRUE(play.video.samples[4].key);
    EXPECT_EQ(play.video.samples[5].bytes, P);
}

// A group header with no sequence header before it: with the option it
// leads the picture after it, wherever the packets cut its start code;
// without, it stays at the end of the picture before it.
TEST(GroupHeader, LeadsItsPictureWithTheOption) {
    const Bytes sequence = Join({SequenceHeader(), GopHeader(true, 0)});
    const Bytes group = GopHeader(false, 0);
    const Bytes I0 = CodedPicture(0, PictureKind::I, 40);
    const Bytes P1 = CodedPicture(1, PictureKind::P, 40);
    const Bytes I2 = CodedPicture(0, PictureKind::I, 50);
    const Bytes P3 = CodedPicture(1, PictureKind::P, 50);
    const Bytes stream = Join({sequence, I0, P1, group, I2, P3});
    const std::size_t groupAt = sequence.size() + I0.size() + P1.size();
    // Cuts: none, the group's start code split after 00 00 01, after 00 00,
    // and the group's fields split from its start code.
    for (std::size_t cut : {std::size_t{0}, groupAt + 3, groupAt + 2, groupAt + 5}) {
        PsWriter w;
        const Bytes first(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut == 0 ? stream.size() : cut));
        PesOptions timed;
        timed.pts = static_cast<std::int64_t>(TicksFromMs(100));
        w.Mpeg2Pack(0).Pes(0xE0, timed, first);
        if (cut != 0) {
            w.Mpeg2Pack(TicksFromMs(10))
                .Pes(0xE0, PesOptions(), Bytes(stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end()));
        }
        w.ProgramEnd();
        const Bytes bytes = w.Take();
        for (bool keep : {true, false}) {
            Player player{Bytes(bytes)};
            const OpenOptions options = {sizeof(OpenOptions), OPEN_MODE_WORKER, STREAM_CHOICE_DEFAULT,
                                         STREAM_CHOICE_DEFAULT, keep ? OPEN_FLAG_PICTURE_HEADERS : 0u, nullptr, 0};
            ASSERT_EQ(player.OpenEx(&options), ERR_NONE);
            const Playback play = player.Play();
            ASSERT_EQ(play.video.samples.size(), 4u) << "cut " << cut;
            const std::vector<Bytes> expected =
                keep ? std::vector<Bytes>{Join({sequence, I0}), P1, Join({group, I2}), P3}
                     : std::vector<Bytes>{I0, Join({P1, group}), I2, P3};
            for (std::size_t i = 0; i < 4; ++i) {
                EXPECT_EQ(play.video.samples[i].bytes, expected[i]) << "cut " << cut << " keep " << keep << " " << i;
            }
            EXPECT_TRUE(play.video.samples[2].key);
            if (keep) {
                EXPECT_EQ(Concatenate(play.video.samples), stream) << "cut " << cut;
            }
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace psreader
