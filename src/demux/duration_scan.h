// DurationScan: the opening's scan for the source's duration. A program
// stream carries no duration field; its last PES timestamps lie near the
// end, so the scan parses the last 64 KB, and if no timestamp is met there
// the last 128 KB, and so on up to 640 KB. It keeps the time of the last
// timestamped packet it meets plus 1 ms, the timestamps the timeline needs
// (ScanFacts: the last one, which the opening later puts on the continued
// clock, and the last of each kind of stream with the first one of the last
// pass, which give the rate near the end), and which kinds of stream it met.
//
// Audio payloads are passed over, never searched for start codes:
// compressed audio holds chance 00 00 01 patterns, which a search would take
// for packets with made-up times. Video payloads are searched for the
// pictures that start after each stream's last timestamp, and a timestamped
// audio payload for its first frame header (demux/stream_tails.h), so that
// the duration reaches the end of the last sample rather than its
// timestamp. The times are the timestamps' own: the scan runs before the
// first parse has fixed the clock's origin.
#ifndef PSREADER_DEMUX_DURATION_SCAN_H
#define PSREADER_DEMUX_DURATION_SCAN_H

#include <cstdint>

#include "demux/packet_reader.h"
#include "demux/packet_sink.h"
#include "demux/stream_tails.h"
#include "demux/timeline.h"
#include "source/file_offset.h"
#include "source/stream_buffer.h"
#include "tracks/track_kind.h"

namespace psreader {

// Bytes of each pass further back from the end, and how far back the
// passes go.
constexpr std::uint32_t DURATION_SCAN_STEP = 0x10000;
constexpr std::uint32_t DURATION_SCAN_RANGE = 0xA0000;

class DurationScan final : public PacketSink {
public:
    // Back to what a new reader knows: nothing.
    void Clear() { *this = DurationScan(); }
    // Runs the passes over a source of fileSize bytes; true once a pass met
    // a timestamp, false when none did or the source failed.
    bool Run(PacketReader& packets, StreamBuffer& stream, FileOffset fileSize);

    // Every audio and video stream is scanned.
    bool Follows(std::uint8_t, bool) override { return true; }
    // Private stream 1 only when a DVD audio stream may be followed: its
    // times then count towards the duration.
    bool FollowsPrivateStream() override { return privateStream; }
    void ReadPrivateStream(bool on) { privateStream = on; }
    bool OnPacket(const PesUnit& unit, PacketReader& reader) override;

    // The last timestamp's time + 1 ms; 0 without one.
    std::uint32_t DurationMs() const { return durationMs; }
    // The timestamps met near the end, for the timeline.
    const ScanFacts& Facts() const { return facts; }
    // Each stream's last timestamp and the samples after it, in the last
    // pass that met any.
    const StreamTails& Tails() const { return tails; }
    // A packet of the kind was met: the source has such a stream, however
    // late it starts.
    bool Met(TrackKind kind) const { return met[kind]; }
    bool MetVideo() const { return Met(VIDEO_TRACK); }

private:
    std::uint32_t durationMs = 0;
    ScanFacts facts;
    StreamTails tails;
    bool met[TRACK_KINDS] = {false, false};
    bool privateStream = false;
};

}  // namespace psreader

#endif
