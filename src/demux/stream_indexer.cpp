// The indexing parse: the audio path (the search for the first MPEG audio
// frame sync, the audio track's creation, one sample per payload) and the
// video path (payloads cut into pictures for the video track's pending
// picture, the track built from the first sequence header that a picture
// follows).
#include "demux/stream_indexer.h"

#include "demux/packet_reader.h"
#include "demux/picture_sink.h"
#include "format/audio_frame_header.h"
#include "platform/platform.h"

namespace psreader {

bool StreamIndexer::OnPacket(const PesUnit& unit, PacketReader& reader) {
    // The timeline notes the first parse's timestamps for its rate check.
    const std::uint32_t time =
        unit.hasTimestamp ? timeline.Indexed(unit.Kind(), unit.ticks, unit.position, tracks) : NO_TIME;
    if (unit.video) return OnVideoPayload(unit, time, reader);
    return OnAudioPayload(unit, time, reader);
}

bool StreamIndexer::OnAudioPayload(const PesUnit& unit, std::uint32_t time, PacketReader& reader) {
    MpegAudioTrack* track = tracks.Audio();
    // Too short to hold a frame header, and too short for the track to take
    // as a sample: passed over without ending the parse.
    if (unit.payloadLength < AUDIO_FRAME_HEADER_BYTES) return reader.SkipPayload(unit.payloadLength);
    // Once a stream is followed, the other audio streams are passed over.
    if (track != nullptr && unit.streamId != track->streamId) return reader.SkipPayload(unit.payloadLength);
    const std::uint8_t* payload = nullptr;
    if (!reader.TakePayload(unit.payloadLength, &payload)) return false;

    if (!audioHeaderSeen) {
        // The first stream whose payload shows a frame header the track
        // accepts is the one followed. A header the track refuses (reserved
        // values: the sync was most likely a chance pattern inside frame
        // data) builds no track; the search goes on after it. So a track the
        // caller can see always has its format, and is never replaced.
        // A refused header leaves the candidate as it was built, so one
        // candidate serves every sync of the payload.
        MpegAudioTrack* candidate = nullptr;
        for (std::uint32_t i = 0; i + AUDIO_FRAME_HEADER_BYTES <= unit.payloadLength; ++i) {
            if (!IsAudioFrameSync(payload + i)) continue;
            if (candidate == nullptr) {
                candidate = platform::New<MpegAudioTrack>(&owner, unit.streamId);
                if (candidate == nullptr) return false;
            }
            if (!candidate->ParseHeader(payload + i, AUDIO_FRAME_HEADER_BYTES)) continue;
            tracks.Publish(AUDIO_TRACK, candidate);
            audioHeaderSeen = true;
            track = candidate;
            if (!listener.OnTrackCreated(track)) return false;
            break;
        }
        if (track == nullptr) platform::Delete(candidate);
    }
    // No frame header in this payload and no stream followed yet: the
    // payload is passed over and the search goes on in the next one.
    if (track == nullptr) return true;
    // The whole payload, bytes before the sync included, is one sample.
    return track->AddPayload(time, payload, unit.payloadLength);
}

bool StreamIndexer::CreateVideoTrack(std::uint8_t streamId, const std::uint8_t* header, std::uint32_t length) {
    // The track is built and given the header before anyone can see it. A
    // header the track refuses builds no track at all, so a track the caller
    // holds always has its format and is never replaced; the next sequence
    // header followed by a picture is tried instead.
    auto* track = platform::New<MpegVideoTrack>(&owner, streamId);
    if (track == nullptr) return false;
    if (!track->ParseHeader(header, length)) {
        platform::Delete(track);
        return true;
    }
    tracks.Publish(VIDEO_TRACK, track);
    videoHeaderSeen = true;
    return listener.OnTrackCreated(track);
}

// The indexer's pictures go to the video track's pending picture, the first
// whole sequence header builds the track, and a later header that codes
// another sequence leads the picture after it.
class StreamIndexer::TrackPictureSink final : public PictureSink {
public:
    TrackPictureSink(StreamIndexer& owner, std::uint8_t id) : indexer(owner), streamId(id) {}
    bool StartPicture(std::uint32_t time) override {
        MpegVideoTrack* track = indexer.tracks.Video();
        if (track == nullptr) return true;
        if (!track->StartPending(time)) return false;
        // A changed sequence header leads the picture that follows it.
        if (leadLength != 0) track->LeadPending(lead, leadLength);
        leadLength = 0;
        return true;
    }
    void TrimPrefix(std::uint8_t count) override {
        MpegVideoTrack* track = indexer.tracks.Video();
        if (track != nullptr) track->TrimPending(count);
    }
    void Append(const std::uint8_t* data, std::uint32_t length) override {
        MpegVideoTrack* track = indexer.tracks.Video();
        if (track != nullptr && track->HasPending() && length != 0) track->AddPayload(data, length);
    }
    bool FinishPicture() override {
        MpegVideoTrack* track = indexer.tracks.Video();
        return track == nullptr || track->FinishPending();
    }
    bool SequenceHeader(const std::uint8_t* header, std::uint32_t length) override {
        // Only the first accepted header builds the track. A later one that
        // repeats it belongs to no sample; one that codes another sequence
        // (a new picture size, say) goes with the picture after it, whose
        // start the cutter reports next, while these bytes are still valid.
        if (!indexer.videoHeaderSeen) return indexer.CreateVideoTrack(streamId, header, length);
        MpegVideoTrack* track = indexer.tracks.Video();
        if (track != nullptr && track->HeaderDiffers(header, length)) {
            lead = header;
            leadLength = length;
        }
        return true;
    }

private:
    StreamIndexer& indexer;
    const std::uint8_t streamId;
    // A changed sequence header waiting for its picture.
    const std::uint8_t* lead = nullptr;
    std::uint32_t leadLength = 0;
};

bool StreamIndexer::OnVideoPayload(const PesUnit& unit, std::uint32_t time, PacketReader& reader) {
    MpegVideoTrack* track = tracks.Video();
    // Payloads of other video streams are passed over, leaving the carried
    // prefix of the followed stream as it is.
    if (track != nullptr && unit.streamId != track->streamId) return reader.SkipPayload(unit.payloadLength);
    const std::uint8_t* payload = nullptr;
    if (!reader.TakePayload(unit.payloadLength, &payload)) return false;
    TrackPictureSink sink(*this, unit.streamId);
    return cutter.Cut(payload, unit.payloadLength, time, sink);
}

}  // namespace psreader
