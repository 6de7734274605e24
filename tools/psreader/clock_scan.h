// ClockScan: where the clock of a program stream jumps, found by a light
// pass over the whole file's PES timestamps.
//
// The library hands out times on one continued clock: where the timestamps
// jump by more than a second (files joined with cat, a recorder that reset
// its clock, a splice), the times after the jump go on from the end of the
// part before it, so a player never sees the jump. A plot of the file shows
// where the parts meet: this pass walks the packs as the stream survey does,
// follows the timestamps of one reference stream (the first MPEG video
// stream, else the first MPEG audio stream) by the library's own clock
// rules (demux/clock_rules.h: the 33-bit wrap is no jump) and gives each
// jump the time it has on the continued clock.
#ifndef PSREADER_TOOLS_CLOCK_SCAN_H
#define PSREADER_TOOLS_CLOCK_SCAN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "posix_source.h"

namespace psreader_cli {

struct ClockJump {
    // On the continued clock, ms from the reference stream's first
    // timestamp: where the part after the jump begins.
    std::uint32_t continuedMs = 0;
    // The step of the stream's own clock, in ms (negative: set back).
    std::int64_t stepMs = 0;
    std::uint64_t fileOffset = 0;  // of the packet after the jump
};

class ClockScan {
public:
    // Reads the whole source in windows of kWindowBytes. False with *error
    // when it cannot be read.
    bool Run(const PosixSource& source, std::string* error);
    // The same over bytes in memory that start at fileOffset; a packet the
    // bytes end inside is not looked at. Returns where the walk stopped.
    std::size_t Scan(const std::uint8_t* bytes, std::size_t length, std::uint64_t fileOffset);

    const std::vector<ClockJump>& Jumps() const { return jumps; }
    // Whether the reference stream carried any timestamp.
    bool Timed() const { return timed; }
    // How far the reference stream's first timestamp lies after the first
    // one of the other kind of stream (audio or video), in ms: what to add
    // to a jump's continuedMs for the time a player gives the samples
    // there, which count from the earlier of the two.
    std::uint32_t LeadMs() const;

    static constexpr std::uint32_t kWindowBytes = 1 << 20;

private:
    void OnTimestamp(std::uint64_t ticks, std::uint64_t fileOffset);

    int referenceId = -1;
    bool referenceIsVideo = false;
    // The first MPEG video and audio streams and their first timestamps.
    int firstVideoId = -1;
    int firstAudioId = -1;
    bool videoTimed = false;
    bool audioTimed = false;
    std::uint64_t firstVideoTicks = 0;
    std::uint64_t firstAudioTicks = 0;
    bool timed = false;
    std::uint64_t segmentStart = 0;   // ticks of the current part's first timestamp
    std::uint64_t segmentBaseMs = 0;  // its time on the continued clock
    std::uint64_t previous = 0;       // ticks of the last timestamp
    std::uint64_t lastContinuedMs = 0;
    std::vector<ClockJump> jumps;
};

}  // namespace psreader_cli

#endif
