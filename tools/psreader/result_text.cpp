#include "result_text.h"

#include <cstdio>

#include "psreader.h"

namespace psreader_cli {

std::string ResultName(std::uint32_t code) {
    switch (code) {
    case ERR_NONE:
        return "ERR_NONE";
    case ERR_INVALID_ARG:
        return "ERR_INVALID_ARG";
    case ERR_NOT_IMPLEMENTED:
        return "ERR_NOT_IMPLEMENTED";
    case ERR_END_OF_STREAM:
        return "ERR_END_OF_STREAM";
    case ERR_RETRY:
        return "ERR_RETRY";
    case ERR_UNAVAILABLE:
        return "ERR_UNAVAILABLE";
    case ERR_FAILED:
        return "ERR_FAILED";
    default:
        break;
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

std::string ResultMeaning(std::uint32_t code, CallKind kind) {
    // A preview reader keeps only the video track; it fails where the
    // playing reader would have gone on with audio alone.
    if (kind == CallKind::OpenPreview) {
        if (code == ERR_FAILED) return "no MPEG video stream could be read from the source";
        kind = CallKind::Open;
    }
    switch (code) {
    case ERR_NONE:
        return "success";
    case ERR_INVALID_ARG:
        return kind == CallKind::Open ? "the reader could not be created" : "no such track or record";
    case ERR_NOT_IMPLEMENTED:
        return kind == CallKind::Preview ? "not a preview reader" : "not answered for this object";
    case ERR_END_OF_STREAM:
        return kind == CallKind::Preview ? "no more pictures in the source" : "end of the stream";
    case ERR_RETRY:
        return "parsing did not get that far";
    case ERR_UNAVAILABLE:
        // Our own openSource reports why a file cannot be opened, so an
        // open that still answers this found the file but no PES time in
        // the scanned range at its end.
        return kind == CallKind::Open ? "no timestamp in the source" : "not available";
    case ERR_FAILED:
        switch (kind) {
        case CallKind::Open:
        case CallKind::OpenPreview:
            return "no MPEG audio or video stream could be read from the source";
        case CallKind::Seek:
            return "the seek failed";
        case CallKind::Preview:
            return "the source has no video stream";
        case CallKind::Sample:
            return "the call failed";
        }
        break;
    default:
        break;
    }
    return "unknown result";
}

std::string DescribeResult(std::uint32_t code, CallKind kind) {
    return ResultMeaning(code, kind) + " (" + ResultName(code) + ")";
}

}  // namespace psreader_cli
