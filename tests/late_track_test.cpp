// Streams in which one stream starts seconds of bytes after the other, as
// recorders that start the sound first write them (tests/data/
// make_late_streams.sh; late_streams.csv holds ffprobe's counts). A player
// that follows the calling order the README gives (the track count read
// once after the open, then those tracks read interleaved to their end)
// must never stall on them, whatever the worker's timing: the open waits for
// the tracks the source's end shows, and a track that appears later still
// keeps only a window of samples until someone opens it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "psreader.h"
#include "support/memory_source.h"
#include "support/play_loop.h"
#include "support/test_data.h"

namespace psreader {
namespace test {
namespace {

// Reads the tracks counted once after the open, and no other, each fetch
// into a buffer of the track's maxSampleSize.
class CountedTracksClient final : public PlayClient {
public:
    explicit CountedTracksClient(std::uint32_t count) : count(count) {}
    void FindTracks(void* reader, PlayTrack tracks[2]) override {
        for (std::int32_t index = 0; index < static_cast<std::int32_t>(count) && index < 2; ++index) {
            void* handle = nullptr;
            ASSERT_EQ(kxDromoTrackOpen(&handle, reader, index), ERR_NONE);
            TrackInfo info = {};
            ASSERT_EQ(kxDromoTrackInfo(reader, handle, &info), ERR_NONE);
            const int slot = info.type == TRACK_TYPE_AUDIO ? AUDIO_SLOT : VIDEO_SLOT;
            tracks[slot].handle = handle;
            tracks[slot].info = info;
            buffers[slot].resize(info.maxSampleSize);
        }
    }
    Fetched Fetch(int slot, PlayTrack& track, std::uint32_t* time) override {
        SampleInfo sample = {buffers[slot].data(), 0, 0, 0, 0};
        sample.index = track.next;
        const std::uint32_t result = kxDromoTrackGetSampleByIndex(nullptr, track.handle, &sample);
        if (result == ERR_RETRY) return Fetched::NotReady;
        if (result == ERR_END_OF_STREAM) return Fetched::Ended;
        if (result != ERR_NONE) {
            failures[slot] = result;
            return Fetched::Ended;
        }
        *time = sample.time;
        return Fetched::Sample;
    }
    void Idle() override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

    std::uint32_t failures[2] = {ERR_NONE, ERR_NONE};

private:
    std::uint32_t count;
    std::vector<std::uint8_t> buffers[2];
};

struct LateCase {
    const char* name;
    // What PID_TRACK_COUNT says right after the open: 2 when the late
    // stream starts within what the other track's buffer holds, 1 beyond.
    std::uint32_t tracksAtOpen;
};

class LateTrack : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateTrack, ThePlayerOfTheTracksCountedAtOpenPlaysThemToTheirEnd) {
    const LateCase& c = GetParam();
    const CsvTable table = CsvTable::Load("late_streams.csv");
    std::size_t row = 0;
    while (row < table.Rows() && table.At(row, "name") != c.name) ++row;
    ASSERT_LT(row, table.Rows()) << c.name;
    const auto pictures = static_cast<std::uint32_t>(table.Int(row, "video_pictures"));
    const auto audioPackets = static_cast<std::uint32_t>(table.Int(row, "audio_packets"));

    // The worker's timing differs from run to run; every run must end.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        MemorySource source(LoadTestFile(std::string(c.name) + ".mpg"));
        void* reader = nullptr;
        ASSERT_EQ(kxDromoFileOpen(&reader, source.Name(), MemorySource::Operations()), ERR_NONE);
        std::uint32_t count = 0;
        ASSERT_EQ(kxDromoFileGetParameter(reader, PID_TRACK_COUNT, &count), ERR_NONE);
        EXPECT_EQ(count, c.tracksAtOpen);

        CountedTracksClient client(count);
        PlayTrack tracks[2];
        client.FindTracks(reader, tracks);
        PlayLimits limits;
        limits.findLateTracks = false;
        limits.stallLimit = std::chrono::seconds(10);
        EXPECT_EQ(PlayTracks(reader, tracks, client, limits), PlayEnd::Finished);
        EXPECT_EQ(client.failures[AUDIO_SLOT], ERR_NONE);
        EXPECT_EQ(client.failures[VIDEO_SLOT], ERR_NONE);
        EXPECT_EQ(tracks[AUDIO_SLOT].next, audioPackets);
        if (count == 2) {
            EXPECT_EQ(tracks[VIDEO_SLOT].next, pictures);
        }

        if (count == 1) {
            // The video came after the open and nobody read it: it kept only
            // its newest pictures' bytes, and its whole index.
            ASSERT_EQ(kxDromoFileGetParameter(reader, PID_TRACK_COUNT, &count), ERR_NONE);
            ASSERT_EQ(count, 2u);
            void* video = nullptr;
            ASSERT_EQ(kxDromoTrackOpen(&video, reader, 1), ERR_NONE);
            TrackInfo info = {};
            ASSERT_EQ(kxDromoTrackInfo(reader, video, &info), ERR_NONE);
            std::vector<std::uint8_t> buffer(info.maxSampleSize);
            std::uint32_t previous = 0;
            for (std::uint32_t index = 0; index < pictures; ++index) {
                SampleInfo sizes = {nullptr, 0, 0, 0, 0};
                sizes.index = index;
                ASSERT_EQ(kxDromoTrackGetSampleByIndex(reader, video, &sizes), ERR_NONE) << index;
                EXPECT_GE(sizes.time, previous) << index;
                previous = sizes.time;
            }
            SampleInfo past = {nullptr, 0, 0, 0, 0};
            past.index = pictures;
            EXPECT_EQ(kxDromoTrackGetSampleByIndex(reader, video, &past), ERR_END_OF_STREAM);
            EXPECT_EQ(kxDromoTrackGetNextKeyFrame(reader, video, 0, 1), 12);
            SampleInfo first = {buffer.data(), 0, 0, 0, 0};
            EXPECT_EQ(kxDromoTrackGetSampleByIndex(reader, video, &first), ERR_FAILED);
            EXPECT_NE(first.size, 0u);
            SampleInfo last = {buffer.data(), 0, 0, 0, 0};
            last.index = pictures - 1;
            EXPECT_EQ(kxDromoTrackGetSampleByIndex(reader, video, &last), ERR_NONE);
        }
        EXPECT_EQ(kxDromoFileClose(reader), ERR_NONE);
    }
}

// A player with the sound off opens both tracks, then closes the audio
// track and reads the video alone: the audio buffer no longer holds the
// worker back, so the video plays to its end.
TEST(ClosedTrack, NoLongerHoldsTheWorkerBack) {
    MemorySource source(LoadTestFile("long_seek.mpg"));
    void* reader = nullptr;
    ASSERT_EQ(kxDromoFileOpen(&reader, source.Name(), MemorySource::Operations()), ERR_NONE);
    CountedTracksClient client(2);
    PlayTrack tracks[2];
    client.FindTracks(reader, tracks);
    ASSERT_NE(tracks[AUDIO_SLOT].handle, nullptr);
    ASSERT_NE(tracks[VIDEO_SLOT].handle, nullptr);
    EXPECT_EQ(kxDromoTrackClose(reader, tracks[AUDIO_SLOT].handle), ERR_NONE);
    tracks[AUDIO_SLOT] = PlayTrack();
    PlayLimits limits;
    limits.findLateTracks = false;
    limits.stallLimit = std::chrono::seconds(10);
    EXPECT_EQ(PlayTracks(reader, tracks, client, limits), PlayEnd::Finished);
    EXPECT_EQ(client.failures[VIDEO_SLOT], ERR_NONE);
    EXPECT_EQ(tracks[VIDEO_SLOT].next, CsvTable::Load("long_seek.frames.csv").Rows());
    EXPECT_EQ(kxDromoFileClose(reader), ERR_NONE);
}

INSTANTIATE_TEST_SUITE_P(Streams, LateTrack,
                         ::testing::Values(LateCase{"late_video_4s", 2}, LateCase{"late_video_8s", 2},
                                           LateCase{"late_video_10s", 1}, LateCase{"late_audio_5s", 2}),
                         [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace test
}  // namespace psreader
