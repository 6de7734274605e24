// MpegVideoTrack: the one MPEG-1 or MPEG-2 video stream the reader follows.
// Its format comes from the first sequence header (of which it keeps a copy
// for the caller's decoder). Each sample is one coded picture: the bytes
// after a picture start code 00 00 01 00 up to the next picture or sequence
// header start code. The ring buffer holds the pictures without their start
// code, which ReadSample puts back in front.
//
// The picture being collected lives in pendingNode, owned by the parsing
// thread, until the reader appends it: the caller's threads only ever see
// whole pictures, with their size and key bit final.
#ifndef PSREADER_TRACKS_MPEG_VIDEO_TRACK_H
#define PSREADER_TRACKS_MPEG_VIDEO_TRACK_H

#include <cstdint>

#include "tracks/media_track.h"

namespace psreader {

class MpegVideoTrack : public MediaTrack {
public:
    MpegVideoTrack(TrackOwner* owner, std::uint8_t streamId);
    ~MpegVideoTrack() override;

    std::uint32_t SetParameter(std::uint32_t id, void* value) override;
    std::uint32_t GetParameter(std::uint32_t id, void* value) override;
    std::uint32_t GetInfo(TrackInfo* info) override;
    std::int32_t IsKeyFrame(std::uint32_t index) override;
    std::int32_t GetNextKeyFrame(std::uint32_t index, std::int32_t direction) override;
    // data starts at the sequence header start code 00 00 01 B3 and runs up to
    // the first picture start code. False for 12 bytes or fewer, or when the
    // header copy cannot be allocated (the former values stay).
    bool ParseHeader(const std::uint8_t* data, std::uint32_t length) override;
    std::uint32_t ReadSample(SampleIndexNode* node, SampleInfo* info) override;
    void Reset() override;
    std::uint32_t MinimumRingCapacity() const override;

    // Appends one piece of the pending picture's bytes (only called while
    // pendingNode is set). Waits through the owner while the ring lacks room;
    // a piece that would make the picture larger than maxSampleSize - 4 marks
    // the picture as oversized and is not stored. Always true.
    virtual bool AddPayload(const std::uint8_t* data, std::uint32_t length);
    // Takes prefix bytes already handed to the pending picture back off its
    // size (a start code split across two payloads).
    void TrimPending(std::uint32_t count);
    // Appends the pending picture to the index and clears pendingNode; an
    // oversized picture is dropped instead. The result of AppendNode, true
    // when nothing was pending.
    bool FinishPending();
    // Starts a new pending picture with the given time; false without a node.
    bool StartPending(std::uint32_t time);

    std::uint32_t Codec() const;

    // The header copy taken by the last accepted ParseHeader, for the parsing
    // side; GetParameter reads the published copy below.
    std::uint8_t* headerData = nullptr;
    std::uint16_t headerLength = 0;
    std::atomic<std::uint16_t> width{0};
    std::atomic<std::uint16_t> height{0};
    std::atomic<std::uint16_t> frameRate{0};
    std::atomic<std::uint8_t> isMpeg2{0};
    SampleIndexNode* pendingNode = nullptr;
    // The pending picture cannot be delivered whole (too large for
    // maxSampleSize, or a piece could not be stored): FinishPending drops it.
    bool pendingOversized = false;

private:
    // One copy of header bytes. Copies replaced by a later ParseHeader are
    // kept, linked through previous, until the track is destroyed: a caller's
    // thread may be copying out of one while the parsing thread replaces it.
    struct HeaderCopy {
        HeaderCopy* previous;
        std::uint32_t length;
        std::uint8_t* Bytes() { return reinterpret_cast<std::uint8_t*>(this + 1); }
    };
    std::atomic<HeaderCopy*> headerCopy{nullptr};
};

}  // namespace psreader

#endif
