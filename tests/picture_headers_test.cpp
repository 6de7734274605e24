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
                                     OPEN_FLAG_PICTURE_HEADERS};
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

}  // namespace
}  // namespace test
}  // namespace psreader
