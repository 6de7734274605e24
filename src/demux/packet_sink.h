// PacketSink: what the packet reader hands each PES packet of an audio or
// video stream to. Every kind of parsing work is one sink: the duration
// scan, the clock search, the timestamp search of a seek, the indexing
// into the tracks and the preview's pictures. The reader walks the packs
// and headers the same way for all of them, so they all meet the same
// packets at the same positions.
#ifndef PSREADER_DEMUX_PACKET_SINK_H
#define PSREADER_DEMUX_PACKET_SINK_H

#include <cstdint>

#include "demux/pes_unit.h"

namespace psreader {

class PacketReader;

class PacketSink {
public:
    // Whether packets of this MPEG audio or video stream are read: their
    // header is parsed and the packet handed to OnPacket. The others are
    // passed over whole by their length.
    virtual bool Follows(std::uint8_t streamId, bool video) = 0;
    // Whether packets of private stream 1 (0xBD: DVD audio, subpictures)
    // are read too, handed to OnPacket as audio packets. By default they
    // are passed over whole.
    virtual bool FollowsPrivateStream() { return false; }
    // Told of every other unit with a length that is passed over (another
    // stream's packet, navigation packets, a stream map), before its bytes
    // are skipped. By default nothing is done.
    virtual void PassedOver(std::uint8_t /*streamId*/) {}
    // Entered with the source at the payload's first byte; leaves it after
    // the payload (PacketReader::SkipPayload or TakePayload). Anything left
    // unconsumed is searched through by the next step. False ends the parse.
    virtual bool OnPacket(const PesUnit& unit, PacketReader& reader) = 0;

protected:
    ~PacketSink() = default;
};

}  // namespace psreader

#endif
