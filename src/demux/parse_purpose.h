// What a parsing step does with the PES packets it meets.
#ifndef PSREADER_DEMUX_PARSE_PURPOSE_H
#define PSREADER_DEMUX_PARSE_PURPOSE_H

#include <cstdint>

namespace psreader {

enum ParsePurpose : std::uint32_t {
    PARSE_INDEX = 0,      // payloads into the tracks
    PARSE_DURATION = 1,   // note packet times only (duration scan)
    PARSE_PREVIEW = 2,    // video payloads into the preview reader's frame slots
    PARSE_FIND_TIME = 3,  // note video packet times only (timestamp search of a seek)
};

}  // namespace psreader

#endif
