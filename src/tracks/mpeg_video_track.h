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
#include "tracks/picture_clock.h"

namespace psreader {

class MpegVideoTrack : public MediaTrack {
public:
    MpegVideoTrack(TrackOwner* owner, std::uint8_t streamId);
    ~MpegVideoTrack() override;

    std::uint32_t SetParameter(std::uint32_t id, void* value) override;
    std::uint32_t GetParameter(std::uint32_t id, void* value) override;
    std::uint32_t GetInfo(TrackInfo* info) override;
    // Both take the track lock and move the cursor to a node they find;
    // while the owner seeks they answer 0 and -2.
    std::int32_t IsKeyFrame(std::uint32_t index) override;
    // direction 1: the first key frame after index; -1: the last at or
    // before index (-1 when there is none). -2 when the index runs out while
    // parsing goes on, -1 once it has ended or for any other direction.
    std::int32_t GetNextKeyFrame(std::uint32_t index, std::int32_t direction) override;
    // data starts at the sequence header start code 00 00 01 B3 and runs up to
    // the first picture start code. Refused (false, the track stays as it
    // was) for 12 bytes or fewer, more than 65535, another start code, a
    // width or height of 0, or no memory for the header copy. maxSampleSize
    // becomes width x height x 2, bounded so that two pictures and a piece
    // always fit in the largest ring.
    bool ParseHeader(const std::uint8_t* data, std::uint32_t length) override;
    // Sets info->size to the stored size + 4 (bit 31 for an I picture) and,
    // with a buffer, writes 00 00 01 00 and the picture; a sample led by a
    // sequence header is delivered as stored (it holds its start codes). ERR_FAILED, with
    // nothing written, when size + 4 exceeds maxSampleSize or the track keeps
    // no bytes (no ring buffer).
    std::uint32_t ReadSample(SampleIndexNode* node, SampleInfo* info) REQUIRES(lock) override;
    // The base reset, and the pending picture is dropped.
    void Reset() REQUIRES(lock) override;
    std::uint32_t MinimumRingCapacity() const override;
    // One frame period per frame picture and half of one per field picture
    // (FIELD_PICTURE_BIT), in stream (decoding) order as the index holds
    // them: 100000 / frameRate ms a frame. Unknown (0) for a reserved
    // frame_rate_code, whose frameRate is 0.
    std::uint32_t NominalDuration(const SampleIndexNode& node, std::uint64_t* dividend) const override;
    std::uint64_t NominalTicks(std::uint32_t payloadBytes) const override;
    // How long halfFrames fields last at the nominal frame rate, in whole ms
    // (truncated once, so runs of pictures add up exactly); 0 while the rate
    // is unknown.
    std::uint32_t HalfFramesMs(std::uint64_t halfFrames) const;
    void CloseOpenSample() override {
        if (HasPending()) FinishPending();
    }

    // Appends one piece of the pending picture's bytes; ignored while nothing
    // is pending. Waits through the owner while the ring lacks room. The key
    // bit is decided from the coding type byte, the second byte of the
    // picture, whichever piece it arrives in. The picture is marked
    // undeliverable, and the piece not stored, when it would outgrow
    // maxSampleSize (allowing the up to 3 start-code bytes that TrimPending
    // takes back), when the piece is larger than the ring, or when the owner
    // stops the wait. Always true.
    bool AddPayload(const std::uint8_t* data, std::uint32_t length);
    // Takes prefix bytes already handed to the pending picture back off its
    // size (a start code split across two payloads), never more than the
    // picture's own bytes after a sequence header that leads it.
    void TrimPending(std::uint32_t count);
    // Appends the pending picture to the index and clears pendingNode; an
    // undeliverable picture, or one whose size + 4 exceeds maxSampleSize, is
    // given back to the pool instead, and its stored bytes back to the ring. The result of AppendNode, true when
    // nothing was pending or the picture was dropped.
    bool FinishPending();
    // Starts a new pending picture with the given time (a picture still
    // pending is dropped, its bytes taken back from the ring); an untimed
    // picture before the first timed one is never stored. False without a
    // node.
    bool StartPending(std::uint32_t time);
    // The same with the packet's presentation time. When finished, the
    // picture is timed with its decoding time, derived where the packet
    // gave only a PTS, and gets its presentation offset, both as
    // tracks/picture_clock.h says.
    bool StartPending(const PictureTimes& times);
    // The presentation time of the sample at query->index in ms from
    // startOffset (0 for one before it), in query->time: ERR_NONE, or as a
    // fetch by index answers (ERR_RETRY, ERR_END_OF_STREAM). Takes the
    // track lock and moves the cursor, as IsKeyFrame does.
    std::uint32_t PresentationTimeOf(PresentationTime* query);
    // Puts a sequence header that differs from the track's own (its start
    // code up to the picture) in front of the pending picture, which then
    // holds its own picture start code after it: the decoder gets the new
    // sequence with the first picture it applies to. Right after
    // StartPending only.
    void LeadPending(const std::uint8_t* header, std::uint32_t length);
    // Whether header (from its start code up to a picture) codes another
    // sequence than the track's own header.
    bool HeaderDiffers(const std::uint8_t* header, std::uint32_t length) const;

    // Whether a picture is being collected.
    bool HasPending() const { return pendingNode != nullptr; }
    // For the parsing thread: no picture has a time yet, and one is indexed
    // or being collected without one, so the track's first time is still
    // to come (AwaitsFirstTime, counting the pending picture).
    bool FirstTimeToCome() const {
        if (AwaitsFirstTime()) return true;
        return pendingNode != nullptr && IndexHead() == nullptr &&
               pendingNode->time.load(std::memory_order_relaxed) == NO_TIME;
    }
    // For a seek's key-frame test: the first key frame after the first
    // picture. False while none is indexed; else *time is its time (NO_TIME
    // while it still waits for one).
    bool FirstKeyFrameAfterHead(std::uint32_t* time) const;

    std::uint32_t Codec() const;

    // The format of the first accepted sequence header; frame rates in
    // frames per second x 100 (0 for a reserved code).
    std::uint16_t Width() const { return width.load(std::memory_order_acquire); }
    std::uint16_t Height() const { return height.load(std::memory_order_acquire); }
    std::uint16_t FrameRate() const { return frameRate.load(std::memory_order_acquire); }
    // PID_VIDEO_FRAMERATE_EXACT's numerator and denominator.
    std::uint32_t FrameRateNumerator() const { return exactFrameRate[0].load(std::memory_order_acquire); }
    std::uint32_t FrameRateDenominator() const { return exactFrameRate[1].load(std::memory_order_acquire); }
    std::uint8_t IsMpeg2() const { return isMpeg2.load(std::memory_order_acquire); }
    // The sequence header gave the stream's bit rate (its byte rate is then
    // the header's, not the source's average standing in for a variable
    // rate).
    bool HeaderGivesRate() const { return headerGivesRate.load(std::memory_order_acquire); }

private:
    friend struct TrackInternals;

    std::atomic<std::uint16_t> width{0};
    std::atomic<std::uint16_t> height{0};
    std::atomic<std::uint16_t> frameRate{0};
    std::atomic<std::uint8_t> isMpeg2{0};
    std::atomic<bool> headerGivesRate{false};
    // PID_VIDEO_FRAMERATE_EXACT's numerator and denominator, and
    // PID_VIDEO_ASPECT's display and sample ratios, as the header gave them.
    static constexpr std::uint32_t ASPECT_WORDS = 4;
    std::atomic<std::uint32_t> exactFrameRate[2] = {{0}, {0}};
    std::atomic<std::uint32_t> aspect[ASPECT_WORDS] = {{0}, {0}, {0}, {0}};

    SampleIndexNode* pendingNode = nullptr;
    // The pending picture's times, and the clock that times the pictures
    // in decoding order (parsing thread only; Reset resets it).
    PictureTimes pendingTimes;
    PictureClock clock;
    // The last picture indexed whose presentation offset the clock guessed,
    // which it corrects with the B picture after it; null when none waits.
    SampleIndexNode* guessedReference = nullptr;
    // Gives the finished pending picture its decoding time where its packet
    // gave only a PTS, and its presentation offset. pictureBytes of its own
    // bytes are in pendingHead.
    void TimePending(SampleIndexNode* node, std::uint32_t pictureBytes);
    // The pending picture cannot be delivered (too large for maxSampleSize,
    // a piece could not be stored, or untimed before the first timed
    // picture): nothing more of it is stored and FinishPending drops it.
    bool pendingOversized = false;
    // The pending picture's first bytes (up to PICTURE_HEAD_BYTES), which
    // tell a field picture by its coding extension.
    std::uint8_t pendingHead[PICTURE_HEAD_BYTES] = {};
    // Stored bytes of the pending sample before the picture's own bytes (a
    // leading sequence header and the picture start code); 0 without one.
    std::uint32_t pendingPictureOffset = 0;
    // Bytes a sample is delivered with: the stored ones, and the picture
    // start code in front unless they hold their own.
    static std::uint64_t DeliveredSize(const SampleIndexNode& node);
    // Where the pending picture's first stored byte lies in the ring, while
    // some of it is stored (pendingStored), so that a dropped picture's
    // bytes go back to the ring.
    bool pendingStored = false;
    std::uint32_t pendingStart = 0;
    std::uint32_t pendingStartLap = 0;

    // Frees the pending node and takes its stored bytes back from the ring.
    void DropPending();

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
