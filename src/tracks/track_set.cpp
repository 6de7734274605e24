// The reader's tracks and their shared time base.
#include "tracks/track_set.h"

#include <algorithm>

#include "format/mpeg_format.h"
#include "platform/platform.h"

namespace psreader {

std::uint32_t TrackSet::Count() const {
    std::uint32_t count = 0;
    ForEach([&count](MediaTrack&) { ++count; });
    return count;
}

MediaTrack* TrackSet::ByIndex(std::int32_t index) const {
    if (index == 0) {
        if (MediaTrack* audio = Get(AUDIO_TRACK)) return audio;
        return Get(VIDEO_TRACK);
    }
    return index == 1 ? Get(VIDEO_TRACK) : nullptr;
}

std::uint32_t TrackSet::FirstSampleTime() const {
    std::uint32_t first = NO_TIME;
    ForEach([&first](MediaTrack& track) { first = std::min(first, track.FirstSampleTime()); });
    return first;
}

void TrackSet::Publish(TrackKind kind, MediaTrack* track) {
    // A track created after the opening (audio that starts later than a full
    // video ring, the second track of an index-only reader after a seek)
    // counts from the same start offset as the others. The store is
    // sequentially consistent with FixTimeBase's: a track published
    // meanwhile is either read back there or sees the flag and adopts the
    // base itself; both give it the same values.
    AdoptTimeBase(track);
    slots[kind].store(track);
    AdoptTimeBase(track);
}

void TrackSet::Destroy(TrackKind kind) {
    // Unpublished before destruction, so no thread that reads the slot
    // afterwards finds a freed track.
    platform::Delete(slots[kind].exchange(nullptr, std::memory_order_acq_rel));
}

void TrackSet::DestroyAll() {
    for (std::uint32_t kind = 0; kind < TRACK_KINDS; ++kind) Destroy(static_cast<TrackKind>(kind));
}

void TrackSet::FixTimeBase(std::uint32_t startOffset, std::uint32_t durationMs) {
    fixedStartOffset.store(startOffset);
    fixedDurationMs.store(durationMs);
    timeBaseFixed.store(true);
    ForEach([this](MediaTrack& track) { AdoptTimeBase(&track); });
}

void TrackSet::AdoptTimeBase(MediaTrack* track) const {
    if (track == nullptr || !timeBaseFixed.load()) return;
    track->SetTimeBase(fixedStartOffset.load(), static_cast<std::uint64_t>(fixedDurationMs.load()) * 10000u);
}

}  // namespace psreader
