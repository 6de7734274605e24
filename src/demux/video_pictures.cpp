// The reader's video path: payloads of the followed video stream cut into
// pictures (demux/picture_cutter.h) for the video track's pending picture,
// and the video track built from the first sequence header that a picture
// follows.
#include "demux/mpeg_file_reader.h"
#include "demux/picture_sink.h"

namespace psreader {

bool MpegFileReader::CreateVideoTrack(std::uint8_t streamId, const std::uint8_t* header, std::uint32_t length) {
    // The track is built and given the header before anyone can see it. A
    // header the track refuses builds no track at all, so a track the caller
    // holds always has its format and is never replaced; the next sequence
    // header followed by a picture is tried instead.
    auto* track = platform::New<MpegVideoTrack>(static_cast<TrackOwner*>(this), streamId);
    if (track == nullptr) return false;
    if (!track->ParseHeader(header, length)) {
        platform::Delete(track);
        return true;
    }
    // A track created after the opening counts from its start offset: set
    // before the track is published, and once more after, in case the
    // opening fixed it meanwhile.
    AdoptTimeBase(track);
    videoTrack.store(track);
    AdoptTimeBase(track);
    videoHeaderSeen = true;
    return OnTrackCreated(track);
}

// The reader's pictures go to the video track's pending picture, the first
// whole sequence header builds the track, and a later header that codes
// another sequence leads the picture after it.
class MpegFileReader::TrackPictureSink final : public PictureSink {
public:
    TrackPictureSink(MpegFileReader& owner, std::uint8_t id) : reader(owner), streamId(id) {}
    bool StartPicture(std::uint32_t time) override {
        MpegVideoTrack* track = reader.VideoTrack();
        if (track == nullptr) return true;
        if (!track->StartPending(time)) return false;
        // A changed sequence header leads the picture that follows it.
        if (leadLength != 0) track->LeadPending(lead, leadLength);
        leadLength = 0;
        return true;
    }
    void TrimPrefix(std::uint8_t count) override {
        MpegVideoTrack* track = reader.VideoTrack();
        if (track != nullptr) track->TrimPending(count);
    }
    void Append(const std::uint8_t* data, std::uint32_t length) override {
        MpegVideoTrack* track = reader.VideoTrack();
        if (track != nullptr && track->HasPending() && length != 0) track->AddPayload(data, length);
    }
    bool FinishPicture() override {
        MpegVideoTrack* track = reader.VideoTrack();
        return track == nullptr || track->FinishPending();
    }
    bool SequenceHeader(const std::uint8_t* header, std::uint32_t length) override {
        // Only the first accepted header builds the track. A later one that
        // repeats it belongs to no sample; one that codes another sequence
        // (a new picture size, say) goes with the picture after it, whose
        // start the cutter reports next, while these bytes are still valid.
        if (!reader.videoHeaderSeen) return reader.CreateVideoTrack(streamId, header, length);
        MpegVideoTrack* track = reader.VideoTrack();
        if (track != nullptr && track->HeaderDiffers(header, length)) {
            lead = header;
            leadLength = length;
        }
        return true;
    }

private:
    MpegFileReader& reader;
    const std::uint8_t streamId;
    // A changed sequence header waiting for its picture.
    const std::uint8_t* lead = nullptr;
    std::uint32_t leadLength = 0;
};

bool MpegFileReader::OnVideoPayload(std::uint8_t streamId, std::uint16_t payloadLength, std::uint32_t time) {
    MpegVideoTrack* track = VideoTrack();
    // Payloads of other video streams are passed over, leaving the carried
    // prefix of the followed stream as it is.
    if (track != nullptr && streamId != track->streamId) return stream.SkipBytes(payloadLength);
    if (!TakePayload(payloadLength)) return false;
    TrackPictureSink sink(*this, streamId);
    return CutVideoPayload(payloadLength, time, sink);
}

bool MpegFileReader::OnVideoPayloadPreview(std::uint8_t /*streamId*/, std::uint16_t payloadLength,
                                           std::uint32_t /*time*/) {
    // This reader makes no previews (the preview reader replaces this): the
    // payload is passed over.
    return stream.SkipBytes(payloadLength);
}

}  // namespace psreader
