// Checks of a source joined byte for byte from recordings (cat), the way
// recordings are concatenated: each recording's clock restarts, or jumps,
// at the join. What each opening must make of it is measured against each
// recording read alone:
// - every sample of every part, in order, the same bytes (or sizes, for a
//   walk without bytes); a later part's picture may be led by its own
//   sequence header where that differs from the first part's;
// - each sample at its time in the part alone moved on by where the part
//   begins on the joined clock, to 1 ms, and below the duration;
// - each part beginning after the last sample of the part before on every
//   track, and within two frame periods of where the part before ends
//   (where it begins plus its duration alone);
// - the duration at open the parts' sum, within two frame periods per join;
// - a seek into the middle of each part landing on a key frame of that part
//   at or before the target, at the time the part's own read gives it.
// Open is checked with a full read, OpenFP with its index walked after a
// seek to the start (it keeps no sample bytes), the preview reader with its
// pictures (it counts from its first picture and cannot seek).
//
// Each check answers the faults it found, one line each (at most a few of a
// kind), so that the join table test reports them and the check of the
// held-out joins counts them.
#ifndef PSREADER_TESTS_SUPPORT_JOIN_CHECK_H
#define PSREADER_TESTS_SUPPORT_JOIN_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "support/player.h"

namespace psreader {
namespace test {

struct JoinPart {
    std::vector<std::uint8_t> bytes;
    std::uint32_t duration = 0;
    Playback play;
    // The video's mean spacing of decoding times, or the audio's without
    // video: a frame period.
    std::uint32_t framePeriod = 40;
    // Where the part alone ends in the preview reader, which follows its
    // video only: its duration there plus its first picture's time.
    std::uint32_t previewEnd = 0;
};

// Each recording read alone with the worker; a part that cannot be opened
// or played whole gives a fault.
std::vector<JoinPart> ReadParts(const std::vector<std::vector<std::uint8_t>>& recordings,
                                std::vector<std::string>* faults);
std::vector<std::uint8_t> JoinParts(const std::vector<JoinPart>& parts);

// Open with the worker: the full read, the seeks. *full receives the full
// read when not null (the other openings' walks are held against it too).
std::vector<std::string> CheckJoinedOpen(const std::vector<JoinPart>& parts, Playback* full = nullptr);
// OpenFP: the duration at open, the index walked after a seek to the start
// (and, given full, the same times as the full read to 1 ms), the seeks.
std::vector<std::string> CheckJoinedOpenFP(const std::vector<JoinPart>& parts, const Playback* full = nullptr);
// The preview reader: its duration, and every picture in order at its time
// (and, given full, at the full read's time of the same picture, to 1 ms).
std::vector<std::string> CheckJoinedPreview(const std::vector<JoinPart>& parts, const Playback* full = nullptr);

}  // namespace test
}  // namespace psreader

#endif
