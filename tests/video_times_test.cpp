// Decoding and presentation times of every picture against ffprobe's
// (tests/data/video_times.csv, written by make_video_times.sh) over the
// committed streams of every muxer: ffmpeg's MPEG-1, DVD and VOB muxers,
// mplex's VCD and DVD layouts (timestamps on few packets) and GStreamer's
// mpegpsmux, which writes only presentation times. Sample times must be the
// decoding times ffprobe gives (derived, for GStreamer's stream, from the
// presentation times), and PID_VIDEO_PRESENTATION_TIME the presentation
// time of the frame ffprobe decodes from each picture, on every kind of
// reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "psreader.h"
#include "support/memory_source.h"
#include "support/player.h"
#include "support/ps_writer.h"
#include "support/test_data.h"

namespace psreader {
namespace test {
namespace {

// One picture as ffprobe times it, in 90 kHz ticks.
struct ProbedPicture {
    std::int64_t decode = 0;
    bool hasPresentation = false;
    std::int64_t presentation = 0;
};

struct ProbedStream {
    std::vector<ProbedPicture> pictures;
    bool hasAudio = false;
    std::int64_t audioStart = 0;
};

std::map<std::string, ProbedStream> LoadProbedTimes() {
    std::map<std::string, ProbedStream> streams;
    const CsvTable table = CsvTable::Load("video_times.csv");
    for (std::size_t row = 0; row < table.Rows(); ++row) {
        ProbedStream& stream = streams[table.At(row, "stream")];
        ProbedPicture picture;
        picture.decode = table.Int(row, "dts");
        picture.hasPresentation = !table.Empty(row, "pts");
        if (picture.hasPresentation) picture.presentation = table.Int(row, "pts");
        stream.hasAudio = !table.Empty(row, "audio_start");
        if (stream.hasAudio) stream.audioStart = table.Int(row, "audio_start");
        EXPECT_EQ(table.Int(row, "picture"), static_cast<std::int64_t>(stream.pictures.size()));
        stream.pictures.push_back(picture);
    }
    return streams;
}

// Whole ms of a clock value, as the reader counts them. The reader's clock
// has nothing before its 0: a decoding time derived before it (GStreamer's
// clock starts at the first picture's PTS of 0, and ffprobe decodes that
// picture a frame earlier) is 0.
std::int64_t Ms(std::int64_t ticks) { return ticks <= 0 ? 0 : ticks / 90; }

// The reader's times count from its start offset, the earlier of the two
// tracks' first samples.
std::int64_t StartOffset(const ProbedStream& stream) {
    std::int64_t start = Ms(stream.pictures.front().decode);
    if (stream.hasAudio) start = std::min(start, Ms(stream.audioStart));
    return start;
}

// A picture's presentation time through the track parameter.
std::uint32_t AskPresentationTime(void* reader, void* track, std::uint32_t index, std::uint32_t* time) {
    PresentationTime query = {index, 0xDEADBEEFu};
    const std::uint32_t result = kxDromoTrackGetParameter(reader, track, PID_VIDEO_PRESENTATION_TIME, &query);
    *time = query.time;
    return result;
}

// Times of pictures that share a packet's timestamp, or have none, are
// spread between timed ones or counted from them in whole ms: they may
// truncate 1 ms apart from ffprobe's.
constexpr std::int64_t TOLERANCE_MS = 1;

void ExpectNear(std::int64_t got, std::int64_t want, const std::string& what) {
    EXPECT_LE(std::llabs(got - want), TOLERANCE_MS) << what << ": " << got << " ms, ffprobe " << want << " ms";
}

TEST(VideoTimes, DecodingAndPresentationTimesAreFfprobesOnEveryReader) {
    const std::map<std::string, ProbedStream> probed = LoadProbedTimes();
    const char* const streams[] = {"mpeg1_system", "mpeg2_program", "mplex_vcd", "mplex_dvd",
                                   "ntsc_2997",    "video_only",    "audio_lsf", "gst_psmux"};
    for (const char* name : streams) {
        SCOPED_TRACE(name);
        const auto found = probed.find(name);
        ASSERT_NE(found, probed.end());
        const ProbedStream& stream = found->second;
        const std::int64_t start = StartOffset(stream);
        // Picture index of the reader's track, time it gave, and the
        // picture's place in ffprobe's list (the index itself, but for a
        // play after a seek).
        auto checkAt = [&](void* reader, void* track, std::uint32_t index, std::uint32_t time, std::size_t probedAt,
                           const char* how) {
            const ProbedPicture& picture = stream.pictures[probedAt];
            const std::string what = std::string(how) + " picture " + std::to_string(index);
            ExpectNear(time, Ms(picture.decode) - start, what + " time");
            std::uint32_t presentation = 0;
            ASSERT_EQ(AskPresentationTime(reader, track, index, &presentation), ERR_NONE) << what;
            if (picture.hasPresentation) {
                ExpectNear(presentation, Ms(picture.presentation) - start, what + " presentation");
            }
        };
        auto check = [&](void* reader, void* track, std::uint32_t index, std::uint32_t time, const char* how) {
            checkAt(reader, track, index, time, index, how);
        };

        // Played from an Open, with every sample's bytes; the presentation
        // times asked once the play has ended.
        std::vector<PlayedSample> played;
        {
            Player player(LoadTestFile(std::string(name) + ".mpg"));
            ASSERT_EQ(player.Open(), ERR_NONE);
            const Playback play = player.Play();
            ASSERT_TRUE(play.video.ended);
            ASSERT_EQ(play.video.samples.size(), stream.pictures.size());
            played = play.video.samples;
            std::uint32_t before = 0;
            for (const PlayedSample& sample : play.video.samples) {
                // Decoding times never go back.
                EXPECT_GE(sample.time, before) << "Open picture " << sample.index;
                before = sample.time;
                check(player.Reader(), player.VideoTrack(), sample.index, sample.time, "Open");
            }
            std::uint32_t unused = 0;
            EXPECT_EQ(AskPresentationTime(player.Reader(), player.VideoTrack(),
                                       static_cast<std::uint32_t>(stream.pictures.size()), &unused),
                      ERR_END_OF_STREAM);
            // After seeks a half and seven eighths in, the pictures met
            // again (told by their bytes) keep their times and presentation
            // times, with nothing known of the pictures before the seek: the
            // restart may be a reference picture inside a group of pictures,
            // which the picture after it times. (Where the reference picture
            // before the restart was shown off the frame grid, as
            // gst_psmux's first picture is, 10 ms before its grid, the
            // picture after the restart cannot tell it: a seek that restarts
            // right after it, three quarters in, times the next picture
            // 10 ms later than the full read.)
            for (const std::size_t eighth : {4u, 7u}) {
                const PlayedSample& target = play.video.samples[play.video.samples.size() * eighth / 8];
                SCOPED_TRACE("seek to " + std::to_string(target.time));
                ASSERT_EQ(player.Seek(target.time), ERR_NONE);
                PlayOptions first;
                first.maxSamples = 8;
                const Playback again = player.Play(first);
                ASSERT_FALSE(again.video.samples.empty());
                for (const PlayedSample& sample : again.video.samples) {
                    auto sameBytes = [&](const PlayedSample& s) { return s.bytes == sample.bytes; };
                    const auto same = std::find_if(play.video.samples.begin(), play.video.samples.end(), sameBytes);
                    ASSERT_NE(same, play.video.samples.end());
                    // A still picture coded again in the same bytes tells no
                    // place.
                    if (std::count_if(play.video.samples.begin(), play.video.samples.end(), sameBytes) != 1) continue;
                    checkAt(player.Reader(), player.VideoTrack(), sample.index, sample.time, same->index,
                            "after a seek");
                    EXPECT_EQ(sample.time, same->time);
                }
            }
        }
        // Indexed by an OpenFP after a seek to 0, walked without copying.
        {
            Player player(LoadTestFile(std::string(name) + ".mpg"));
            ASSERT_EQ(player.OpenFP(), ERR_NONE);
            ASSERT_EQ(player.Seek(0), ERR_NONE);
            PlayOptions options;
            options.copyBytes = false;
            const Playback play = player.Play(options);
            ASSERT_EQ(play.video.samples.size(), stream.pictures.size());
            for (const PlayedSample& sample : play.video.samples) {
                check(player.Reader(), player.VideoTrack(), sample.index, sample.time, "OpenFP");
            }
        }
        // The preview reader's track: the pictures its opening indexed, with
        // the times the other readers give them.
        {
            MemorySource source(LoadTestFile(std::string(name) + ".mpg"));
            void* reader = nullptr;
            ASSERT_EQ(kxDromoFileOpenPrvw(&reader, source.Name(), MemorySource::Operations()), ERR_NONE);
            void* track = nullptr;
            ASSERT_EQ(kxDromoTrackOpen(&track, reader, 0), ERR_NONE);
            std::uint32_t index = 0;
            for (; index < stream.pictures.size(); ++index) {
                SampleInfo info = {nullptr, 0, 0, 0, index};
                if (kxDromoTrackGetSampleByIndex(reader, track, &info) != ERR_NONE) break;
                check(reader, track, index, info.time, "preview");
            }
            EXPECT_GT(index, 0u);
            // Its pictures, told by their bytes, are timed as the index times
            // them, from the first picture it delivers.
            TrackInfo info = {};
            ASSERT_EQ(kxDromoTrackInfo(reader, track, &info), ERR_NONE);
            std::vector<std::uint8_t> buffer(info.maxSampleSize + 4);
            std::uint32_t first = 0;
            for (std::size_t k = 0;; ++k) {
                PreviewFrame frame = {buffer.data(), 0, 0, 0};
                if (kxDromoTrackGetNextFramePrvw(reader, track, &frame) != ERR_NONE) break;
                const std::vector<std::uint8_t> bytes(buffer.begin(), buffer.begin() + frame.size);
                auto sameBytes = [&](const PlayedSample& s) { return s.bytes == bytes; };
                const auto same = std::find_if(played.begin(), played.end(), sameBytes);
                ASSERT_NE(same, played.end()) << "preview frame " << k;
                if (k == 0) first = same->time;
                if (std::count_if(played.begin(), played.end(), sameBytes) != 1) continue;
                EXPECT_EQ(frame.time, same->time - first) << "preview frame " << k << ", picture " << same->index;
            }
            kxDromoFileClose(reader);
        }
    }
}

// Pictures whose packets carry only a PTS, or no timestamp at all, in the
// stream writer's layout (one packet per picture, 25 fps). The decoding
// times are ffprobe's rule: a B picture's PTS; an I or P picture's the PTS
// of the I or P picture before it, or, where that had none or there is
// none, its own PTS less the frames its temporal reference says it waits
// (a group's first I picture: temporal reference + 1). A picture without a
// timestamp is decoded between its neighbours and shown the frames its
// temporal reference says after it.
struct PictureCase {
    std::uint16_t temporal;
    PictureKind kind;
    std::int64_t ptsMs;  // NO_TIMESTAMP: the packet has none
    bool group;          // a group of pictures header before it
    std::uint32_t decodeMs;
    std::uint32_t presentationMs;
};

void ExpectDerivedTimes(const std::vector<PictureCase>& pictures) {
    PsWriter writer;
    writer.Mpeg2Pack();
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        Bytes payload;
        if (i == 0) payload = SequenceHeader();
        if (pictures[i].group) payload = Join({payload, GopHeader(i != 0, 0)});
        payload = Join({payload, CodedPicture(pictures[i].temporal, pictures[i].kind, 40)});
        PesOptions options;
        if (pictures[i].ptsMs != NO_TIMESTAMP) options.pts = static_cast<std::int64_t>(TicksFromMs(pictures[i].ptsMs));
        writer.Pes(0xE0, options, payload);
    }
    writer.ProgramEnd();
    Player player(writer.Take());
    ASSERT_EQ(player.Open(), ERR_NONE);
    const Playback play = player.Play();
    ASSERT_TRUE(play.video.ended);
    ASSERT_EQ(play.video.samples.size(), pictures.size());
    // Times count from the first picture's decoding time.
    const std::uint32_t start = pictures[0].decodeMs;
    for (std::uint32_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_EQ(play.video.samples[i].time, pictures[i].decodeMs - start);
        std::uint32_t presentation = 0;
        ASSERT_EQ(AskPresentationTime(player.Reader(), player.VideoTrack(), i, &presentation), ERR_NONE);
        EXPECT_EQ(presentation, pictures[i].presentationMs - start);
    }
}

TEST(VideoTimes, TimesDerivedFromPresentationTimesAndTemporalReferences) {
    using K = PictureKind;
    {
        SCOPED_TRACE("an open group whose I picture is shown after two B pictures, an untimed P, a closed group");
        ExpectDerivedTimes({
            {2, K::I, 1080, true, 960, 1080},
            {0, K::B, 1000, false, 1000, 1000},
            {1, K::B, 1040, false, 1040, 1040},
            {5, K::P, 1200, false, 1080, 1200},
            {3, K::B, 1120, false, 1120, 1120},
            {4, K::B, 1160, false, 1160, 1160},
            {8, K::P, NO_TIMESTAMP, false, 1200, 1320},
            {6, K::B, 1240, false, 1240, 1240},
            {7, K::B, 1280, false, 1280, 1280},
            {0, K::I, 1360, true, 1320, 1360},
            {1, K::P, 1400, false, 1360, 1400},
            {2, K::P, 1440, false, 1400, 1440},
        });
    }
    {
        // An encoder that stamps its pictures in decoding order: the P
        // picture after the B pictures would be decoded at the earlier P
        // picture's PTS (1040), before them; it is decoded after them.
        SCOPED_TRACE("presentation times in decoding order");
        ExpectDerivedTimes({
            {0, K::I, 1000, true, 960, 1000},
            {3, K::P, 1040, false, 1000, 1040},
            {1, K::B, 1080, false, 1080, 1080},
            {2, K::B, 1120, false, 1120, 1120},
            {6, K::P, 1160, false, 1120, 1160},
        });
    }
}

}  // namespace
}  // namespace test
}  // namespace psreader
