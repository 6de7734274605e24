// SeenStreams: every stream the indexing parse has met, in the order of its
// first packet: the MPEG audio and video stream ids, the private stream 1
// substream ids and the other streams of the program stream layer
// (navigation packets, a stream map or directory, the ids from 0xF0), with
// whether the stream's format was refused. PID_STREAM_LIST answers from it, telling for each stream whether
// a track follows it and, when not, why.
//
// Threads: the parsing thread notes streams; the caller's threads read. An
// entry is written whole before the count that covers it is published
// (release), so a reader sees only complete entries. Cleared only while no
// parse runs (a new opening).
#ifndef PSREADER_DEMUX_SEEN_STREAMS_H
#define PSREADER_DEMUX_SEEN_STREAMS_H

#include <atomic>
#include <cstdint>

#include "psreader.h"
#include "tracks/track_set.h"

namespace psreader {

class SeenStreams {
public:
    // Forgets every stream (a new opening; no parse runs).
    void Clear();
    // Parsing thread: notes a packet of streamId (substreamId: its first
    // payload byte for private stream 1, else 0). Costs one load for a
    // stream met before.
    void Note(std::uint8_t streamId, std::uint8_t substreamId);
    // Parsing thread: the stream's format was refused (a private stream 1
    // substream whose header or first frame the library cannot read); it
    // is not followed.
    void Refuse(std::uint8_t streamId, std::uint8_t substreamId);
    bool Refused(std::uint8_t streamId, std::uint8_t substreamId) const;

    // Fills the caller's list: count, and min(count, capacity) entries,
    // their state by the tracks of the set.
    std::uint32_t Fill(StreamList* list, const TrackSet& tracks) const;

    // Every stream id and every substream id fits.
    static constexpr std::uint32_t CAPACITY = 512;

private:
    // One bit per stream id and per substream id: met, refused.
    static std::uint32_t Key(std::uint8_t streamId, std::uint8_t substreamId);

    struct Entry {
        std::uint8_t streamId;
        std::uint8_t substreamId;
    };
    Entry entries[CAPACITY] = {};
    std::atomic<std::uint32_t> count{0};
    // Parsing thread only: which keys have an entry.
    bool met[512] = {};
    std::atomic<bool> refused[512] = {};
};

}  // namespace psreader

#endif
