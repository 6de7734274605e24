// TrackSet: the tracks of one reader, at most one of each kind, and the time
// base they share. The parsing thread creates a track once its stream's
// first header is accepted and publishes it here; the caller's threads find
// the tracks here (by kind, by the caller's index, or visiting them all) and
// every track created after the opening fixed the time base counts from the
// same start offset and lasts the same duration.
//
// Threads: the slots are atomics. A track is published whole (its format
// set) and stays until Destroy, which unpublishes it first; only the
// caller's thread destroys, and only while no parsing thread runs.
#ifndef PSREADER_TRACKS_TRACK_SET_H
#define PSREADER_TRACKS_TRACK_SET_H

#include <atomic>
#include <cstdint>

#include "format/stream_table.h"
#include "tracks/dvd_audio_track.h"
#include "tracks/media_track.h"
#include "tracks/mpeg_audio_track.h"
#include "tracks/mpeg_video_track.h"
#include "tracks/track_kind.h"

namespace psreader {

class TrackSet {
public:
    TrackSet() = default;
    ~TrackSet() { DestroyAll(); }
    TrackSet(const TrackSet&) = delete;
    TrackSet& operator=(const TrackSet&) = delete;

    MediaTrack* Get(TrackKind kind) const { return slots[kind].load(std::memory_order_acquire); }
    // The audio track is an MPEG audio track, or a DVD audio track of private
    // stream 1 (its stream id tells which).
    MediaTrack* Audio() const { return Get(AUDIO_TRACK); }
    MpegAudioTrack* MpegAudio() const {
        MediaTrack* audio = Audio();
        return audio != nullptr && audio->streamId != PRIVATE_STREAM_1 ? static_cast<MpegAudioTrack*>(audio) : nullptr;
    }
    DvdAudioTrack* DvdAudio() const {
        MediaTrack* audio = Audio();
        return audio != nullptr && audio->streamId == PRIVATE_STREAM_1 ? static_cast<DvdAudioTrack*>(audio) : nullptr;
    }
    MpegVideoTrack* Video() const { return static_cast<MpegVideoTrack*>(Get(VIDEO_TRACK)); }
    // Visits every published track, audio first.
    template <typename Visit>
    void ForEach(Visit&& visit) const {
        for (std::uint32_t kind = 0; kind < TRACK_KINDS; ++kind) {
            if (MediaTrack* track = Get(static_cast<TrackKind>(kind))) visit(*track);
        }
    }
    std::uint32_t Count() const;
    // The caller's index: 0 is the audio track when there is one, and a set
    // with video only answers its video track for 0 as well; 1 is the video
    // track. Null for any other index or a track not there.
    MediaTrack* ByIndex(std::int32_t index) const;
    // Whether packets of this stream are parsed: every stream of a kind
    // until a track of that kind exists, then only the track's own stream.
    bool Follows(std::uint8_t streamId, bool video) const {
        const MediaTrack* track = Get(video ? VIDEO_TRACK : AUDIO_TRACK);
        return track == nullptr || track->streamId == streamId;
    }
    // The earliest first sample time of the tracks; NO_TIME without one.
    std::uint32_t FirstSampleTime() const;

    // Publishes a track whose header was accepted into the slot of its kind
    // (empty), taking the time base first when one is fixed, and once more
    // after, in case the opening fixed it meanwhile.
    void Publish(TrackKind kind, MediaTrack* track);
    // Unpublishes and destroys the track of kind; every track, audio first.
    void Destroy(TrackKind kind);
    void DestroyAll();
    // Unpublishes the track of kind and hands it to the caller, who
    // destroys it (platform::Delete); null when there is none.
    MediaTrack* Withdraw(TrackKind kind) { return slots[kind].exchange(nullptr, std::memory_order_acq_rel); }

    // Fixes the time base: every track counts from startOffset and lasts
    // durationMs, those published now and those published later.
    void FixTimeBase(std::uint32_t startOffset, std::uint32_t durationMs);
    // Forgets the time base (a new opening).
    void ClearTimeBase() {
        timeBaseFixed.store(false);
        fixedStartOffset.store(0);
        fixedDurationMs.store(0);
    }

private:
    // Tests publish tracks of their own through this peer.
    friend struct ReaderInternals;

    void AdoptTimeBase(MediaTrack* track) const;

    std::atomic<MediaTrack*> slots[TRACK_KINDS] = {{nullptr}, {nullptr}};
    // The start offset and duration the opening fixed, valid once
    // timeBaseFixed is set (by the caller's thread; read by the parsing
    // thread as it publishes a track).
    std::atomic<std::uint32_t> fixedStartOffset{0};
    std::atomic<std::uint32_t> fixedDurationMs{0};
    std::atomic<bool> timeBaseFixed{false};
};

}  // namespace psreader

#endif
