// MpegPreviewReader: a reader for thumbnails. It opens in the caller's
// thread, keeps only the video track and hands out whole coded pictures one
// at a time, each parsing step collecting pictures into 32 frame slots whose
// buffers are allocated once. When the first picture delivered is an I
// picture, the B pictures that directly follow it are dropped (they would
// refer to a picture before it).
//
// Threads: caller's thread only; calls on one preview reader must not
// overlap. No worker ever runs.
#ifndef PSREADER_PREVIEW_MPEG_PREVIEW_READER_H
#define PSREADER_PREVIEW_MPEG_PREVIEW_READER_H

#include <cstdint>

#include "demux/mpeg_file_reader.h"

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
    // Bits 0-30: bytes collected; FRAME_COMPLETE: waits to be delivered.
    std::uint32_t size = 0;
    // ms on the source's clock; NO_TIME until known.
    std::uint32_t time = 0;
    // The picture's bytes after its start code; maxSampleSize bytes.
    std::uint8_t* buffer = nullptr;
};

class MpegPreviewReader : public MpegFileReader {
public:
    MpegPreviewReader();
    ~MpegPreviewReader() override;

    std::uint32_t Open(const std::uint16_t* sourceName, const FileOperations* fileOps) override;
    std::uint32_t SetParameter(std::uint32_t id, void* value) override;
    bool WaitForSpace() override;
    bool IsParseReady() override;
    bool OnVideoPayloadPreview(std::uint8_t streamId, std::uint16_t payloadLength, std::uint32_t time) override;
    bool FinishPicture(std::uint8_t kind, std::uint16_t start, std::uint16_t end) override;
    std::uint32_t GetNextPreviewFrame(PreviewFrame* frame) override;

    FrameSlot* AcquireFrameSlot(std::uint32_t time);
    FrameSlot* FindCompleteSlot();
    static PictureType GetPictureType(const std::uint8_t* data, std::uint32_t length);

    FrameSlot frameSlots[FRAME_SLOT_COUNT];
    FrameSlot* currentSlot = nullptr;
    std::uint32_t lastFrameTime = NO_TIME;
    std::uint16_t framesSinceTimed = 0;
    std::uint32_t firstFrameTime = NO_TIME;
    FilterState filterState = FILTER_FIRST;
};

}  // namespace psreader

#endif
