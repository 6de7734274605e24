// ReaderSession: one source opened through the library, with its tracks.
//
// It owns the PosixSource the library reads through and the reader handle,
// and closes the reader before the source goes away. Open failures become
// one line of text naming the file and the reason: our own openSource's
// reason when the file could not be opened (missing, unreadable, 4 GiB or
// larger, standard input that is no file), SourceCheck's when it is empty or
// no program stream, otherwise the library's result code in words.
//
// The streams followed are the library's default choice, or those a
// StreamRequest names (opened through kxDromoFileOpenEx).
//
// Tracks are found the way a player finds them: index 0 is the audio track
// when there is one, else the video track; index 1 is the video track. The
// worker of a reader opened for playing may create a track after the open
// has returned, so RefreshTracks() can be asked again while reading.
#ifndef PSREADER_TOOLS_READER_SESSION_H
#define PSREADER_TOOLS_READER_SESSION_H

#include <cstdint>
#include <string>
#include <vector>

#include "posix_source.h"
#include "psreader.h"
#include "stream_request.h"

namespace psreader_cli {

struct Track {
    void* handle = nullptr;
    int index = 0;  // the kxDromoTrackOpen index that gave it
    TrackInfo info{};
    bool IsAudio() const { return info.type == TRACK_TYPE_AUDIO; }
    bool IsVideo() const { return info.type == TRACK_TYPE_VIDEO; }
};

class ReaderSession {
public:
    enum class Mode {
        Play,     // kxDromoFileOpen: a worker parses ahead
        Preview,  // kxDromoFileOpenPrvw: whole pictures, parsed on demand
    };

    explicit ReaderSession(const std::string& path);
    ~ReaderSession();
    ReaderSession(const ReaderSession&) = delete;
    ReaderSession& operator=(const ReaderSession&) = delete;

    // False with Error() set when the source cannot be opened, or when the
    // first audio stream of a kind was asked for and the stream list of a
    // first open names none.
    bool Open(Mode mode, const StreamRequest& request = StreamRequest());
    void Close();
    const std::string& Error() const { return error; }

    void* Reader() const { return reader; }
    const PosixSource& Source() const { return source; }
    const std::string& Path() const { return source.Path(); }

    std::uint32_t TrackCount() const;
    std::uint32_t DurationMs() const;
    bool BufferFull() const;

    // Asks the reader for its tracks again. True when the list changed.
    bool RefreshTracks();
    const std::vector<Track>& Tracks() const { return tracks; }
    const Track* Audio() const;
    const Track* Video() const;

    // The streams the reader's parse has met so far (PID_STREAM_LIST).
    std::vector<StreamEntry> Streams() const;

    // The video track's stored sequence header (PID_HEADER_DATA).
    std::vector<std::uint8_t> VideoHeader() const;

private:
    // One open through the library; false with the reason in Error().
    bool OpenReader(Mode mode, const StreamRequest& request);

    PosixSource source;
    void* reader = nullptr;
    std::vector<Track> tracks;
    std::string error;
};

}  // namespace psreader_cli

#endif
