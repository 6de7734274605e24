// TrackKind: the kinds of elementary stream a reader follows, one track of
// each at most. The values index the per-kind state of the reader's parts
// (the track set's slots, the duration scan's and the clock search's
// timestamps, the first parse's rate marks).
#ifndef PSREADER_TRACKS_TRACK_KIND_H
#define PSREADER_TRACKS_TRACK_KIND_H

#include <cstdint>

namespace psreader {

enum TrackKind : std::uint32_t {
    AUDIO_TRACK = 0,
    VIDEO_TRACK = 1,
};
constexpr std::uint32_t TRACK_KINDS = 2;

// The kind of a packet's stream: video or audio.
inline TrackKind KindOf(bool video) { return video ? VIDEO_TRACK : AUDIO_TRACK; }

}  // namespace psreader

#endif
