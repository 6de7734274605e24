// Player: drives a reader through the exported C functions the way a media
// player does, for tests. It opens a MemorySource with kxDromoFileOpen or
// kxDromoFileOpenFP and reads every sample of both tracks from index 0 with
// the shared player loop (play_loop.h: the track behind in time first, the
// other one when it answers ERR_RETRY), sleeping 1 ms when neither has a
// sample ready. ERR_END_OF_STREAM ends a track.
//
// Every fetch goes into a buffer of the track's maxSampleSize followed by a
// guard area; a delivered size above maxSampleSize or a touched guard is
// recorded as an overrun, never hidden. Any result other than ERR_NONE,
// ERR_RETRY and ERR_END_OF_STREAM is recorded and ends that track. A play
// that does not end within its timeout is marked timedOut.
//
// Typical use:
//     Player player(LoadTestFile("mpeg1_system.mpg"));
//     ASSERT_EQ(player.Open(), ERR_NONE);
//     Playback play = player.Play();
//     EXPECT_EQ(Concatenate(play.audio.samples), LoadTestFile("mpeg1_system.mp2"));
//
// Threads: one Player object belongs to one test thread, except Reader(),
// AudioTrack() and VideoTrack(), whose handles other threads may use while
// the reader is open (that is what the concurrency tests do).
#ifndef PSREADER_TESTS_SUPPORT_PLAYER_H
#define PSREADER_TESTS_SUPPORT_PLAYER_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "psreader.h"
#include "support/memory_source.h"
#include "support/play_loop.h"

namespace psreader {
namespace test {

struct PlayedSample {
    std::uint32_t index = 0;
    std::uint32_t time = 0;           // as delivered: ms from the tracks' start offset
    bool key = false;                 // bit 31 of the delivered size
    std::uint32_t size = 0;           // without the key bit
    std::vector<std::uint8_t> bytes;  // empty when the play copies no bytes
};

struct TrackPlay {
    bool present = false;
    void* handle = nullptr;
    TrackInfo info = {};
    std::vector<PlayedSample> samples;
    bool ended = false;                // ERR_END_OF_STREAM was answered
    std::uint32_t failure = ERR_NONE;  // first result other than NONE/RETRY/END
    long retries = 0;
    bool overrun = false;  // size above maxSampleSize, or guard written
};

struct Playback {
    TrackPlay audio;
    TrackPlay video;
    bool timedOut = false;
};

struct PlayOptions {
    // Samples to take per track (counted from the first index of the play).
    std::size_t maxSamples = std::numeric_limits<std::size_t>::max();
    // Fetch with a buffer (true) or with a null buffer, sizes only (false).
    bool copyBytes = true;
    std::chrono::milliseconds timeout{60000};
    // Set by another thread to end the play early (a close test).
    const std::atomic<bool>* stop = nullptr;
};

// The bytes of every sample, back to back.
std::vector<std::uint8_t> Concatenate(const std::vector<PlayedSample>& samples);

class Player {
public:
    explicit Player(std::vector<std::uint8_t> bytes);
    // A player over another source of the caller's (a LapSource, say), found
    // by name through operations; Source() may not be used then.
    Player(const std::uint16_t* sourceName, const FileOperations* operations);
    ~Player();  // closes the reader when still open
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // kxDromoFileOpen / kxDromoFileOpenFP over the source; the result code.
    std::uint32_t Open();
    std::uint32_t OpenFP();
    // kxDromoFileOpenEx with these options (null: none).
    std::uint32_t OpenEx(const OpenOptions* options);
    // kxDromoFileClose; ERR_NONE when nothing was open.
    std::uint32_t Close();
    // kxDromoFileSetParameter(PID_POSITION) with ms x 10000 (100 ns units).
    std::uint32_t Seek(std::uint32_t ms);

    // Reader parameters through kxDromoFileGetParameter.
    std::uint32_t DurationMs() const;
    std::uint32_t TrackCount() const;
    bool BufferFull() const;

    // Looks the tracks up again (they may appear while the worker parses).
    void RefreshTracks();
    void* Reader() const { return reader; }
    void* AudioTrack() const { return audio; }
    void* VideoTrack() const { return video; }

    // Reads both tracks from index 0 until each present track has ended (or
    // given maxSamples samples), interleaved as described above.
    Playback Play(const PlayOptions& options = PlayOptions());

    MemorySource& Source() { return *source; }

private:
    std::unique_ptr<MemorySource> source;
    std::vector<std::uint16_t> name;
    const FileOperations* fileOps = nullptr;
    void* reader = nullptr;
    void* audio = nullptr;
    void* video = nullptr;
};

}  // namespace test
}  // namespace psreader

#endif
