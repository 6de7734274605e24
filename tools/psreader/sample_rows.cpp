/*
 * Writes one track's rows as a JSON object: the track's index and type, then an array holding one
 * object per row in the order the vector has them. Without rows the array is still written, empty.
 */
#include "sample_rows.h"

#include "stream_facts.h"

namespace psreader_cli {

void WriteTrackSamples(JsonWriter& json, const Track& track, const std::vector<SampleRow>& rows) {
    json.BeginObject();
    json.Key("index").Unsigned(static_cast<std::uint64_t>(track.index));
    json.Key("type").String(TrackTypeName(track.info.type));
    json.Key("samples").BeginArray();
    for (const SampleRow& row : rows) {
        json.BeginObject(true);
        json.Key("index").Unsigned(row.index);
        json.Key("time_ms").Unsigned(row.time);
        json.Key("size").Unsigned(row.size);
        json.Key("key").Bool(row.key);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
}

}  // namespace psreader_cli
