// MpegFileReader: the demultiplexer of one MPEG-1/MPEG-2 program stream.
//
// It owns a StreamBuffer over the source, at most one MpegAudioTrack and one
// MpegVideoTrack (created while parsing, destroyed by Close), a scratch block
// for payloads that cross the stream window's end, and the parts that carry
// its work: the ParseWorker (the parse-ahead thread and its flags), the
// PictureCutter (the video payloads' start-code scan) and the ParserState
// (what the parsing steps carry from unit to unit). The header decoding is
// in src/format. Its parsing steps are virtual operations called on the
// reader itself, so the preview reader's replacements take effect inside the
// shared parsing code. The operations are implemented in files by concern:
//   mpeg_file_reader.cpp   construction, Close, parameters, track choice
//   reader_opening.cpp     Open, OpenFP, duration scan, start-time normalising
//   pack_parser.cpp        ParseNextUnit, FindPrefix, ParsePesHeader
//   packet_routing.cpp     OnAudioPacket, OnVideoPacket, audio payloads, scratch
//   video_pictures.cpp     OnVideoPayload, the video track's picture sink
//   foreground_parsing.cpp ParseUntilReady, IsParseReady, OnTrackCreated
//   background_parsing.cpp the worker's loop, WaitForSpace, IsPrerollReady
//   seeking.cpp            SeekToTime, FindTimestampPosition, IsSeekReady
//   segment_search.cpp     the search for jumps of the clock at open
//
// Threads. While the worker runs, it alone uses stream, scratch, the cutter,
// the parser state and the two header flags, and it alone creates tracks.
// The caller's thread touches them only while no worker runs (opening before
// StartWorker, foreground parsing, a seek between StopWorker and
// StartWorker); StopWorker, which joins the thread, is the only hand-over.
// The flags and values shared while the worker runs (the worker's flags,
// seeking, durationMs, the track pointers) are atomics. A seek holds the
// audio track's lock, then the video track's; the worker never takes a
// track lock.
#ifndef PSREADER_DEMUX_MPEG_FILE_READER_H
#define PSREADER_DEMUX_MPEG_FILE_READER_H

#include <atomic>
#include <cstdint>

#include "demux/clock_timeline.h"
#include "demux/parse_purpose.h"
#include "demux/parse_worker.h"
#include "demux/picture_cutter.h"
#include "platform/platform.h"
#include "source/file_reader_base.h"
#include "source/stream_buffer.h"
#include "tracks/mpeg_audio_track.h"
#include "tracks/mpeg_video_track.h"
#include "tracks/track_owner.h"

namespace psreader {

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
// A source whose first PACK_SEARCH_RANGE bytes hold no pack header is not a
// program stream.
constexpr std::uint32_t PACK_SEARCH_RANGE = 0x40000;
// Bytes a search for a start code passes over between two looks at the
// worker's stop request, so that a stop is taken within one window's work.
constexpr std::uint32_t STOP_CHECK_BYTES = 0x10000;

// Answers of IsSeekReady.
enum SeekReadiness : std::uint32_t {
    SEEK_NOT_READY = 0,
    SEEK_READY = 1,
    SEEK_TOO_LATE = 2,
};

// No byte position: nothing met yet.
constexpr std::uint32_t NO_POSITION = 0xFFFFFFFFu;
constexpr std::uint64_t NO_MARK = ~0ull;

// Answers of FindTimestampPosition.
enum TimeSearch : std::uint32_t {
    TIME_FOUND = 0,
    TIME_FIRST_PASSES = 1,
    TIME_NOT_REACHED = 2,
};

// The state the parsing steps carry from one unit to the next, apart from the
// video scan's (PictureCutter). Used by one thread at a time (see the
// thread-safety note of the reader).
struct ParserState {
    // The PES payload being handled: inside the stream's window, or in
    // scratch.
    const std::uint8_t* payload = nullptr;
    // Position just after the 00 00 01 of the unit being parsed.
    std::uint32_t packetPosition = 0;
    // During a timestamp search: the last time met that did not pass the
    // search time, and the latest time met; NO_TIME for none.
    std::uint32_t prevTimestamp = NO_TIME;
    std::uint32_t lastTimestamp = NO_TIME;
    // The last PES timestamp parsed, in ticks as the header gave it, the
    // position of its packet (just after its 00 00 01) and whether a video
    // packet carried it; lastTicksPosition is NO_POSITION before the first.
    std::uint64_t lastTicks = 0;
    std::uint32_t lastTicksPosition = NO_POSITION;
    bool lastTicksVideo = false;
    std::uint16_t lastTicksPayload = 0;
    // The first parse's marks of a kind have stopped at a jump.
    bool marksStopped[2] = {false, false};
    // The search for a start code gives up at this position (the clock
    // search's probes bound their reach with it); NO_POSITION: never.
    std::uint32_t searchLimit = NO_POSITION;
    // The duration scan's last timestamp of each kind (0 audio, 1 video) and
    // its packet's position; NO_POSITION for none.
    std::uint64_t scanTicks[2] = {0, 0};
    std::uint32_t scanPosition[2] = {NO_POSITION, NO_POSITION};
    // The first timestamp of each kind in the scan's last pass, which with
    // the last gives the rate near the end.
    std::uint64_t scanFirstTicks[2] = {0, 0};
    std::uint32_t scanFirstPosition[2] = {NO_POSITION, NO_POSITION};
    // Bytes of a pack header after its start code: 255 until the first pack
    // tells, 8 for MPEG-1, 10 for MPEG-2.
    std::uint8_t packHeaderLength = 255;
    // Size of the source in bytes.
    std::uint32_t fileSize = 0;
    // During a seek: a key frame at or before the target has been found.
    bool seekKeyFound = false;
    // The duration scan met a video packet: the source has video, however
    // late it starts.
    bool scanMetVideo = false;
    // Set while the worker thread runs the parsing steps: a long search for
    // a start code then gives way to a stop request (SearchMustStop).
    bool onWorker = false;
    // What the worker last found of the caller's readiness test after
    // indexing a sample (IndexingMayMakeReady): whether it would pass.
    // For a seek, the time (source clock) its first key frame after the
    // restart may have at the most (NO_TIME: no key frame is waited for),
    // and that key frame's time once the worker has seen it timed. Set when
    // a worker starts.
    bool readySeen = false;
    std::uint32_t keyFrameLimit = NO_TIME;
    std::uint32_t keyFrameTime = NO_TIME;
};

class MpegFileReader : public FileReaderBase, public TrackOwner, private SourceCallListener {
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
    // Opening that parses in the caller's thread; no worker until a seek
    // starts one. The reader indexes only: its tracks never get a ring
    // buffer, before or after a seek, so a seek's worker runs on to the end
    // of the source however little the caller reads.
    std::uint32_t OpenFP(const std::uint16_t* sourceName, const FileOperations* fileOps);
    // TrackOwner: sets bufferFull, then waits until the player frees ring
    // space, at most SPACE_WAIT_MS, and answers true; answers false as soon
    // as a stop is requested. The tracks' reads end the wait through
    // OnSpaceFreed; OnSampleIndexed ends a readiness wait when the sample
    // may have made the tracks ready (IndexingMayMakeReady). Both publish
    // the tracks' sample bytes first (see PublishSampleBytes).
    bool WaitForSpace() override;
    void OnSpaceFreed() override { worker.SpaceFreed(); }
    void OnSampleIndexed(const MediaTrack& track, bool keyFrameTimed) override;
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
    // The worker, the readiness tests, foreground parsing and the seek. The
    // preview reader replaces IsParseReady; IsPrerollReady stays virtual for
    // the tests that count, or hold a seek in, the waits for the preroll.
    // keyFrameLimit: the caller waits for the first key frame after the
    // restart as well as for the preroll, and gives up on a key frame later
    // than this (a seek); NO_TIME for the preroll alone.
    bool StartWorker(std::uint32_t keyFrameLimit = NO_TIME);
    void StopWorker();
    virtual bool IsPrerollReady();
    // The preroll test itself, for IsPrerollReady and for the worker.
    bool PrerollReached() const;
    // On the worker, after it indexed a sample of track: whether the caller's
    // readiness tests may now pass where they failed before it.
    bool IndexingMayMakeReady(const MediaTrack& track, bool keyFrameTimed);
    virtual bool IsParseReady();
    SeekReadiness IsSeekReady(std::uint32_t targetTime);
    bool ParseUntilReady();
    // For the openings that parse in the caller's thread, once the clock is
    // found to jump: searches for the jumps, then parses from the start again
    // on the segmented clock with the tracks made anew, so that the parse
    // waits for each track's first sample as the first one did.
    bool ParseAgainOnSegmentedClock();
    bool OnTrackCreated(MediaTrack* track);
    // The worker streams its writes into the rings (SampleRingBuffer) and
    // publishes them before each source call, before a wait for ring space,
    // before it tells a readiness wait of progress and when it ends, so a
    // sample it has indexed is never kept from the player for longer than
    // the parse of one window.
    void StreamSampleBytes(bool on);
    void PublishSampleBytes();
    void BeforeSourceCall() override { PublishSampleBytes(); }
    // Before a worker starts: a ring for each track of a reader that keeps
    // sample bytes and has none yet. False when one cannot be had.
    bool GiveTracksRings();
    // The seconds of stream a track's ring is made to hold.
    std::uint32_t RingSeconds() const;
    std::uint32_t SeekToTime(std::uint32_t targetMs);
    void ResetTracks();
    // From position on, the first packet whose time passes searchTime:
    // TIME_FOUND with *found the offset of its start code, TIME_FIRST_PASSES
    // when the first video time met already passes searchTime,
    // TIME_NOT_REACHED when parsing ended before one passed it.
    TimeSearch FindTimestampPosition(std::uint32_t position, std::uint32_t searchTime, std::uint32_t* found);

    // Attaches the stream to an opened source at position 0, with no duration
    // scan and no parsing, so that the parsing steps can be driven one by one
    // (tests and benchmarks do). sourceSize stands for the source's size.
    bool AttachStream(void* handle, const FileOperations* operations, std::uint32_t sourceSize,
                      std::uint32_t window = STREAM_WINDOW_SIZE);

    MpegAudioTrack* AudioTrack() const { return audioTrack.load(std::memory_order_acquire); }
    MpegVideoTrack* VideoTrack() const { return videoTrack.load(std::memory_order_acquire); }
    std::uint32_t DurationMs() const { return durationMs.load(std::memory_order_acquire); }

protected:
    // The sequential reader over the source (see the file comment for who
    // may use it while the worker runs).
    StreamBuffer stream;

    // The payload being handled (in the stream's window or in scratch).
    const std::uint8_t* Payload() const { return parser.payload; }
    // Whether the opening's duration scan met a video packet.
    bool DurationScanMetVideo() const { return parser.scanMetVideo; }
    // Forgets a start-code prefix carried from the last payload parsed: the
    // next payload begins a new sequence of bytes.
    void RestartVideoScan() { cutter.Restart(); }
    // Unpublishes and destroys the audio track.
    void DestroyAudioTrack();

    // Open steps 1 to 5, shared by every opening: close, open the source,
    // learn its size, attach the stream and scan the duration.
    std::uint32_t OpenSourceAndScan(const std::uint16_t* sourceName, const FileOperations* fileOps);
    // Jumps of the clock (demux/segment_search.cpp). After the first parse:
    // true when the scan's last timestamp is not where the first parse's
    // byte rate puts it, so the source must be searched.
    bool ClockDisagreesWithRate();
    // The rate of the duration scan's last pass for kind, when its
    // timestamps span enough to measure one: ms over bytes.
    bool ScanRate(int kind, std::uint64_t* ms, std::uint64_t* bytes) const;
    // For a first parse too short to measure a rate: whether the clock from
    // its first timestamp (mark first) to the scan's last, at endPosition,
    // lies outside what the scan's rate allows over the whole source.
    bool ClockDisagreesOverSource(std::uint64_t first, std::uint32_t endPosition, int kind);
    // Searches the source for the jumps of its clock and gives the timeline
    // a segment for each. Uses the stream: no worker may run.
    void FindClockSegments();
    // A timestamp of one kind (0 audio, 1 video) and its packet's position.
    struct ClockProbe {
        std::uint32_t position = NO_POSITION;
        std::uint64_t ticks = 0;
        bool Found() const { return position != NO_POSITION; }
    };
    // The first timestamp of kind in a packet that starts at or after from
    // and before until.
    ClockProbe ProbeClock(std::uint32_t from, std::uint32_t until, int kind);
    void SearchClockJumps(const ClockProbe& a, const ClockProbe& b, int kind, std::uint32_t* probesLeft);
    // Parses from a's packet to b's and gives every jump met a segment.
    void ScanClockJumps(const ClockProbe& a, const ClockProbe& b, int kind);
    // Whether a clock that moved actualMs over a stretch of the given bytes
    // ran at the first parse's rate.
    bool RunsAtRate(std::int64_t actualMs, std::uint32_t bytes) const;
    // Puts the duration scan's last timestamp on the continued clock, once
    // the first parse has fixed the clock's origin: durationMs becomes its
    // time + 1. Nothing changes before that or without a scanned timestamp.
    void ContinueDuration();
    // Makes durationMs count from the earliest first sample of the tracks and
    // gives the tracks their startOffset and duration; every opening, the
    // preview reader's too, ends with it. From then on a track created later
    // takes the same (AdoptTimeBase).
    void NormaliseStartTimes();
    // Gives a track created after the opening fixed the start offset that
    // offset and the reader's duration; nothing before that.
    void AdoptTimeBase(MediaTrack* track) const;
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
    // Cuts the taken payload into pictures for sink (demux/picture_cutter.h),
    // carrying a start-code prefix cut by the payload's end to the next one.
    bool CutVideoPayload(std::uint16_t payloadLength, std::uint32_t time, PictureSink& sink) {
        return cutter.Cut(parser.payload, payloadLength, time, sink);
    }
    // A cut paused at a picture the sink had no room for, and its resumption
    // (demux/picture_cutter.h).
    bool VideoCutPaused() const { return cutter.Paused(); }
    bool ResumeVideoCut(PictureSink& sink) { return cutter.Resume(sink); }

private:
    // Tests look at the parser's carried state through this peer.
    friend struct ReaderInternals;
    // The video path's sink into the video track (video_pictures.cpp).
    class TrackPictureSink;

    // True when a pack start code 00 00 01 BA lies within the source's first
    // PACK_SEARCH_RANGE bytes; the stream is left at byte 0.
    bool FindPackHeader();
    // The duration scan (reader_opening.cpp): the passes from the end, and
    // one pass parsing to the end of the source.
    bool ScanDuration();
    bool ScanToEnd();
    // Moves the stream past the next 00 00 01 (before the limit of the
    // search); false when none comes, the source fails or a stop is heard.
    bool FindPrefix();
    bool ParsePesHeader(bool isVideo, std::uint8_t streamId, ParsePurpose purpose);
    // For a search that has passed over STOP_CHECK_BYTES more bytes: true
    // when it must give up because the worker running it is asked to stop.
    bool SearchMustStop() const { return parser.onWorker && worker.StopRequested(); }
    // Whether packets of this audio or video stream id are parsed: always
    // until a track of that kind exists, then only the track's own stream.
    // The others are passed over by their length.
    bool IsFollowedAudio(std::uint8_t id) const;
    bool IsFollowedVideo(std::uint8_t id) const;
    static std::uint32_t WorkerThreadEntry(void* argument);
    std::uint32_t RunWorker();
    // Tests IsPrerollReady until it answers 1, waiting between two tests
    // for the worker's progress (a sample that may make the tracks ready, a
    // ring found full, the parse ended), at most READINESS_POLL_MS. True
    // once it answers 1; false when the worker has finished and it still
    // answers 0 (the worker ended without creating any track), so no caller
    // waits without end.
    bool WaitForPreroll();

    // Fields, in the order of the reader's state (see the file comment for
    // who may touch what while the worker runs).
    //
    // The stream above moves its cursor for every unit parsed; the player's
    // fetches read seeking (and the worker's space event) for every sample.
    // Sharing a line, each fetch would pull it to the player's core and the
    // next unit back to the worker's.
    [[maybe_unused]] char streamLineGap[64] = {};
    std::atomic<bool> seeking{false};
    // False for a reader opened with OpenFP: its tracks keep no sample
    // bytes. Set by the opening before any worker starts, then only read.
    bool keepSampleBytes = true;
    platform::HeapBlock scratch;
    bool videoHeaderSeen = false;
    bool audioHeaderSeen = false;
    std::atomic<MpegVideoTrack*> videoTrack{nullptr};
    std::atomic<MpegAudioTrack*> audioTrack{nullptr};
    // The parse-ahead thread and the flags it shares.
    ParseWorker worker;
    // The video payloads' start-code scan and its carried prefix.
    PictureCutter cutter;
    // What the parsing steps carry from one unit to the next; every opening
    // starts from a new one.
    ParserState parser;
    // The continued clock that every PES time passes through; its segments
    // are set while opening (see the thread-safety note of ClockTimeline).
    ClockTimeline timeline;
    // The last timestamp the duration scan met and its packet's position
    // (NO_POSITION: none).
    std::uint64_t scanEndTicks = 0;
    std::uint32_t scanEndPosition = NO_POSITION;
    // Marks of the first parse for the rate check, per kind (0 audio, 1
    // video): a timestamped packet's position in the high word and its time
    // on the continued clock in the low word, NO_MARK for none. Written by
    // the parsing thread, read by the opening while the worker runs.
    std::atomic<std::uint64_t> firstMark[2] = {{NO_MARK}, {NO_MARK}};
    std::atomic<std::uint64_t> lastMark[2] = {{NO_MARK}, {NO_MARK}};
    std::atomic<bool> clockJumpSeen{false};
    // The rates a stretch without jumps may run at, each a time span over a
    // byte span: the slower and the faster of the first parse's and the
    // scan's near the end (the search's yardstick; the scan's alone after a
    // first parse too short to measure one), set by ClockDisagreesWithRate.
    std::uint64_t slowMs = 0;
    std::uint64_t slowBytes = 1;
    std::uint64_t fastMs = 0;
    std::uint64_t fastBytes = 1;
    std::atomic<std::uint32_t> durationMs{0};
    // The start offset the opening fixed, valid once timeBaseFixed is set
    // (by the caller's thread; read by the parsing thread as it creates a
    // track). Cleared by every opening.
    std::atomic<std::uint32_t> fixedStartOffset{0};
    std::atomic<bool> timeBaseFixed{false};
};

}  // namespace psreader

#endif
