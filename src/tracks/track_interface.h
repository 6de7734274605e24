// TrackInterface: what the exported track functions reach through a track
// handle. A track handle is the address of a track object owned by its
// reader.
#ifndef PSREADER_TRACKS_TRACK_INTERFACE_H
#define PSREADER_TRACKS_TRACK_INTERFACE_H

#include <atomic>
#include <cstdint>

#include "psreader.h"

namespace psreader {

class TrackInterface {
public:
    TrackInterface(std::uint8_t streamId, std::uint64_t duration) : streamId(streamId), duration(duration) {}
    virtual ~TrackInterface() = default;
    TrackInterface(const TrackInterface&) = delete;
    TrackInterface& operator=(const TrackInterface&) = delete;

    virtual std::uint32_t SetParameter(std::uint32_t id, void* value) = 0;
    virtual std::uint32_t GetParameter(std::uint32_t id, void* value) = 0;
    virtual std::uint32_t GetInfo(TrackInfo* info) = 0;
    virtual std::uint32_t GetSampleByIndex(SampleInfo* info) = 0;
    virtual std::uint32_t GetSampleByTime(SampleInfo* info) = 0;
    virtual std::int32_t IsKeyFrame(std::uint32_t index) = 0;
    virtual std::int32_t GetNextKeyFrame(std::uint32_t index, std::int32_t direction) = 0;

    // stream_id of the PES packets this track follows (0xC0-0xDF, 0xE0-0xEF).
    const std::uint8_t streamId;

protected:
    // Duration in 100 ns units, written by the reader once after opening.
    std::atomic<std::uint64_t> duration;
};

}  // namespace psreader

#endif
