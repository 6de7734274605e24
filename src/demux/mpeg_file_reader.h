// MpegFileReader: the demultiplexer of one MPEG-1/MPEG-2 program stream.
//
// It owns a StreamBuffer over the source, at most one MpegAudioTrack and one
// MpegVideoTrack (created while parsing, destroyed by Close), a scratch block
// for payloads that cross the stream window's end, and a worker thread that
// parses ahead of the player. Its parsing steps are virtual operations called
// on the reader itself, so the preview reader's replacements take effect
// inside the shared parsing code. The operations are implemented in files by
// concern:
//   mpeg_file_reader.cpp   construction, Close, parameters, track choice
//   reader_opening.cpp     Open, OpenFP, duration scan, start-time normalising
//   pack_parser.cpp        ParseNextUnit, ParsePesHeader, DecodeTimestamp
//   packet_routing.cpp     OnAudioPacket, OnVideoPacket, audio payloads, scratch
//   video_pictures.cpp     OnVideoPayload, FinishPicture, FindStartCode
//   foreground_parsing.cpp ParseUntilReady, IsParseReady, OnTrackCreated
//   background_parsing.cpp the worker, WaitForSpace, IsPrerollReady
//   seeking.cpp            SeekToTime, FindTimestampPosition, IsSeekReady
//
// Threads. While the worker runs, it alone uses stream, payload, scratch,
// scanState, startCodeBytes, packetPosition, packHeaderLength and the two
// header flags, and it alone creates tracks. The caller's thread touches
// them only while no worker runs (opening before StartWorker, foreground
// parsing, a seek between StopWorker and StartWorker); StopWorker, which
// joins the thread, is the only hand-over. The flags and values shared while
// the worker runs (stopRequested, bufferFull, workerRunning, seeking,
// durationMs, the track pointers) are atomics. A seek holds the audio track's
// lock, then the video track's; the worker never takes a track lock.
#ifndef PSREADER_DEMUX_MPEG_FILE_READER_H
#define PSREADER_DEMUX_MPEG_FILE_READER_H

#include <atomic>
#include <cstdint>

#include "demux/parse_purpose.h"
#include "platform/platform.h"
#include "source/file_reader_base.h"
#include "source/stream_buffer.h"
#include "tracks/mpeg_audio_track.h"
#include "tracks/mpeg_video_track.h"
#include "tracks/track_owner.h"

namespace psreader {

class PictureSink;

// Fixed sizes and spans of the design.
constexpr std::uint32_t STREAM_WINDOW_SIZE = 0x10000;
constexpr std::uint32_t SCRATCH_SIZE = 0xFFFF;
constexpr std::uint32_t DURATION_SCAN_STEP = 0x10000;
constexpr std::uint32_t DURATION_SCAN_RANGE = 0xA0000;
constexpr std::uint32_t PREROLL_SPAN_MS = 3000;
constexpr std::uint32_t PARSE_SPAN_MS = 2000;
constexpr std::uint32_t MAX_BUFFER_SECONDS = 5;
constexpr std::uint32_t SPACE_WAIT_MS = 100;
constexpr std::uint32_t READINESS_POLL_MS = 5;
constexpr std::uint32_t SEEK_LEAD_MS = 1000;

// Answers of IsSeekReady.
enum SeekReadiness : std::uint32_t {
    SEEK_NOT_READY = 0,
    SEEK_READY = 1,
    SEEK_TOO_LATE = 2,
};

class MpegFileReader : public FileReaderBase, public TrackOwner {
public:
    MpegFileReader();
    ~MpegFileReader() override;

    // Opening that parses ahead on the worker thread.
    std::uint32_t Open(const std::uint16_t* sourceName, const FileOperations* fileOps) override;
    // Stops the worker, frees the scratch block, destroys the tracks (audio
    // first) and closes the source. Always ERR_NONE.
    std::uint32_t Close() override;
    std::uint32_t SetParameter(std::uint32_t id, void* value) override;
    std::uint32_t GetParameter(std::uint32_t id, void* value) override;
    std::uint32_t GetTrack(std::int32_t index, TrackInterface** trackOut) override;
    std::uint32_t ReleaseTrack(TrackInterface* track) override;
    // Opening that parses in the caller's thread; no worker, no ring buffers.
    virtual std::uint32_t OpenFP(const std::uint16_t* sourceName, const FileOperations* fileOps);
    // TrackOwner: sets bufferFull, then waits SPACE_WAIT_MS and answers true,
    // or answers false as soon as a stop is requested.
    bool WaitForSpace() override;
    // (fileSize x 1000) / durationMs, 0 while durationMs is 0, 0xFFFFFFFF
    // when the quotient does not fit 32 bits.
    std::uint32_t GetByteRate() override;
    bool IsSeeking() const override { return seeking.load(std::memory_order_acquire); }

    // One parsing step: the next unit of the program stream. False when
    // parsing cannot go on.
    virtual bool ParseNextUnit(ParsePurpose purpose);
    // The packet handlers are entered with the stream at the first payload
    // byte and leave it after the payload: PARSE_INDEX hands it to the
    // payload handlers, PARSE_PREVIEW to the preview hooks (which skip it in
    // this class), and the time-noting purposes skip it. Anything a handler
    // leaves unconsumed is searched through by the next step.
    virtual bool OnAudioPacket(std::uint8_t streamId, std::uint16_t payloadLength, std::uint32_t time,
                               ParsePurpose purpose);
    virtual bool OnAudioPayload(std::uint8_t streamId, std::uint16_t payloadLength, std::uint32_t time);
    virtual bool OnAudioPayloadPreview(std::uint8_t streamId, std::uint16_t payloadLength, std::uint32_t time);
    virtual bool OnVideoPacket(std::uint8_t streamId, std::uint16_t payloadLength, std::uint32_t time,
                               ParsePurpose purpose);
    virtual bool OnVideoPayload(std::uint8_t streamId, std::uint16_t payloadLength, std::uint32_t time);
    virtual bool OnVideoPayloadPreview(std::uint8_t streamId, std::uint16_t payloadLength, std::uint32_t time);
    virtual bool EnsureScratch();
    // Closes the open picture at offset end of the current payload. kind 0:
    // the payload's bytes 0 to end continue it; kind 1: it began at start in
    // this payload; kind 5: a sequence header is open, nothing to close.
    virtual bool FinishPicture(std::uint8_t kind, std::uint16_t start, std::uint16_t end);
    virtual bool StartWorker();
    virtual void StopWorker();
    virtual bool IsPrerollReady();
    virtual bool IsParseReady();
    virtual SeekReadiness IsSeekReady(std::uint32_t targetTime);
    virtual bool ParseUntilReady();
    virtual bool OnTrackCreated(MediaTrack* track);
    virtual std::uint32_t SeekToTime(std::uint32_t targetMs);
    virtual void ResetTracks();
    // A byte offset (0 or more), -1 when the first video time met already
    // passes searchTime, -2 when parsing ended before one passed it.
    virtual std::int32_t FindTimestampPosition(std::uint32_t position, std::uint32_t searchTime);

    bool ScanDuration();
    bool ScanToEnd();
    bool ParsePesHeader(bool isVideo, std::uint8_t streamId, ParsePurpose purpose);
    bool DecodeTimestamp(std::uint8_t firstByte, std::uint32_t* timeOut);
    // Offset of the first 00 00 01 lying wholly within length bytes, or
    // 0xFFFF: the answer of a byte-by-byte search, found sixteen offsets at a
    // time where the compiler offers vectors, else by looking at every second
    // byte for a zero.
    static std::uint16_t FindStartCode(const std::uint8_t* data, std::uint32_t length);

    static std::uint32_t WorkerThreadEntry(void* argument);
    std::uint32_t RunWorker();
    // Polls IsPrerollReady every READINESS_POLL_MS. True once it answers 1;
    // false when the worker has finished and it still answers 0 (the worker
    // ended without creating any track), so no caller waits without end.
    bool WaitForPreroll();

    MpegAudioTrack* AudioTrack() const { return audioTrack.load(std::memory_order_acquire); }
    MpegVideoTrack* VideoTrack() const { return videoTrack.load(std::memory_order_acquire); }
    std::uint32_t DurationMs() const { return durationMs.load(std::memory_order_acquire); }

    // Fields, in the order of the reader's state (see the file comment for
    // who may touch what while the worker runs).
    std::atomic<bool> seeking{false};
    StreamBuffer stream;
    const std::uint8_t* payload = nullptr;
    std::uint8_t* scratch = nullptr;
    bool videoHeaderSeen = false;
    bool audioHeaderSeen = false;
    std::atomic<MpegVideoTrack*> videoTrack{nullptr};
    std::atomic<MpegAudioTrack*> audioTrack{nullptr};
    std::uint8_t scanState = 0;
    platform::Thread* workerThread = nullptr;
    std::atomic<bool> stopRequested{false};
    // Raised together with stopRequested, so that a worker waiting for ring
    // space hears the stop at once rather than at the end of its wait.
    platform::WakeFlag stopWake;
    std::atomic<std::uint32_t> durationMs{0};
    std::uint8_t startCodeBytes[3] = {0, 0, 0};
    std::atomic<bool> bufferFull{false};
    std::atomic<bool> workerRunning{false};
    // Set when RunWorker has finished its loop and marked the tracks; cleared
    // by StartWorker before the thread is created.
    std::atomic<bool> workerDone{false};
    std::uint32_t packetPosition = 0;
    std::uint32_t prevTimestamp = NO_TIME;
    std::uint32_t lastTimestamp = NO_TIME;
    std::uint8_t packHeaderLength = 255;
    std::uint32_t fileSize = 0;
    bool seekKeyFound = false;

protected:
    // Open steps 1 to 5, shared by every opening: close, open the source,
    // learn its size, attach the stream and scan the duration.
    std::uint32_t OpenSourceAndScan(const std::uint16_t* sourceName, const FileOperations* fileOps);
    // Makes durationMs count from the earliest first sample of the tracks and
    // gives the tracks their startOffset and duration.
    void NormaliseStartTimes();
    // Destroys both tracks (audio first).
    void DestroyTracks();
    // Points payload at the next payloadLength bytes of the stream: in place
    // when they lie in the window, else copied into scratch. The stream ends
    // after the payload; false when the bytes cannot be had.
    bool TakePayload(std::uint16_t payloadLength);
    // Builds the video track from a sequence header (its start code up to the
    // first picture start code). A refused header builds nothing and answers
    // true; false only without memory or when OnTrackCreated fails.
    bool CreateVideoTrack(std::uint8_t streamId, const std::uint8_t* header, std::uint32_t length);
    // Cuts the taken payload into pictures for sink (see video_pictures.cpp),
    // carrying a start-code prefix cut by the payload's end in scanState. The
    // first sequence header followed by a picture builds the video track.
    bool CutVideoPayload(std::uint8_t streamId, std::uint16_t payloadLength, std::uint32_t time, PictureSink& sink);
};

}  // namespace psreader

#endif
