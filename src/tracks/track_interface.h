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

    // The caller's opens of the track (kxDromoTrackOpen) less its closes
    // (kxDromoTrackClose), on any of the caller's threads; a close without
    // an open changes nothing. The parsing thread reads whether the track
    // is open when its ring fills (TrackOwner::ReleasesUnreadSamples).
    void NoteOpened() { callerOpens.fetch_add(1, std::memory_order_acq_rel); }
    void NoteClosed() {
        std::uint32_t opens = callerOpens.load(std::memory_order_acquire);
        while (opens != 0 && !callerOpens.compare_exchange_weak(opens, opens - 1, std::memory_order_acq_rel)) {
        }
    }
    bool IsOpen() const { return callerOpens.load(std::memory_order_acquire) != 0; }

    // stream_id of the PES packets this track follows (0xC0-0xDF, 0xE0-0xEF).
    const std::uint8_t streamId;

protected:
    // Duration in 100 ns units, written by the reader once after opening.
    std::atomic<std::uint64_t> duration;

private:
    std::atomic<std::uint32_t> callerOpens{0};
};

}  // namespace psreader

#endif
