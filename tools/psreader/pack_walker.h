// PackWalker: the units of a program stream in bytes held in memory, walked
// by their lengths, for the tool's own light passes over a file (the stream
// survey, the clock scan). Pack headers (MPEG-1 and MPEG-2 forms, with the
// latter's stuffing) and program end codes are stepped over; every other
// unit (system header, PES packet, map, directory, padding) is handed on
// whole with its start code and 16-bit length. After damage the walk
// searches for the next start code of the system layer.
#ifndef PSREADER_TOOLS_PACK_WALKER_H
#define PSREADER_TOOLS_PACK_WALKER_H

#include <cstddef>
#include <cstdint>
#include <functional>

namespace psreader_cli {

class PackWalker {
public:
    // code: the byte after 00 00 01; packet: from its start code on.
    using Visitor = std::function<void(std::uint8_t code, const std::uint8_t* packet, std::size_t length)>;

    enum class LastUnit {
        Cut,   // a unit the bytes end inside is handed on as far as it goes
        Keep,  // it is left for the next bytes: the walk stops at its start
    };

    // Walks the bytes; returns the offset where the walk stopped (the start
    // of a unit kept for the next bytes, or the end).
    static std::size_t Walk(const std::uint8_t* bytes, std::size_t length, LastUnit last, const Visitor& visit);
};

}  // namespace psreader_cli

#endif
