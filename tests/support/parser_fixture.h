// Driving the parsing directly, without an opening or a worker: the
// reader's source is opened through the MemorySource's table and its stream
// attached at position 0, so a test can call ParseNextUnit step by step and
// look at the reader's fields in between. Tracks created this way get no
// ring buffer (no worker runs): the index and the sizes are kept, the sample
// bytes are not. PacketFixture does the same for a packet reader alone, for
// tests of the pack and PES layer with sinks of their own.
#ifndef PSREADER_TESTS_SUPPORT_PARSER_FIXTURE_H
#define PSREADER_TESTS_SUPPORT_PARSER_FIXTURE_H

#include <cstdint>
#include <vector>

#include "demux/mpeg_file_reader.h"
#include "demux/packet_reader.h"
#include "source/stream_buffer.h"
#include "support/memory_source.h"

namespace psreader {
namespace test {

// True when the source opened and the stream attached with the given window.
bool AttachParser(MpegFileReader& reader, MemorySource& source, std::uint32_t window = STREAM_WINDOW_SIZE);

// ParseNextUnit until it answers false or maxSteps steps were made; the
// number of steps that answered true.
int ParseAll(MpegFileReader& reader, int maxSteps = 1000000);
int ParseAll(PacketReader& packets, PacketSink& sink, int maxSteps = 1000000);

// A packet reader over the source, its stream attached at position 0 with
// the given window; the source is closed with the fixture.
class PacketFixture {
public:
    explicit PacketFixture(MemorySource& source, std::uint32_t window = STREAM_WINDOW_SIZE);
    ~PacketFixture();
    PacketFixture(const PacketFixture&) = delete;
    PacketFixture& operator=(const PacketFixture&) = delete;
    bool Attached() const { return attached; }

    StreamBuffer stream;
    PacketReader packets{stream};

private:
    void* handle = nullptr;
    bool attached = false;
};

// The index of a track, node by node, in list order.
std::vector<const SampleIndexNode*> IndexNodes(const MediaTrack& track);

}  // namespace test
}  // namespace psreader

#endif
