// PacketReader: the pack and PES layer of the program stream. It finds the
// start codes, passes over pack headers, system headers and, by their
// length, every unit that no sink follows, reads the header of each PES
// packet of a followed audio or video stream (format/pes_header.h) and
// hands the packet, with its timestamp and payload length, to the sink of
// the work at hand (demux/packet_sink.h). The sink takes the payload
// through TakePayload (in place when the window holds it, else copied into
// a scratch block that holds the largest payload a packet can announce) or
// passes over it with SkipPayload.
//
// Threads: none of its own; used by one thread at a time, as the stream
// buffer under it. A search for a start code over a long stretch without
// one looks at the stop request of the worker it was told of
// (ListenForStop) every STOP_CHECK_BYTES bytes, so a stop or a seek never
// waits for the stretch to end.
#ifndef PSREADER_DEMUX_PACKET_READER_H
#define PSREADER_DEMUX_PACKET_READER_H

#include <cstdint>

#include "demux/packet_sink.h"
#include "demux/parse_worker.h"
#include "platform/platform.h"
#include "source/file_offset.h"
#include "source/stream_buffer.h"

namespace psreader {

// The scratch block's size: the largest payload a packet can announce.
constexpr std::uint32_t SCRATCH_SIZE = 0xFFFF;
// Bytes a search for a start code passes over between two looks at the
// worker's stop request, so that a stop is taken within one window's work.
constexpr std::uint32_t STOP_CHECK_BYTES = 0x10000;

class PacketReader {
public:
    explicit PacketReader(StreamBuffer& stream) : stream(stream) {}

    // One parsing step: the next unit of the program stream, a PES packet
    // of a followed stream handed to sink. False when parsing cannot go on
    // (the source ended or failed, a stop was heard, the sink said so).
    bool ParseNextUnit(PacketSink& sink);

    // For the sink, with the source at the first payload byte: passes over
    // the payload, or points *payload at its bytes (the window's, or the
    // scratch block's) and moves past them. False when the bytes cannot be
    // had.
    bool SkipPayload(std::uint16_t payloadLength) { return stream.SkipBytes(payloadLength); }
    bool TakePayload(std::uint16_t payloadLength, const std::uint8_t** payload);

    // The next unit begins a new walk (a new source, or bytes reached from
    // an arbitrary position): the first pack it meets must be of
    // either layout.
    void Restart() { packHeaderLength = PACK_LENGTH_UNKNOWN; }
    // Frees the scratch block (it is allocated again when needed).
    void ReleaseScratch() { scratch.reset(); }
    // The search for a start code gives up at this position (the clock
    // search's probes bound their reach with it); NO_POSITION: never.
    void SetSearchLimit(FileOffset limit) { searchLimit = limit; }
    // While worker is set, long searches give way to its stop request.
    void ListenForStop(const ParseWorker* worker) { stopSource = worker; }

    // Position just after the 00 00 01 of the unit parsed last.
    FileOffset PacketPosition() const { return packetPosition; }
    // Bytes of a pack header after its start code: PACK_LENGTH_UNKNOWN
    // until the first pack tells, then the last pack's: 8 for MPEG-1, 10
    // for MPEG-2.
    std::uint8_t PackHeaderLength() const { return packHeaderLength; }
    // The header length of a pack whose byte after 00 00 01 BA is first: 10
    // for the MPEG-2 layout, 8 for the MPEG-1 one, 0 for neither.
    static std::uint8_t PackLengthOf(std::uint8_t first);
    // The same as TickMark keeps it: 0 until the first pack tells.
    std::uint8_t KnownPackHeaderLength() const {
        return packHeaderLength == PACK_LENGTH_UNKNOWN ? 0 : packHeaderLength;
    }
    // Pack headers met since the reader was made (it wraps).
    std::uint32_t PacksMet() const { return packsMet; }
    const std::uint8_t* Scratch() const { return scratch.get(); }

    static constexpr std::uint8_t PACK_LENGTH_UNKNOWN = 255;

private:
    // Moves the stream past the next 00 00 01 (before the search limit);
    // false when none comes, the source fails or a stop is heard.
    bool FindPrefix();
    bool ParsePesHeader(bool video, std::uint8_t streamId, PacketSink& sink);
    bool SearchMustStop() const { return stopSource != nullptr && stopSource->StopRequested(); }

    StreamBuffer& stream;
    platform::HeapBlock scratch;
    FileOffset packetPosition = 0;
    FileOffset searchLimit = NO_POSITION;
    const ParseWorker* stopSource = nullptr;
    std::uint8_t packHeaderLength = PACK_LENGTH_UNKNOWN;
    std::uint32_t packsMet = 0;
};

}  // namespace psreader

#endif
