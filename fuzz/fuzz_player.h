// FuzzPlayer: drives an open reader through the exported functions the way
// a player does, and checks every answer against the interface's promises:
// result codes from the documented set, samples no larger than the track's
// maxSampleSize (each fetch goes into a heap block of exactly the size the
// library reported, so a sanitizer sees any write past it), the key bit only
// on video, exactly one byte written for PID_BUFFER_FULL, preview pictures
// beginning with 00 00 01 00 and fitting maxSampleSize + 4.
//
// A player that gets nothing but ERR_RETRY for longer than the stall limit
// records a hang: with every sample read in order, a working reader always
// makes progress (a worker waiting for ring space retries every 100 ms).
//
// Threads: one FuzzPlayer is used by one thread.
#ifndef PSREADER_FUZZ_FUZZ_PLAYER_H
#define PSREADER_FUZZ_FUZZ_PLAYER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "psreader.h"
#include "support/play_loop.h"

namespace psreader {
namespace fuzz {

class FuzzPlayer {
public:
    using Clock = std::chrono::steady_clock;

    FuzzPlayer(void* reader, Clock::duration stallLimit) : reader(reader), stallLimit(stallLimit) {}

    // What a play expects of the reader.
    enum class Mode {
        // kxDromoFileOpen: ERR_RETRY is waited out, and every sample is
        // delivered with its bytes.
        Playing,
        // kxDromoFileOpenFP before any seek: nothing parses, so ERR_RETRY
        // ends a track, and no sample bytes are kept: a fetch with a buffer
        // answers ERR_FAILED with the size and time of one without.
        IndexSoFar,
        // kxDromoFileOpenFP after a seek: the worker indexes on to the end
        // without waiting for the player, so ERR_RETRY is waited out; no
        // sample bytes are kept, as above.
        Indexing,
    };
    // Reads both tracks from index 0, interleaved, until each has ended or
    // given maxSamples samples.
    void Play(Mode mode, std::size_t maxSamples);
    // Reader and track parameters, track information, fetches by time and
    // key-frame queries; hint chooses the times and indices asked for.
    void Query(std::uint32_t hint);
    // PID_POSITION; returns the result code.
    std::uint32_t Seek(std::uint32_t ms);
    // Preview pictures until ERR_END_OF_STREAM or maxFrames.
    void Preview(std::size_t maxFrames);

    // Samples (or preview pictures) delivered so far, over all plays.
    std::size_t Delivered() const { return delivered; }
    bool Failed() const { return !failure.empty(); }
    const std::string& Failure() const { return failure; }

    // The parts the shared player loop (tests/support/play_loop.h) calls.
    struct Track {
        void* handle = nullptr;
        std::uint32_t type = 0;
    };
    // Opens track 0 and 1 and checks the answers; adds those not in tracks.
    void FindTracks(std::vector<Track>* tracks);
    // One checked fetch of sample track.next.
    test::Fetched FetchNext(test::PlayTrack& track, Mode mode, std::uint32_t* time);

private:
    void Fail(const std::string& what);
    void QueryTrack(void* track, std::uint32_t hint);
    void* reader;
    Clock::duration stallLimit;
    std::size_t delivered = 0;
    std::string failure;
};

// True for the seven result codes of the interface.
bool IsResultCode(std::uint32_t result);
std::string ResultName(std::uint32_t result);

}  // namespace fuzz
}  // namespace psreader

#endif
