// The indexed span of a track: how many milliseconds of its stream the index
// holds, as the readiness tests of opening, foreground parsing and seeking
// judge it. Differences are unsigned 32-bit, as the stream's clock wraps.
#ifndef PSREADER_DEMUX_INDEX_SPAN_H
#define PSREADER_DEMUX_INDEX_SPAN_H

#include <atomic>
#include <cstdint>

#include "tracks/mpeg_audio_track.h"
#include "tracks/mpeg_video_track.h"

namespace psreader {

// Video: from the first picture to the last one with a known time (pictures
// after it wait for a later timestamp to give them theirs).
inline bool VideoSpanReaches(const MpegVideoTrack& video, std::uint32_t spanMs) {
    SampleIndexNode* head = video.indexHead.load(std::memory_order_acquire);
    SampleIndexNode* lastTimed = video.lastTimedNode.load(std::memory_order_acquire);
    if (head == nullptr || lastTimed == nullptr) return false;
    return lastTimed->time.load(std::memory_order_acquire) - head->time.load(std::memory_order_acquire) >= spanMs;
}

// Audio: from the first sample to the last one, whatever that one's time (an
// untimed tail counts as a long span).
inline bool AudioSpanReaches(const MpegAudioTrack& audio, std::uint32_t spanMs) {
    SampleIndexNode* head = audio.indexHead.load(std::memory_order_acquire);
    SampleIndexNode* tail = audio.indexTail.load(std::memory_order_acquire);
    if (head == nullptr || tail == nullptr) return false;
    return tail->time.load(std::memory_order_acquire) - head->time.load(std::memory_order_acquire) >= spanMs;
}

}  // namespace psreader

#endif
