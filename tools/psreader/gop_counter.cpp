// GOP lengths counted in fields from the delivered pictures.
#include "gop_counter.h"

#include <algorithm>

#include "stream_facts.h"

namespace psreader_cli {

void GopCounter::Count(const std::uint8_t* picture, std::size_t size, bool key, std::uint32_t time) {
    int structure = PictureStructure(picture, size);
    bool secondField = structure != kFramePicture && firstFieldOpen;
    if (key && !secondField) starts.push_back({fields, time});
    if (structure == kFramePicture) {
        // A frame picture after an unpaired field: that field counts whole.
        if (firstFieldOpen) fields += 1;
        firstFieldOpen = false;
        fields += 2;
    } else {
        firstFieldOpen = !firstFieldOpen;
        fields += 1;
    }
}

std::vector<Gop> GopCounter::Gops() const {
    std::vector<Gop> gops;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        std::uint64_t end = i + 1 < starts.size() ? starts[i + 1].field : fields;
        gops.push_back({starts[i].time, Frames(end - starts[i].field)});
    }
    return gops;
}

GopSummary GopCounter::Summary() const {
    GopSummary summary;
    if (starts.empty()) return summary;
    summary.leading = Frames(starts.front().field);
    std::uint64_t total = 0;
    std::vector<Gop> gops = Gops();
    for (std::size_t i = 0; i < gops.size(); ++i) {
        summary.minimum = i == 0 ? gops[i].frames : std::min(summary.minimum, gops[i].frames);
        summary.maximum = std::max(summary.maximum, gops[i].frames);
        total += gops[i].frames;
    }
    summary.count = gops.size();
    summary.mean = static_cast<double>(total) / static_cast<double>(gops.size());
    return summary;
}

}  // namespace psreader_cli
