// The sixteen exported functions. They hold no state: each checks its handle
// and forwards to one virtual operation of the reader or track object behind
// it. Nothing throws across this boundary; the objects report allocation
// failure as result codes and never throw.
#include "psreader.h"

#include "demux/mpeg_file_reader.h"
#include "platform/platform.h"
#include "preview/mpeg_preview_reader.h"
#include "tracks/track_interface.h"

using psreader::FileReaderBase;
using psreader::MpegFileReader;
using psreader::MpegPreviewReader;
using psreader::TrackInterface;

namespace {

FileReaderBase* AsReader(void* handle) { return static_cast<FileReaderBase*>(handle); }
TrackInterface* AsTrack(void* handle) { return static_cast<TrackInterface*>(handle); }

// Creates a reader, runs one of its open operations and hands out the
// handle on success; a failed open destroys the reader, whose destructor
// releases whatever the open had taken.
template <typename Reader, typename OpenOperation>
uint32_t OpenReader(void** readerOut, OpenOperation open) noexcept {
    if (readerOut == nullptr) return ERR_INVALID_ARG;
    Reader* reader = psreader::platform::New<Reader>();
    if (reader == nullptr) return ERR_INVALID_ARG;
    uint32_t result = open(*reader);
    if (result != ERR_NONE) {
        psreader::platform::Delete<FileReaderBase>(reader);
        return result;
    }
    *readerOut = static_cast<FileReaderBase*>(reader);
    return ERR_NONE;
}

}  // namespace

extern "C" {

PSREADER_EXPORT uint32_t kxDromoFileOpen(void** readerOut, const uint16_t* sourceName, const FileOperations* fileOps) {
    return OpenReader<MpegFileReader>(readerOut,
                                      [&](MpegFileReader& reader) { return reader.Open(sourceName, fileOps); });
}

PSREADER_EXPORT uint32_t kxDromoFileOpenFP(void** readerOut, const uint16_t* sourceName,
                                           const FileOperations* fileOps) {
    return OpenReader<MpegFileReader>(readerOut,
                                      [&](MpegFileReader& reader) { return reader.OpenFP(sourceName, fileOps); });
}

PSREADER_EXPORT uint32_t kxDromoFileOpenPrvw(void** readerOut, const uint16_t* sourceName,
                                             const FileOperations* fileOps) {
    return OpenReader<MpegPreviewReader>(readerOut,
                                         [&](MpegPreviewReader& reader) { return reader.Open(sourceName, fileOps); });
}

PSREADER_EXPORT uint32_t kxDromoFileClose(void* reader) {
    if (reader == nullptr) return ERR_INVALID_ARG;
    uint32_t result = AsReader(reader)->Close();
    psreader::platform::Delete(AsReader(reader));
    return result;
}

PSREADER_EXPORT uint32_t kxDromoFileSetParameter(void* reader, uint32_t id, void* value) {
    if (reader == nullptr) return ERR_INVALID_ARG;
    return AsReader(reader)->SetParameter(id, value);
}

PSREADER_EXPORT uint32_t kxDromoFileGetParameter(void* reader, uint32_t id, void* value) {
    if (reader == nullptr) return ERR_INVALID_ARG;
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
    if (track == nullptr) return -1;
    return AsTrack(track)->GetNextKeyFrame(index, direction);
}

PSREADER_EXPORT uint32_t kxDromoTrackGetNextFramePrvw(void* reader, void* /*track*/, PreviewFrame* frame) {
    if (reader == nullptr || frame == nullptr) return ERR_INVALID_ARG;
    return AsReader(reader)->GetNextPreviewFrame(frame);
}

}  // extern "C"
