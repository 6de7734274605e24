// Attaching a reader's parser to an in-memory source, so that tests can
// drive the parsing steps one by one.
#include "support/parser_fixture.h"
#include "internals.h"

namespace psreader {
namespace test {

bool AttachParser(MpegFileReader& reader, MemorySource& source, std::uint32_t window) {
    const FileOperations* operations = MemorySource::Operations();
    if (reader.FileReaderBase::Open(source.Name(), operations) != ERR_NONE) return false;
    return reader.AttachStream(reader.Handle(), operations, static_cast<std::uint32_t>(source.Bytes().size()), window);
}

int ParseAll(MpegFileReader& reader, int maxSteps) {
    int steps = 0;
    while (steps < maxSteps && reader.ParseNextUnit()) ++steps;
    return steps;
}

int ParseAll(PacketReader& packets, PacketSink& sink, int maxSteps) {
    int steps = 0;
    while (steps < maxSteps && packets.ParseNextUnit(sink)) ++steps;
    return steps;
}

PacketFixture::PacketFixture(MemorySource& source, std::uint32_t window) {
    const FileOperations* operations = MemorySource::Operations();
    handle = operations->openSource(source.Name(), SOURCE_MODE_READ);
    attached = handle != nullptr && stream.Attach(handle, operations, 0, window);
}

PacketFixture::~PacketFixture() {
    stream.Detach();
    if (handle != nullptr) MemorySource::Operations()->closeSource(handle);
}

std::vector<const SampleIndexNode*> IndexNodes(const MediaTrack& track) {
    std::vector<const SampleIndexNode*> nodes;
    const SampleIndexNode* head = TrackInternals(track).indexHead.load();
    for (const SampleIndexNode* node = head; node != nullptr; node = node->next.load()) {
        nodes.push_back(node);
    }
    return nodes;
}

}  // namespace test
}  // namespace psreader
