// PesUnit: one PES packet of an audio or video stream as the packet reader
// finds it: which stream, where its packet lies, the timestamp its header
// carries (the decoding time when it has one, else the presentation time)
// and how many payload bytes follow the header.
#ifndef PSREADER_DEMUX_PES_UNIT_H
#define PSREADER_DEMUX_PES_UNIT_H

#include <cstdint>

#include "source/file_offset.h"
#include "tracks/track_kind.h"

namespace psreader {

struct PesUnit {
    std::uint8_t streamId = 0;
    // An MPEG video stream (0xE0 to 0xEF); else MPEG audio (0xC0 to 0xDF)
    // or private stream 1 (0xBD).
    bool video = false;
    // The 33-bit timestamp in 90 kHz ticks, as the header gave it; only
    // meaningful when hasTimestamp is set.
    bool hasTimestamp = false;
    std::uint64_t ticks = 0;
    // With hasTimestamp: whether ticks is a DTS that came with the PTS, and
    // the PTS itself (ticks too when there is no DTS).
    bool hasDecodeTime = false;
    std::uint64_t presentationTicks = 0;
    // How far the presentation time lies after it when the header carried
    // both timestamps (the reorder delay of a reference picture); else 0.
    std::uint64_t presentationDelay = 0;
    // Position just after the packet's 00 00 01.
    FileOffset position = 0;
    // Payload bytes after the header; the stream stands at the first one.
    std::uint16_t payloadLength = 0;

    TrackKind Kind() const { return KindOf(video); }
};

}  // namespace psreader

#endif
