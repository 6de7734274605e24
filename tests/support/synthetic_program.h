// SyntheticProgram: small MPEG-2 program streams with a known layout, built
// with PsWriter, for tests of opening, the worker and seeking where a real
// stream cannot show the case (a long group of pictures, free-format audio,
// a source shorter than a second, a payload that begins with bytes that look
// like the end of a start code).
//
// Layout: one pack per picture; in it a video PES packet with the picture
// (a sequence header and a group-of-pictures header before every I picture)
// timed with PTS = DTS = startMs + k x frameMs (a picture of more than 2000 bytes
// takes several packets, the first one timed), then, when audio is on, an
// audio PES packet with one frame and the same time. Every picture's bytes
// are distinct (its slice body holds the picture number), so a test can tell
// pictures apart by their bytes.
#ifndef PSREADER_TESTS_SUPPORT_SYNTHETIC_PROGRAM_H
#define PSREADER_TESTS_SUPPORT_SYNTHETIC_PROGRAM_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/ps_writer.h"

namespace psreader {
namespace test {

struct SyntheticOptions {
    std::uint32_t pictures = 50;
    std::uint32_t frameMs = 40;
    std::uint32_t startMs = 500;
    // An I picture every `gop` pictures (0: only the first).
    std::uint32_t gop = 12;
    bool video = true;
    bool audio = true;
    std::size_t sliceBytes = 200;
    // Sequence header bit_rate_value (units of 400 bit/s).
    std::uint32_t videoBitRateValue = 2875;
    // MPEG-1 Layer II at 48 kHz; index 0 is the free format (no rate known).
    std::uint8_t audioBitrateIndex = 8;
    // Bytes of an audio frame body for the free format.
    std::size_t freeFormatBytes = 300;
    // Audio packets begin with this picture's pack (a stream whose audio
    // starts late).
    std::uint32_t audioFromPicture = 0;
    // One picture (its number; -1 for none) with a slice of this many bytes,
    // cut into PES packets of at most 2000 payload bytes.
    long bigPicture = -1;
    std::size_t bigPictureBytes = 0;
};

struct SyntheticProgram {
    Bytes bytes;
    // Per picture: its offset in the file (of its PES packet's start code)
    // and its time in ms.
    std::vector<std::size_t> pictureOffsets;
    std::vector<std::uint32_t> pictureTimes;
    std::vector<bool> pictureKey;
    // Per audio packet: its offset in the file (of its start code).
    std::vector<std::size_t> audioOffsets;
    // The sample each picture gives: 00 00 01 00 and the bytes after it.
    std::vector<Bytes> pictureSamples;
    std::vector<Bytes> audioSamples;
};

SyntheticProgram MakeSyntheticProgram(const SyntheticOptions& options);

}  // namespace test
}  // namespace psreader

#endif
