// Streams built with PsWriter to make a reader stall or lose samples, shared
// by the tests that show each fault (tests/hostile_input_test.cpp) and by
// the program that writes them as fuzz seeds and regression inputs
// (tests/write_hostile_streams.cpp).
#ifndef PSREADER_TESTS_SUPPORT_HOSTILE_STREAMS_H
#define PSREADER_TESTS_SUPPORT_HOSTILE_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/ps_writer.h"

namespace psreader {
namespace test {

// An audio-only MPEG-2 program stream of payloads of one Layer II frame
// each (128 kbit/s at 48 kHz: 384 bytes, 24 ms): `before` payloads with a
// PTS, `untimed` payloads without one, then `after` payloads with a PTS.
// The timed ones are stamped as the frames' place in the stream gives,
// from 500 ms on.
struct AudioStream {
    Bytes data;
    std::vector<Bytes> payloads;       // every payload, in order
    std::vector<Bytes> timedPayloads;  // those after the untimed run
};
AudioStream UntimedAudio(int before, int untimed, int after);

// A video-only MPEG-2 program stream whose sequence header announces 64x32
// pictures (samples of at most 4096 bytes) at a low bit rate, so that the
// ring has its minimum size (2 x 4096 + 65535 bytes). sliceBytes gives the
// slice size of every picture (the first an I picture, the rest P); the
// elementary stream is cut into 2000-byte payloads, each timed 40 ms after
// the one before, from 500 ms on.
struct VideoStream {
    Bytes data;
    std::vector<Bytes> pictures;  // every coded picture, in order
};
VideoStream SmallFormatVideo(const std::vector<std::size_t>& sliceBytes);

// `pictures` video packets (one picture each, 40 ms apart, the first with a
// sequence header) each followed by a packet with stream id foreignId whose
// body holds 00 00 01 E0 and a 4000-byte length, as a directory or an ECM
// packet may. pictures gets the coded pictures.
Bytes ForeignPacketsAfterVideo(std::uint8_t foreignId, int pictures, std::vector<Bytes>* coded);

// An MPEG-1 system stream with one timed picture, then one payload that
// begins `crowded` small pictures, then two timed pictures.
Bytes CrowdedPayload(int crowded, std::vector<Bytes>* coded);

}  // namespace test
}  // namespace psreader

#endif
