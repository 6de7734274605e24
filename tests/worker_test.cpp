// The worker thread and what it shares with the caller's threads: the
// readiness rules Open and seeks wait for, rings that always leave room to
// parse on (short sources, free-format audio, a picture too large for any
// ring), the buffer-full flag, stops while the worker waits for space,
// samples fetched during a seek, a seek that waits for the key frame after
// its restart, and closing while the worker parses. Run under
// ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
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
#include "support/test_data.h"

namespace psreader {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

// Polls condition every millisecond for at most limit.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Readiness: what Open and a seek wait for, and what the foreground parse
// stops at.

struct TrackState {
    bool present = false;
    std::vector<std::uint32_t> times;  // node times appended in order
    bool ended = false;
};

struct ReadinessCase {
    const char* what;
    TrackState audio;
    TrackState video;
    bool bufferFull;
    bool preroll;  // IsPrerollReady
    bool parse;    // IsParseReady
};

void Fill(MediaTrack* track, const TrackState& state) {
    for (std::uint32_t time : state.times) ASSERT_TRUE(track->AppendNode(NewIndexNode(time, 0, 1)));
    TrackInternals(*track).endOfStream.store(state.ended);
}

TEST(Readiness, PrerollNeedsThreeSecondsOfEveryTrackAndParseStopsOnceBothExist) {
    const std::uint32_t none = NO_TIME;
    const ReadinessCase cases[] = {
        {"no track", {}, {}, false, false, false},
        {"no track, buffer full", {}, {}, true, true, false},
        {"video 2999 ms", {}, {true, {100, 3099}, false}, false, false, true},
        {"video 3000 ms", {}, {true, {100, 3100}, false}, false, true, true},
        {"video 1999 ms", {}, {true, {100, 2099}, false}, false, false, false},
        {"video untimed tail does not count", {}, {true, {100, 1000, none}, false}, false, false, false},
        {"video ended short", {}, {true, {100, 200}, true}, false, true, true},
        {"video empty, not ended", {}, {true, {}, false}, false, false, false},
        {"audio 3000 ms", {true, {0, 3000}, false}, {}, false, true, true},
        {"audio 2000 ms", {true, {0, 2000}, false}, {}, false, false, true},
        {"audio untimed tail counts as long", {true, {50, none}, false}, {}, false, true, true},
        {"audio empty", {true, {}, false}, {}, false, false, false},
        {"both, video short", {true, {0, 4000}, false}, {true, {0, 1000}, false}, false, false, true},
        {"both, audio short", {true, {0, 1000}, false}, {true, {0, 4000}, false}, false, false, true},
        {"both, audio ended", {true, {0, 1000}, true}, {true, {0, 4000}, false}, false, true, true},
        {"both long", {true, {0, 3000}, false}, {true, {0, 3000}, false}, false, true, true},
        {"both short, buffer full", {true, {0, 10}, false}, {true, {0, 10}, false}, true, true, true},
    };
    for (const ReadinessCase& c : cases) {
        SCOPED_TRACE(c.what);
        MpegFileReader reader;
        if (c.audio.present) {
            ReaderInternals(reader).audioTrack.store(platform::New<MpegAudioTrack>(&reader, std::uint8_t{0xC0}));
            Fill(reader.AudioTrack(), c.audio);
        }
        if (c.video.present) {
            ReaderInternals(reader).videoTrack.store(platform::New<MpegVideoTrack>(&reader, std::uint8_t{0xE0}));
            Fill(reader.VideoTrack(), c.video);
        }
        ReaderInternals(reader).bufferFull.store(c.bufferFull);
        EXPECT_EQ(reader.IsPrerollReady(), c.preroll);
        EXPECT_EQ(reader.IsParseReady(), c.parse);
    }
}

// A source whose reads in [gateStart, gateEnd) go no further than its limit,
// so a test can hold the worker at a chosen byte: a read beginning before the
// limit delivers the bytes up to it, one at or after it waits until the limit
// moves past it. The limit starts at gateStart; OpenTo moves it on, Open
// lifts it. The duration scan reads the last 64 KB first, which lies after
// gateEnd.
class GatedSource {
public:
    GatedSource(std::vector<std::uint8_t> data, std::size_t start, std::size_t end)
        : bytes(std::move(data)), gateStart(start), gateEnd(end), limit(start) {
        current = this;
    }
    ~GatedSource() {
        Open();
        current = nullptr;
    }
    static const FileOperations* Operations() {
        static const FileOperations table = {&OpenEntry, &SeekEntry, &ReadEntry, nullptr, &SizeEntry, &CloseEntry};
        return &table;
    }
    void Open() { OpenTo(gateEnd); }
    // Lowers the limit to gateStart again: reads there wait once more.
    void Close() {
        std::lock_guard<std::mutex> guard(mutex);
        limit = gateStart;
    }
    void OpenTo(std::size_t to) {
        std::lock_guard<std::mutex> guard(mutex);
        limit = std::max(limit, to);
        changed.notify_all();
    }
    std::size_t Limit() {
        std::lock_guard<std::mutex> guard(mutex);
        return limit;
    }
    // A read waits at the limit.
    bool Waiting() {
        std::lock_guard<std::mutex> guard(mutex);
        return waiting;
    }
    // A read waits at the limit, at position at or later (so it has taken
    // every byte before at).
    bool WaitingAt(std::size_t at) {
        std::lock_guard<std::mutex> guard(mutex);
        return waiting && waitPosition >= at;
    }

private:
    static void* OpenEntry(const std::uint16_t*, std::uint32_t) { return current; }
    static std::int32_t SeekEntry(void* handle, std::uint32_t offset, std::uint32_t origin) {
        GatedSource* self = static_cast<GatedSource*>(handle);
        self->position = origin == SEEK_FROM_START ? offset : self->position + offset;
        return 0;
    }
    static std::int32_t ReadEntry(void* handle, void* buffer, std::uint32_t count, std::uint32_t* countRead) {
        GatedSource* self = static_cast<GatedSource*>(handle);
        std::size_t end = self->bytes.size();
        if (self->position >= self->gateStart && self->position < self->gateEnd) {
            std::unique_lock<std::mutex> lock(self->mutex);
            self->waiting = self->position >= self->limit;
            self->waitPosition = self->position;
            self->changed.wait(lock, [self] { return self->position < self->limit; });
            self->waiting = false;
            end = std::min(end, self->limit);
        }
        const std::size_t available = self->position < end ? end - self->position : 0;
        const std::size_t n = std::min<std::size_t>(count, available);
        std::memcpy(buffer, self->bytes.data() + self->position, n);
        self->position += n;
        *countRead = static_cast<std::uint32_t>(n);
        return n > 0 ? 1 : 0;
    }
    static std::uint32_t SizeEntry(void* handle, std::uint32_t) {
        return static_cast<std::uint32_t>(static_cast<GatedSource*>(handle)->bytes.size());
    }
    static std::int32_t CloseEntry(void*) { return 0; }

    static GatedSource* current;
    std::vector<std::uint8_t> bytes;
    std::size_t gateStart;
    std::size_t gateEnd;
    std::size_t position = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t limit;
    bool waiting = false;
    std::size_t waitPosition = 0;
};
GatedSource* GatedSource::current = nullptr;

// The file position of the first PES packet of each stream whose time lies
// three seconds or more after that stream's first time (NAME.pes.csv): no
// reader can know it holds three seconds of a track before it has read that
// packet's header.
std::size_t ThreeSecondsIn(const std::string& name, const std::string& stream) {
    const CsvTable pes = CsvTable::Load(name + ".pes.csv");
    std::int64_t first = -1;
    for (std::size_t row = 0; row < pes.Rows(); ++row) {
        if (pes.At(row, "stream") != stream) continue;
        const std::string& stamp = pes.Empty(row, "dts") ? pes.At(row, "pts") : pes.At(row, "dts");
        if (stamp.empty()) continue;
        const std::int64_t ms = std::stoll(stamp) / 90;
        if (first < 0) first = ms;
        if (ms >= first + 3000) return static_cast<std::size_t>(pes.Int(row, "pos"));
    }
    ADD_FAILURE() << name << ": no " << stream << " packet three seconds in";
    return 0;
}

// The worker publishes the sample bytes it streams into the rings before it
// calls the source: held in a read, it leaves every sample it has indexed
// and timed readable, bytes and all, although Open returned long before the
// last of them.
TEST(Readiness, EverySampleIndexedBeforeAHeldReadIsReadable) {
    const std::vector<std::uint8_t> bytes = LoadTestFile("long_seek.mpg");  // about 38 KB per second
    const std::size_t gate = 0x30000;                                       // about 5 s
    // The reader goes after the gate has opened, whatever fails.
    MpegFileReader reader;
    GatedSource held(bytes, gate, bytes.size() - 0x10000);
    ASSERT_EQ(reader.Open(Utf16("held").data(), GatedSource::Operations()), ERR_NONE);
    ASSERT_TRUE(Eventually([&] { return held.WaitingAt(gate); }));
    std::vector<std::uint8_t> buffer(1 << 20);
    for (MediaTrack* track :
         {static_cast<MediaTrack*>(reader.VideoTrack()), static_cast<MediaTrack*>(reader.AudioTrack())}) {
        ASSERT_NE(track, nullptr);
        const std::vector<std::uint32_t> timed = TrackInternals::TimedIndexes(*track);
        EXPECT_GT(timed.size(), 10u);
        for (std::uint32_t index : timed) {
            SampleInfo info = {buffer.data(), 0, 0, 0, index};
            ASSERT_EQ(track->GetSampleByIndex(&info), ERR_NONE) << "sample " << index;
        }
    }
    held.Open();
    reader.Close();
}

// Fetches that wait (OpenOptions.waitMs) on a worker held at a gate about
// 5 s into the source, for a sample past it. Each fetch runs on a thread of
// its own, started while the gate is closed; what ends its wait is made on
// the test's thread: the gate opening (the sample, or the source's end), a
// Close or a seek (each then held at the gate itself until it opens), or
// the bound passing. Without a bound the same fetch answers ERR_RETRY.
TEST(WaitingFetch, EndedByDataByTheSourcesEndByCloseBySeekAndByItsBound) {
    const std::vector<std::uint8_t> bytes = LoadTestFile("long_seek.mpg");  // about 38 KB per second
    const std::size_t gate = 0x30000;
    enum Ending { DATA, SOURCE_END, CLOSE, SEEK, BOUND, NO_WAIT };
    struct Case {
        Ending ending;
        std::uint32_t waitMs;
        std::uint32_t result;
    };
    const Case cases[] = {
        {DATA, 600000, ERR_NONE},  {SOURCE_END, 600000, ERR_END_OF_STREAM}, {CLOSE, 600000, ERR_RETRY},
        {SEEK, 600000, ERR_RETRY}, {BOUND, 20, ERR_RETRY},                  {NO_WAIT, 0, ERR_RETRY},
    };
    std::vector<std::uint8_t> buffer(1 << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE("ending " + std::to_string(c.ending));
        MpegFileReader reader;
        reader.WaitForSamples(c.waitMs);
        // The source's end comes soon after the gate, before the rings can
        // fill with samples no one reads.
        const std::vector<std::uint8_t> source =
            c.ending == SOURCE_END ? std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + gate + 0x20000) : bytes;
        GatedSource held(source, gate, source.size() - 0x10000);
        ASSERT_EQ(reader.Open(Utf16("held").data(), GatedSource::Operations()), ERR_NONE);
        ASSERT_TRUE(Eventually([&] { return held.WaitingAt(gate); }));
        // What is indexed is read first, as a player would have, so that
        // the rings have room for what comes after the gate.
        for (MediaTrack* read :
             {static_cast<MediaTrack*>(reader.VideoTrack()), static_cast<MediaTrack*>(reader.AudioTrack())}) {
            ASSERT_NE(read, nullptr);
            for (std::uint32_t index : TrackInternals::TimedIndexes(*read)) {
                SampleInfo info = {buffer.data(), 0, 0, 0, index};
                ASSERT_EQ(read->GetSampleByIndex(&info), ERR_NONE);
            }
        }
        MediaTrack* track = reader.VideoTrack();
        const std::vector<std::uint32_t> timed = TrackInternals::TimedIndexes(*track);
        ASSERT_FALSE(timed.empty());
        // Past what the worker has indexed, and for the source's end past
        // every sample.
        const std::uint32_t index = c.ending == SOURCE_END ? 1000000u : timed.back() + 10;
        SampleInfo info = {buffer.data(), 0, 0, 0, index};
        std::atomic<bool> started{false};
        std::uint32_t result = ERR_FAILED;
        std::thread fetcher([&] {
            started.store(true);
            result = track->GetSampleByIndex(&info);
        });
        ASSERT_TRUE(Eventually([&] { return started.load(); }));
        // A fetch with a long bound is inside its wait before anything
        // may end it (a Close must not come before the fetch begins).
        if (c.waitMs > 1000) {
            EXPECT_TRUE(Eventually([&] { return reader.Publications()->Inside() == 1; }));
        }
        std::thread other;
        if (c.ending == DATA || c.ending == SOURCE_END) held.Open();
        if (c.ending == CLOSE) other = std::thread([&] { reader.Close(); });
        if (c.ending == SEEK) {
            other = std::thread([&] {
                std::uint64_t position = 0;
                reader.SetParameter(PID_POSITION, &position);
            });
        }
        fetcher.join();
        EXPECT_EQ(result, c.result);
        if (c.ending == DATA) {
            EXPECT_NE(info.size & ~SAMPLE_KEY_FRAME, 0u);
        }
        held.Open();
        if (other.joinable()) other.join();
        reader.Close();
    }
}

// A fetch that waits on one track ends when the worker creates another, so
// that its caller can open the new track before the worker, meeting its
// full ring, keeps only a window of it. The video of this stream begins
// 10 s of audio bytes in. An index-only reader's first seek starts a worker
// that the source holds just before the first video packet; a fetch waits
// for audio past the end; the gate then lets the worker through the
// video's first pictures only, so neither data nor the source's end can end
// the wait.
TEST(WaitingFetch, EndedByATrackTheWorkerCreates) {
    const CsvTable late = CsvTable::Load("late_streams.csv");
    ASSERT_EQ(late.At(2, "name"), "late_video_10s");
    const auto firstVideo = static_cast<std::size_t>(late.Int(2, "first_late_byte"));
    const std::vector<std::uint8_t> bytes = LoadTestFile("late_video_10s.mpg");
    ASSERT_GT(bytes.size(), firstVideo + STREAM_WINDOW_SIZE + DURATION_SCAN_STEP);
    const std::size_t windowStart = firstVideo / STREAM_WINDOW_SIZE * STREAM_WINDOW_SIZE;
    GatedSource held(bytes, windowStart, bytes.size() - DURATION_SCAN_STEP);
    MpegFileReader reader;
    reader.WaitForSamples(600000);
    held.Open();
    ASSERT_EQ(reader.OpenFP(Utf16("held").data(), GatedSource::Operations()), ERR_NONE);
    ASSERT_EQ(reader.VideoTrack(), nullptr);
    held.Close();
    held.OpenTo(firstVideo);
    std::uint64_t start = 0;
    ASSERT_EQ(reader.SetParameter(PID_POSITION, &start), ERR_NONE);
    ASSERT_TRUE(Eventually([&] { return held.WaitingAt(firstVideo); }));
    ASSERT_EQ(reader.VideoTrack(), nullptr);
    MediaTrack* audio = reader.AudioTrack();
    ASSERT_NE(audio, nullptr);
    SampleInfo info = {nullptr, 0, 0, 0, 1000000};
    std::atomic<bool> done{false};
    std::uint32_t result = ERR_FAILED;
    std::thread fetcher([&] {
        result = audio->GetSampleByIndex(&info);
        done.store(true);
    });
    // The fetch is inside its wait before the worker may go on.
    EXPECT_TRUE(Eventually([&] { return reader.Publications()->Inside() == 1; }));
    held.OpenTo(firstVideo + STREAM_WINDOW_SIZE);
    EXPECT_TRUE(Eventually([&] { return done.load(); }));
    EXPECT_NE(reader.VideoTrack(), nullptr);
    held.Open();
    reader.Close();
    fetcher.join();
    EXPECT_EQ(result, ERR_RETRY);
}

// A reader that counts how often Open's wait has looked at the tracks.
class CountingPrerollReader : public MpegFileReader {
public:
    bool IsPrerollReady() override {
        const bool ready = MpegFileReader::IsPrerollReady();
        polls.fetch_add(1);
        return ready;
    }
    std::atomic<long> polls{0};
};

// Open returns once each track holds PREROLL_SPAN_MS (or a ring is full, or
// the parse ended), and not before: the worker is let through the source a
// few kilobytes at a time, each step once it waits at the last one and Open
// has looked at the tracks since, and when Open returns the source must
// have been open past three seconds of both tracks. Held after three
// seconds, Open returns with three seconds of both tracks indexed.
TEST(Readiness, OpenWaitsForThreeSecondsOfEveryTrack) {
    const std::vector<std::uint8_t> bytes = LoadTestFile("long_seek.mpg");  // about 38 KB per second
    const std::size_t scanStart = bytes.size() - 0x10000;
    const std::size_t needed = std::max(ThreeSecondsIn("long_seek", "audio"), ThreeSecondsIn("long_seek", "video"));
    ASSERT_GT(needed, 0x10000u);
    ASSERT_LT(needed + 0x10000, scanStart);
    {
        GatedSource held(bytes, 0, scanStart);
        CountingPrerollReader reader;
        std::atomic<bool> returned{false};
        std::size_t limitAtReturn = 0;
        std::uint32_t result = ERR_FAILED;
        std::thread open([&] {
            result = reader.Open(Utf16("held").data(), GatedSource::Operations());
            limitAtReturn = held.Limit();
            returned.store(true);
        });
        constexpr std::size_t STEP = 8192;  // about a fifth of a second
        for (std::size_t limit = STEP; !returned.load() && limit < scanStart; limit += STEP) {
            held.OpenTo(limit);
            ASSERT_TRUE(Eventually([&] { return returned.load() || held.WaitingAt(limit); })) << limit;
            // A fill asks the source again until its window is full, so the
            // first window's fill, in Open's own thread, waits over several
            // steps before Open looks at the tracks at all.
            const long polls = reader.polls.load();
            if (polls == 0) continue;
            ASSERT_TRUE(Eventually([&] { return returned.load() || reader.polls.load() > polls; })) << limit;
        }
        held.Open();
        open.join();
        ASSERT_EQ(result, ERR_NONE);
        EXPECT_GT(limitAtReturn, needed) << "Open returned with less than three seconds indexed";
        EXPECT_LE(limitAtReturn, needed + 0x10000) << "Open went on waiting with three seconds indexed";
        reader.Close();
    }
    {
        GatedSource held(bytes, 0x30000, scanStart);  // about 5 s
        void* handle = nullptr;
        ASSERT_EQ(kxDromoFileOpen(&handle, Utf16("held").data(), GatedSource::Operations()), ERR_NONE);
        for (std::int32_t index : {0, 1}) {
            void* track = nullptr;
            ASSERT_EQ(kxDromoTrackOpen(&track, handle, index), ERR_NONE);
            SampleInfo info = {nullptr, 0, 2950, 0, 0};
            EXPECT_EQ(kxDromoTrackGetSampleByTime(handle, track, &info), ERR_NONE) << "track " << index;
        }
        held.Open();
        kxDromoFileClose(handle);
    }
}

// A worker that ends without finding any stream must not leave Open
// waiting: timestamps, but no audio frame sync and no sequence header.
TEST(Readiness, OpenFailsWhenParsingEndsWithoutATrack) {
    PsWriter writer;
    for (int i = 0; i < 20; ++i) {
        PesOptions pes;
        pes.pts = static_cast<std::int64_t>(TicksFromMs(100u * static_cast<unsigned>(i)));
        writer.Mpeg2Pack().Pes(0xC0, pes, Bytes(200, 0x11)).Pes(0xE0, pes, Bytes(300, 0x22));
    }
    Player player(writer.Take());
    const auto start = Clock::now();
    EXPECT_EQ(player.Open(), ERR_FAILED);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(player.Source().Opens(), player.Source().Closes());
}

// ---------------------------------------------------------------------------
// Rings that always leave room to parse on.

struct SmallRingCase {
    const char* what;
    SyntheticOptions options;
};

// A track created while the worker runs gets a ring of durationMs / 1000
// seconds (at most five) at its byte rate, never less than the track's
// minimum; one created by a foreground parse gets none.
TEST(Rings, SizedFromTheDurationInWholeSecondsAtMostFive) {
    struct Case {
        std::uint32_t durationMs;
        std::uint32_t seconds;  // 0: the minimum
    };
    const Case cases[] = {{3000, 3}, {3999, 3}, {5000, 5}, {600000, 5}, {500, 0}};
    AudioHeader header;
    header.bitrateIndex = 14;  // 384 kbit/s: 48000 bytes a second
    const auto frame = AudioFrameHeader(header);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.durationMs);
        MpegFileReader reader;
        MpegAudioTrack track(&reader, 0xC0);
        ASSERT_TRUE(track.ParseHeader(frame.data(), 4));
        ReaderInternals(reader).durationMs.store(c.durationMs);
        ReaderInternals(reader).workerRunning.store(true);
        ASSERT_TRUE(reader.OnTrackCreated(&track));
        ASSERT_NE(TrackInternals(track).ringBuffer, nullptr);
        const std::uint32_t want = c.seconds == 0 ? track.MinimumRingCapacity() : c.seconds * 48000u;
        EXPECT_EQ(TrackInternals(track).ringBuffer->Capacity(), want);
    }
    MpegFileReader reader;
    MpegAudioTrack track(&reader, 0xC0);
    ASSERT_TRUE(track.ParseHeader(frame.data(), 4));
    EXPECT_TRUE(reader.OnTrackCreated(&track));
    EXPECT_EQ(TrackInternals(track).ringBuffer, nullptr) << "no worker runs: no ring";
    ReaderInternals(reader).workerRunning.store(true);
    EXPECT_FALSE(reader.OnTrackCreated(nullptr));
}

TEST(Rings, ShortSourcesFreeFormatAudioAndOversizedPicturesPlayToTheEnd) {
    SyntheticOptions shortSource;  // 400 ms: durationMs / 1000 gives 0 seconds
    shortSource.pictures = 10;
    SyntheticOptions freeFormat;  // no byte rate for the audio ring
    freeFormat.video = false;
    freeFormat.audioBitrateIndex = 0;
    freeFormat.pictures = 150;
    SyntheticOptions slowVideo;  // a 400 bit/s header rate: a ring of a few bytes
    slowVideo.videoBitRateValue = 1;
    slowVideo.pictures = 150;
    const SmallRingCase cases[] = {
        {"short source", shortSource}, {"free-format audio", freeFormat}, {"tiny video rate", slowVideo}};
    for (const SmallRingCase& c : cases) {
        SCOPED_TRACE(c.what);
        const SyntheticProgram program = MakeSyntheticProgram(c.options);
        Player player(program.bytes);
        ASSERT_EQ(player.Open(), ERR_NONE);
        PlayOptions options;
        options.timeout = std::chrono::milliseconds(20000);
        Playback play = player.Play(options);
        ASSERT_FALSE(play.timedOut);
        EXPECT_EQ(play.audio.samples.size(), program.audioSamples.size());
        EXPECT_EQ(play.video.samples.size(), program.pictureSamples.size());
        for (std::size_t i = 0; i < std::min(play.audio.samples.size(), program.audioSamples.size()); ++i) {
            ASSERT_EQ(play.audio.samples[i].bytes, program.audioSamples[i]) << "audio " << i;
        }
        for (std::size_t i = 0; i < std::min(play.video.samples.size(), program.pictureSamples.size()); ++i) {
            ASSERT_EQ(play.video.samples[i].bytes, program.pictureSamples[i]) << "video " << i;
        }
    }
}

TEST(Rings, APictureLargerThanAnySampleIsDroppedAndTheRestPlays) {
    SyntheticOptions options;
    options.pictures = 60;
    options.bigPicture = 30;
    options.bigPictureBytes = 600000;  // far above the header's buffer size
    const SyntheticProgram program = MakeSyntheticProgram(options);
    Player player(program.bytes);
    ASSERT_EQ(player.Open(), ERR_NONE);
    PlayOptions play20s;
    play20s.timeout = std::chrono::milliseconds(20000);
    Playback play = player.Play(play20s);
    ASSERT_FALSE(play.timedOut);
    EXPECT_TRUE(play.video.ended && play.audio.ended);
    EXPECT_EQ(play.audio.samples.size(), program.audioSamples.size());
    std::vector<Bytes> delivered;
    for (const PlayedSample& sample : play.video.samples) delivered.push_back(sample.bytes);
    std::vector<Bytes> wanted = program.pictureSamples;
    wanted.erase(wanted.begin() + 30);
    EXPECT_EQ(delivered, wanted);
}

// ---------------------------------------------------------------------------
// The buffer-full flag and stops while the worker waits for space.

TEST(Worker, BufferFullIsOneByteSetWhenARingFillsAndClearedByASeek) {
    Player player(LoadTestFile("long_seek.mpg"));
    ASSERT_EQ(player.Open(), ERR_NONE);
    // Nothing is read: the 5-second rings of a 20-second stream fill.
    ASSERT_TRUE(Eventually([&] { return player.BufferFull(); }));
    std::uint8_t answer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(kxDromoFileGetParameter(player.Reader(), PID_BUFFER_FULL, answer), ERR_NONE);
    EXPECT_EQ(answer[0], 1);
    EXPECT_EQ(answer[1], 0xEE);
    EXPECT_EQ(answer[3], 0xEE);

    // A restart clears it; near the end the rest of the stream fits.
    ASSERT_EQ(player.Seek(player.DurationMs() - 1500), ERR_NONE);
    EXPECT_FALSE(player.BufferFull());
}

TEST(Worker, StopWhileWaitingForSpaceEndsTheWorkerAndMarksTheTracks) {
    MemorySource source(LoadTestFile("long_seek.mpg"));
    MpegFileReader reader;
    ASSERT_EQ(reader.Open(source.Name(), MemorySource::Operations()), ERR_NONE);
    ASSERT_TRUE(Eventually([&] { return ReaderInternals(reader).bufferFull.load(); }));
    const auto start = Clock::now();
    reader.StopWorker();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(ReaderInternals(reader).workerThread, nullptr);
    EXPECT_TRUE(ReaderInternals(reader).workerDone.load());
    EXPECT_FALSE(ReaderInternals(reader).workerRunning.load());
    EXPECT_TRUE(TrackInternals(*reader.AudioTrack()).endOfStream.load());
    EXPECT_TRUE(TrackInternals(*reader.VideoTrack()).endOfStream.load());
}

// StopWorker returns only once the worker has ended: a worker held inside a
// read of the source when the stop is asked for is still there when
// StopWorker returns unless StopWorker waited for it.
TEST(Worker, StopWorkerWaitsForAWorkerInsideASourceRead) {
    const std::vector<std::uint8_t> bytes = LoadTestFile("long_seek.mpg");
    // Held just after three seconds of both tracks: Open returns, and the
    // worker reaches the gate long before its five-second rings fill.
    const std::size_t gate =
        std::max(ThreeSecondsIn("long_seek", "audio"), ThreeSecondsIn("long_seek", "video")) + 0x1000;
    GatedSource held(bytes, gate, bytes.size() - 0x10000);
    MpegFileReader reader;
    ASSERT_EQ(reader.Open(Utf16("held").data(), GatedSource::Operations()), ERR_NONE);
    ASSERT_TRUE(Eventually([&] { return held.Waiting(); }));
    std::atomic<bool> inReadAtReturn{true};
    std::atomic<bool> doneAtReturn{false};
    std::thread stop([&] {
        reader.StopWorker();
        inReadAtReturn.store(held.Waiting());
        doneAtReturn.store(ReaderInternals(reader).workerDone.load());
    });
    ASSERT_TRUE(Eventually([&] { return ReaderInternals(reader).stopRequested.load(); }));
    held.Open();
    stop.join();
    EXPECT_FALSE(inReadAtReturn.load()) << "StopWorker returned while the worker was still in the source";
    EXPECT_TRUE(doneAtReturn.load());
    EXPECT_EQ(ReaderInternals(reader).workerThread, nullptr);
}

TEST(Worker, CloseEndsAWorkerWaitingForSpaceOrParsing) {
    for (bool waitForFullRing : {true, false}) {
        SCOPED_TRACE(waitForFullRing ? "waiting for space" : "parsing");
        Player player(LoadTestFile("long_seek.mpg"));
        ASSERT_EQ(player.Open(), ERR_NONE);
        if (waitForFullRing) {
            ASSERT_TRUE(Eventually([&] { return player.BufferFull(); }));
        } else {
            player.Play(PlayOptions{5, true, std::chrono::milliseconds(5000), nullptr});
        }
        const auto start = Clock::now();
        EXPECT_EQ(player.Close(), ERR_NONE);
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
        EXPECT_EQ(player.Source().Opens(), 1);
        EXPECT_EQ(player.Source().Closes(), 1);
        EXPECT_EQ(player.Source().OpenHandles(), 0);
    }
}

TEST(Worker, AFinishedWorkerIsJoinedByTheNextStopAndNotStartedTwice) {
    MemorySource source(LoadTestFile("audio_only.mpg"));
    MpegFileReader reader;
    ASSERT_EQ(reader.Open(source.Name(), MemorySource::Operations()), ERR_NONE);
    ASSERT_TRUE(Eventually([&] { return ReaderInternals(reader).workerDone.load(); }));
    platform::FailThreadCreation(true);
    EXPECT_TRUE(reader.StartWorker()) << "a finished worker still counts as existing";
    platform::FailThreadCreation(false);
    reader.StopWorker();
    EXPECT_EQ(ReaderInternals(reader).workerThread, nullptr);
    platform::FailThreadCreation(true);
    EXPECT_FALSE(reader.StartWorker());
    platform::ResetFaults();
}

TEST(Worker, NoThreadMeansOpenAndSeekFail) {
    Player player(LoadTestFile("mpeg1_system.mpg"));
    platform::FailThreadCreation(true);
    EXPECT_EQ(player.Open(), ERR_FAILED);
    EXPECT_EQ(player.Source().Opens(), player.Source().Closes());
    ASSERT_EQ(player.OpenFP(), ERR_NONE);
    EXPECT_EQ(player.Seek(2000), ERR_FAILED);
    platform::ResetFaults();
    // The failed seek left the reader usable.
    ASSERT_EQ(player.Seek(2000), ERR_NONE);
    PlayOptions few;
    few.maxSamples = 3;
    few.copyBytes = false;  // the reader indexes only
    Playback play = player.Play(few);
    EXPECT_EQ(play.video.samples.size(), 3u);
}

// ---------------------------------------------------------------------------
// Samples fetched while a seek runs.

// A reader whose seeks can be held in their wait for the preroll, so a test
// can look at the tracks in the middle of a seek.
class HeldSeekReader : public MpegFileReader {
public:
    bool IsPrerollReady() override {
        waiting.store(true);
        while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return MpegFileReader::IsPrerollReady();
    }
    std::atomic<bool> hold{false};
    std::atomic<bool> waiting{false};
};

TEST(Worker, DuringASeekANewTrackAnswersRetryAndLockedTracksWaitForTheNewIndex) {
    // Audio begins after 2.4 s of video, so the foreground parse stops with
    // the video track alone and the seek's worker creates the audio track.
    SyntheticOptions options;
    options.pictures = 120;
    options.audioFromPicture = 60;
    const SyntheticProgram program = MakeSyntheticProgram(options);
    MemorySource source(program.bytes);
    HeldSeekReader reader;
    ASSERT_EQ(reader.OpenFP(source.Name(), MemorySource::Operations()), ERR_NONE);
    ASSERT_EQ(reader.AudioTrack(), nullptr);
    TrackInterface* video = nullptr;
    ASSERT_EQ(reader.GetTrack(1, &video), ERR_NONE);

    reader.hold.store(true);
    std::uint32_t seekResult = ERR_FAILED;
    std::uint64_t position = 0;
    std::thread seek([&] { seekResult = reader.SetParameter(PID_POSITION, &position); });
    ASSERT_TRUE(Eventually([&] { return reader.waiting.load(); }));
    ASSERT_TRUE(Eventually([&] { return reader.AudioTrack() != nullptr; }));
    TrackInterface* audio = nullptr;
    ASSERT_EQ(reader.GetTrack(0, &audio), ERR_NONE);
    ASSERT_TRUE(Eventually([&] { return TrackInternals(*reader.AudioTrack()).indexHead.load() != nullptr; }));
    SampleInfo info = {nullptr, 0, 0, 0, 0};
    EXPECT_EQ(kxDromoTrackGetSampleByIndex(&reader, audio, &info), ERR_RETRY);

    // The video track is locked by the seek: a fetch waits for it to end
    // and then answers from the new index.
    // When the fetch returns, the seek must have been let go. The reader
    // indexes only (OpenFP), so the fetch asks for the size.
    std::atomic<bool> fetching{false};
    std::atomic<bool> seekHeldAtReturn{true};
    SampleInfo picture = {nullptr, 0, 0, 0, 0};
    std::uint32_t fetchResult = ERR_FAILED;
    std::thread fetch([&] {
        fetching.store(true);
        fetchResult = kxDromoTrackGetSampleByIndex(&reader, video, &picture);
        seekHeldAtReturn.store(reader.hold.load());
    });
    ASSERT_TRUE(Eventually([&] { return fetching.load(); }));
    reader.hold.store(false);
    seek.join();
    fetch.join();
    EXPECT_FALSE(seekHeldAtReturn.load()) << "the fetch did not wait for the seek's lock";
    EXPECT_EQ(seekResult, ERR_NONE);
    EXPECT_EQ(fetchResult, ERR_NONE);
    EXPECT_EQ(picture.size & ~SAMPLE_KEY_FRAME, program.pictureSamples[0].size());
    EXPECT_EQ(kxDromoTrackGetSampleByIndex(&reader, audio, &info), ERR_NONE);
}

// A reader that can hold a fetch on a chosen thread under its track's lock
// (the fetches ask IsSeeking with the lock held), so that a seek that
// starts meanwhile has to wait for that lock.
class HeldFetchReader : public MpegFileReader {
public:
    bool IsSeeking() const override {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (std::this_thread::get_id() == heldThread) {
                held = true;
                changed.notify_all();
                changed.wait(lock, [this] { return !holding; });
            }
        }
        return MpegFileReader::IsSeeking();
    }
    void HoldFetchesOf(std::thread::id thread) {
        const std::lock_guard<std::mutex> lock(mutex);
        heldThread = thread;
        holding = true;
    }
    void WaitUntilHeld() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return held; });
    }
    void Release() {
        const std::lock_guard<std::mutex> lock(mutex);
        holding = false;
        changed.notify_all();
    }

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    mutable bool held = false;
    bool holding = false;
    std::thread::id heldThread;
};

TEST(Worker, ASeekLocksATrackCreatedWhileItWaitsForAnotherTracksLock) {
    // The video of this stream begins 10 s of audio bytes in, so the parse
    // ahead meets it well after the opening. The worker a first seek starts
    // is held by the source just before the first video packet; an audio
    // fetch is held with the audio track's lock; then a second seek begins,
    // the worker meets the video (its track is created in the middle of the
    // seek) and a player fetches from the new track. The seek must reset
    // that track under its lock: without it, the reset's writes to the index
    // race with the fetch (ThreadSanitizer tells).
    const CsvTable late = CsvTable::Load("late_streams.csv");
    ASSERT_EQ(late.At(2, "name"), "late_video_10s");
    const auto firstVideo = static_cast<std::size_t>(late.Int(2, "first_late_byte"));
    std::vector<std::uint8_t> bytes = LoadTestFile("late_video_10s.mpg");
    ASSERT_GT(bytes.size(), firstVideo + DURATION_SCAN_STEP);
    // Reads from the window holding the first video packet on are gated.
    const std::size_t windowStart = firstVideo / STREAM_WINDOW_SIZE * STREAM_WINDOW_SIZE;
    GatedSource gated(bytes, windowStart, bytes.size() - DURATION_SCAN_STEP);
    HeldFetchReader reader;
    // An index-only reader: its workers never wait for ring space, so the
    // source alone holds them. The opening's clock search reads the whole
    // source; the gate holds only the seek's worker.
    gated.Open();
    ASSERT_EQ(reader.OpenFP(Utf16("held").data(), GatedSource::Operations()), ERR_NONE);
    ASSERT_EQ(reader.VideoTrack(), nullptr);
    gated.Close();
    gated.OpenTo(firstVideo);
    std::uint64_t start = 0;
    ASSERT_EQ(reader.SetParameter(PID_POSITION, &start), ERR_NONE);
    ASSERT_TRUE(Eventually([&] { return gated.WaitingAt(firstVideo); }));
    ASSERT_EQ(reader.VideoTrack(), nullptr);

    TrackInterface* audio = nullptr;
    ASSERT_EQ(reader.GetTrack(0, &audio), ERR_NONE);
    std::atomic<bool> fetchNow{false};
    std::thread audioFetch([&] {
        while (!fetchNow.load()) std::this_thread::yield();
        SampleInfo info = {nullptr, 0, 0, 0, 0};
        kxDromoTrackGetSampleByIndex(&reader, audio, &info);
    });
    reader.HoldFetchesOf(audioFetch.get_id());
    fetchNow.store(true);
    reader.WaitUntilHeld();

    std::atomic<bool> seekStarted{false};
    std::uint32_t seekResult = ERR_FAILED;
    std::thread seek([&] {
        seekStarted.store(true);
        seekResult = reader.SetParameter(PID_POSITION, &start);
    });
    ASSERT_TRUE(Eventually([&] { return seekStarted.load(); }));
    gated.Open();
    // The worker meets the video, unless the seek has stopped it first (then
    // it ends at the next packet).
    ReaderInternals internals(reader);
    ASSERT_TRUE(Eventually([&] { return reader.VideoTrack() != nullptr || internals.workerDone.load(); }));
    // The player's fetches from the new track run on a thread of their own
    // that tells of its end only through a relaxed store, so that nothing
    // orders them before the seek's reset but the track lock.
    TrackInterface* video = nullptr;
    std::atomic<bool> videoFetched{false};
    std::thread videoFetch([&] {
        TrackInterface* found = nullptr;
        if (reader.GetTrack(1, &found) == ERR_NONE) {
            SampleInfo picture = {nullptr, 0, 0, 0, 0};
            kxDromoTrackGetSampleByIndex(&reader, found, &picture);
            kxDromoTrackGetNextKeyFrame(&reader, found, 0, 1);
        }
        videoFetched.store(true, std::memory_order_relaxed);
    });
    while (!videoFetched.load(std::memory_order_relaxed)) std::this_thread::yield();
    reader.Release();
    audioFetch.join();
    seek.join();
    videoFetch.join();
    ASSERT_EQ(seekResult, ERR_NONE);
    ASSERT_TRUE(Eventually([&] { return reader.GetTrack(1, &video) == ERR_NONE; }));

    // After the seek both tracks index the whole source again.
    const auto pictures = static_cast<std::uint32_t>(late.Int(2, "video_pictures"));
    const auto audioPackets = static_cast<std::uint32_t>(late.Int(2, "audio_packets"));
    auto sizeOf = [&reader](TrackInterface* track, std::uint32_t index) {
        SampleInfo info = {nullptr, 0, 0, 0, 0};
        info.index = index;
        return kxDromoTrackGetSampleByIndex(&reader, track, &info);
    };
    ASSERT_TRUE(Eventually([&] { return sizeOf(video, pictures) == ERR_END_OF_STREAM; }));
    for (std::uint32_t index = 0; index < pictures; ++index) EXPECT_EQ(sizeOf(video, index), ERR_NONE) << index;
    EXPECT_EQ(sizeOf(audio, audioPackets - 1), ERR_NONE);
    EXPECT_EQ(sizeOf(audio, audioPackets), ERR_END_OF_STREAM);
    EXPECT_EQ(reader.Close(), ERR_NONE);
}

// A reader whose seek, at its first preroll test, lets the source go on and
// waits until the worker has parsed to the end: the parse then ends between
// the seek's key-frame test and its preroll test.
class EndingPrerollReader : public MpegFileReader {
public:
    explicit EndingPrerollReader(GatedSource& source) : source(source) {}
    bool IsPrerollReady() override {
        if (armed.exchange(false)) {
            source.Open();
            ReaderInternals internals(*this);
            while (!internals.workerDone.load()) std::this_thread::yield();
        }
        return MpegFileReader::IsPrerollReady();
    }
    std::atomic<bool> armed{false};

private:
    GatedSource& source;
};

TEST(Worker, ASeekWhoseParseEndsBetweenItsTestsJudgesTheKeyFrameItIndexed) {
    // I pictures at 0 and 4000 ms, 2 KB pictures: the seek to 2500 ms
    // restarts at 1500 ms, and the source holds that restart's worker a
    // window later, before the second I picture. The preroll test then lets
    // it run to the end: the key frame it indexes meanwhile is too late, so
    // the seek steps back and plays from the start.
    SyntheticOptions options;
    options.pictures = 150;
    options.gop = 100;
    options.sliceBytes = 2000;
    const SyntheticProgram program = MakeSyntheticProgram(options);
    const std::size_t secondKey = program.pictureOffsets[100];
    const std::size_t gate = program.pictureOffsets[70] / STREAM_WINDOW_SIZE * STREAM_WINDOW_SIZE;
    ASSERT_GT(gate, program.pictureOffsets[40]);
    ASSERT_LT(gate, secondKey);
    GatedSource gated(program.bytes, gate, program.bytes.size() - DURATION_SCAN_STEP);
    gated.Open();
    EndingPrerollReader reader(gated);
    // Indexing only: its workers never wait for ring space.
    ASSERT_EQ(reader.OpenFP(Utf16("held").data(), GatedSource::Operations()), ERR_NONE);
    gated.Close();
    reader.armed.store(true);
    std::uint64_t target = 2500ull * 10000u;
    ASSERT_EQ(reader.SetParameter(PID_POSITION, &target), ERR_NONE);
    EXPECT_FALSE(reader.armed.load()) << "the seek never tested its preroll";
    TrackInterface* video = nullptr;
    ASSERT_EQ(reader.GetTrack(1, &video), ERR_NONE);
    SampleInfo first = {nullptr, 0, 0, 0, 0};
    ASSERT_TRUE(Eventually([&] { return kxDromoTrackGetSampleByIndex(&reader, video, &first) == ERR_NONE; }));
    EXPECT_EQ(first.size & ~SAMPLE_KEY_FRAME, program.pictureSamples[0].size());
    EXPECT_EQ(first.time, 0u);
    // The worker stops before the reader's own part goes.
    EXPECT_EQ(reader.Close(), ERR_NONE);
}

// A seek on a reader whose fetches wait (OpenOptions.waitMs) answers once
// its restart's first key frame is judged and every track has its first
// sample, not after three seconds of each: with the source held some
// fifteen pictures after the restart, well past the key frame and short of
// three seconds, the seek returns, and the samples from the restart on come
// out as the source lets the worker go on. A reader whose fetches answer at
// once keeps the seek's wait for three seconds of each track: the same seek
// is still waiting while the worker is held, and returns once the gate
// opens, with the same samples.
TEST(Worker, ASeekOfAWaitingReaderReturnsOnceItsKeyFrameAndFirstSamplesAreIndexed) {
    // 6 KB pictures every 40 ms from 500 ms (150 KB a second), an I picture
    // every 12. The seek to 4000 ms searches for a time past 3500 ms on the
    // source's clock: picture 76 (3540 ms); its first key frame after it is
    // picture 84 (3860 ms).
    SyntheticOptions options;
    options.pictures = 200;
    options.sliceBytes = 6000;
    const SyntheticProgram program = MakeSyntheticProgram(options);
    const std::size_t gate = (program.pictureOffsets[91] / STREAM_WINDOW_SIZE + 1) * STREAM_WINDOW_SIZE;
    ASSERT_LT(gate, program.pictureOffsets[76 + 3000 / 40]);
    for (const std::uint32_t waitMs : {600000u, 0u}) {
        SCOPED_TRACE("waitMs " + std::to_string(waitMs));
        GatedSource gated(program.bytes, gate, program.bytes.size() - DURATION_SCAN_STEP);
        gated.Open();
        MpegFileReader reader;
        reader.WaitForSamples(waitMs);
        // Indexing only: the open parses in this thread, and the seek's
        // worker never waits for ring space, only for the source.
        ASSERT_EQ(reader.OpenFP(Utf16("held").data(), GatedSource::Operations()), ERR_NONE);
        gated.Close();
        std::atomic<bool> returned{false};
        std::uint32_t result = ERR_FAILED;
        std::thread seek([&] {
            std::uint64_t target = 4000ull * 10000u;
            result = reader.SetParameter(PID_POSITION, &target);
            returned.store(true);
        });
        if (waitMs != 0) {
            // The gate stays shut until the seek has returned: it needed
            // nothing past it. The worker goes on to the gate and waits.
            EXPECT_TRUE(Eventually([&] { return returned.load(); }))
                << "the seek waited for more than the source let through";
            EXPECT_TRUE(Eventually([&] { return gated.Waiting(); }));
        } else {
            // Held at the gate, the worker cannot index three seconds.
            ASSERT_TRUE(Eventually([&] { return gated.Waiting(); }));
            EXPECT_FALSE(returned.load());
        }
        gated.Open();
        seek.join();
        EXPECT_EQ(result, ERR_NONE);
        TrackInterface* video = nullptr;
        TrackInterface* audio = nullptr;
        ASSERT_EQ(reader.GetTrack(1, &video), ERR_NONE);
        ASSERT_EQ(reader.GetTrack(0, &audio), ERR_NONE);
        for (std::uint32_t index = 0; index < 40; ++index) {
            SampleInfo picture = {nullptr, 0, 0, 0, index};
            ASSERT_TRUE(
                Eventually([&] { return kxDromoTrackGetSampleByIndex(&reader, video, &picture) == ERR_NONE; }));
            EXPECT_EQ(picture.size & ~SAMPLE_KEY_FRAME, program.pictureSamples[76 + index].size()) << index;
            EXPECT_EQ(picture.time, program.pictureTimes[76 + index] - 500) << index;
            EXPECT_EQ((picture.size & SAMPLE_KEY_FRAME) != 0, (76 + index) % 12 == 0) << index;
        }
        SampleInfo sound = {nullptr, 0, 0, 0, 0};
        ASSERT_TRUE(Eventually([&] { return kxDromoTrackGetSampleByIndex(&reader, audio, &sound) == ERR_NONE; }));
        EXPECT_EQ(sound.time, program.pictureTimes[76] - 500);
        EXPECT_EQ(reader.Close(), ERR_NONE);
    }
}

// A reader whose preroll counts as ready at once, as when a small ring fills
// or a long group of pictures leaves the first key frame after a restart
// more than three seconds away; it counts how often a wait tested it.
class EagerPrerollReader : public MpegFileReader {
public:
    bool IsPrerollReady() override {
        polls.fetch_add(1);
        return true;
    }
    std::atomic<long> polls{0};
};

// A source whose reads that take in the byte at holdAt wait until Release,
// and then deliver all they asked for; every other read goes through.
class HeldByteSource {
public:
    HeldByteSource(std::vector<std::uint8_t> data, std::size_t at) : bytes(std::move(data)), holdAt(at) {
        current = this;
    }
    ~HeldByteSource() {
        Release();
        current = nullptr;
    }
    static const FileOperations* Operations() {
        static const FileOperations table = {&OpenEntry, &SeekEntry, &ReadEntry, nullptr, &SizeEntry, &CloseEntry};
        return &table;
    }
    void Release() {
        std::lock_guard<std::mutex> guard(mutex);
        holding = false;
        changed.notify_all();
    }
    bool Waiting() {
        std::lock_guard<std::mutex> guard(mutex);
        return waiting;
    }

private:
    static void* OpenEntry(const std::uint16_t*, std::uint32_t) { return current; }
    static std::int32_t SeekEntry(void* handle, std::uint32_t offset, std::uint32_t origin) {
        HeldByteSource* self = static_cast<HeldByteSource*>(handle);
        self->position = origin == SEEK_FROM_START ? offset : self->position + offset;
        return 0;
    }
    static std::int32_t ReadEntry(void* handle, void* buffer, std::uint32_t count, std::uint32_t* countRead) {
        HeldByteSource* self = static_cast<HeldByteSource*>(handle);
        if (self->position <= self->holdAt && self->holdAt < self->position + count) {
            std::unique_lock<std::mutex> lock(self->mutex);
            self->waiting = self->holding;
            self->changed.wait(lock, [self] { return !self->holding; });
            self->waiting = false;
        }
        const std::size_t available = self->position < self->bytes.size() ? self->bytes.size() - self->position : 0;
        const std::size_t n = std::min<std::size_t>(count, available);
        std::memcpy(buffer, self->bytes.data() + self->position, n);
        self->position += n;
        *countRead = static_cast<std::uint32_t>(n);
        return n > 0 ? 1 : 0;
    }
    static std::uint32_t SizeEntry(void* handle, std::uint32_t) {
        return static_cast<std::uint32_t>(static_cast<HeldByteSource*>(handle)->bytes.size());
    }
    static std::int32_t CloseEntry(void*) { return 0; }

    static HeldByteSource* current;
    std::vector<std::uint8_t> bytes;
    std::size_t holdAt;
    std::size_t position = 0;
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = true;
    bool waiting = false;
};
HeldByteSource* HeldByteSource::current = nullptr;

// A seek judges its restart by the first key frame after it, however soon
// the preroll is there: held just before that key frame, the seek waits;
// let on, it finds the key frame too late, steps back, and plays from the
// start, where the only earlier key frame is.
TEST(Worker, ASeekWaitsForTheFirstKeyFrameAfterItsRestartEvenWithThePrerollReady) {
    SyntheticOptions options;
    options.pictures = 500;  // 20 s, about 520 KB
    options.gop = 200;       // I pictures at 0, 8000 and 16000 ms
    options.sliceBytes = 600;
    const SyntheticProgram program = MakeSyntheticProgram(options);
    ASSERT_TRUE(program.pictureKey[200]);
    // The restart for 6000 ms is picture 126, the first packet timed after
    // 5000 ms. The timestamp search reads no further than a window (64 KB)
    // past it; the restarted worker is held at the last byte before the key
    // frame at picture 200.
    const std::size_t holdAt = program.pictureOffsets[200] - 1;
    ASSERT_GT(holdAt, program.pictureOffsets[127] + 0x10000);
    ASSERT_LT(holdAt, program.bytes.size() - 0x10000);
    HeldByteSource held(program.bytes, holdAt);
    EagerPrerollReader reader;
    ASSERT_EQ(reader.OpenFP(Utf16("held").data(), HeldByteSource::Operations()), ERR_NONE);

    std::atomic<bool> returned{false};
    std::uint32_t result = ERR_FAILED;
    std::thread seek([&] {
        std::uint64_t position = 6000u * 10000u;
        result = reader.SetParameter(PID_POSITION, &position);
        returned.store(true);
    });
    ASSERT_TRUE(Eventually([&] { return returned.load() || held.Waiting(); }));
    const long polls = reader.polls.load();
    ASSERT_TRUE(Eventually([&] { return returned.load() || reader.polls.load() > polls; }));
    EXPECT_FALSE(returned.load()) << "the seek took its restart before the key frame after it was indexed";
    held.Release();
    seek.join();
    ASSERT_EQ(result, ERR_NONE);

    TrackInterface* video = nullptr;
    ASSERT_EQ(reader.GetTrack(1, &video), ERR_NONE);
    // An OpenFP reader keeps no sample bytes: the index tells where the seek
    // restarted, by the first picture's size, key flag and time.
    SampleInfo first = {nullptr, 0, 0, 0, 0};
    ASSERT_TRUE(Eventually([&] {
        first = SampleInfo{nullptr, 0, 0, 0, 0};
        return video->GetSampleByIndex(&first) != ERR_RETRY;
    }));
    EXPECT_EQ(first.size & ~SAMPLE_KEY_FRAME, program.pictureSamples[0].size())
        << "the seek did not play from the start";
    EXPECT_NE(first.size & SAMPLE_KEY_FRAME, 0u);
    EXPECT_EQ(first.time, 0u) << "the seek did not play from the start";
    reader.Close();
}

// A player thread reads both tracks without pause while another thread seeks
// again and again: every sample delivered is one of the stream's own, and
// fetches answer only ERR_NONE, ERR_RETRY, ERR_END_OF_STREAM, or ERR_FAILED
// for going back to index 0 after a seek when the player had already read
// further in the new index (its ring space is released by then).
TEST(Worker, PlayerAndSeeksOnTwoThreads) {
    const ExpectedStream expected = LoadExpectedStream("mpeg2_program");
    std::set<std::vector<std::uint8_t>> audioSamples;
    std::set<std::vector<std::uint8_t>> videoSamples;
    for (const ExpectedSample& sample : expected.audio) audioSamples.insert(sample.bytes);
    for (const ExpectedSample& sample : expected.video) videoSamples.insert(sample.bytes);

    Player player(LoadTestFile("mpeg2_program.mpg"));
    ASSERT_EQ(player.Open(), ERR_NONE);
    std::atomic<bool> stop{false};
    std::atomic<int> seeks{0};
    std::atomic<long> delivered{0};
    std::atomic<long> refused{0};
    std::atomic<long> strange{0};
    std::atomic<std::uint32_t> firstStrange{0};
    std::atomic<long> foreign{0};
    void* reader = player.Reader();
    void* tracks[2] = {player.AudioTrack(), player.VideoTrack()};
    std::thread playerThread([&] {
        std::vector<std::uint8_t> buffer(1 << 20);
        std::uint32_t next[2] = {0, 0};
        // The index last read with bytes, whichever index it was in: going
        // back behind it is refused until the next seek.
        std::uint32_t lastRead[2] = {0, 0};
        int seen = 0;
        while (!stop.load()) {
            if (seeks.load() != seen) {
                // A seek has ended: its index starts again at 0.
                seen = seeks.load();
                next[0] = next[1] = 0;
            }
            for (int t = 0; t < 2; ++t) {
                SampleInfo info = {buffer.data(), 0, 0, 0, next[t]};
                const std::uint32_t result = kxDromoTrackGetSampleByIndex(reader, tracks[t], &info);
                if (result == ERR_NONE) {
                    std::vector<std::uint8_t> bytes(buffer.begin(), buffer.begin() + (info.size & ~SAMPLE_KEY_FRAME));
                    if ((t == 0 ? audioSamples : videoSamples).count(bytes) == 0) ++foreign;
                    ++delivered;
                    lastRead[t] = next[t];
                    ++next[t];
                } else if (result == ERR_FAILED) {
                    ++refused;
                    next[t] = lastRead[t] + 1;
                } else if (result != ERR_RETRY && result != ERR_END_OF_STREAM) {
                    if (strange.fetch_add(1) == 0) firstStrange.store(result);
                }
            }
        }
    });
    std::mt19937 random(1234);
    const int count = 12;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t target = static_cast<std::uint32_t>(random() % player.DurationMs());
        EXPECT_EQ(player.Seek(target), ERR_NONE) << target;
        seeks.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(random() % 30)));
    }
    stop.store(true);
    playerThread.join();
    EXPECT_GT(delivered.load(), 0);
    EXPECT_EQ(strange.load(), 0) << "first: " << std::hex << firstStrange.load();
    EXPECT_LE(refused.load(), 2 * count);
    EXPECT_EQ(foreign.load(), 0);
}

}  // namespace
}  // namespace test
}  // namespace psreader
