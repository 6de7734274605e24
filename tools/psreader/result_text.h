// Names and plain-words meanings of the library's result codes, for the
// tool's one-line error messages ("no timestamp in the source
// (ERR_UNAVAILABLE)"). Several codes mean different things depending on the
// call that answered them, so the meaning takes the kind of call.
#ifndef PSREADER_TOOLS_RESULT_TEXT_H
#define PSREADER_TOOLS_RESULT_TEXT_H

#include <cstdint>
#include <string>

namespace psreader_cli {

enum class CallKind {
    Open,         // kxDromoFileOpen, after our openSource succeeded
    OpenPreview,  // kxDromoFileOpenPrvw, likewise
    Seek,         // kxDromoFileSetParameter with PID_POSITION
    Sample,       // sample, track and parameter calls
    Preview,      // kxDromoTrackGetNextFramePrvw
};

// "ERR_UNAVAILABLE", or "0x........" for a value that is not a result code.
std::string ResultName(std::uint32_t code);

// What the code means for that kind of call, e.g. "no timestamp in the
// source" for ERR_UNAVAILABLE from an open.
std::string ResultMeaning(std::uint32_t code, CallKind kind);

// "meaning (NAME)".
std::string DescribeResult(std::uint32_t code, CallKind kind);

}  // namespace psreader_cli

#endif
