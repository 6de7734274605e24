// Opening a program stream: the source, its duration found from the
// timestamps near its end, the first parse (on the worker or in the caller's
// thread), and the start offset that makes the caller's times count from the
// earliest first sample.
//
// A program stream carries no duration field. The last PES timestamps lie
// near the end, so the scan parses the last 64 KB, and if no timestamp is
// met there the last 128 KB, and so on up to 640 KB, keeping the time of the
// last timestamped packet it meets plus 1 ms.
#include <algorithm>
#include <cstring>

#include "demux/mpeg_file_reader.h"
#include "demux/start_code_search.h"
#include "format/mpeg_format.h"

namespace psreader {

std::uint32_t MpegFileReader::OpenSourceAndScan(const std::uint16_t* sourceName, const FileOperations* fileOps) {
    Close();
    // Every opening starts from the parser state of a new reader, so a
    // reader opened a second time scans from durationMs 0 and decides the
    // pack layout from the new source.
    seeking.store(false, std::memory_order_release);
    keepSampleBytes = true;
    parser = ParserState();
    for (int kind = 0; kind < 2; ++kind) {
        firstMark[kind].store(NO_MARK, std::memory_order_relaxed);
        lastMark[kind].store(NO_MARK, std::memory_order_relaxed);
    }
    clockJumpSeen.store(false, std::memory_order_relaxed);
    cutter.Restart();
    durationMs.store(0, std::memory_order_release);
    timeBaseFixed.store(false);
    fixedStartOffset.store(0);
    worker.ClearBufferFull();

    std::uint32_t result = FileReaderBase::Open(sourceName, fileOps);
    if (result != ERR_NONE) return result;
    parser.fileSize = this->fileOps->getSourceSize != nullptr ? this->fileOps->getSourceSize(fileHandle, 0) : 0;
    timeline.Reset();
    if (!stream.Attach(fileHandle, this->fileOps, 0, STREAM_WINDOW_SIZE)) return ERR_FAILED;
    if (!ScanDuration()) return ERR_UNAVAILABLE;
    // The last timestamp in the source, for the duration on the continued
    // clock once the first parse has fixed its origin.
    scanEndTicks = parser.lastTicks;
    scanEndPosition = parser.lastTicksPosition;
    // A transport stream, an elementary stream or any other file may hold a
    // few bytes that look like a PES header, and a duration with them; only
    // a pack header near the start says that this is a program stream.
    if (!FindPackHeader()) return ERR_UNAVAILABLE;

    // The scan began at an arbitrary byte near the end: a start-code prefix
    // it left carried, or a pack layout it decided from a stray 00 00 01 BA
    // inside a payload, must not reach the parse from the start.
    cutter.Restart();
    parser.packHeaderLength = ParserState().packHeaderLength;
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
    const std::uint32_t limit = parser.fileSize != 0 ? std::min(parser.fileSize, PACK_SEARCH_RANGE) : PACK_SEARCH_RANGE;
    std::uint32_t kept = 0;  // bytes at the block's start carried from the one before
    std::uint32_t position = 0;
    if (!stream.SeekTo(0)) return false;
    while (position < limit) {
        std::uint32_t count = std::min(BLOCK - kept, limit - position);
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
            if (block[at + offset + 3] == PACK_START_CODE) return stream.SeekTo(0);
            at += offset + 1;
        }
        position += count;
        kept = std::min(OVERLAP, length);
        std::memmove(block, block + length - kept, kept);
    }
    return false;
}

bool MpegFileReader::AttachStream(void* handle, const FileOperations* operations, std::uint32_t sourceSize,
                                  std::uint32_t window) {
    parser.fileSize = sourceSize;
    return stream.Attach(handle, operations, 0, window);
}

std::uint32_t MpegFileReader::Open(const std::uint16_t* sourceName, const FileOperations* fileOps) {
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

std::uint32_t MpegFileReader::OpenFP(const std::uint16_t* sourceName, const FileOperations* fileOps) {
    std::uint32_t result = OpenSourceAndScan(sourceName, fileOps);
    if (result != ERR_NONE) return result;
    // An index-only reader: the worker a seek starts indexes the source to
    // its end without waiting for the caller, since no ring can fill.
    keepSampleBytes = false;
    if (!ParseUntilReady()) return ERR_FAILED;
    // Unlike Open, which waits for something to play, a source in which
    // parsing found no stream opens with no track: the caller learns its
    // duration and that it holds nothing playable.
    if (ClockDisagreesWithRate() && !ParseAgainOnSegmentedClock()) return ERR_FAILED;
    NormaliseStartTimes();
    return ERR_NONE;
}

bool MpegFileReader::ScanDuration() {
    if (fileOps == nullptr || fileHandle == nullptr) return false;
    // Positions are unsigned 32-bit throughout: sources up to 4 GB - 1.
    std::uint32_t position = parser.fileSize;
    for (;;) {
        // The passes have gone back the whole scan range from the end.
        if (parser.fileSize - position >= DURATION_SCAN_RANGE) return false;
        position = position <= DURATION_SCAN_STEP ? 0 : position - DURATION_SCAN_STEP;
        if (!stream.SeekTo(position)) return false;
        parser.scanFirstPosition[0] = parser.scanFirstPosition[1] = NO_POSITION;
        if (ScanToEnd()) return true;
        if (position == 0) return false;
    }
}

bool MpegFileReader::ScanToEnd() {
    while (ParseNextUnit(PARSE_DURATION)) {
    }
    return DurationMs() != 0;
}

void MpegFileReader::ContinueDuration() {
    if (!timeline.HasOrigin() || scanEndPosition == NO_POSITION) return;
    durationMs.store(timeline.ToMs(scanEndTicks, scanEndPosition) + 1, std::memory_order_release);
}

void MpegFileReader::NormaliseStartTimes() {
    ContinueDuration();
    MpegVideoTrack* video = VideoTrack();
    MpegAudioTrack* audio = AudioTrack();
    std::uint32_t first = video != nullptr ? video->FirstSampleTime() : NO_TIME;
    if (audio != nullptr) first = std::min(first, audio->FirstSampleTime());
    // Without any indexed sample there is no start to count from; a first
    // sample later than the last timestamp (timestamps running backwards)
    // leaves a duration of 0 rather than one that wrapped.
    if (first == NO_TIME) first = 0;
    std::uint32_t duration = DurationMs();
    duration = duration > first ? duration - first : 0;
    durationMs.store(duration, std::memory_order_release);
    const std::uint64_t duration100ns = static_cast<std::uint64_t>(duration) * 10000u;
    fixedStartOffset.store(first);
    // Sequentially consistent with the parsing thread's publish-then-check
    // (AdoptTimeBase after the track pointer's store): a track published
    // meanwhile is either read back below or sees the flag and adopts the
    // base itself. Both give it the same values.
    timeBaseFixed.store(true);
    video = VideoTrack();
    audio = AudioTrack();
    if (video != nullptr) video->SetTimeBase(first, duration100ns);
    if (audio != nullptr) audio->SetTimeBase(first, duration100ns);
}

void MpegFileReader::AdoptTimeBase(MediaTrack* track) const {
    // A track that appears after the opening (audio that starts later than a
    // full video ring, the second track of OpenFP after a seek) counts from
    // the same start offset as the others and lasts the reader's duration.
    if (track == nullptr || !timeBaseFixed.load()) return;
    track->SetTimeBase(fixedStartOffset.load(), static_cast<std::uint64_t>(DurationMs()) * 10000u);
}

}  // namespace psreader
