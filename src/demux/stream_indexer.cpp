// The indexing parse: the audio path (the search for the first MPEG audio
// frame sync, the audio track's creation, one sample per payload) and the
// video path (payloads cut into pictures for the video track's pending
// picture, the track built from the first sequence header that a picture
// follows).
#include "demux/stream_indexer.h"

#include "demux/packet_reader.h"
#include "demux/picture_sink.h"
#include "format/audio_frame_header.h"
#include "format/dvd_audio_header.h"
#include "format/stream_table.h"
#include "platform/platform.h"

namespace psreader {

bool StreamIndexer::Follows(std::uint8_t streamId, bool video) {
    seen.Note(streamId, 0);
    if (!(video ? choice.AllowsVideo(streamId) : choice.AllowsMpegAudio(streamId))) return false;
    return tracks.Follows(streamId, video);
}

void StreamIndexer::PassedOver(std::uint8_t streamId) {
    // Padding and the system header are no streams.
    if (DescribeStream(streamId) != nullptr) seen.Note(streamId, 0);
}

bool StreamIndexer::OnPacket(const PesUnit& unit, PacketReader& reader) {
    if (unit.streamId == PRIVATE_STREAM_1) return OnPrivatePayload(unit, reader);
    // The timeline notes the first parse's timestamps for its rate check.
    const std::uint32_t time =
        unit.hasTimestamp ? timeline.Indexed(unit.Kind(), unit.ticks, unit.position, tracks) : NO_TIME;
    if (unit.video) return OnVideoPayload(unit, time, reader);
    return OnAudioPayload(unit, time, reader);
}

bool StreamIndexer::OnAudioPayload(const PesUnit& unit, std::uint32_t time, PacketReader& reader) {
    MpegAudioTrack* track = tracks.MpegAudio();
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

bool StreamIndexer::OnPrivatePayload(const PesUnit& unit, PacketReader& reader) {
    if (unit.payloadLength == 0) return true;
    const std::uint8_t* payload = nullptr;
    if (!reader.TakePayload(unit.payloadLength, &payload)) return false;
    // The first payload byte says which substream the packet carries.
    const std::uint8_t substreamId = payload[0];
    seen.Note(PRIVATE_STREAM_1, substreamId);
    if (!choice.AllowsSubstream(substreamId)) return true;
    MediaTrack* audio = tracks.Audio();
    DvdAudioTrack* track = tracks.DvdAudio();
    // Another audio stream is followed.
    if (audio != nullptr && (track == nullptr || track->SubstreamId() != substreamId)) return true;
    if (track == nullptr) {
        if (seen.Refused(PRIVATE_STREAM_1, substreamId)) return true;
        // The first payload in which a frame begins decides: a substream
        // header that cannot be read, a pointer that reaches no sync word or
        // a header the decoder refuses (private stream 1 without the DVD
        // layout, most likely), and the substream is never followed. Before
        // that frame the payloads are passed over.
        const StreamDescriptor& descriptor = *DescribeSubstream(substreamId);
        SubstreamHeader header;
        const bool readable = ReadSubstreamHeader(payload, unit.payloadLength, descriptor, &header);
        if (readable && header.frameCount == 0 && descriptor.decoder != StreamDecoder::Lpcm) return true;
        auto* candidate = platform::New<DvdAudioTrack>(&owner, substreamId);
        if (candidate == nullptr) return false;
        if (!readable || !candidate->ParseHeader(payload, unit.payloadLength)) {
            platform::Delete(candidate);
            seen.Refuse(PRIVATE_STREAM_1, substreamId);
            return true;
        }
        tracks.Publish(AUDIO_TRACK, candidate);
        audioHeaderSeen = true;
        track = candidate;
        if (!listener.OnTrackCreated(track)) return false;
    }
    const std::uint32_t time = unit.hasTimestamp ? timeline.Indexed(AUDIO_TRACK, unit.ticks, unit.position, tracks) : NO_TIME;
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
    bool StartPicture(const PictureTimes& times) override {
        MpegVideoTrack* track = indexer.tracks.Video();
        if (track == nullptr) return true;
        if (!track->StartPending(times)) return false;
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
    bool GroupHeader(const std::uint8_t* header, std::uint32_t length) override {
        // Picture headers kept: a group header alone leads its picture.
        if (indexer.tracks.Video() != nullptr) {
            lead = header;
            leadLength = length;
        }
        return true;
    }
    bool SequenceHeader(const std::uint8_t* header, std::uint32_t length) override {
        // Only the first accepted header builds the track. A later one that
        // repeats it belongs to no sample; one that codes another sequence
        // (a new picture size, say), or begins a sequence after an end code,
        // goes with the picture after it, whose start the cutter reports
        // next, while these bytes are still valid. With picture headers
        // kept, every header does, the first one too.
        const bool first = !indexer.videoHeaderSeen;
        if (first && !indexer.CreateVideoTrack(streamId, header, length)) return false;
        MpegVideoTrack* track = indexer.tracks.Video();
        if (track == nullptr) return true;
        if (indexer.pictureHeaders ||
            (!first && (indexer.cutter.SequenceEnded() || track->HeaderDiffers(header, length)))) {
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
    // The presentation time goes with the picture, for its track to derive
    // a decoding time from where the packet gives none, and to answer it.
    PictureTimes stamp;
    stamp.time = time;
    if (time != NO_TIME) {
        stamp.decodeGiven = unit.hasDecodeTime;
        if (track != nullptr) {
            const bool after = lastVideoTime != NO_TIME && unit.position > lastVideoPosition;
            videoTimesFell = videoTimesFell || (after && time < lastVideoTime);
            lastVideoTime = time;
            lastVideoPosition = unit.position;
            if (videoTimesSeen < 2) ++videoTimesSeen;
        }
        stamp.presentationGiven = true;
        stamp.presentationTicks = timeline.ToTicks(unit.presentationTicks, unit.position);
    }
    TrackPictureSink sink(*this, unit.streamId);
    return cutter.Cut(payload, unit.payloadLength, stamp, sink);
}

}  // namespace psreader
