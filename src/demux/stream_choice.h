// StreamChoice: which elementary streams a reader follows, as its opener
// chose them (kxDromoFileOpenEx's videoStream and audioStream). The default
// choice is that of the plain openings: the first MPEG video stream whose
// payload holds a sequence header and a picture, the first MPEG audio stream
// whose payload shows a frame header, nothing of private stream 1. Other
// choices name one stream id, one private stream 1 substream, the first
// audio stream of any kind, or no stream of the kind at all.
//
// Threads: set by the opening before any parse, then only read.
#ifndef PSREADER_DEMUX_STREAM_CHOICE_H
#define PSREADER_DEMUX_STREAM_CHOICE_H

#include <cstdint>

namespace psreader {

class StreamChoice {
public:
    // The default choice for both kinds.
    StreamChoice() = default;

    // The choice of the option values (STREAM_CHOICE_ in psreader.h); false,
    // with *choice unchanged, for a value the header does not define for
    // that kind.
    static bool FromOptions(std::uint32_t videoStream, std::uint32_t audioStream, StreamChoice* choice);

    // Whether a track may be built from, and fed by, this MPEG video stream
    // (0xE0-0xEF), this MPEG audio stream (0xC0-0xDF) or this private
    // stream 1 substream (its first payload byte).
    bool AllowsVideo(std::uint8_t streamId) const;
    bool AllowsMpegAudio(std::uint8_t streamId) const;
    bool AllowsSubstream(std::uint8_t substreamId) const;
    // Whether any private stream 1 substream may be followed: only then do
    // the parses that look for audio times read private stream 1 packets.
    bool AllowsPrivateAudio() const;
    // No video track, or no audio track, is wanted.
    bool WithoutVideo() const;
    bool WithoutAudio() const;

private:
    // The option values as the header defines them.
    std::uint32_t video = 0;
    std::uint32_t audio = 0;
};

}  // namespace psreader

#endif
