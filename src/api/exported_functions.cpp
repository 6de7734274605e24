// The exported functions. They hold no state: each checks its handle and
// forwards to one virtual operation of the reader or track object behind it;
// the open with options reads them first, and two functions answer
// constants (the text of a result, the version). Nothing throws across this boundary; the objects report allocation
// failure as result codes and never throw.
#include "psreader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "demux/mpeg_file_reader.h"
#include "platform/platform.h"
#include "preview/mpeg_preview_reader.h"
#include "tracks/track_interface.h"

using psreader::FileReaderBase;
using psreader::MpegFileReader;
using psreader::MpegPreviewReader;
using psreader::SourceOperations;
using psreader::StreamChoice;
using psreader::TrackInterface;

namespace {

// A void pointer carries no type, so this cast is right only for a pointer that was a
// FileReaderBase* when it became a handle. OpenReader converts to the base before storing for that
// reason; storing the derived pointer directly could give a wrong address here if the base were
// not at offset 0.
FileReaderBase* AsReader(void* handle) { return static_cast<FileReaderBase*>(handle); }
// The same rule holds for tracks: the handle must be the TrackInterface* that kxDromoTrackOpen
// stored. A reader handle passed here would be misread, since nothing checks the kind.
TrackInterface* AsTrack(void* handle) { return static_cast<TrackInterface*>(handle); }

// Creates a reader, runs one of its open operations and hands out the
// handle on success; a failed open destroys the reader, whose destructor
// releases whatever the open had taken.
template <typename Reader, typename OpenOperation>
uint32_t OpenReader(void** readerOut, OpenOperation open) noexcept {
    // Tested before anything is allocated, so this exit has nothing to release.
    if (readerOut == nullptr) return ERR_INVALID_ARG;
    Reader* reader = psreader::platform::New<Reader>();
    if (reader == nullptr) return ERR_INVALID_ARG;
    uint32_t result = open(*reader);
    if (result != ERR_NONE) {
        // The base type is named explicitly so that the reader is destroyed through
        // FileReaderBase, just as kxDromoFileClose does it.
        psreader::platform::Delete<FileReaderBase>(reader);
        return result;
    }
    *readerOut = static_cast<FileReaderBase*>(reader);
    return ERR_NONE;
}

// The size of the options a caller of an older header knows ends after a
// field; it must hold at least size and mode.
constexpr std::uint32_t OPTIONS_FIELD = sizeof(uint32_t);
constexpr std::uint32_t OPTIONS_LEAST = offsetof(OpenOptions, mode) + OPTIONS_FIELD;
// The sizes that end after a field: those of the 32-bit fields up to flags,
// then the end of each later field, and the structure's own size (which
// may carry padding after its last field).
constexpr std::uint32_t OPTIONS_FLAGS_END = offsetof(OpenOptions, flags) + OPTIONS_FIELD;
constexpr std::uint32_t OPTIONS_ENDS[] = {
    static_cast<std::uint32_t>(offsetof(OpenOptions, fileOps64) + sizeof(const FileOperations64*)),
    static_cast<std::uint32_t>(offsetof(OpenOptions, waitMs) + OPTIONS_FIELD),
    static_cast<std::uint32_t>(sizeof(OpenOptions)),
};

bool KnownOptionsSize(std::uint32_t size) {
    if (size >= OPTIONS_LEAST && size <= OPTIONS_FLAGS_END) return size % OPTIONS_FIELD == 0;
    for (std::uint32_t end : OPTIONS_ENDS) {
        if (size == end) return true;
    }
    return false;
}

// The caller's options as this header knows them: the fields past the
// caller's size at their defaults. False for a size this header does not
// define, a mode or a stream choice it does not define, and an audio choice
// for a preview, which has no audio track.
bool ReadOptions(const OpenOptions* options, OpenOptions* known, StreamChoice* choice) {
    *known = OpenOptions{sizeof(OpenOptions), OPEN_MODE_WORKER, STREAM_CHOICE_DEFAULT, STREAM_CHOICE_DEFAULT, 0, nullptr, 0};
    if (options == nullptr) return true;
    const std::uint32_t size = options->size;
    if (!KnownOptionsSize(size)) return false;
    std::memcpy(known, options, size);
    if (known->mode > OPEN_MODE_PREVIEW || (known->flags & ~OPEN_FLAG_PICTURE_HEADERS) != 0) return false;
    if (known->mode == OPEN_MODE_PREVIEW && (known->flags != 0 || known->waitMs != 0)) return false;
    if (!StreamChoice::FromOptions(known->videoStream, known->audioStream, choice)) return false;
    if (known->mode == OPEN_MODE_PREVIEW && (choice->WithoutVideo() || (known->audioStream != STREAM_CHOICE_DEFAULT &&
                                                                        known->audioStream != STREAM_CHOICE_NONE))) {
        return false;
    }
    return true;
}

struct ResultName {
    uint32_t result;
    const char* text;
};
constexpr ResultName RESULT_TEXTS[] = {
    {ERR_NONE, "ERR_NONE: success"},
    {ERR_INVALID_ARG, "ERR_INVALID_ARG: null handle or record, no such track, or an invalid value"},
    {ERR_NOT_IMPLEMENTED, "ERR_NOT_IMPLEMENTED: the object does not answer this parameter"},
    {ERR_END_OF_STREAM, "ERR_END_OF_STREAM: no such sample, and parsing has reached the end"},
    {ERR_RETRY, "ERR_RETRY: not indexed yet, or a seek is in progress: ask again later"},
    {ERR_UNAVAILABLE, "ERR_UNAVAILABLE: the source cannot be opened or holds no timestamp, or a bad track index"},
    {ERR_FAILED, "ERR_FAILED: the operation failed"},
};

}  // namespace

extern "C" {

PSREADER_EXPORT uint32_t kxDromoFileOpen(void** readerOut, const uint16_t* sourceName, const FileOperations* fileOps) {
    // The lambda may capture the arguments by reference because OpenReader runs it before
    // returning and does not keep it.
    return OpenReader<MpegFileReader>(readerOut,
                                      [&](MpegFileReader& reader) { return reader.Open(sourceName, fileOps); });
}

PSREADER_EXPORT uint32_t kxDromoFileOpenFP(void** readerOut, const uint16_t* sourceName,
                                           const FileOperations* fileOps) {
    // Same reader class as kxDromoFileOpen; only the open operation chosen here differs.
    return OpenReader<MpegFileReader>(readerOut,
                                      [&](MpegFileReader& reader) { return reader.OpenFP(sourceName, fileOps); });
}

PSREADER_EXPORT uint32_t kxDromoFileOpenPrvw(void** readerOut, const uint16_t* sourceName,
                                             const FileOperations* fileOps) {
    return OpenReader<MpegPreviewReader>(readerOut,
                                         [&](MpegPreviewReader& reader) { return reader.Open(sourceName, fileOps); });
}

PSREADER_EXPORT uint32_t kxDromoFileOpenEx(void** readerOut, const uint16_t* sourceName, const FileOperations* fileOps,
                                           const OpenOptions* options) {
    OpenOptions known;
    StreamChoice choice;
    if (!ReadOptions(options, &known, &choice)) return ERR_INVALID_ARG;
    // The 64-bit table, when given, replaces the 32-bit one.
    const SourceOperations source =
        known.fileOps64 != nullptr ? SourceOperations(known.fileOps64) : SourceOperations(fileOps);
    switch (known.mode) {
    case OPEN_MODE_FOREGROUND:
        return OpenReader<MpegFileReader>(readerOut, [&](MpegFileReader& reader) {
            reader.ChooseStreams(choice);
            reader.KeepPictureHeaders((known.flags & OPEN_FLAG_PICTURE_HEADERS) != 0);
            reader.WaitForSamples(known.waitMs);
            return reader.OpenFP(sourceName, source);
        });
    case OPEN_MODE_PREVIEW:
        return OpenReader<MpegPreviewReader>(readerOut, [&](MpegPreviewReader& reader) {
            reader.ChooseStreams(choice);
            return reader.Open(sourceName, source);
        });
    default:
        return OpenReader<MpegFileReader>(readerOut, [&](MpegFileReader& reader) {
            reader.ChooseStreams(choice);
            reader.KeepPictureHeaders((known.flags & OPEN_FLAG_PICTURE_HEADERS) != 0);
            reader.WaitForSamples(known.waitMs);
            return reader.Open(sourceName, source);
        });
    }
}

PSREADER_EXPORT const char* kxDromoResultText(uint32_t result) {
    for (const ResultName& name : RESULT_TEXTS) {
        if (name.result == result) return name.text;
    }
    return "unknown result code";
}

PSREADER_EXPORT uint32_t kxDromoVersion(void) {
    return (PSREADER_VERSION_MAJOR << 16) | (PSREADER_VERSION_MINOR << 8) | PSREADER_VERSION_PATCH;
}

PSREADER_EXPORT uint32_t kxDromoFileClose(void* reader) {
    if (reader == nullptr) return ERR_INVALID_ARG;
    // The result is saved first because the object no longer exists after Delete.
    uint32_t result = AsReader(reader)->Close();
    psreader::platform::Delete(AsReader(reader));
    return result;
}

PSREADER_EXPORT uint32_t kxDromoFileSetParameter(void* reader, uint32_t id, void* value) {
    if (reader == nullptr) return ERR_INVALID_ARG;
    // The id decides what value points to. For PID_POSITION it is a uint64 in 100 ns units, so 10
    // s is 100000000.
    return AsReader(reader)->SetParameter(id, value);
}

PSREADER_EXPORT uint32_t kxDromoFileGetParameter(void* reader, uint32_t id, void* value) {
    if (reader == nullptr) return ERR_INVALID_ARG;
    // Units differ from the track call: for PID_DURATION, 2 s reads as a uint32 of 2000 here but
    // as a uint64 of 20000000 from a track.
    return AsReader(reader)->GetParameter(id, value);
}

PSREADER_EXPORT uint32_t kxDromoTrackOpen(void** trackOut, void* reader, int32_t index) {
    if (reader == nullptr) return ERR_INVALID_ARG;
    TrackInterface* track = nullptr;
    uint32_t result = AsReader(reader)->GetTrack(index, &track);
    // The reader's worker goes on past a full buffer of a track that the
    // caller leaves unopened while it reads another: it counts the opens.
    if (result == ERR_NONE && track != nullptr && trackOut != nullptr) track->NoteOpened();
    if (trackOut != nullptr) *trackOut = track;
    return result;
}

PSREADER_EXPORT uint32_t kxDromoTrackClose(void* /*reader*/, void* track) {
    if (track != nullptr) AsTrack(track)->NoteClosed();
    return ERR_NONE;
}

PSREADER_EXPORT uint32_t kxDromoTrackSetParameter(void* /*reader*/, void* track, uint32_t id, void* value) {
    if (track == nullptr) return ERR_INVALID_ARG;
    return AsTrack(track)->SetParameter(id, value);
}

PSREADER_EXPORT uint32_t kxDromoTrackGetParameter(void* /*reader*/, void* track, uint32_t id, void* value) {
    if (track == nullptr) return ERR_INVALID_ARG;
    return AsTrack(track)->GetParameter(id, value);
}

PSREADER_EXPORT uint32_t kxDromoTrackInfo(void* /*reader*/, void* track, TrackInfo* info) {
    if (track == nullptr) return ERR_INVALID_ARG;
    // Only the track is tested here; info goes on to GetInfo as given.
    return AsTrack(track)->GetInfo(info);
}

PSREADER_EXPORT uint32_t kxDromoTrackGetSampleByIndex(void* /*reader*/, void* track, SampleInfo* sample) {
    if (track == nullptr || sample == nullptr) return ERR_INVALID_ARG;
    return AsTrack(track)->GetSampleByIndex(sample);
}

PSREADER_EXPORT uint32_t kxDromoTrackGetSampleByTime(void* /*reader*/, void* track, SampleInfo* sample) {
    if (track == nullptr || sample == nullptr) return ERR_INVALID_ARG;
    return AsTrack(track)->GetSampleByTime(sample);
}

PSREADER_EXPORT int32_t kxDromoTrackIsKeyFrame(void* /*reader*/, void* track, uint32_t index) {
    if (track == nullptr) return 0;
    return AsTrack(track)->IsKeyFrame(index);
}

PSREADER_EXPORT int32_t kxDromoTrackGetNextKeyFrame(void* /*reader*/, void* track, uint32_t index, int32_t direction) {
    // -1 means no key frame. -2 would tell the caller to ask again, and an ERR_ code does not fit
    // this signed answer.
    if (track == nullptr) return -1;
    return AsTrack(track)->GetNextKeyFrame(index, direction);
}

PSREADER_EXPORT uint32_t kxDromoTrackGetNextFramePrvw(void* reader, void* /*track*/, PreviewFrame* frame) {
    if (reader == nullptr || frame == nullptr) return ERR_INVALID_ARG;
    // Goes through the reader, unlike the other sample calls, so a null track is accepted.
    return AsReader(reader)->GetNextPreviewFrame(frame);
}

}  // extern "C"
