// The duration scan from the end of the source.
#include "demux/duration_scan.h"

#include "format/mpeg_format.h"
#include "format/stream_table.h"

namespace psreader {

bool DurationScan::Run(PacketReader& packets, StreamBuffer& stream, FileOffset fileSize) {
    FileOffset position = fileSize;
    for (;;) {
        // The passes have gone back the whole scan range from the end.
        if (fileSize - position >= DURATION_SCAN_RANGE) return false;
        position = position <= DURATION_SCAN_STEP ? 0 : position - DURATION_SCAN_STEP;
        if (!stream.SeekTo(position)) return false;
        facts.firstOf[AUDIO_TRACK] = facts.firstOf[VIDEO_TRACK] = TickMark();
        tails.Clear();
        while (packets.ParseNextUnit(*this)) {
        }
        if (durationMs != 0) return true;
        if (position == 0) return false;
    }
}

bool DurationScan::OnPacket(const PesUnit& unit, PacketReader& reader) {
    met[unit.Kind()] = true;
    if (unit.hasTimestamp) {
        durationMs = static_cast<std::uint32_t>(unit.ticks / TICKS_PER_MS) + 1;
        facts.last.position = unit.position;
        facts.last.ticks = unit.ticks;
        facts.last.packLength = reader.KnownPackHeaderLength();
        if (!facts.firstOf[unit.Kind()].Found()) facts.firstOf[unit.Kind()] = facts.last;
        facts.lastOf[unit.Kind()] = facts.last;
    }
    // A private stream's packets are told apart by their substream header.
    if (!unit.video && !unit.hasTimestamp && unit.streamId != PRIVATE_STREAM_1) {
        tails.Note(unit, nullptr);
        return reader.SkipPayload(unit.payloadLength);
    }
    const std::uint8_t* payload = nullptr;
    if (!reader.TakePayload(unit.payloadLength, &payload)) return false;
    tails.Note(unit, payload);
    return true;
}

}  // namespace psreader
