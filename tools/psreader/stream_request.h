// StreamRequest: which audio and video stream a command asks the library to
// follow, from its --audio-stream and --video-stream options, as the
// kxDromoFileOpenEx choices (STREAM_CHOICE_ in psreader.h).
//
// --audio-stream ID takes an MPEG audio stream id (0xC0-0xDF), a private
// stream 1 substream id as ffprobe names them (0x80-0x8F AC-3 and DTS,
// 0xA0-0xA7 LPCM), "mpeg", "ac3", "dts" or "lpcm" for the first stream of
// that kind, "any" for the first audio stream of any kind (the default of
// the commands that take it) or "none". --video-stream ID takes an MPEG
// video stream id (0xE0-0xEF), "first" (the default) or "none".
//
// The library chooses the first audio stream of any kind itself; the first
// of one kind is found from the stream list of a first open (ReaderSession
// opens again with that stream's id).
#ifndef PSREADER_TOOLS_STREAM_REQUEST_H
#define PSREADER_TOOLS_STREAM_REQUEST_H

#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"
#include "format/stream_table.h"

namespace psreader_cli {

class Invocation;

struct StreamRequest {
    // kxDromoFileOpenEx's videoStream and audioStream.
    std::uint32_t video = 0;
    std::uint32_t audio = 0;
    // The first audio stream of this format is wanted; None when the
    // choice above says it all.
    psreader::StreamDecoder firstOf = psreader::StreamDecoder::None;
    // Its name for messages ("AC-3"), when firstOf is set.
    std::string kindName;
    // kxDromoFileOpenEx's flags (OPEN_FLAG_PICTURE_HEADERS).
    std::uint32_t flags = 0;

    // A command's options with the two added.
    static std::vector<OptionSpec> With(std::vector<OptionSpec> options);
    // The request of a checked command line. False with *error (a usage
    // error) for a value neither form takes.
    static bool FromInvocation(const Invocation& invocation, StreamRequest* request, std::string* error);
};

}  // namespace psreader_cli

#endif
