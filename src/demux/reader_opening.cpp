// Opening a program stream: the source, its duration found from the
// timestamps near its end (demux/duration_scan.h), the first parse (on the
// worker or in the caller's thread), the search for jumps of the clock when
// the first parse's rate disagrees with the end's, and the start offset
// that makes the caller's times count from the earliest first sample.
#include <algorithm>
#include <cstring>

#include "demux/mpeg_file_reader.h"
#include "demux/start_code_search.h"
#include "format/audio_frame_header.h"
#include "format/mpeg_format.h"

namespace psreader {

std::uint32_t MpegFileReader::OpenSourceAndScan(const std::uint16_t* sourceName, const SourceOperations& fileOps) {
    Close();
    // Every opening starts from the parser state of a new reader, so a
    // reader opened a second time scans from durationMs 0 and decides the
    // pack layout from the new source.
    seeking.store(false, std::memory_order_release);
    keepSampleBytes = true;
    parser = ParserState();
    packets.Restart();
    packets.SetSearchLimit(NO_POSITION);
    scan.Clear();
    scan.ReadPrivateStream(choice.AllowsPrivateAudio());
    seen.Clear();
    cutter.Restart();
    durationMs.store(0, std::memory_order_release);
    tracks.ClearTimeBase();
    worker.ClearBufferFull();

    std::uint32_t result = FileReaderBase::Open(sourceName, fileOps);
    if (result != ERR_NONE) return result;
    parser.fileSize = this->fileOps.Size(fileHandle);
    timeline.Reset();
    if (!stream.Attach(fileHandle, this->fileOps, 0, STREAM_WINDOW_SIZE)) return ERR_FAILED;
    if (!scan.Run(packets, stream, parser.fileSize)) return ERR_UNAVAILABLE;
    durationMs.store(scan.DurationMs(), std::memory_order_release);
    timeline.SetScanFacts(scan.Facts());
    parser.sourceHasVideo = scan.Met(VIDEO_TRACK);
    // An opening waits for the audio track the scan's packets promise, unless
    // the caller chose to follow no audio at all.
    parser.sourceHasAudio = scan.Met(AUDIO_TRACK) && !choice.WithoutAudio();

    // A transport stream, an elementary stream or any other file may hold a
    // few bytes that look like a PES header, and a duration with them; only
    // a pack header near the start says that this is a program stream.
    if (!FindPackHeader()) return ERR_UNAVAILABLE;

    // The scan began at an arbitrary byte near the end: a start-code prefix
    // it left carried, or a pack layout it decided from a stray 00 00 01 BA
    // inside a payload, must not reach the parse from the start.
    cutter.Restart();
    packets.Restart();
    stream.SeekTo(0);
    return ERR_NONE;
}

bool MpegFileReader::FindPackHeader() {
    // The first pack of a program stream begins at its first byte, and a
    // stream cut at its head meets one within its first pack: a source
    // without 00 00 01 BA in its first PACK_SEARCH_RANGE bytes is something
    // else. Read in blocks that overlap by the three bytes a start code may
    // share with the block before.
    constexpr std::uint32_t BLOCK = 4096;
    constexpr std::uint32_t OVERLAP = START_CODE_LENGTH - 1;
    std::uint8_t block[BLOCK];
    const FileOffset limit = parser.fileSize != 0 ? std::min<FileOffset>(parser.fileSize, PACK_SEARCH_RANGE)
                                                  : PACK_SEARCH_RANGE;
    std::uint32_t kept = 0;  // bytes at the block's start carried from the one before
    FileOffset position = 0;
    if (!stream.SeekTo(0)) return false;
    while (position < limit) {
        auto count = static_cast<std::uint32_t>(std::min<FileOffset>(BLOCK - kept, limit - position));
        if (!stream.ReadBytes(block + kept, count)) {
            // The source ended inside the block (its size was not known):
            // what it still holds is read byte by byte.
            if (!stream.SeekTo(position)) return false;
            count = 0;
            while (count < BLOCK - kept && position + count < limit && stream.ReadBytes(block + kept + count, 1))
                ++count;
            if (count == 0) return false;
        }
        const std::uint32_t length = kept + count;
        for (std::uint32_t at = 0; at + START_CODE_LENGTH <= length;) {
            const std::uint16_t offset = FindStartCode(block + at, length - at);
            if (offset == NO_START_CODE || at + offset + START_CODE_LENGTH > length) break;
            if (block[at + offset + 3] == PACK_START_CODE) {
                const std::uint32_t next = at + offset + START_CODE_LENGTH;
                parser.firstPackLength = next < length ? PacketReader::PackLengthOf(block[next]) : 0;
                return stream.SeekTo(0);
            }
            at += offset + 1;
        }
        position += count;
        kept = std::min(OVERLAP, length);
        std::memmove(block, block + length - kept, kept);
    }
    return false;
}

bool MpegFileReader::AttachStream(void* handle, const SourceOperations& operations, FileOffset sourceSize,
                                  std::uint32_t window) {
    parser.fileSize = sourceSize;
    return stream.Attach(handle, operations, 0, window);
}

std::uint32_t MpegFileReader::Open(const std::uint16_t* sourceName, const SourceOperations& fileOps) {
    std::uint32_t result = OpenSourceAndScan(sourceName, fileOps);
    if (result != ERR_NONE) return result;
    if (!StartWorker()) return ERR_FAILED;
    // Returns once every track holds PREROLL_SPAN_MS, a ring buffer is full
    // or parsing has ended; a worker that ended without finding any stream
    // leaves nothing to play.
    if (!WaitForPreroll()) return ERR_FAILED;
    if (ClockDisagreesWithRate()) {
        // The clock jumps somewhere: the first parse stops, the jumps are
        // found, and the parse starts again from byte 0 on the segmented
        // clock, as a seek to the start would.
        ResetTracks();
        FindClockSegments();
        if (!GiveTracksRings() || !StartWorker()) return ERR_FAILED;
        if (!WaitForPreroll()) return ERR_FAILED;
    }
    NormaliseStartTimes();
    return ERR_NONE;
}

std::uint32_t MpegFileReader::OpenFP(const std::uint16_t* sourceName, const SourceOperations& fileOps) {
    std::uint32_t result = OpenSourceAndScan(sourceName, fileOps);
    if (result != ERR_NONE) return result;
    // An index-only reader: the worker a seek starts indexes the source to
    // its end without waiting for the caller, since no ring can fill.
    keepSampleBytes = false;
    IndexGoal goal(*this);
    if (!ParseUntilReady(goal)) return ERR_FAILED;
    // Unlike Open, which waits for something to play, a source in which
    // parsing found no stream opens with no track: the caller learns its
    // duration and that it holds nothing playable.
    if (ClockDisagreesWithRate() && !ParseAgainOnSegmentedClock(goal)) return ERR_FAILED;
    NormaliseStartTimes();
    return ERR_NONE;
}

bool MpegFileReader::ClockDisagreesWithRate() {
    // The rate check first: it also sets the rates the search holds
    // stretches against.
    // Judged by the audio's timestamps in a source with video, the scan's
    // rate near the end may be that of the audio alone.
    const TrackKind kind = ClockSearch::KindToJudge(tracks, timeline);
    const bool rates = timeline.ClockDisagreesWithRate(kind, kind == VIDEO_TRACK || tracks.Video() == nullptr);
    // Also gives the search the declared rate.
    const bool outruns = ClockOutrunsDeclaredRates(kind);
    return FormatChangesAtEnd() || rates || outruns;
}

bool MpegFileReader::ClockOutrunsDeclaredRates(TrackKind kind) {
    // Video and audio together. None when the video's header gives no rate,
    // or when a stream the source has has no track yet and no rate known:
    // the bytes are every stream's. Audio without a track yet (the
    // preview's opening stops at the video's first picture) counts at the
    // rate of the first MPEG audio stream's frame header near the end,
    // which the duration scan found.
    const MpegVideoTrack* video = tracks.Video();
    const MediaTrack* audio = tracks.Audio();
    std::uint64_t audioRate = audio != nullptr ? audio->ByteRate() : 0u;
    for (std::uint8_t id = FIRST_MPEG_AUDIO_ID; audio == nullptr && audioRate == 0 && id <= LAST_MPEG_AUDIO_ID; ++id) {
        audioRate = scan.Tails().Of(id)->latest.byteRate;
    }
    std::uint64_t declared = std::uint64_t{video != nullptr ? video->ByteRate() : 0u} + audioRate;
    if ((video != nullptr && !video->HeaderGivesRate()) || (video == nullptr && parser.sourceHasVideo) ||
        (audio == nullptr && audioRate == 0 && parser.sourceHasAudio)) {
        declared = 0;
    }
    timeline.SetDeclaredRate(declared);
    const ClockMark first = timeline.Marks().First(kind);
    const TickMark end = timeline.Scan().lastOf[kind];
    if (!first.Known() || !end.Found() || end.position <= first.position) return false;
    const std::int64_t actualMs = static_cast<std::int64_t>(timeline.ToMs(end.ticks, end.position)) - first.ms;
    return actualMs >= 0 && timeline.OutrunsDeclaredRate(actualMs, end.position - first.position);
}

bool MpegFileReader::FormatChangesAtEnd() const {
    const std::uint8_t endLayout = timeline.Scan().last.packLength;
    if (parser.firstPackLength != 0 && endLayout != 0 && parser.firstPackLength != endLayout) return true;
    const MpegAudioTrack* audio = tracks.MpegAudio();
    if (audio == nullptr) return false;
    const StreamTail* tail = scan.Tails().Of(audio->streamId);
    if (tail == nullptr || tail->latest.sampleRate == 0 || audio->SampleRate() == 0) return false;
    if (tail->latest.sampleRate != audio->SampleRate() ||
        tail->latest.frameSamples != AudioFrameSamples(audio->Layer(), audio->Version())) {
        return true;
    }
    // Layer I and II recordings keep one bit rate (Layer III's may vary from
    // frame to frame): another one at the end is another recording, whose
    // join the first parse may not have reached when the opening looks.
    return audio->Layer() != 3 && tail->latest.byteRate != 0 && audio->ByteRate() != 0 &&
           tail->latest.byteRate != audio->ByteRate();
}

void MpegFileReader::FindClockSegments() {
    // Segments the first parse began are found again by the search, or met
    // again by the parse after it.
    timeline.ForgetSegments();
    clockSearch.FindClockSegments();
    if (clockSearch.MetVideo()) parser.sourceHasVideo = true;
    // The searches left the stream anywhere: the opening parses again from
    // byte 0 and continues the scan's last timestamp on the timeline now cut
    // into segments.
    durationMs.store(0, std::memory_order_release);
    cutter.Restart();
    stream.SeekTo(0);
}

void MpegFileReader::NormaliseStartTimes() {
    // The source ends where the last sample of the followed streams ends:
    // each one's last timestamp near the end, on the continued clock, and
    // the samples after it (demux/stream_tails.h). Streams the reader does
    // not follow do not count. Without a timestamp of either in the scan
    // (a track first met by the first parse), the scan's last timestamp.
    std::uint64_t endTicks = 0;
    tracks.ForEach([&](const MediaTrack& track) {
        endTicks = std::max(endTicks, scan.Tails().EndTicks(track, timeline));
    });
    // A stream that starts too late for the opening to have its track yet
    // counts up to its last timestamp.
    if (endTicks != 0) {
        for (const TrackKind kind : {AUDIO_TRACK, VIDEO_TRACK}) {
            if (tracks.Get(kind) == nullptr) endTicks = std::max(endTicks, scan.Tails().LatestTicks(kind, timeline));
        }
    }
    const std::uint32_t endMs = endTicks != 0 && timeline.HasOrigin() ? MsOfTicks(endTicks)
                                                                       : timeline.EndMs(DurationMs());
    std::uint32_t startOffset = 0;
    const std::uint32_t duration = Timeline::DurationFrom(endMs, tracks.FirstSampleTime(), &startOffset);
    durationMs.store(duration, std::memory_order_release);
    tracks.FixTimeBase(startOffset, duration);
}

}  // namespace psreader
