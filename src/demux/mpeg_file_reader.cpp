// The reader object itself: construction, Close and destruction, the
// reader's own parameters and the choice of a track by index.
#include "demux/mpeg_file_reader.h"

#include <cstring>

#include "demux/seek_steps.h"

namespace psreader {

// Every field starts at its declared initial value; the stream is detached
// until an opening attaches it.
MpegFileReader::MpegFileReader() = default;

MpegFileReader::~MpegFileReader() { MpegFileReader::Close(); }

std::uint32_t MpegFileReader::Close() {
    // Fetches waiting on other threads answer before anything goes; then
    // the worker: nothing it may be using is freed before it has ended.
    publications.Drain();
    StopWorker();
    packets.ReleaseScratch();
    DestroyTracks();
    // The stream stays attached, and the scan and search fields keep their
    // values; a new opening sets what it needs.
    return FileReaderBase::Close();
}

void MpegFileReader::DestroyTracks() {
    tracks.DestroyAll();
    indexer.ForgetHeaders();
}

std::uint32_t MpegFileReader::GetByteRate() {
    const std::uint32_t duration = durationMs.load(std::memory_order_acquire);
    if (duration == 0) return 0;
    // A short duration over a large source can give a rate beyond 32 bits:
    // it is answered as the highest rate, since its low bits could be any
    // rate at all, down to a few bytes a second.
    const std::uint64_t rate = static_cast<std::uint64_t>(parser.fileSize) * 1000u / duration;
    return rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(rate);
}

std::uint32_t MpegFileReader::SetParameter(std::uint32_t id, void* value) {
    if (value == nullptr) return ERR_INVALID_ARG;
    if (id != PID_POSITION) return ERR_NOT_IMPLEMENTED;
    // A 64-bit time in 100 ns units, possibly unaligned.
    std::uint64_t position;
    std::memcpy(&position, value, sizeof position);
    return SeekToTime(SeekTargetMs(position));
}

std::uint32_t MpegFileReader::GetParameter(std::uint32_t id, void* value) {
    if (value == nullptr) return ERR_INVALID_ARG;
    switch (id) {
    case PID_DURATION: {
        const std::uint32_t duration = durationMs.load(std::memory_order_acquire);
        std::memcpy(value, &duration, sizeof duration);
        return ERR_NONE;
    }
    case PID_TRACK_COUNT: {
        const std::uint32_t count = tracks.Count();
        std::memcpy(value, &count, sizeof count);
        return ERR_NONE;
    }
    case PID_BUFFER_FULL:
        // One byte, nothing more: the caller's storage may be that small.
        *static_cast<std::uint8_t*>(value) = worker.BufferFull() ? 1 : 0;
        return ERR_NONE;
    case PID_STREAM_LIST:
        return seen.Fill(static_cast<StreamList*>(value), tracks);
    default:
        return ERR_NOT_IMPLEMENTED;
    }
}

std::uint32_t MpegFileReader::GetTrack(std::int32_t index, TrackInterface** trackOut) {
    if (trackOut == nullptr) return ERR_INVALID_ARG;
    if (index != 0 && index != 1) return ERR_UNAVAILABLE;
    MediaTrack* track = tracks.ByIndex(index);
    if (track == nullptr) return ERR_INVALID_ARG;
    *trackOut = track;
    return ERR_NONE;
}

std::uint32_t MpegFileReader::ReleaseTrack(TrackInterface* /*track*/) {
    // Tracks stay with the reader until it closes.
    return ERR_NONE;
}

}  // namespace psreader
