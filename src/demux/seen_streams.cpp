// The streams the indexing parse has met (demux/seen_streams.h).
#include "demux/seen_streams.h"

#include "format/mpeg_format.h"
#include "format/stream_table.h"

namespace psreader {

namespace {

std::uint8_t KindOfEntry(std::uint8_t streamId, std::uint8_t substreamId) {
    if (IsVideoStream(streamId)) return STREAM_KIND_VIDEO;
    if (IsAudioStream(streamId)) return STREAM_KIND_AUDIO;
    if (streamId != PRIVATE_STREAM_1) return STREAM_KIND_OTHER;
    switch (DescribeSubstream(substreamId)->kind) {
    case StreamKind::Audio:
        return STREAM_KIND_AUDIO;
    case StreamKind::Subpicture:
        return STREAM_KIND_SUBPICTURE;
    default:
        return STREAM_KIND_OTHER;
    }
}

}  // namespace

std::uint32_t SeenStreams::Key(std::uint8_t streamId, std::uint8_t substreamId) {
    return streamId == PRIVATE_STREAM_1 ? 256u + substreamId : streamId;
}

void SeenStreams::Clear() {
    count.store(0, std::memory_order_release);
    for (bool& bit : met) bit = false;
    for (std::atomic<bool>& bit : refused) bit.store(false, std::memory_order_relaxed);
}

void SeenStreams::Note(std::uint8_t streamId, std::uint8_t substreamId) {
    const std::uint32_t key = Key(streamId, substreamId);
    if (met[key]) return;
    met[key] = true;
    const std::uint32_t at = count.load(std::memory_order_relaxed);
    if (at >= CAPACITY) return;
    entries[at] = Entry{streamId, substreamId};
    count.store(at + 1, std::memory_order_release);
}

void SeenStreams::Refuse(std::uint8_t streamId, std::uint8_t substreamId) {
    refused[Key(streamId, substreamId)].store(true, std::memory_order_release);
}

bool SeenStreams::Refused(std::uint8_t streamId, std::uint8_t substreamId) const {
    return refused[Key(streamId, substreamId)].load(std::memory_order_acquire);
}

std::uint32_t SeenStreams::Fill(StreamList* list, const TrackSet& tracks) const {
    if (list == nullptr || (list->entries == nullptr && list->capacity != 0)) return ERR_INVALID_ARG;
    const std::uint32_t seen = count.load(std::memory_order_acquire);
    const MediaTrack* video = tracks.Video();
    const MediaTrack* mpegAudio = tracks.MpegAudio();
    const DvdAudioTrack* dvdAudio = tracks.DvdAudio();
    for (std::uint32_t i = 0; i < seen && i < list->capacity; ++i) {
        const Entry& entry = entries[i];
        StreamEntry& out = list->entries[i];
        out.streamId = entry.streamId;
        out.substreamId = entry.substreamId;
        out.kind = KindOfEntry(entry.streamId, entry.substreamId);
        const bool followed =
            (video != nullptr && video->streamId == entry.streamId) ||
            (mpegAudio != nullptr && mpegAudio->streamId == entry.streamId) ||
            (dvdAudio != nullptr && entry.streamId == PRIVATE_STREAM_1 && dvdAudio->SubstreamId() == entry.substreamId);
        if (followed) {
            out.state = STREAM_STATE_FOLLOWED;
        } else if (out.kind == STREAM_KIND_SUBPICTURE || out.kind == STREAM_KIND_OTHER) {
            out.state = STREAM_STATE_NOT_SUPPORTED;
        } else if (Refused(entry.streamId, entry.substreamId)) {
            out.state = STREAM_STATE_NO_FORMAT;
        } else {
            out.state = STREAM_STATE_NOT_CHOSEN;
        }
    }
    list->count = seen;
    return ERR_NONE;
}

}  // namespace psreader
