// One delivered sample as the samples and seek commands list it, and its
// JSON form, shared by both.
#ifndef PSREADER_CLI_SAMPLE_ROWS_H
#define PSREADER_CLI_SAMPLE_ROWS_H

#include <cstdint>
#include <vector>

#include "json_writer.h"
#include "reader_session.h"

namespace psreader_cli {

struct SampleRow {
    std::uint32_t index;
    std::uint32_t time;  // ms from the start of the source
    std::uint32_t size;  // as delivered, without the key bit
    bool key;
};

// {"index", "type", "samples": [{"index", "time_ms", "size", "key"}, ...]}
void WriteTrackSamples(JsonWriter& json, const Track& track, const std::vector<SampleRow>& rows);

}  // namespace psreader_cli

#endif
