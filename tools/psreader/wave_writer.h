// WaveWriter: LPCM samples of a DVD as a WAV file. The DVD stores LPCM
// big-endian, channels interleaved; 20- and 24-bit samples are grouped two
// sample instants at a time: first the high 16 bits of every sample of both
// instants, then the low bits (a byte each for 24 bits, a nibble each for
// 20 bits, two to a byte). The WAV file holds little-endian PCM: 16-bit
// samples as they are, 20- and 24-bit ones as 24-bit samples (20-bit ones
// with their four low bits zero).
//
// The sizes in the header are written at the end when the output can seek
// (a file); on a pipe they stay at their largest value, which readers take
// as "up to the end".
#ifndef PSREADER_TOOLS_WAVE_WRITER_H
#define PSREADER_TOOLS_WAVE_WRITER_H

#include <cstdint>
#include <vector>

#include "output_file.h"

namespace psreader_cli {

class WaveWriter {
public:
    // Writes the header for PCM of this format to out. False for a format
    // the DVD does not have (bits other than 16, 20, 24; no channels) or
    // when the write fails.
    bool Begin(OutputFile& out, std::uint32_t sampleRate, std::uint32_t channels, std::uint32_t bitsPerSample);
    // Converts one LPCM sample's bytes; a group cut by the sample's end is
    // completed by the next one.
    bool Add(const std::uint8_t* data, std::size_t size);
    // Fills in the sizes when the output can seek. A trailing part of a
    // group is dropped.
    bool Finish();

private:
    void ConvertGroup(const std::uint8_t* group);

    OutputFile* out = nullptr;
    std::uint32_t channels = 0;
    std::uint32_t bits = 0;
    // Bytes of one group as stored: 2 instants x channels samples.
    std::size_t groupBytes = 0;
    std::vector<std::uint8_t> pending;
    std::vector<std::uint8_t> converted;
    std::uint64_t dataBytes = 0;
};

}  // namespace psreader_cli

#endif
