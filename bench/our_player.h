// OurPlayer: psreader driven through its C interface the way a player
// drives it: kxDromoFileOpenEx with the 64-bit file operations (and, for
// the waiting reader, a bound for fetches to wait for their sample), every sample of both tracks fetched by index
// with the tests' player loop (tests/support/play_loop.h) into the player's
// buffer, ERR_RETRY answered by a short sleep, seeks through PID_POSITION.
#ifndef PSREADER_BENCH_OUR_PLAYER_H
#define PSREADER_BENCH_OUR_PLAYER_H

#include <cstdint>
#include <string>
#include <vector>

#include "results.h"
#include "support/play_loop.h"

namespace bench {

class OurPlayer {
public:
    // waitMs: OpenOptions.waitMs, the most a fetch waits for its sample to
    // be parsed before it answers ERR_RETRY (0: it answers at once).
    explicit OurPlayer(std::uint32_t waitMs = 0);
    ~OurPlayer();
    OurPlayer(const OurPlayer&) = delete;
    OurPlayer& operator=(const OurPlayer&) = delete;

    bool Open(const std::string& path, std::string* error);
    // Fetches sample 0 of each track, waiting while they answer ERR_RETRY.
    bool FirstSamples();
    DemuxResult PlayAll();
    // Every sample of both tracks, each handed out once it is due at speed
    // times real time (the player sleeps until then); a sample that is due
    // but answers ERR_RETRY is counted and asked for again after 0.1 ms.
    PacedResult PlayPaced(double speed);
    SeekResult Seek(std::uint32_t ms);
    void Close();
    std::uint32_t DurationMs() const { return durationMs; }
    // Bits per second announced by the stream headers (0 when unknown).
    std::uint32_t VideoBitRate() const;
    std::uint32_t AudioBitRate() const;

private:
    class Client;
    // What the player counts of a track besides the loop's cursor.
    struct Counts {
        std::uint64_t bytes = 0;
        std::uint64_t count = 0;
    };

    std::uint32_t waitMs;
    void* reader = nullptr;
    psreader::test::PlayTrack tracks[2];  // audio, video
    Counts counts[2];
    std::vector<std::uint8_t> buffers[2];
    std::uint32_t durationMs = 0;
    std::vector<std::uint8_t> sequenceHeader;
    std::vector<std::uint8_t> firstAudio;
};

}  // namespace bench

#endif
