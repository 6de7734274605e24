// ExpectedStream: what a player reading one of the committed test streams
// must get, worked out from the tools' output alone (tests/data/NAME.json,
// NAME.pes.csv, NAME.frames.csv, NAME.audio_packets.csv and the elementary
// streams that ffmpeg extracted with -c copy), never from what our code
// printed. The library tests and the tool tests both check against it.
//
// How the expectation is built:
//   - Audio: every PES payload of the audio stream is one sample, its bytes
//     cut from the extracted .mp2/.mp3 by the payload sizes of NAME.pes.csv.
//   - Video: the extracted .m1v/.m2v is split at every picture start code
//     00 00 01 00 and sequence header start code 00 00 01 B3 (searched byte
//     by byte, on from the end of each start code found); each piece that
//     begins with a picture start code is one picture; the bytes before the
//     first picture are the codec header. Pieces that begin with a repeated
//     sequence header belong to no sample while the header (up to its first
//     start code other than 00 00 01 B5) repeats the codec header's; one
//     that codes another sequence (a new picture size) leads the picture
//     after it, in that picture's sample. Key frames are the I pictures of
//     NAME.frames.csv (coded order, as ffprobe reports them).
//   - Times: a PES packet's timestamp belongs to the first sample that
//     begins in it (for a picture, the packet holding the first byte of its
//     start code; an audio payload is one sample), the DTS when the packet
//     has both timestamps, else the PTS, as ticks (33 bits) / 90; further
//     pictures beginning in the same packet, and samples of packets without
//     a timestamp, get times spread evenly between their timed neighbours.
//     Untimed samples before the first timed one are timed back from it,
//     each ending where the next begins (durations as below, no time before
//     0); without any timed sample none is delivered. Untimed samples after the last
//     timed one are timed on from it once the source has ended: a picture
//     one frame period after the one before it (T + k x 100000 /
//     frameRate100), an audio payload when the one before it ends at the
//     stream's byte rate (bit_rate / 8 of NAME.json), durations added up
//     exactly and truncated for each sample; without a rate, at the spacing
//     last used between two samples (0 when none was). These extrapolated
//     times are checked against ffprobe's own (NAME.frames.csv decode times;
//     for audio the first frame of NAME.audio_packets.csv that begins in or
//     after the payload) to within one frame. Delivered times count from
//     startOffset, the earlier of the two tracks' first times.
//   - Duration: where the last frame of either stream ends, as ffprobe
//     times them (the latest PTS plus a frame period in NAME.frames.csv, the
//     latest audio frame's PTS plus its samples at the sample rate in
//     NAME.audio_packets.csv), in whole ms, less startOffset.
//
// The model uses no test framework: files that disagree with each other are
// listed in problems, and LoadExpectedStream (expected_stream_check.h) turns
// them into test failures.
#ifndef PSREADER_TESTS_SUPPORT_EXPECTED_STREAM_H
#define PSREADER_TESTS_SUPPORT_EXPECTED_STREAM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/json_value.h"

namespace psreader {
namespace test {

struct ExpectedSample {
    std::vector<std::uint8_t> bytes;  // as delivered (a picture with its start code)
    std::size_t esOffset = 0;         // where the bytes begin in the elementary stream
    std::uint32_t sourceTime = 0;     // ms on the source's clock
    std::uint32_t time = 0;           // ms from startOffset, as delivered
    bool key = false;
    char pictureType = 0;                   // video: 'I', 'P', 'B' (ffprobe's pict_type)
    bool timed = false;                     // it took its PES packet's timestamp
    bool extrapolated = false;              // timed on from its track's last timestamp, or back from its first
    std::uint32_t probeTime = 0xFFFFFFFFu;  // ffprobe's time in ms on the source's clock, when it has one
    std::uint32_t lead = 0;                 // audio: bytes before the first of ffprobe's frames that begins in it

    std::uint32_t Size() const { return static_cast<std::uint32_t>(bytes.size()); }
    // The time is the one the reader must deliver, not just a bound between
    // the neighbouring timed samples.
    bool ExactTime() const { return timed || extrapolated; }
};

struct ExpectedStream {
    std::string name;
    std::vector<std::string> problems;  // inconsistencies between the files; empty when all agree
    JsonValue facts;                    // NAME.json as ffprobe's reduction wrote it

    bool hasAudio = false;
    bool hasVideo = false;
    std::vector<std::uint8_t> audioEs;
    std::vector<std::uint8_t> videoEs;
    std::vector<std::uint8_t> videoHeader;  // the elementary stream up to its first picture
    std::vector<ExpectedSample> audio;      // delivered samples, in order
    std::vector<ExpectedSample> video;
    std::vector<ExpectedSample> allPictures;  // every picture, delivered or not, in stream order
    std::size_t skippedHeaderBytes =
        0;  // repeated sequence headers equal to the first and what follows them up to a picture
    std::uint32_t startOffset = 0;
    std::uint32_t durationMs = 0;
    std::uint32_t fileSize = 0;
    // From NAME.json (ffprobe).
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frameRate100 = 0;   // r_frame_rate x 100, to the nearest
    std::uint32_t audioByteRate = 0;  // bit_rate / 8; 0 when ffprobe gives none
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t audioCodec = 0;  // CODEC_ value for codec_name
    std::uint32_t videoCodec = 0;
    std::size_t iPictures = 0;

    std::string MpgPath() const;
    // The elementary stream a player gets: the header and the delivered
    // pictures, or the delivered audio payloads back to back.
    std::vector<std::uint8_t> DeliveredVideoStream() const;
    std::vector<std::uint8_t> DeliveredAudioStream() const;
    // What the preview reader hands out, which needs no index: every picture
    // from the first timed one on, the last picture of the stream included,
    // without the B pictures right after a leading I picture (they
    // refer to a picture before it). A timed picture takes its time, or
    // without one the last timed picture's plus one frame period for each
    // picture since, counted from the first picture's time (in time).
    std::vector<ExpectedSample> PreviewPictures() const;
};

// Loads tests/data/NAME.* and works out the expectation (see above).
ExpectedStream ModelStream(const std::string& name);

// r_frame_rate ("30000/1001") x 100 to the nearest (2997; 2398 for
// 24000/1001), the form the reader's frame rates take; 0 when it is not a
// ratio.
std::uint32_t FrameRate100(const std::string& ratio);

}  // namespace test
}  // namespace psreader

#endif
