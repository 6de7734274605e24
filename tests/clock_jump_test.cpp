// Sources whose clock jumps: committed streams joined byte for byte (cat),
// a part whose clock lies far ahead of the one before it, and a clock reset
// laid out with the stream writer. The expected values come from each part
// alone: its duration, its samples and where its own seeks land, as the
// library answers for it (the stream tests check those against ffprobe),
// moved on by the durations of the parts before it. Each join is opened
// with the worker, in the caller's thread (its index walked after a seek)
// and with the preview reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "psreader.h"
#include "support/join_check.h"
#include "support/memory_source.h"
#include "support/player.h"
#include "support/ps_writer.h"
#include "support/restamped_source.h"
#include "support/synthetic_program.h"
#include "support/test_data.h"

namespace psreader {
namespace {

using test::Bytes;
using test::LoadTestFile;
using test::Playback;
using test::PlayedSample;
using test::Player;
using test::PlayOptions;

// One frame at 25 per second.
constexpr std::uint32_t FRAME_MS = 40;
// How far a continued time may lie from the part's own plus the durations
// before it, for each join before it: two frames. A part's duration reaches
// the end of its last picture shown (its last decoded one's end plus the
// reorder delay of a frame or two), while the joined clock goes on from the
// end of its last picture decoded.
constexpr std::uint32_t JOIN_MS = 2 * FRAME_MS;

struct Part {
    Bytes bytes;
    std::uint32_t duration = 0;
    Playback play;
    std::uint32_t offset = 0;  // the durations of the parts before it
};

std::vector<Part> LoadParts(const std::vector<Bytes>& pieces) {
    std::vector<Part> parts;
    std::uint32_t offset = 0;
    for (const Bytes& bytes : pieces) {
        Part part;
        part.bytes = bytes;
        Player player(bytes);
        EXPECT_EQ(player.Open(), ERR_NONE);
        part.duration = player.DurationMs();
        part.play = player.Play();
        part.offset = offset;
        offset += part.duration;
        parts.push_back(part);
    }
    return parts;
}

Bytes Join(const std::vector<Part>& parts) {
    Bytes all;
    for (const Part& part : parts) all.insert(all.end(), part.bytes.begin(), part.bytes.end());
    return all;
}

std::uint32_t Distance(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

// A later part whose sequence header differs from the first part's (another
// muxer, another picture size) has that header, as it stands before the
// picture, leading the picture's sample, so that a decoder fed the track's
// header and the samples follows the change: the sample is that header
// followed by the picture's own bytes.
bool LedBySequenceHeader(const Bytes& joined, const Bytes& own) {
    return joined.size() > own.size() + 4 && joined[0] == 0 && joined[1] == 0 && joined[2] == 1 && joined[3] == 0xB3 &&
           std::equal(own.begin(), own.end(), joined.end() - static_cast<std::ptrdiff_t>(own.size()));
}

// Every sample of every part, in order, with times that rise and lie within
// a frame of the part's own plus its offset.
void ExpectPartsInOrder(const std::vector<PlayedSample>& got, const std::vector<Part>& parts, bool video) {
    std::size_t at = 0;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const std::vector<PlayedSample>& own = video ? parts[p].play.video.samples : parts[p].play.audio.samples;
        for (std::size_t i = 0; i < own.size(); ++i, ++at) {
            ASSERT_LT(at, got.size()) << "part " << p << " sample " << i << " missing";
            if (got[at].bytes.empty() && !own[i].bytes.empty()) {
                // A walk with a null buffer: the sizes, a later part's
                // header-led sample larger by its sequence header.
                EXPECT_TRUE(got[at].size == own[i].size || (p > 0 && got[at].size > own[i].size + 4))
                    << "part " << p << " sample " << i << ": size " << got[at].size << ", own " << own[i].size;
            } else if (p == 0 || !LedBySequenceHeader(got[at].bytes, own[i].bytes)) {
                EXPECT_EQ(got[at].bytes, own[i].bytes) << "part " << p << " sample " << i;
            }
            EXPECT_EQ(got[at].key, own[i].key) << "part " << p << " sample " << i;
            EXPECT_LE(Distance(got[at].time, own[i].time + parts[p].offset), JOIN_MS * std::max<std::size_t>(p, 1))
                << "part " << p << " sample " << i << " at " << got[at].time;
            if (at > 0) {
                EXPECT_GE(got[at].time, got[at - 1].time) << "part " << p << " sample " << i;
            }
        }
    }
    EXPECT_EQ(at, got.size());
}

PlayOptions Samples(std::size_t count) {
    PlayOptions options;
    options.maxSamples = count;
    options.timeout = std::chrono::milliseconds(20000);
    return options;
}

const PlayedSample* FirstKey(const std::vector<PlayedSample>& samples) {
    auto key = std::find_if(samples.begin(), samples.end(), [](const PlayedSample& s) { return s.key; });
    return key == samples.end() ? nullptr : &*key;
}

// A fetch by time a second into each part answers a picture of that part a
// second into it, and the key frame at or before it is the part's own.
void ExpectTimeQueriesFollowTheParts(Player& player, const std::vector<Part>& parts) {
    std::uint32_t before = 0;  // pictures of the parts before
    for (std::size_t p = 0; p < parts.size(); ++p) {
        SCOPED_TRACE("part " + std::to_string(p));
        const std::vector<PlayedSample>& own = parts[p].play.video.samples;
        const std::uint32_t tolerance = JOIN_MS * static_cast<std::uint32_t>(std::max<std::size_t>(p, 1));
        SampleInfo info = {};
        info.time = parts[p].offset + 1000;
        ASSERT_EQ(kxDromoTrackGetSampleByTime(player.Reader(), player.VideoTrack(), &info), ERR_NONE);
        ASSERT_GE(info.index, before);
        const std::uint32_t j = info.index - before;
        ASSERT_LT(j, own.size());
        EXPECT_GE(own[j].time + tolerance, 1000u);
        if (j > 0) {
            EXPECT_LT(own[j - 1].time, 1000u + tolerance);
        }
        std::uint32_t key = j;
        while (key > 0 && !own[key].key) --key;
        if (own[key].key) {
            EXPECT_EQ(kxDromoTrackGetNextKeyFrame(player.Reader(), player.VideoTrack(), info.index, -1),
                      static_cast<std::int32_t>(before + key));
        }
        before += static_cast<std::uint32_t>(own.size());
    }
}

void ExpectJoinedStream(const std::vector<Part>& parts) {
    const Bytes joined = Join(parts);
    const std::uint32_t total = parts.back().offset + parts.back().duration;
    // The openings in the caller's thread, with the join checks.
    std::vector<Bytes> pieces;
    for (const Part& part : parts) pieces.push_back(part.bytes);
    std::vector<std::string> faults;
    const std::vector<test::JoinPart> checked = test::ReadParts(pieces, &faults);
    ASSERT_TRUE(faults.empty());
    for (const std::string& fault : test::CheckJoinedOpenFP(checked)) ADD_FAILURE() << "OpenFP: " << fault;
    for (const std::string& fault : test::CheckJoinedPreview(checked)) ADD_FAILURE() << "preview: " << fault;
    Player player(joined);
    ASSERT_EQ(player.Open(), ERR_NONE);
    EXPECT_LE(Distance(player.DurationMs(), total), JOIN_MS * (parts.size() - 1))
        << player.DurationMs() << " against " << total;
    const Playback play = player.Play();
    ExpectPartsInOrder(play.video.samples, parts, true);
    ExpectPartsInOrder(play.audio.samples, parts, false);
    ExpectTimeQueriesFollowTheParts(player, parts);

    // Ten targets over the whole source, each more than a second and a half
    // into its part, so that the part alone seeks near it too.
    for (int i = 0; i < 10; ++i) {
        std::uint32_t target = total * static_cast<std::uint32_t>(i) / 10;
        std::size_t p = 0;
        while (p + 1 < parts.size() && target >= parts[p + 1].offset) ++p;
        if (target - parts[p].offset < 1500) target = parts[p].offset + 1500;
        const std::uint32_t local = target - parts[p].offset;
        SCOPED_TRACE("target " + std::to_string(target) + ", " + std::to_string(local) + " into part " +
                     std::to_string(p));
        // The part's own seeks to the same point, and to a frame per join
        // on either side of it (the joined clock may lie that far from the
        // sum of the durations), give the key frames it may land on.
        const std::uint32_t tolerance = JOIN_MS * static_cast<std::uint32_t>(std::max<std::size_t>(p, 1));
        Player alone(parts[p].bytes);
        ASSERT_EQ(alone.Open(), ERR_NONE);
        std::vector<PlayedSample> wantKeys;
        for (std::uint32_t at : {local - tolerance, local, local + tolerance}) {
            ASSERT_EQ(alone.Seek(at), ERR_NONE);
            const Playback want = alone.Play(Samples(30));
            const PlayedSample* key = FirstKey(want.video.samples);
            ASSERT_NE(key, nullptr);
            wantKeys.push_back(*key);
        }
        ASSERT_EQ(player.Seek(target), ERR_NONE);
        const Playback got = player.Play(Samples(30));
        const PlayedSample* gotKey = FirstKey(got.video.samples);
        ASSERT_NE(gotKey, nullptr);
        EXPECT_TRUE(std::any_of(wantKeys.begin(), wantKeys.end(),
                                [&](const PlayedSample& key) {
                                    const bool same = key.bytes == gotKey->bytes ||
                                                      (p > 0 && LedBySequenceHeader(gotKey->bytes, key.bytes));
                                    return same && Distance(gotKey->time, key.time + parts[p].offset) <= tolerance;
                                }))
            << "lands on the key frame at " << gotKey->time << ", the part's own seek at "
            << wantKeys[1].time + parts[p].offset;
        EXPECT_LE(gotKey->time, target);
        // Audio restarts in step with the video: with a sample of the same
        // part at that part's time.
        ASSERT_FALSE(got.audio.samples.empty());
        const PlayedSample& audio = got.audio.samples.front();
        const std::vector<PlayedSample>& own = parts[p].play.audio.samples;
        EXPECT_TRUE(std::any_of(own.begin(), own.end(),
                                [&](const PlayedSample& sample) {
                                    return sample.bytes == audio.bytes &&
                                           Distance(audio.time, sample.time + parts[p].offset) <= tolerance;
                                }))
            << "audio restarts at " << audio.time;
        EXPECT_LE(Distance(audio.time, gotKey->time), 1000u);
    }
}

// A stream whose clock runs on is not searched: the opening seeks to the
// duration scan's start near the end and back to byte 0, and nowhere else.
// The openings in the caller's thread, whose first parse is too short to
// measure a rate, hold the scan's rate against the whole source's; the
// variable-rate streams among these (a change of picture size, video alone
// with its large first pictures) stay within what that allows. The preview
// reads no byte more than the foreground opening does.
TEST(ClockJump, StreamsWithoutJumpsAreNotSearched) {
    for (const char* name : {"mpeg1_system", "mpeg2_program", "mplex_vcd", "mplex_dvd", "ntsc_2997", "video_only",
                             "audio_only", "audio_mp3", "audio_lsf", "long_seek", "late_video", "joined_sizes"}) {
        SCOPED_TRACE(name);
        const Bytes bytes = LoadTestFile(std::string(name) + ".mpg");
        Player player(bytes);
        ASSERT_EQ(player.Open(), ERR_NONE);
        EXPECT_LE(player.Source().Seeks(), 2);
        Player foreground(bytes);
        ASSERT_EQ(foreground.OpenFP(), ERR_NONE);
        EXPECT_LE(foreground.Source().Seeks(), 2);
        if (std::string(name) == "audio_only" || std::string(name) == "audio_mp3") continue;  // no video
        test::MemorySource source(bytes);
        void* reader = nullptr;
        ASSERT_EQ(kxDromoFileOpenPrvw(&reader, source.Name(), test::MemorySource::Operations()), ERR_NONE);
        EXPECT_LE(source.Seeks(), 3) << "the duration scan, byte 0, and the rewind for the pictures";
        EXPECT_LE(source.BytesRead(), foreground.Source().BytesRead());
        EXPECT_EQ(kxDromoFileClose(reader), ERR_NONE);
    }
}

TEST(ClockJump, TwoCopiesOfOneRecordingJoined) {
    const Bytes stream = LoadTestFile("long_seek.mpg");
    ExpectJoinedStream(LoadParts({stream, stream}));
}

TEST(ClockJump, ThreeRecordingsOfDifferentMuxersJoined) {
    ExpectJoinedStream(
        LoadParts({LoadTestFile("mpeg2_program.mpg"), LoadTestFile("long_seek.mpg"), LoadTestFile("mplex_dvd.mpg")}));
}

TEST(ClockJump, SecondPartFarAheadOfTheFirst) {
    const Bytes stream = LoadTestFile("long_seek.mpg");
    // An hour ahead, in whole milliseconds.
    ExpectJoinedStream(LoadParts({stream, test::ShiftTimestamps(stream, 3600 * 90000)}));
}

TEST(ClockJump, RecorderThatResetsItsClock) {
    // The recorder's clock stood at a minute and restarts at half a second.
    test::SyntheticOptions before;
    before.pictures = 150;
    before.startMs = 60000;
    test::SyntheticOptions after = before;
    after.startMs = 500;
    ExpectJoinedStream(LoadParts({test::MakeSyntheticProgram(before).bytes, test::MakeSyntheticProgram(after).bytes}));
}

// Two recordings of 1.5 GB each joined: the search finds the join without
// reading the source through, and the second recording's times run on from
// the first's end.
TEST(ClockJump, TwoLargeRecordingsJoined) {
    const Bytes base = LoadTestFile("mplex_vcd.mpg");
    ASSERT_FALSE(base.empty());
    constexpr std::uint64_t LAP_TICKS = 50 * 3600;  // 50 pictures at 25 per second
    constexpr std::uint32_t LAP_MS = 2000;
    const std::uint32_t perRecording = static_cast<std::uint32_t>(1500000000ull / base.size());
    test::LapSource source(base, 2 * perRecording, 0, LAP_TICKS, perRecording);
    Player single(base);
    ASSERT_EQ(single.Open(), ERR_NONE);
    const Playback lap = single.Play();
    const std::uint32_t recording = (perRecording - 1) * LAP_MS + single.DurationMs();

    Player player(source.Name(), test::LapSource::Operations());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(player.Open(), ERR_NONE);
    const auto openTime = std::chrono::steady_clock::now() - start;
    EXPECT_LE(Distance(player.DurationMs(), 2 * recording), JOIN_MS);
    EXPECT_LT(source.BytesRead(), 16u * 1024 * 1024) << "the search read the source through";
    RecordProperty("open_bytes_read", std::to_string(source.BytesRead()));
    RecordProperty("open_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(openTime).count()));

    // Just after the join, the second recording's first pictures, at the
    // first recording's end.
    ASSERT_EQ(player.Seek(recording + 1500), ERR_NONE);
    const Playback got = player.Play(Samples(30));
    const PlayedSample* key = FirstKey(got.video.samples);
    ASSERT_NE(key, nullptr);
    EXPECT_LE(key->time, recording + 1500);
    EXPECT_GE(key->time + 1500, recording + 1500);
    const auto own = std::find_if(lap.video.samples.begin(), lap.video.samples.end(),
                                  [&](const PlayedSample& sample) { return sample.bytes == key->bytes; });
    ASSERT_NE(own, lap.video.samples.end());
    EXPECT_LE(Distance(key->time, recording + own->time), JOIN_MS);

    // The foreground opening finds the join as cheaply, from the scan's rate
    // against the whole source's.
    test::LapSource again(base, 2 * perRecording, 0, LAP_TICKS, perRecording);
    Player foreground(again.Name(), test::LapSource::Operations());
    const auto startFP = std::chrono::steady_clock::now();
    ASSERT_EQ(foreground.OpenFP(), ERR_NONE);
    const auto openFPTime = std::chrono::steady_clock::now() - startFP;
    EXPECT_LE(Distance(foreground.DurationMs(), 2 * recording), JOIN_MS);
    EXPECT_LT(again.BytesRead(), 16u * 1024 * 1024) << "the search read the source through";
    RecordProperty("open_fp_bytes_read", std::to_string(again.BytesRead()));
    RecordProperty("open_fp_ms",
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(openFPTime).count()));
}

// Two copies of a recording at 1 MB/s, whose last 64 KB hold two pictures,
// too few to measure a rate: the openings in the caller's thread, whose
// first parse measures none either, find the join by the rate the video's
// sequence header declares (the recording's own, as a constant-rate
// encoder writes it), which its bytes over the joined clock run at twice.
TEST(ClockJump, HighRateCopiesFoundWithoutAMeasuredRate) {
    test::SyntheticOptions options;
    options.pictures = 75;
    options.sliceBytes = 40000;
    options.videoBitRateValue = 40000 * 25 * 8 / 400;
    const Bytes recording = test::MakeSyntheticProgram(options).bytes;
    // The recording alone runs at its declared rate: not searched.
    Player alone(recording);
    ASSERT_EQ(alone.OpenFP(), ERR_NONE);
    EXPECT_LE(alone.Source().Seeks(), 2);
    std::vector<std::string> faults;
    const std::vector<test::JoinPart> parts = test::ReadParts({recording, recording}, &faults);
    ASSERT_TRUE(faults.empty());
    Playback full;
    for (const std::string& fault : test::CheckJoinedOpen(parts, &full)) ADD_FAILURE() << "Open: " << fault;
    for (const std::string& fault : test::CheckJoinedOpenFP(parts, &full)) ADD_FAILURE() << "OpenFP: " << fault;
    for (const std::string& fault : test::CheckJoinedPreview(parts, &full)) ADD_FAILURE() << "preview: " << fault;
}

// A DVD menu whose two cells both start their clock at 274 ms: the second
// cell's clock goes back by the first one's half second, less than the
// jump limit, and is not where the search at open looks. The parse begins
// the second cell's segment where it meets it: every picture and payload
// of both cells, in order, the second cell's at its own times moved on by
// the end of the first, none timed between the cells' clocks; the duration
// covers both cells, and the time queries follow them.
TEST(ClockJump, MenuCellsThatRestartTheClockAFewHundredMsBack) {
    test::SyntheticOptions cell;
    cell.pictures = 13;
    cell.startMs = 274;
    cell.gop = 6;
    const std::vector<Part> parts =
        LoadParts({test::MakeSyntheticProgram(cell).bytes, test::MakeSyntheticProgram(cell).bytes});
    ASSERT_EQ(parts[0].play.video.samples.size(), 13u);
    Player player(Join(parts));
    ASSERT_EQ(player.Open(), ERR_NONE);
    const Playback play = player.Play();
    // The first cell's last sample ends where the second begins: a frame
    // after the first cell's last picture.
    const std::uint32_t second = parts[0].play.video.samples.back().time + FRAME_MS;
    for (const bool video : {false, true}) {
        SCOPED_TRACE(video ? "video" : "audio");
        const std::vector<PlayedSample>& got = video ? play.video.samples : play.audio.samples;
        const std::vector<PlayedSample>& own = video ? parts[0].play.video.samples : parts[0].play.audio.samples;
        ASSERT_EQ(got.size(), 2 * own.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            const std::size_t j = i % own.size();
            EXPECT_EQ(got[i].bytes, own[j].bytes) << "sample " << i;
            const std::uint32_t want = own[j].time + (i < own.size() ? 0 : second);
            EXPECT_LE(Distance(got[i].time, want), 1u) << "sample " << i << " at " << got[i].time;
            if (i > 0) {
                EXPECT_GT(got[i].time, got[i - 1].time) << "sample " << i;
            }
            EXPECT_LT(got[i].time, player.DurationMs()) << "sample " << i;
        }
    }
    EXPECT_LE(Distance(player.DurationMs(), 2 * parts[0].duration), JOIN_MS);
    // Key frames by time follow the cells.
    SampleInfo info = {};
    info.time = second + 250;
    ASSERT_EQ(kxDromoTrackGetSampleByTime(player.Reader(), player.VideoTrack(), &info), ERR_NONE);
    EXPECT_EQ(info.index, 13u + 7u);
    EXPECT_EQ(kxDromoTrackGetNextKeyFrame(player.Reader(), player.VideoTrack(), info.index, -1), 13 + 6);

    // The preview follows the same cells, its parse beginning the second
    // cell's segment where it meets it: every picture at the full read's
    // time. (Its duration at open, like OpenFP's, still covers the first
    // cell only: its first parse stops before the back-jump, which no rate
    // shows.)
    std::vector<std::string> faults;
    const std::vector<test::JoinPart> cells = test::ReadParts({parts[0].bytes, parts[1].bytes}, &faults);
    ASSERT_TRUE(faults.empty());
    for (const std::string& fault : test::CheckJoinedPreview(cells, &play)) {
        if (fault.rfind("duration:", 0) != 0) ADD_FAILURE() << "preview: " << fault;
    }
}

// Joins made from committed streams of each muxer (ffmpeg's MPEG-1 system
// and DVD-style streams, mplex's VCD and DVD layouts, which end with the
// program end code, GStreamer's): two and three copies of one recording,
// whose clock restarts at each join, and pairs of different recordings, at
// different byte rates either way round, of other pack layouts, picture
// sizes, frame rates and audio rates (among them an MPEG-1 system stream
// before a DVD-style one at nearly its rate, which only the change of pack
// layout shows, and two copies of a VCD file, whose last 64 KB hold too
// little of either stream to give a rate, which only the rates its headers
// declare show to the openings in the caller's thread). Each is held to
// the checks of support/join_check.h with Open and, where marked, with
// OpenFP and the preview reader, whose first parse is too short to measure
// a rate: they still miss a join of a variable-rate part whose end holds
// too little of a stream to give one. The preview's times are checked on
// those too (its parse meets the join).
TEST(ClockJump, JoinsOfCommittedStreams) {
    struct Join {
        std::vector<const char*> names;
        bool foreground;  // OpenFP and the preview are checked too
    };
    const std::vector<Join> joins = {
        {{"mpeg1_system", "mpeg1_system"}, true},
        {{"mpeg1_system", "mpeg1_system", "mpeg1_system"}, true},
        {{"mplex_dvd", "mplex_dvd"}, true},
        {{"mplex_dvd", "mplex_dvd", "mplex_dvd"}, true},
        {{"mplex_vcd", "mplex_vcd"}, true},
        {{"mpeg2_program", "long_seek"}, true},
        {{"long_seek", "mpeg2_program"}, true},
        {{"mplex_vcd", "mpeg1_system"}, true},
        {{"mpeg2_program", "mpeg1_system"}, true},
        {{"ntsc_2997", "mplex_vcd"}, true},
        {{"mplex_dvd", "long_seek"}, false},
        {{"joined_sizes", "ntsc_2997"}, true},
        {{"mpeg1_system", "long_seek"}, true},
        {{"gst_mpegpsmux", "mplex_vcd"}, true},
    };
    auto lines = [](const std::vector<std::string>& faults) {
        std::string all;
        for (const std::string& fault : faults) all += "\n  " + fault;
        return all;
    };
    for (const Join& join : joins) {
        std::string label;
        std::vector<Bytes> pieces;
        for (const char* name : join.names) {
            label += (label.empty() ? "" : " + ") + std::string(name);
            pieces.push_back(LoadTestFile(std::string(name) + ".mpg"));
        }
        SCOPED_TRACE(label);
        std::vector<std::string> faults;
        const std::vector<test::JoinPart> parts = test::ReadParts(pieces, &faults);
        ASSERT_TRUE(faults.empty()) << lines(faults);
        Playback full;
        EXPECT_TRUE((faults = test::CheckJoinedOpen(parts, &full)).empty()) << "Open:" << lines(faults);
        if (!join.foreground) {
            // The duration at open misses the join, but the preview's
            // pictures, which its parse times on from the end of either
            // stream where it meets the join, keep the full read's times;
            // and OpenFP's walk to the end, which indexes the parts the
            // opening missed, makes the duration cover them, so that the
            // seeks into every part land there.
            auto atOpen = [](const std::string& fault) {
                return fault.rfind("duration:", 0) == 0 || fault.rfind("after the duration:", 0) == 0;
            };
            for (const std::string& fault : test::CheckJoinedPreview(parts, &full)) {
                if (fault.rfind("duration:", 0) != 0) ADD_FAILURE() << "preview: " << fault;
            }
            for (const std::string& fault : test::CheckJoinedOpenFP(parts, &full)) {
                if (!atOpen(fault)) ADD_FAILURE() << "OpenFP: " << fault;
            }
            continue;
        }
        EXPECT_TRUE((faults = test::CheckJoinedOpenFP(parts, &full)).empty()) << "OpenFP:" << lines(faults);
        EXPECT_TRUE((faults = test::CheckJoinedPreview(parts, &full)).empty()) << "preview:" << lines(faults);
    }
}

// An audio recording of Layer II frames at 48 kHz (24 ms each) of the
// given bitrate index, cut into packets of 1000 bytes whatever the frames,
// each stamped with the time of the first frame that begins in it, but the
// last one: its payload is timed on from the one before at the bit rate.
Bytes AudioRecording(std::uint8_t bitrateIndex, std::size_t frames) {
    test::AudioHeader header;
    header.sampleRateIndex = 1;
    header.bitrateIndex = bitrateIndex;
    Bytes elementary;
    for (std::size_t i = 0; i < frames; ++i) {
        const Bytes frame = test::AudioFrame(header);
        elementary.insert(elementary.end(), frame.begin(), frame.end());
    }
    const std::size_t frameBytes = test::AudioFrameLength(header);
    constexpr std::size_t PACKET = 1000;
    const std::size_t packets = (elementary.size() + PACKET - 1) / PACKET;
    std::vector<std::int64_t> times;
    for (std::size_t i = 0; i < packets; ++i) {
        const std::size_t first = (i * PACKET + frameBytes - 1) / frameBytes;
        const bool begins = first * frameBytes < (i + 1) * PACKET;
        times.push_back(begins && i + 1 < packets ? static_cast<std::int64_t>(test::TicksFromMs(500 + 24 * first))
                                                  : test::NO_TIMESTAMP);
    }
    test::PsWriter writer;
    writer.Packetize(0xC0, test::PesForm::Mpeg2, elementary, PACKET, times);
    return writer.Take();
}

// A later part at another bit rate than the first: its payloads after its
// last timestamp are timed at its own rate (the frame header of the
// timestamped payload's), as in the part alone, not at the first part's.
TEST(ClockJump, APartsLastPayloadsAreTimedAtThePartsOwnBitRate) {
    const Bytes slow = AudioRecording(8, 100);   // 128 kbit/s
    const Bytes fast = AudioRecording(12, 100);  // 256 kbit/s
    Player alone{Bytes(fast)};
    ASSERT_EQ(alone.Open(), ERR_NONE);
    const Playback own = alone.Play();
    ASSERT_TRUE(own.audio.ended);
    ASSERT_GT(own.audio.samples.size(), 2u);

    Bytes joined = slow;
    joined.insert(joined.end(), fast.begin(), fast.end());
    Player player{std::move(joined)};
    ASSERT_EQ(player.Open(), ERR_NONE);
    const Playback play = player.Play();
    ASSERT_TRUE(play.audio.ended);
    ASSERT_GT(play.audio.samples.size(), own.audio.samples.size());
    const std::size_t offset = play.audio.samples.size() - own.audio.samples.size();
    const std::uint32_t start = play.audio.samples[offset].time;
    for (std::size_t i = 0; i < own.audio.samples.size(); ++i) {
        EXPECT_EQ(play.audio.samples[offset + i].time - start, own.audio.samples[i].time - own.audio.samples[0].time)
            << "sample " << i << " of the second part";
    }
}

}  // namespace
}  // namespace psreader
