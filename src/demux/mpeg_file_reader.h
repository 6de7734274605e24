// MpegFileReader: the demultiplexer of one MPEG-1/MPEG-2 program stream. It
// coordinates its parts:
//   StreamBuffer    the sequential reader over the source
//   PacketReader    the pack and PES layer, handing each packet to the sink
//                   of the work at hand (demux/packet_sink.h)
//   DurationScan    the opening's scan of the source's end for its duration
//   StreamIndexer   the indexing sink: builds the tracks, fills them
//   Timeline        all the reader knows of time: the continued clock every
//                   time passes through, the rate check, end and duration
//   ClockSearch     the search for jumps of the clock at open
//   TrackSet        the tracks and their shared time base
//   ParseWorker     the parse-ahead thread and its flags
//   PictureCutter   the video payloads' start-code scan
// The header decoding is in src/format. The operations are implemented in
// files by concern:
//   mpeg_file_reader.cpp   construction, Close, parameters, track choice
//   reader_opening.cpp     Open, OpenFP, start-time normalising
//   foreground_parsing.cpp ParseUntilReady, IsParseReady, OnTrackCreated
//   background_parsing.cpp the worker's loop, WaitForSpace, IsPrerollReady
//   seeking.cpp            SeekToTime, FindTimestampPosition, IsSeekReady
//
// Threads. While the worker runs, it alone uses the stream, the packet
// reader, the cutter, the indexer and the parser state, and it alone creates
// tracks. The caller's thread touches them only while no worker runs
// (opening before StartWorker, foreground parsing, a seek between
// StopWorker and StartWorker); StopWorker, which joins the thread, is the
// only hand-over. The flags and values shared while the worker runs (the
// worker's flags, seeking, durationMs, the track set's slots, the
// timeline's rate marks) are atomics. A seek holds every track's lock
// (demux/seek_locks.h); the worker never waits for a track lock.
#ifndef PSREADER_DEMUX_MPEG_FILE_READER_H
#define PSREADER_DEMUX_MPEG_FILE_READER_H

#include <atomic>
#include <cstdint>

#include "demux/clock_search.h"
#include "demux/duration_scan.h"
#include "demux/packet_reader.h"
#include "demux/parse_worker.h"
#include "demux/picture_cutter.h"
#include "demux/seek_locks.h"
#include "demux/seen_streams.h"
#include "demux/stream_choice.h"
#include "demux/stream_indexer.h"
#include "demux/timeline.h"
#include "platform/platform.h"
#include "source/file_offset.h"
#include "source/file_reader_base.h"
#include "source/stream_buffer.h"
#include "tracks/mpeg_audio_track.h"
#include "tracks/mpeg_video_track.h"
#include "tracks/track_owner.h"
#include "tracks/track_set.h"

namespace psreader {

// Fixed sizes and spans of the design.
constexpr std::uint32_t STREAM_WINDOW_SIZE = 0x10000;
constexpr std::uint32_t PREROLL_SPAN_MS = 3000;
// What a seek of a reader whose fetches wait (OpenOptions.waitMs) waits for
// of each track beyond its key frame: its first sample (a span of 0 ms).
// The worker goes on filling the rings at many times real time, and the
// player's next fetches wait for the rest; waiting for three seconds of each
// track made a seek read and index about ten times the bytes its restart
// needs. Other readers' seeks wait for PREROLL_SPAN_MS of each track, so
// that a player that polls finds the samples after the seek.
constexpr std::uint32_t SEEK_SPAN_MS = 0;
constexpr std::uint32_t PARSE_SPAN_MS = 2000;
constexpr std::uint32_t MAX_BUFFER_SECONDS = 5;
constexpr std::uint32_t RING_RATE_HEADROOM = 2;
// How far past the duration the index must reach at the source's end for
// the duration to grow to it: a part the opening missed, not the roundings
// of the end's counts.
constexpr std::uint32_t MISSED_PART_MS = 1000;
constexpr std::uint32_t SPACE_WAIT_MS = 100;
// How long the worker waits for a full ring of a track the caller does not
// read, while it reads another, before it releases that track's oldest
// samples: a player that opens its tracks one after the other is not raced.
constexpr std::uint32_t UNREAD_GRACE_MS = SPACE_WAIT_MS;
constexpr std::uint32_t READINESS_POLL_MS = 5;
constexpr std::uint32_t SEEK_LEAD_MS = 1000;
// A source whose first PACK_SEARCH_RANGE bytes hold no pack header is not a
// program stream.
constexpr std::uint32_t PACK_SEARCH_RANGE = 0x40000;

// Answers of IsSeekReady.
enum SeekReadiness : std::uint32_t {
    SEEK_NOT_READY = 0,
    SEEK_READY = 1,
    SEEK_TOO_LATE = 2,
};

// Answers of FindTimestampPosition.
enum TimeSearch : std::uint32_t {
    TIME_FOUND = 0,
    TIME_FIRST_PASSES = 1,
    TIME_NOT_REACHED = 2,
};

// What a timestamp search met besides its answer.
struct TimeSearchFacts {
    // A time was met that did not pass the search time.
    bool metTime = false;
    // The source's times are known to rise packet by packet: a search by
    // audio times, or video times that have so far
    // (StreamIndexer::VideoTimesRise).
    bool risingTimes = false;
    // With TIME_FIRST_PASSES: the first time met and where its packet's
    // start code lies.
    std::uint32_t firstTime = NO_TIME;
    FileOffset firstAt = 0;
};

// What a parse in the caller's thread waits for (ParseUntilReady).
class ParseGoal {
public:
    virtual bool Reached() = 0;

protected:
    ~ParseGoal() = default;
};

// The reader's own state that crosses parsing steps, apart from its parts'.
// Used by one thread at a time (see the thread-safety note of the reader).
struct ParserState {
    // Size of the source in bytes.
    FileOffset fileSize = 0;
    // During a seek: a key frame at or before the target has been found.
    bool seekKeyFound = false;
    // The source has video, however late it starts: the duration scan or
    // the clock search met a video packet.
    bool sourceHasVideo = false;
    // The duration scan met an audio packet: the source has audio, however
    // late it starts.
    bool sourceHasAudio = false;
    // The header length of the source's first pack (8 MPEG-1, 10 MPEG-2; 0
    // when not known), found with it at open.
    std::uint8_t firstPackLength = 0;
    // Set while the worker thread runs the parsing steps.
    bool onWorker = false;
    // What the worker last found of the caller's readiness test after
    // indexing a sample (IndexingMayMakeReady): whether it would pass.
    // For a seek, the time (source clock) its first key frame after the
    // restart may have at the most (NO_TIME: no key frame is waited for),
    // and that key frame's time once the worker has seen it timed. Set when
    // a worker starts.
    bool readySeen = false;
    std::uint32_t keyFrameLimit = NO_TIME;
    // The span of each track the caller's readiness test waits for (the
    // preroll): PREROLL_SPAN_MS for an opening and for the seeks of a
    // reader whose fetches answer at once, SEEK_SPAN_MS for the seeks of
    // one whose fetches wait.
    std::uint32_t readySpanMs = PREROLL_SPAN_MS;
    std::uint32_t keyFrameTime = NO_TIME;
    // For each kind: since when (MonotonicMs) the worker has found the
    // track's ring full while the caller read another track but not this
    // one (ReleasesUnreadSamples).
    bool unreadFull[TRACK_KINDS] = {false, false};
    std::uint32_t unreadFullSince[TRACK_KINDS] = {0, 0};
};

class MpegFileReader : public FileReaderBase,
                       public TrackOwner,
                       private TrackCreationListener,
                       private SourceCallListener {
public:
    MpegFileReader();
    ~MpegFileReader() override;

    // Opening that parses ahead on the worker thread.
    std::uint32_t Open(const std::uint16_t* sourceName, const SourceOperations& fileOps) override;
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
    std::uint32_t OpenFP(const std::uint16_t* sourceName, const SourceOperations& fileOps);
    // The streams the openings follow from now on (before an opening; the
    // default choice until then).
    void ChooseStreams(const StreamChoice& chosen) { choice = chosen; }
    const StreamChoice& Choice() const { return choice; }
    // Whether every sequence header leads the picture after it (see
    // StreamIndexer::KeepPictureHeaders); before an opening.
    void KeepPictureHeaders(bool on) { indexer.KeepPictureHeaders(on); }
    // The bound of a fetch that waits for its sample (0: none); set before
    // the opening.
    void WaitForSamples(std::uint32_t ms) { fetchWaitMs = ms; }
    // TrackOwner: sets bufferFull, then waits until the player frees ring
    // space, at most SPACE_WAIT_MS, and answers true; answers false as soon
    // as a stop is requested. The tracks' reads end the wait through
    // OnSpaceFreed; OnSampleIndexed ends a readiness wait when the sample
    // may have made the tracks ready (IndexingMayMakeReady). Both publish
    // the tracks' sample bytes first (see PublishSampleBytes).
    bool WaitForSpace() override;
    // For the worker at the source's end: the duration grows to the index's
    // end where that lies more than MISSED_PART_MS past it.
    void ExtendDurationToTheIndex();
    void OnSpaceFreed() override { worker.SpaceFreed(); }
    // TrackOwner: a track is left unread when the caller has not opened it
    // (or has closed it) while it has another track open, and the ring has
    // stayed full so for UNREAD_GRACE_MS. Until the caller opens a track it
    // has not begun to read, so every ring waits as during the opening.
    bool ReleasesUnreadSamples(const MediaTrack& track) override;
    void OnSampleIndexed(const MediaTrack& track, bool keyFrameTimed) override;
    // (fileSize x 1000) / durationMs, 0 while durationMs is 0, 0xFFFFFFFF
    // when the quotient does not fit 32 bits.
    std::uint32_t GetByteRate() override;
    bool IsSeeking() const override { return seeking.load(std::memory_order_acquire); }
    // TrackOwner: fetches wait up to the opener's bound while the worker
    // runs (OpenOptions.waitMs).
    std::uint32_t FetchWaitMs() const override { return fetchWaitMs; }
    PublicationSignal* Publications() override { return &publications; }
    bool MayPublish() const override { return worker.IsRunning(); }

    // One parsing step of the indexing parse: the next unit of the program
    // stream, its packet handed to the indexer. False when parsing cannot go
    // on.
    bool ParseNextUnit() { return packets.ParseNextUnit(indexer); }
    // The worker, the readiness tests, foreground parsing and the seek.
    // IsPrerollReady is virtual for the tests that count, or hold a seek in,
    // the waits for the preroll.
    // keyFrameLimit: the caller waits for the first key frame after the
    // restart as well as for the preroll, and gives up on a key frame later
    // than this (a seek); NO_TIME for the preroll alone. spanMs: the span of
    // each track the preroll is (see ParserState::readySpanMs).
    bool StartWorker(std::uint32_t keyFrameLimit = NO_TIME, std::uint32_t spanMs = PREROLL_SPAN_MS);
    void StopWorker();
    virtual bool IsPrerollReady();
    // The preroll test itself, for IsPrerollReady and for the worker.
    bool PrerollReached() const;
    // On the worker, after it indexed a sample of track: whether the caller's
    // readiness tests may now pass where they failed before it.
    bool IndexingMayMakeReady(const MediaTrack& track, bool keyFrameTimed);
    // Whether the index parse in the caller's thread knows enough of the
    // source's streams: both tracks, or one with PARSE_SPAN_MS, each with
    // its first time.
    bool IsParseReady();
    SeekReadiness IsSeekReady(std::uint32_t targetTime);
    // Indexes from the start in the caller's thread until goal is reached
    // (the reader's own: IsParseReady) or parsing ends.
    bool ParseUntilReady(ParseGoal& goal);
    // The same from where the stream stands: a parse that stopped at one
    // goal goes on to another.
    bool ParseOn(ParseGoal& goal);
    // For the openings that parse in the caller's thread, once the clock is
    // found to jump: searches for the jumps, then parses from the start again
    // on the segmented clock with the tracks made anew, so that the parse
    // waits for each track's first sample as the first one did.
    bool ParseAgainOnSegmentedClock(ParseGoal& goal);
    bool OnTrackCreated(MediaTrack* track) override;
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
    // The seconds of stream a track's ring is made to hold, and the highest
    // byte rate it is sized for (0: none): RING_RATE_HEADROOM times the rate
    // the duration scan measured.
    std::uint32_t RingSeconds() const;
    std::uint32_t RingRateBound() const;
    std::uint32_t SeekToTime(std::uint32_t targetMs);
    // Stops the worker, clears the full flag and resets every track, each
    // under its lock; the seek's form resets under the locks it holds.
    void ResetTracks();
    void ResetTracks(SeekLocks& locks);
    // From position on, the first packet whose time passes searchTime:
    // TIME_FOUND with *found the offset of its start code, TIME_FIRST_PASSES
    // when the first video time met already passes searchTime,
    // TIME_NOT_REACHED when parsing ended before one passed it. *facts:
    // what else the search met (TimeSearchFacts).
    TimeSearch FindTimestampPosition(FileOffset position, std::uint32_t searchTime, FileOffset* found,
                                     TimeSearchFacts* facts = nullptr);

    // Attaches the stream to an opened source at position 0, with no duration
    // scan and no parsing, so that the parsing steps can be driven one by one
    // (tests and benchmarks do). sourceSize stands for the source's size.
    bool AttachStream(void* handle, const SourceOperations& operations, FileOffset sourceSize,
                      std::uint32_t window = STREAM_WINDOW_SIZE);

    MediaTrack* AudioTrack() const { return tracks.Audio(); }
    MpegAudioTrack* MpegAudio() const { return tracks.MpegAudio(); }
    MpegVideoTrack* VideoTrack() const { return tracks.Video(); }
    const TrackSet& Tracks() const { return tracks; }
    std::uint32_t DurationMs() const { return durationMs.load(std::memory_order_acquire); }
    // The pack and PES layer, for the sinks of other work over the same
    // stream (the preview, tests).
    PacketReader& Packets() { return packets; }

protected:
    // The sequential reader over the source (see the file comment for who
    // may use it while the worker runs).
    StreamBuffer stream;

    // Whether the source has video, however late it starts.
    bool SourceHasVideo() const { return parser.sourceHasVideo; }
    // The time of a packet on the continued clock as a parse that follows
    // the source from its start meets it (Timeline::Followed): where its
    // clock jumps, a segment begins there and goes on from where ends says
    // the parts before end. NO_TIME without a timestamp.
    std::uint32_t FollowedTime(const PesUnit& unit, SegmentEnds& ends) {
        return unit.hasTimestamp ? timeline.Followed(unit.Kind(), unit.ticks, unit.position, ends) : NO_TIME;
    }
    // A followed parse starts again from the start of the source.
    void RestartFollowedClock() { timeline.ParseRestarts(); }
    // Where track's last sample before until ends as tails noted it, in ms
    // on the continued clock (StreamTails::SampleEndMs).
    std::uint32_t SampleEndMs(const StreamTails& tails, const MediaTrack& track, FileOffset until) {
        return tails.SampleEndMs(track, timeline, until);
    }
    // The end of a kind of stream that has no track, as the tails show it
    // (StreamTails::LatestTicks).
    std::uint64_t LatestTicks(const StreamTails& tails, TrackKind kind) { return tails.LatestTicks(kind, timeline); }
    // A timed packet's PTS on the continued clock, in ticks.
    std::uint64_t ContinuedPresentationTicks(const PesUnit& unit) {
        return timeline.ToTicks(unit.presentationTicks, unit.position);
    }
    // Forgets a start-code prefix carried from the last payload parsed: the
    // next payload begins a new sequence of bytes.
    void RestartVideoScan() { cutter.Restart(); }
    PictureCutter& Cutter() { return cutter; }
    // Unpublishes and destroys the audio track.
    void DestroyAudioTrack() { tracks.Destroy(AUDIO_TRACK); }
    // Unpublishes the audio track and hands it over (null: none).
    MediaTrack* WithdrawAudioTrack() { return tracks.Withdraw(AUDIO_TRACK); }

    // Open steps 1 to 5, shared by every opening: close, open the source,
    // learn its size, attach the stream and scan the duration.
    std::uint32_t OpenSourceAndScan(const std::uint16_t* sourceName, const SourceOperations& fileOps);
    // After the first parse: whether the clock must be searched for jumps:
    // the timeline's rate check (by the video's timestamps when there is
    // video), or another recording at the end than at the start
    // (FormatChangesAtEnd).
    bool ClockDisagreesWithRate();
    // Whether the end of the source, as the duration scan met it, is of
    // another format than its start: another pack layout (MPEG-1 or MPEG-2
    // packs) or, in the followed audio stream, another sample rate or layer
    // than the audio track's, or for Layer I and II another bit rate. None
    // changes within one recording, so the source joins recordings,
    // whatever their rates: this does not hang on how far the first parse
    // got before the opening looks.
    bool FormatChangesAtEnd() const;
    // Whether the clock from the first parse's first timestamp of kind to
    // the scan's last one runs so much faster than the bytes between take at
    // the rates the streams' headers declare (video and audio together)
    // that the source cannot be one recording: two copies of one constant-
    // rate recording (VCD, SVCD) take half the time their bytes need. A
    // header rate is the stream's average or, for a variable rate, its
    // most, so a recording alone stays under it but for its multiplex
    // overhead (Timeline::OutrunsDeclaredRate). Needs no rate measured near
    // the end, which the last 64 KB of a high-rate stream hold too little
    // of to give. Gives the timeline the declared rate for the search.
    bool ClockOutrunsDeclaredRates(TrackKind kind);
    // Searches the source for the jumps of its clock and gives the timeline
    // a segment for each; the stream is left at byte 0 with the duration
    // cleared. Uses the stream: no worker may run.
    void FindClockSegments();
    // Makes durationMs count from the earliest first sample of the tracks and
    // gives the tracks their startOffset and duration; every opening, the
    // preview reader's too, ends with it. From then on a track created later
    // takes the same (TrackSet::Publish).
    void NormaliseStartTimes();
    // Destroys both tracks (audio first) and lets the next headers build them.
    void DestroyTracks();

private:
    // Tests look at the parser's carried state through this peer.
    friend struct ReaderInternals;
    // The reader's own goal for ParseUntilReady: IsParseReady.
    class IndexGoal final : public ParseGoal {
    public:
        explicit IndexGoal(MpegFileReader& reader) : reader(reader) {}
        bool Reached() override { return reader.IsParseReady(); }

    private:
        MpegFileReader& reader;
    };

    // True when a pack start code 00 00 01 BA lies within the source's first
    // PACK_SEARCH_RANGE bytes; the stream is left at byte 0.
    bool FindPackHeader();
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
    // The pack and PES layer over the stream.
    PacketReader packets{stream};
    // The stream and the packet reader move their cursors for every unit
    // parsed; the player's fetches read seeking (and the worker's space
    // event) for every sample. Sharing a line, each fetch would pull it to
    // the player's core and the next unit back to the worker's.
    [[maybe_unused]] char streamLineGap[64] = {};
    std::atomic<bool> seeking{false};
    // The waiting fetches: their bound, set before the opening and then
    // only read, and what they sleep on.
    std::uint32_t fetchWaitMs = 0;
    PublicationSignal publications;
    // False for a reader opened with OpenFP: its tracks keep no sample
    // bytes. Set by the opening before any worker starts, then only read.
    bool keepSampleBytes = true;
    std::atomic<std::uint32_t> durationMs{0};
    // The parse-ahead thread and the flags it shares.
    ParseWorker worker;
    // The tracks, and the parts that parse the source into them.
    TrackSet tracks;
    PictureCutter cutter;
    // All the reader knows of time (see the thread-safety note of Timeline).
    Timeline timeline;
    DurationScan scan;
    // Which streams the tracks may follow, and every stream the indexing
    // met.
    StreamChoice choice;
    SeenStreams seen;
    StreamIndexer indexer{tracks, *this, *this, cutter, timeline, choice, seen};
    ClockSearch clockSearch{packets, stream, timeline, tracks};
    // What the parsing steps carry from one unit to the next; every opening
    // starts from a new one.
    ParserState parser;
};

}  // namespace psreader

#endif
