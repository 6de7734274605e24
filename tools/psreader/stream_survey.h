// StreamSurvey: the elementary streams of a program stream as a light pass
// over its first 4 MB of packs finds them, for the streams the library does
// not follow. The library follows one MPEG audio and one MPEG video stream;
// a DVD file also carries AC-3, DTS or LPCM audio and subpictures in private
// stream 1 (told apart by the substream id, the first payload byte),
// navigation packets in private stream 2, further MPEG audio or video
// streams, and may carry a program stream map or directory.
//
// Which id is which kind of stream comes from the library's stream table
// (format/stream_table.h). The pass reads through the same FileOperations
// the library is given and walks the units by their lengths: pack headers
// (MPEG-1 and MPEG-2 forms), and every other unit by its 16-bit length;
// after damage it searches for the next start code. It decodes no payload beyond the first bytes: the
// substream id, and whether an MPEG audio payload holds a frame header or a
// video payload a sequence header, which is how the library picks the
// streams it follows (the first of each kind that shows one). A video stream
// without a sequence header whose payloads show an H.264 sequence parameter
// set is named as H.264 video (the PES id alone does not tell the coding).
#ifndef PSREADER_TOOLS_STREAM_SURVEY_H
#define PSREADER_TOOLS_STREAM_SURVEY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/stream_table.h"
#include "posix_source.h"

namespace psreader_cli {

struct SurveyedStream {
    std::uint8_t streamId = 0;
    int substreamId = -1;  // private stream 1 only
    // What the stream carries, from the library's stream table: its kind,
    // the header decoder of its format and its name ("AC-3 audio",
    // "navigation packets", ...). Never null in a survey's streams.
    const psreader::StreamDescriptor* descriptor = nullptr;
    // The MPEG audio or video stream the library follows: the first of its
    // kind whose payload showed a frame header or sequence header.
    bool followed = false;
    std::uint64_t packets = 0;  // within the surveyed bytes
    // A video stream's payload showed an MPEG sequence header, or an H.264
    // sequence parameter set.
    bool sequenceHeader = false;
    bool h264 = false;

    // The stream's name: the stream table's, or "H.264 video" for a video
    // stream that shows H.264 and no MPEG sequence header.
    const char* Name() const;
    // "0xE0", or "0xBD/0x20" for a substream of private stream 1.
    std::string Id() const;
};

class StreamSurvey {
public:
    static constexpr std::uint32_t kSurveyBytes = 4 * 1024 * 1024;

    // Surveys the source's first kSurveyBytes. False with *error when the
    // source cannot be read.
    bool Run(const PosixSource& source, std::string* error);
    // The same over bytes in memory.
    void Survey(const std::uint8_t* bytes, std::size_t length);

    // In the order of their first packet.
    const std::vector<SurveyedStream>& Streams() const { return streams; }
    // Whether a stream of kind (any kind with Other) is followed.
    bool Follows(psreader::StreamKind kind) const;

private:
    SurveyedStream& Entry(std::uint8_t streamId, int substreamId, const psreader::StreamDescriptor* descriptor);
    void OnPacket(std::uint8_t streamId, const std::uint8_t* payload, std::size_t length);

    std::vector<SurveyedStream> streams;
    bool audioFollowed = false;
    bool videoFollowed = false;
};

}  // namespace psreader_cli

#endif
