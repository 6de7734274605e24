/*
 * Gathers delivered samples into one entry per track and writes them out as JSON. AddTrack makes
 * an entry before any sample arrives, so a silent track is still listed with an empty array; Add
 * creates a missing entry itself, so calling AddTrack first is optional.
 */
#include "track_rows.h"

#include <algorithm>

#include "stream_facts.h"

namespace psreader_cli {

TrackRows& TrackRowCollector::Entry(const Track& track) {
    for (TrackRows& entry : tracks) {
        if (entry.track.handle == track.handle) return entry;
    }
    // A track the worker created after the open joins in index order.
    auto place = std::find_if(tracks.begin(), tracks.end(),
                              [&](const TrackRows& entry) { return entry.track.index > track.index; });
    TrackRows entry;
    entry.track = track;
    // Inserting may move the other entries, so a reference from an earlier call must not be kept
    // across a new track.
    return *tracks.insert(place, entry);
}

void TrackRowCollector::AddTrack(const Track& track) { Entry(track); }

const TrackRows& TrackRowCollector::Add(const Sample& sample) {
    TrackRows& entry = Entry(*sample.track);
    // Rows stop at the limit, but the count and latest time below go on covering every sample.
    if (entry.rows.size() < limit) entry.rows.push_back(SampleRow{sample.index, sample.time, sample.size, sample.key});
    entry.delivered += 1;
    // Takes the maximum because sample times need not rise in delivery order, as with reordered
    // video pictures.
    entry.latestTime = std::max(entry.latestTime, sample.time);
    return entry;
}

// A track entry alone is not enough: this stays false until some sample has been stored as a row.
bool TrackRowCollector::AnyRow() const {
    for (const TrackRows& entry : tracks) {
        if (!entry.rows.empty()) return true;
    }
    return false;
}

void TrackRowCollector::WriteJson(JsonWriter& json) const {
    json.BeginArray();
    for (const TrackRows& entry : tracks) {
        json.BeginObject();
        json.Key("index").Unsigned(static_cast<std::uint64_t>(entry.track.index));
        json.Key("type").String(TrackTypeName(entry.track.info.type));
        json.Key("samples").BeginArray();
        for (const SampleRow& row : entry.rows) {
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
    json.EndArray();
}

}  // namespace psreader_cli
