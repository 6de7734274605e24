// Seeking through kxDromoFileSetParameter(PID_POSITION): after a seek the
// tracks deliver, from index 0, a contiguous run of the samples a play from
// the start delivers, beginning at or before the target, with a key frame at
// or before the target among the first pictures. Also the seeks that cannot
// find their restart point by the usual search: targets past the end, a
// group of pictures longer than the distance to the target, audio without
// video, audio without a known rate; and the parser's carry state at the
// restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "demux/mpeg_file_reader.h"
#include "internals.h"
#include "psreader.h"
#include "support/expected_stream_check.h"
#include "support/memory_source.h"
#include "support/player.h"
#include "support/ps_writer.h"
#include "support/synthetic_program.h"
#include "support/test_data.h"

namespace psreader {
namespace test {
namespace {

struct Reference {
    std::vector<std::uint8_t> bytes;
    std::uint32_t time;
    bool key;
};

std::vector<Reference> FromExpected(const std::vector<ExpectedSample>& samples) {
    std::vector<Reference> out;
    for (const ExpectedSample& sample : samples) out.push_back({sample.bytes, sample.time, sample.key});
    return out;
}

std::vector<Reference> FromPlayed(const std::vector<PlayedSample>& samples) {
    std::vector<Reference> out;
    for (const PlayedSample& sample : samples) out.push_back({sample.bytes, sample.time, sample.key});
    return out;
}

// The index in reference at which run starts, when run is a contiguous
// piece of it; -1 otherwise. A run played without bytes (null buffers) is
// compared by size.
long FindRun(const std::vector<PlayedSample>& run, const std::vector<Reference>& reference) {
    if (run.empty()) return -1;
    for (std::size_t start = 0; start + run.size() <= reference.size(); ++start) {
        bool same = true;
        for (std::size_t i = 0; i < run.size() && same; ++i) {
            const Reference& want = reference[start + i];
            const bool sameBytes = run[i].bytes.empty() ? run[i].size == want.bytes.size() : run[i].bytes == want.bytes;
            same = sameBytes && run[i].time == want.time && run[i].key == want.key;
        }
        if (same) return static_cast<long>(start);
    }
    return -1;
}

PlayOptions FirstSamples(std::size_t count) {
    PlayOptions options;
    options.maxSamples = count;
    options.timeout = std::chrono::milliseconds(20000);
    return options;
}

// Checks the play that follows a seek to target; returns the run's starts.
void ExpectRestartAtOrBefore(const Playback& play, const std::vector<Reference>& audio,
                             const std::vector<Reference>& video, std::uint32_t target, long* audioStart,
                             long* videoStart) {
    ASSERT_FALSE(play.timedOut);
    *audioStart = *videoStart = -1;
    if (!audio.empty()) {
        ASSERT_FALSE(play.audio.samples.empty()) << "target " << target;
        *audioStart = FindRun(play.audio.samples, audio);
        EXPECT_GE(*audioStart, 0) << "audio after a seek to " << target << " is not a run of the play";
        // At or before the target, unless the track itself begins later.
        EXPECT_LE(play.audio.samples.front().time, std::max(target, audio.front().time));
    }
    if (!video.empty()) {
        ASSERT_FALSE(play.video.samples.empty()) << "target " << target;
        *videoStart = FindRun(play.video.samples, video);
        EXPECT_GE(*videoStart, 0) << "video after a seek to " << target << " is not a run of the play";
        EXPECT_LE(play.video.samples.front().time, std::max(target, video.front().time));
        auto key = std::find_if(play.video.samples.begin(), play.video.samples.end(),
                                [](const PlayedSample& sample) { return sample.key; });
        ASSERT_NE(key, play.video.samples.end()) << "no key frame among the first pictures, target " << target;
        EXPECT_LE(key->time, std::max(target, video.front().time));
    }
}

class RealStreamSeek : public ::testing::TestWithParam<const char*> {};

TEST_P(RealStreamSeek, RestartsWithARunOfThePlayAtOrBeforeTheTarget) {
    const ExpectedStream expected = LoadExpectedStream(GetParam());
    const std::vector<Reference> audio = FromExpected(expected.audio);
    const std::vector<Reference> video = FromExpected(expected.video);
    Player player(LoadTestFile(expected.name + ".mpg"));
    ASSERT_EQ(player.Open(), ERR_NONE);
    const std::uint32_t duration = player.DurationMs();
    // Some samples are read first, so the seek meets a worker mid-stream.
    player.Play(FirstSamples(10));

    const std::uint32_t targets[] = {0, 1000, 1001, duration / 2, duration - 300, 1500, 0};
    for (std::uint32_t target : targets) {
        SCOPED_TRACE("target " + std::to_string(target));
        ASSERT_EQ(player.Seek(target), ERR_NONE);
        Playback play = player.Play(FirstSamples(40));
        long audioStart = -1;
        long videoStart = -1;
        ExpectRestartAtOrBefore(play, audio, video, target, &audioStart, &videoStart);
        if (target <= 1000) {
            // Up to the first second the source restarts at its first byte.
            if (!audio.empty()) {
                EXPECT_EQ(audioStart, 0);
            }
            if (!video.empty()) {
                EXPECT_EQ(videoStart, 0);
            }
        } else {
            // The restart is near the target, not at the start: about a
            // second before it, rounded down to a key frame.
            const std::vector<PlayedSample>& first = video.empty() ? play.audio.samples : play.video.samples;
            EXPECT_GT(first.front().time + 3000, target);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, RealStreamSeek,
                         ::testing::Values("mpeg1_system", "mpeg2_program", "mplex_dvd", "long_seek", "video_only",
                                           "audio_only", "audio_mp3"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Where a seek must land, worked out from ffprobe's packet list alone: the
// restart is the first video packet (in file order) whose time passes a
// second before the target, as every search that finds a packet finds it on
// a stream whose video times rise packet by packet (the packet's DTS, else
// its PTS); video then plays from the first picture that begins in that
// packet, audio from the first audio packet after it. Targets whose first
// key frame after that picture comes later than the target step back by
// the source's rate and are left out, as are streams whose times do not
// rise (a clock that jumps is continued by the reader, not here).
struct Landing {
    bool known = false;
    std::size_t video = 0;  // index in the expected video samples
    std::size_t audio = 0;  // index in the expected audio samples; audio.size() when none follows
};

Landing ExpectedLanding(const ExpectedStream& expected, std::uint32_t target) {
    Landing landing;
    const CsvTable pes = CsvTable::Load(expected.name + ".pes.csv");
    const std::uint32_t searchTime = target - 1000 + expected.startOffset;
    std::string videoId, audioId;
    std::size_t esOffset = 0, videoEsStart = 0, audioPackets = 0, firstAudio = SIZE_MAX;
    bool metBelow = false, found = false;
    std::uint32_t lastTime = 0;
    for (std::size_t row = 0; row < pes.Rows(); ++row) {
        const std::string& kind = pes.At(row, "stream");
        if (kind == "audio" && audioId.empty()) audioId = pes.At(row, "stream_id");
        if (kind == "audio" && pes.At(row, "stream_id") == audioId) {
            if (found && firstAudio == SIZE_MAX) firstAudio = audioPackets;
            ++audioPackets;
        }
        if (kind != "video") continue;
        if (videoId.empty()) videoId = pes.At(row, "stream_id");
        if (pes.At(row, "stream_id") != videoId) continue;
        const std::size_t start = esOffset;
        esOffset += static_cast<std::size_t>(pes.Int(row, "payload_size"));
        if (found) continue;
        const std::string& stamp = pes.Empty(row, "dts") ? pes.At(row, "pts") : pes.At(row, "dts");
        if (stamp.empty()) continue;
        const auto time = static_cast<std::uint32_t>(std::stoull(stamp) / 90);
        if (time < lastTime) return landing;  // the times do not rise
        lastTime = time;
        if (time <= searchTime) {
            metBelow = true;
        } else if (metBelow) {
            found = true;
            videoEsStart = start;
        } else {
            return landing;  // the first time already passes: from the start
        }
    }
    if (!found || esOffset != expected.videoEs.size()) return landing;
    auto first = std::find_if(expected.video.begin(), expected.video.end(),
                              [&](const ExpectedSample& sample) { return sample.esOffset >= videoEsStart; });
    if (first == expected.video.end()) return landing;
    auto key = std::find_if(first + 1, expected.video.end(), [](const ExpectedSample& sample) { return sample.key; });
    if (key == expected.video.end() || key->time > target) return landing;
    landing.known = true;
    landing.video = static_cast<std::size_t>(first - expected.video.begin());
    landing.audio = std::min(firstAudio, expected.audio.size());
    return landing;
}

class RealStreamLanding : public ::testing::TestWithParam<const char*> {};

TEST_P(RealStreamLanding, ASeekRestartsAtTheFirstVideoPacketPastASecondBeforeTheTarget) {
    const ExpectedStream expected = LoadExpectedStream(GetParam());
    ASSERT_TRUE(expected.hasVideo);
    Player player(LoadTestFile(expected.name + ".mpg"));
    ASSERT_EQ(player.Open(), ERR_NONE);
    const std::uint32_t duration = player.DurationMs();
    int landed = 0;
    for (std::uint32_t step = 1; step < 20; ++step) {
        const std::uint32_t target = 1001 + (duration - 1300) / 20 * step;
        const Landing landing = ExpectedLanding(expected, target);
        if (!landing.known) continue;
        SCOPED_TRACE("target " + std::to_string(target));
        ASSERT_EQ(player.Seek(target), ERR_NONE);
        const Playback play = player.Play(FirstSamples(12));
        ASSERT_FALSE(play.video.samples.empty());
        const ExpectedSample& video = expected.video[landing.video];
        EXPECT_EQ(play.video.samples.front().time, video.time);
        EXPECT_EQ(play.video.samples.front().bytes, video.bytes);
        if (landing.audio < expected.audio.size()) {
            ASSERT_FALSE(play.audio.samples.empty());
            EXPECT_EQ(play.audio.samples.front().time, expected.audio[landing.audio].time);
            EXPECT_EQ(play.audio.samples.front().bytes, expected.audio[landing.audio].bytes);
        }
        ++landed;
    }
    // Every stream here has targets whose restart the packet list tells.
    EXPECT_GT(landed, 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, RealStreamLanding,
                         ::testing::Values("mpeg1_system", "mpeg2_program", "mplex_dvd", "mplex_vcd", "long_seek",
                                           "video_only", "ntsc_2997", "late_video"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(Seek, AfterASeekTheRestOfTheStreamPlaysToTheEnd) {
    const ExpectedStream expected = LoadExpectedStream("long_seek");
    Player player(LoadTestFile("long_seek.mpg"));
    ASSERT_EQ(player.Open(), ERR_NONE);
    ASSERT_EQ(player.Seek(12000), ERR_NONE);
    Playback play = player.Play();
    ASSERT_FALSE(play.timedOut);
    ASSERT_TRUE(play.audio.ended && play.video.ended);
    const long audioStart = FindRun(play.audio.samples, FromExpected(expected.audio));
    const long videoStart = FindRun(play.video.samples, FromExpected(expected.video));
    ASSERT_GE(audioStart, 0);
    ASSERT_GE(videoStart, 0);
    EXPECT_EQ(static_cast<std::size_t>(audioStart) + play.audio.samples.size(), expected.audio.size());
    EXPECT_EQ(static_cast<std::size_t>(videoStart) + play.video.samples.size(), expected.video.size());
}

TEST(Seek, PastTheEndLeavesBothTracksAtEndOfStream) {
    Player player(LoadTestFile("mpeg2_program.mpg"));
    ASSERT_EQ(player.Open(), ERR_NONE);
    for (std::uint32_t target : {player.DurationMs(), player.DurationMs() + 5000, 0xFFFFFFFFu / 10000u}) {
        ASSERT_EQ(player.Seek(target), ERR_NONE);
        Playback play = player.Play(FirstSamples(5));
        EXPECT_TRUE(play.audio.ended && play.video.ended) << target;
        EXPECT_TRUE(play.audio.samples.empty() && play.video.samples.empty()) << target;
    }
    // And playing goes on after a seek back.
    ASSERT_EQ(player.Seek(2000), ERR_NONE);
    Playback play = player.Play(FirstSamples(5));
    EXPECT_EQ(play.video.samples.size(), 5u);
}

// A reader opened in the foreground indexes only, after a seek too: the
// index from the restart point, walked with null buffers.
TEST(Seek, OnAReaderOpenedInTheForegroundIndexesFromTheNewPosition) {
    const ExpectedStream expected = LoadExpectedStream("mpeg1_system");
    Player player(LoadTestFile("mpeg1_system.mpg"));
    ASSERT_EQ(player.OpenFP(), ERR_NONE);
    ASSERT_EQ(player.Seek(2000), ERR_NONE);
    PlayOptions sizesOnly;
    sizesOnly.copyBytes = false;
    Playback play = player.Play(sizesOnly);
    ASSERT_FALSE(play.timedOut);
    EXPECT_GE(FindRun(play.audio.samples, FromExpected(expected.audio)), 0);
    EXPECT_GE(FindRun(play.video.samples, FromExpected(expected.video)), 0);
    EXPECT_TRUE(play.audio.ended && play.video.ended);
}

// The timestamp search: the start of the first packet whose time passes the
// search time (video packets, or audio ones when there is no video), -1 when
// the first time met already passes it, -2 when the source ends first.
TEST(TimestampSearch, FindsTheFirstPacketPastTheSearchTime) {
    SyntheticOptions withVideo;  // pictures and audio every 40 ms from 500 ms
    SyntheticOptions audioOnly;
    audioOnly.video = false;
    const SyntheticProgram av = MakeSyntheticProgram(withVideo);
    const SyntheticProgram audio = MakeSyntheticProgram(audioOnly);
    struct Case {
        const char* what;
        const SyntheticProgram* program;
        std::size_t from;
        std::uint32_t searchTime;
        std::int64_t want;
        bool timesMet;  // a time not passing the search time was met
    };
    const Case cases[] = {
        {"between pictures 9 and 10", &av, 0, 500 + 9 * 40 + 5, static_cast<std::int64_t>(av.pictureOffsets[10]), true},
        {"at picture 9's time", &av, 0, 500 + 9 * 40, static_cast<std::int64_t>(av.pictureOffsets[10]), true},
        // Audio packet 10 (at 900 ms, not past the search time) comes before
        // picture 11 and would have made this a position.
        {"audio times do not count with video", &av, av.pictureOffsets[10] + 20, 500 + 10 * 40 + 5, -1, false},
        {"starting after it", &av, av.pictureOffsets[20], 500 + 9 * 40, -1, false},
        {"beyond every time", &av, 0, 100000, -2, true},
        {"from the last packet on", &av, av.bytes.size() - 4, 0, -2, false},
        {"audio only", &audio, 0, 500 + 30 * 40 + 1, static_cast<std::int64_t>(audio.audioOffsets[31]), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySource source(c.program->bytes);
        MpegFileReader reader;
        ASSERT_EQ(reader.OpenFP(source.Name(), MemorySource::Operations()), ERR_NONE);
        FileOffset found = 0;
        TimeSearchFacts facts;
        const TimeSearch search =
            reader.FindTimestampPosition(static_cast<FileOffset>(c.from), c.searchTime, &found, &facts);
        const std::int64_t got = search == TIME_FOUND ? static_cast<std::int64_t>(found) : search == TIME_FIRST_PASSES ? -1 : -2;
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(facts.metTime, c.timesMet);
    }
}

// The search steps back by the time it met only where the video packets'
// times rise from packet to packet: where the muxer writes decoding times
// (or only presentation times in decoding order, as ffmpeg's DVD muxer
// does), not where it writes presentation times alone, which go back at
// every B picture (GStreamer's matroskademux ! mpegpsmux: 0, 11700, 4500,
// 8100 in ffprobe's packet list).
TEST(Seek, StepsByTheTimeMetOnlyWhereVideoTimesRisePacketByPacket) {
    struct Case {
        const char* stream;
        bool rise;
    };
    for (const Case& c : {Case{"mpeg1_system", true}, Case{"mplex_dvd", true}, Case{"mpeg2_program", true},
                          Case{"gst_psmux", false}}) {
        SCOPED_TRACE(c.stream);
        MemorySource source(LoadTestFile(std::string(c.stream) + ".mpg"));
        MpegFileReader reader;
        ASSERT_EQ(reader.Open(source.Name(), MemorySource::Operations()), ERR_NONE);
        reader.StopWorker();
        EXPECT_EQ(ReaderInternals(reader).videoTimesRise, c.rise);
        reader.Close();
    }
}

// A search whose estimate lands after the packet it looks for steps back by
// what the time it met there says, not by a second of the source: a large
// picture late in the stream puts the estimate for 4.5 s (source clock)
// some 300 ms too late; the search then asks the source for nothing more
// than half a second before the restart, and the restart is the first
// picture past the search time.
TEST(Seek, ASearchThatStartsLateStepsBackByTheTimeItMet) {
    SyntheticOptions options;
    options.pictures = 300;
    options.sliceBytes = 2000;
    options.videoBitRateValue = 1000;  // 50 KB a second, about what the pictures take
    options.bigPicture = 250;
    options.bigPictureBytes = 60000;
    const SyntheticProgram program = MakeSyntheticProgram(options);
    Player player(program.bytes);
    // The open's parse has met enough pictures to know that their times
    // rise packet by packet.
    ASSERT_EQ(player.Open(), ERR_NONE);
    // Video and audio rates as the headers give them: 50000 + 16000 bytes.
    const std::uint64_t secondOfSource = 66000;
    // The seek to 5000 ms searches for the first time past 4500 ms on the
    // source's clock: picture 101 (4540 ms).
    const std::size_t restart = program.pictureOffsets[101];
    player.Source().ClearCalls();
    ASSERT_EQ(player.Seek(5000), ERR_NONE);
    std::vector<std::uint64_t> starts;
    for (const MemorySource::Call& call : player.Source().Calls()) {
        if (call.kind == MemorySource::CallKind::Seek && call.second == SEEK_FROM_START) starts.push_back(call.first);
    }
    ASSERT_GE(starts.size(), 2u);
    // The estimate lies past the restart, so the search steps back.
    EXPECT_GT(starts.front(), restart);
    EXPECT_GE(*std::min_element(starts.begin(), starts.end()) + secondOfSource / 2, restart);
    const Playback play = player.Play(FirstSamples(3));
    ASSERT_FALSE(play.video.samples.empty());
    EXPECT_EQ(play.video.samples.front().bytes, program.pictureSamples[101]);
    EXPECT_EQ(play.video.samples.front().time, program.pictureTimes[101] - 500);
}

// A group of pictures longer than the target's distance from the start:
// every restart point after the start finds its first key frame too late,
// the seek steps back to byte 0 and plays from the start.
TEST(Seek, KeyFrameLaterThanTheTargetStepsBackToTheStart) {
    SyntheticOptions options;
    options.pictures = 150;
    options.gop = 100;               // I pictures at 0 and 4000 ms
    options.videoBitRateValue = 50;  // 20 kbit/s: small steps back
    options.audioBitrateIndex = 1;   // 32 kbit/s
    const SyntheticProgram program = MakeSyntheticProgram(options);
    Player player(program.bytes);
    ASSERT_EQ(player.Open(), ERR_NONE);
    const Playback reference = player.Play();
    ASSERT_TRUE(reference.video.ended);
    ASSERT_EQ(reference.video.samples.size(), program.pictureSamples.size());

    for (std::uint32_t target : {2500u, 3900u}) {
        ASSERT_EQ(player.Seek(target), ERR_NONE);
        Playback play = player.Play(FirstSamples(20));
        ASSERT_FALSE(play.video.samples.empty());
        EXPECT_EQ(FindRun(play.video.samples, FromPlayed(reference.video.samples)), 0) << target;
        EXPECT_EQ(FindRun(play.audio.samples, FromPlayed(reference.audio.samples)), 0) << target;
    }
    // Past the second I picture the search finds it again.
    ASSERT_EQ(player.Seek(4500), ERR_NONE);
    Playback play = player.Play(FirstSamples(20));
    long audioStart = -1;
    long videoStart = -1;
    ExpectRestartAtOrBefore(play, FromPlayed(reference.audio.samples), FromPlayed(reference.video.samples), 4500,
                            &audioStart, &videoStart);
    EXPECT_GT(videoStart, 0);
}

// Audio-only streams are found by their audio times; free-format audio has
// no byte rate, so the step back is one stream window.
TEST(Seek, AudioWithoutVideoIncludingTheFreeFormat) {
    for (std::uint8_t bitrateIndex : {std::uint8_t{8}, std::uint8_t{0}}) {
        SCOPED_TRACE("bitrate index " + std::to_string(bitrateIndex));
        SyntheticOptions options;
        options.video = false;
        options.pictures = 200;  // 8 s of audio packets
        options.audioBitrateIndex = bitrateIndex;
        const SyntheticProgram program = MakeSyntheticProgram(options);
        Player player(program.bytes);
        ASSERT_EQ(player.Open(), ERR_NONE);
        const Playback reference = player.Play();
        ASSERT_TRUE(reference.audio.ended);
        ASSERT_EQ(reference.audio.samples.size(), program.audioSamples.size());
        for (std::uint32_t target : {5000u, 1200u, 7000u}) {
            const auto start = std::chrono::steady_clock::now();
            ASSERT_EQ(player.Seek(target), ERR_NONE);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
            Playback play = player.Play(FirstSamples(10));
            ASSERT_FALSE(play.audio.samples.empty());
            const long first = FindRun(play.audio.samples, FromPlayed(reference.audio.samples));
            EXPECT_GE(first, 0);
            EXPECT_LE(play.audio.samples.front().time, target);
            EXPECT_GT(play.audio.samples.front().time + 1100, target) << "restarted far before the target";
        }
    }
}

// A restart must not read its first payload as the continuation of the last
// payload parsed before the seek. Here the stream's last video payload ends
// with 00 00, and the payload at the restart point begins 01 00: carried
// over, the two would make a picture start code that is not in the stream.
TEST(Seek, RestartDoesNotJoinAPrefixLeftByTheEarlierParse) {
    SyntheticOptions options;
    options.pictures = 100;
    options.gop = 1;
    options.audio = false;
    SyntheticProgram program = MakeSyntheticProgram(options);
    // Rebuild with two changes: picture 60's packet gets a continuation
    // packet in front of it whose payload, 01 00 55 66 77 77, continues
    // picture 59 and carries nothing in a play from the start), and
    // the last picture ends with 00 00.
    PsWriter writer;
    const std::size_t split = program.pictureOffsets[60];
    writer.Raw(Bytes(program.bytes.begin(), program.bytes.begin() + static_cast<std::ptrdiff_t>(split)));
    PesOptions pes;
    pes.pts = pes.dts = static_cast<std::int64_t>(TicksFromMs(program.pictureTimes[59] + 20));
    writer.Pes(0xE0, pes, Bytes{0x01, 0x00, 0x55, 0x66, 0x77, 0x77});
    const std::size_t last = program.pictureOffsets.back();
    writer.Raw(Bytes(program.bytes.begin() + static_cast<std::ptrdiff_t>(split),
                     program.bytes.begin() + static_cast<std::ptrdiff_t>(last)));
    Bytes lastPicture = Join({SequenceHeader(), GopHeader(true, 0), program.pictureSamples.back(), Bytes{0x00, 0x00}});
    pes.pts = pes.dts = static_cast<std::int64_t>(TicksFromMs(program.pictureTimes.back()));
    writer.Pes(0xE0, pes, lastPicture);

    Player player(writer.Take());
    ASSERT_EQ(player.Open(), ERR_NONE);
    const Playback reference = player.Play();
    ASSERT_TRUE(reference.video.ended);
    ASSERT_EQ(reference.video.samples.size(), program.pictureSamples.size());

    // The search restarts at the continuation packet: its time is the first
    // to pass target - 1000 (start offset 500).
    const std::uint32_t target = program.pictureTimes[59] + 10 - 500 + 1000;
    ASSERT_EQ(player.Seek(target), ERR_NONE);
    Playback play = player.Play(FirstSamples(5));
    ASSERT_FALSE(play.video.samples.empty());
    EXPECT_EQ(FindRun(play.video.samples, FromPlayed(reference.video.samples)), 60);
}

}  // namespace
}  // namespace test
}  // namespace psreader
