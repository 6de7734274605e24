// Program streams that hold nothing the reader follows, or nothing timed,
// built with PsWriter for the tests of what an open refuses and why:
//   - H.264 video: PES packets of video stream 0xE2 (as ffmpeg's -f mpeg
//     muxer stores H.264) carrying access units of NAL units (access unit
//     delimiter, sequence and picture parameter sets, an IDR slice), each
//     timed; no MPEG sequence header anywhere.
//   - Subpictures only, as a VobSub .sub file holds them: MPEG-2 packs and
//     private stream 1 packets of substream 0x20, each timed.
//   - MPEG-1 video without any timestamp: a sequence header and pictures in
//     untimed PES packets.
// Each is about one second long in 25 units, one per pack.
#ifndef PSREADER_TESTS_SUPPORT_UNFOLLOWED_STREAMS_H
#define PSREADER_TESTS_SUPPORT_UNFOLLOWED_STREAMS_H

#include "support/ps_writer.h"

namespace psreader {
namespace test {

Bytes H264Program();
Bytes SubpictureProgram();
Bytes UntimedVideoProgram();

}  // namespace test
}  // namespace psreader

#endif
