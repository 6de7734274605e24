#include "reader_session.h"

#include "result_text.h"
#include "source_check.h"
#include "stream_survey.h"

namespace psreader_cli {

namespace {

// How long a fetch of the playing commands waits for a sample the worker
// has not indexed yet.
constexpr std::uint32_t kFetchWaitMs = 100;

// When the library found nothing it reads, what the source holds instead
// ("holds H.264 video (stream 0xE2), which psreader does not follow: ..."),
// from the tool's own survey of the source's first packs; with videoOnly
// (a preview reader found no video) of its video streams only. Empty when
// the survey finds a stream the reader would follow (a video stream, with
// videoOnly) or no stream at all: the library's result then says it best.
std::string Unfollowed(const PosixSource& source, bool videoOnly) {
    StreamSurvey survey;
    std::string error;
    if (!survey.Run(source, &error)) return std::string();
    if (survey.Follows(videoOnly ? psreader::StreamKind::Video : psreader::StreamKind::Other)) return std::string();
    std::vector<std::string> held;
    for (const SurveyedStream& stream : survey.Streams()) {
        if (stream.followed || (videoOnly && stream.descriptor->kind != psreader::StreamKind::Video)) continue;
        held.push_back(std::string(stream.Name()) + " (stream " + stream.Id() + ")");
    }
    if (held.empty()) return std::string();
    std::string list;
    for (std::size_t i = 0; i < held.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == held.size() ? " and " : ", ") + held[i];
    }
    return (videoOnly ? "its video is " : "holds ") + list + ", which psreader does not follow: " +
           (videoOnly ? "previews need MPEG-1 or MPEG-2 video" : "it reads MPEG-1/MPEG-2 video and MPEG, AC-3, DTS and LPCM audio only");
}

}  // namespace

ReaderSession::ReaderSession(const std::string& path) : source(path) {}

ReaderSession::~ReaderSession() { Close(); }

bool ReaderSession::Open(Mode mode, const StreamRequest& request) {
    Close();
    std::string refusal;
    if (!SourceCheck::Check(source, &refusal)) {
        error = source.Path() + ": " + refusal;
        return false;
    }
    if (!OpenReader(mode, request)) return false;
    if (request.firstOf == psreader::StreamDecoder::None) return true;
    // The first stream of the kind asked for, by the list of this open
    // (which followed the first audio stream of any kind).
    for (const StreamEntry& entry : Streams()) {
        if (entry.streamId != psreader::PRIVATE_STREAM_1 ||
            psreader::DescribeSubstream(entry.substreamId)->decoder != request.firstOf) {
            continue;
        }
        StreamRequest chosen = request;
        chosen.audio = STREAM_CHOICE_SUBSTREAM(entry.substreamId);
        chosen.firstOf = psreader::StreamDecoder::None;
        Close();
        return OpenReader(mode, chosen);
    }
    Close();
    error = source.Path() + ": no " + request.kindName + " audio stream";
    return false;
}

bool ReaderSession::OpenReader(Mode mode, const StreamRequest& request) {
    void* handle = nullptr;
    // Through the 64-bit table, so that files of 4 GiB and more open too.
    // The commands that play read as fast as the worker parses: a fetch
    // that finds its sample not indexed yet waits for it (up to
    // kFetchWaitMs, after which the sample pump looks at the other tracks
    // and for new ones) rather than answering ERR_RETRY at once.
    const OpenOptions options = {sizeof(OpenOptions),
                                 mode == Mode::Play ? OPEN_MODE_WORKER : OPEN_MODE_PREVIEW,
                                 request.video,
                                 request.audio,
                                 request.flags,
                                 PosixSource::Operations64(),
                                 mode == Mode::Play ? kFetchWaitMs : 0u};
    std::uint32_t result = kxDromoFileOpenEx(&handle, source.Name(), nullptr, &options);
    if (result != ERR_NONE) {
        std::string reason = source.OpenError();
        if (reason.empty()) {
            reason = DescribeResult(result, mode == Mode::Play ? CallKind::Open : CallKind::OpenPreview);
            // The source has pack headers (SourceCheck), so an open that
            // found no time found a program stream without PES timestamps
            // in the last 640 KB, which the duration scan reads.
            if (result == ERR_UNAVAILABLE) {
                reason = "program stream without timestamps (" + ResultName(result) + ")";
            }
            // Nothing found to read (ERR_FAILED: H.264 video, say), or no
            // MPEG timestamp because there is no MPEG stream (ERR_UNAVAILABLE:
            // a VobSub file of subpictures, whose timestamps the library
            // does not read): the survey names what the file holds instead.
            if (result == ERR_FAILED || result == ERR_UNAVAILABLE) {
                std::string holds = Unfollowed(source, mode == Mode::Preview && result == ERR_FAILED);
                if (!holds.empty()) reason = holds + " (" + ResultName(result) + ")";
            }
        }
        error = source.Path() + ": " + reason;
        return false;
    }
    reader = handle;
    RefreshTracks();
    return true;
}

void ReaderSession::Close() {
    if (reader != nullptr) kxDromoFileClose(reader);
    // Resetting makes a repeated Close harmless, and the track handles must not be used once their
    // reader is closed.
    reader = nullptr;
    tracks.clear();
}

std::uint32_t ReaderSession::TrackCount() const {
    std::uint32_t count = 0;
    if (reader == nullptr || kxDromoFileGetParameter(reader, PID_TRACK_COUNT, &count) != ERR_NONE) return 0;
    return count;
}

std::uint32_t ReaderSession::DurationMs() const {
    std::uint32_t duration = 0;
    if (reader == nullptr || kxDromoFileGetParameter(reader, PID_DURATION, &duration) != ERR_NONE) return 0;
    return duration;
}

bool ReaderSession::BufferFull() const {
    std::uint8_t full = 0;
    if (reader == nullptr || kxDromoFileGetParameter(reader, PID_BUFFER_FULL, &full) != ERR_NONE) return false;
    return full != 0;
}

// Builds a new list and swaps it in only if it differs. With video alone, indexes 0 and 1 give the
// same handle and the list is [video]; once audio appears it becomes [audio, video] and the result
// is true.
bool ReaderSession::RefreshTracks() {
    std::vector<Track> found;
    for (int index = 0; index < 2 && reader != nullptr; ++index) {
        Track track;
        track.index = index;
        if (kxDromoTrackOpen(&track.handle, reader, index) != ERR_NONE || track.handle == nullptr) continue;
        // Without audio, index 0 and index 1 both name the video track.
        bool seen = false;
        for (const Track& other : found) seen = seen || other.handle == track.handle;
        if (seen) continue;
        if (kxDromoTrackInfo(reader, track.handle, &track.info) != ERR_NONE) continue;
        found.push_back(track);
    }
    // Only the count and the handles in order are compared, so a track with an unchanged handle
    // keeps the info copied earlier.
    bool changed = found.size() != tracks.size();
    for (std::size_t i = 0; !changed && i < found.size(); ++i) changed = found[i].handle != tracks[i].handle;
    if (changed) tracks = found;
    return changed;
}

const Track* ReaderSession::Audio() const {
    for (const Track& track : tracks) {
        if (track.IsAudio()) return &track;
    }
    return nullptr;
}

const Track* ReaderSession::Video() const {
    for (const Track& track : tracks) {
        if (track.IsVideo()) return &track;
    }
    return nullptr;
}

std::vector<StreamEntry> ReaderSession::Streams() const {
    StreamList list = {nullptr, 0, 0};
    if (reader == nullptr || kxDromoFileGetParameter(reader, PID_STREAM_LIST, &list) != ERR_NONE) return {};
    std::vector<StreamEntry> entries(list.count);
    list.entries = entries.data();
    list.capacity = list.count;
    if (list.count != 0 && kxDromoFileGetParameter(reader, PID_STREAM_LIST, &list) != ERR_NONE) return {};
    entries.resize(list.count < list.capacity ? list.count : list.capacity);
    return entries;
}

std::vector<std::uint8_t> ReaderSession::VideoHeader() const {
    const Track* video = Video();
    if (video == nullptr) return {};
    // The first call passes no buffer and serves to learn the length; the second fills a buffer of
    // that size, and the length it reports trims the result.
    HeaderData header{nullptr, 0};
    if (kxDromoTrackGetParameter(reader, video->handle, PID_HEADER_DATA, &header) != ERR_NONE) return {};
    std::vector<std::uint8_t> bytes(header.length);
    if (bytes.empty()) return bytes;
    header.buffer = bytes.data();
    if (kxDromoTrackGetParameter(reader, video->handle, PID_HEADER_DATA, &header) != ERR_NONE) return {};
    bytes.resize(header.length);
    return bytes;
}

}  // namespace psreader_cli
