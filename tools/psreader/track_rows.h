// TrackRows: the rows that the samples and seek commands list, one per
// delivered sample, gathered per track in the reader's track order (audio
// first), and their JSON form, which both commands share.
#ifndef PSREADER_TOOLS_TRACK_ROWS_H
#define PSREADER_TOOLS_TRACK_ROWS_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "json_writer.h"
#include "reader_session.h"
#include "sample_pump.h"

namespace psreader_cli {

struct SampleRow {
    std::uint32_t index;
    std::uint32_t time;  // ms from the start of the source
    std::uint32_t size;  // as delivered, without the key bit
    bool key;
};

struct TrackRows {
    Track track;
    std::vector<SampleRow> rows;   // at most the collector's limit
    std::uint64_t delivered = 0;   // samples seen, kept or not
    std::uint32_t latestTime = 0;  // the latest time of the samples seen
};

class TrackRowCollector {
public:
    // Keeps at most `limit` rows per track; the later samples are counted.
    explicit TrackRowCollector(std::size_t limit = std::numeric_limits<std::size_t>::max()) : limit(limit) {}

    // Lists the track even when it delivers no sample.
    void AddTrack(const Track& track);
    // The row of one delivered sample; the track's entry it went to.
    const TrackRows& Add(const Sample& sample);

    // In track index order.
    const std::vector<TrackRows>& Tracks() const { return tracks; }
    std::size_t Limit() const { return limit; }
    bool AnyRow() const;

    // [{"index", "type", "samples": [{"index", "time_ms", "size", "key"}, ...]}, ...]
    void WriteJson(JsonWriter& json) const;

private:
    TrackRows& Entry(const Track& track);

    std::size_t limit;
    std::vector<TrackRows> tracks;
};

}  // namespace psreader_cli

#endif
