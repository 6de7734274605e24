// MpegPreviewReader: a reader for thumbnails. It opens in the caller's
// thread, keeps only the video track and hands out whole coded pictures one
// at a time, each parsing step collecting pictures into 32 frame slots whose
// buffers are allocated once. A payload that begins more pictures than
// there are free slots is scanned up to the first picture without one and
// goes on from there once the caller has taken pictures, so none is lost.
// When the first picture delivered is an I
// picture, the B pictures that directly follow it are dropped (they would
// refer to a picture before it).
//
// Pictures come out in stream order: every completed slot is stamped with a
// completion number, and the oldest complete slot is delivered first, also
// when one parsing step (one PES payload) completes several pictures. Every
// picture delivered while B pictures are being skipped is tested for its
// type, however it was found.
//
// The end of the source closes the picture still being collected: the last
// picture of the stream, which no later start code closes, is delivered as
// the others are, then ERR_END_OF_STREAM. It is delivered only when it is
// whole: a source that ends (or fails) inside a unit (a packet of any
// stream, a pack header) may have cut it, and it is dropped.
//
// A slot holds at most the video track's maxSampleSize bytes (width x height
// x 2), so what the caller receives never exceeds maxSampleSize + 4 bytes. A
// picture larger than that is dropped whole; no copy ever runs past a slot's
// buffer or the caller's.
//
// Times: a packet's time belongs to the first picture whose start code
// begins in its payload; a picture's time is its decoding time, derived as
// the index derives it where the packet gives only a PTS
// (tracks/picture_clock.h). A picture without one gets the time of the last timed
// picture plus the periods of the pictures since, that one included: a frame
// period for a frame picture, half of one for a field picture (the same time
// when the frame rate is unknown). Untimed pictures before the
// first timed one are never delivered. Delivered times count from the first
// timed picture, on the reader's continued clock (demux/timeline.h), with
// the same segments as the index: the preview's parse begins a segment
// wherever the clock jumps, as the indexing parse does, and it goes on from
// the end of the latest sample of either stream the reader follows before
// it. So the preview notes the audio stream's timestamps and payload sizes
// (never its bytes), through the audio track the opening found, which it
// holds unpublished: a picture has the same time in the preview as in the
// index, however the join was found.
//
// Threads: caller's thread only; calls on one preview reader must not
// overlap. No worker ever runs: a seek (SetParameter with PID_POSITION)
// would start one that parses the same stream as GetNextPreviewFrame, so it
// is refused with ERR_NOT_IMPLEMENTED.
#ifndef PSREADER_PREVIEW_MPEG_PREVIEW_READER_H
#define PSREADER_PREVIEW_MPEG_PREVIEW_READER_H

#include <cstdint>
#include <memory>

#include "demux/mpeg_file_reader.h"
#include "demux/stream_tails.h"
#include "platform/platform.h"
#include "tracks/picture_clock.h"

namespace psreader {

constexpr std::uint32_t FRAME_SLOT_COUNT = 32;
constexpr std::uint32_t FRAME_COMPLETE = 0x80000000u;

enum FilterState : std::uint32_t {
    FILTER_PASS = 0,
    FILTER_FIRST = 1,
    FILTER_SKIP_B = 2,
};

enum PictureType : std::uint32_t {
    PICTURE_I = 0,
    PICTURE_P = 1,
    PICTURE_B = 2,
    PICTURE_OTHER = 4,
};

struct FrameSlot {
    // Bits 0-30: bytes collected; FRAME_COMPLETE: waits to be delivered. A
    // slot is free whenever FRAME_COMPLETE is clear, the collecting one too.
    // While collecting, the count may pass the buffer's capacity (only the
    // bytes that fit are stored): such a picture is dropped when it closes.
    std::uint32_t size = 0;
    // ms on the source's clock; NO_TIME until known.
    std::uint32_t time = 0;
    // The picture's bytes after its start code; slotCapacity bytes,
    // allocated the first time the slot is taken.
    platform::HeapBlock buffer;
    // Completion number, for delivery in stream order.
    std::uint32_t sequence = 0;
    // Bytes before the picture's own in buffer: 0, or a leading sequence
    // header and the picture start code (the slot then holds whole bytes).
    std::uint32_t pictureOffset = 0;
    // What the picture's packet said of its times.
    PictureTimes times;
};

class MpegPreviewReader : public MpegFileReader {
public:
    MpegPreviewReader();
    // Frees the slot buffers, then the reader part closes and releases the
    // rest.
    ~MpegPreviewReader() override;

    // Opens the source, scans its duration, parses from the start until the
    // video track exists (an audio track is destroyed), cuts a clock that
    // jumps into segments as the other openings do, and rewinds to the start
    // with the start-code carry cleared. ERR_FAILED without video.
    std::uint32_t Open(const std::uint16_t* sourceName, const SourceOperations& fileOps) override;
    // Always ERR_NOT_IMPLEMENTED: nothing can be set, and a seek would start
    // a worker parsing alongside the caller.
    std::uint32_t SetParameter(std::uint32_t id, void* value) override;
    // Nothing waits here: always false.
    bool WaitForSpace() override;
    // The next whole picture, 00 00 01 00 first, the source's last one
    // included. ERR_INVALID_ARG for a null frame or buffer, ERR_FAILED
    // without a video track, ERR_END_OF_STREAM once parsing cannot go on and
    // every complete picture has been delivered (and for every later call).
    std::uint32_t GetNextPreviewFrame(PreviewFrame* frame) override;

private:
    // The video segmentation's picture sink that fills the frame slots.
    class SlotSink;
    // The opening's goal: true once the video track exists (after
    // destroying any audio track); false while the source's video has not
    // been met yet; without video anywhere, the audio-only test of the
    // reader part.
    class OpeningGoal;
    // Once the clock is to be searched: the reader part's readiness test.
    class BothTracksGoal;
    // The preview's packet sink: video payloads cut into pictures, as the
    // indexer cuts them, but collected in frame slots (the video track is
    // never built here); audio payloads passed over. False when the payload
    // cannot be read or no slot can be had.
    class PreviewSink;
    // Where the streams end before a segment the preview's parse meets.
    class PreviewEnds;

    // The first free slot, emptied and given time; null when all 32 hold
    // complete pictures or its buffer cannot be allocated.
    FrameSlot* AcquireFrameSlot(std::uint32_t time);
    // Whether a slot is free (not holding a complete picture).
    bool HasFreeSlot() const;
    // The complete slot completed earliest; null when none is complete.
    FrameSlot* FindCompleteSlot();
    // data starts right after a picture start code (temporal_reference,
    // picture_coding_type); PICTURE_OTHER for fewer than 2 bytes.
    static PictureType GetPictureType(const std::uint8_t* data, std::uint32_t length);

    // Everything the preview adds to the reader, reset as one by Open.
    struct PreviewState {
        FrameSlot frameSlots[FRAME_SLOT_COUNT];
        FrameSlot* currentSlot = nullptr;
        std::uint32_t lastFrameTime = NO_TIME;
        // Half frames that the last timed picture and the untimed ones after
        // it last (a field picture 1, a frame picture 2); 64 bits, so a long
        // run of untimed pictures cannot wrap the count.
        std::uint64_t halfFramesSinceTimed = 0;
        std::uint32_t firstFrameTime = NO_TIME;
        FilterState filterState = FILTER_FIRST;
        // Bytes of every slot buffer: the video track's maxSampleSize, fixed when
        // Open has found the track.
        std::uint32_t slotCapacity = 0;
        // Completion number for the next slot that completes.
        std::uint32_t nextSequence = 0;
        // Set when a parsing step has failed (end of the source, a read failure,
        // no slot): nothing is parsed afterwards.
        bool parseEnded = false;
        // The pictures' decoding times, as the video track's index has them.
        PictureClock clock;
        // Frames per 100 s of the sequence being parsed, from its latest
        // sequence header (a later part of a joined source may have another
        // rate than the track's first header): what an untimed picture is
        // counted on by. 0 when unknown.
        std::uint32_t frameRate = 0;
        // The audio track the opening found, unpublished: its stream and
        // format time the audio's tail where a segment begins. Null
        // without one.
        std::unique_ptr<MediaTrack, platform::ObjectDeleter<MediaTrack>> audio;
        // The followed streams' last timestamps and what came after them.
        StreamTails tails;
    };
    PreviewState preview;

    // Appends bytes of the collecting picture to slot, storing those that
    // fit its buffer.
    void AppendToSlot(FrameSlot* slot, const std::uint8_t* data, std::uint32_t length);
    // Applies the leading-B-picture filter; false when slot is to be dropped.
    bool PassesFilter(const FrameSlot* slot);
    // Closes the collecting slot: gives it its time and marks it complete (or
    // drops it when it is oversized or untimed before any timed picture).
    // Always true; nothing happens without a collecting slot.
    bool FinishSlot();
    // After the last parsing step: the picture still collecting is closed,
    // or dropped when unitCut (the step failed inside a unit it had begun,
    // so the picture may lack bytes).
    void EndParse(bool unitCut);
};

}  // namespace psreader

#endif
