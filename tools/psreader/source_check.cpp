/*
 * Decides from the opening bytes of a source whether it can be a program stream. Check reads them,
 * searches for a pack start code, and on failure tests for the transport stream pattern only to
 * word the reason, so that test never changes the verdict.
 */
#include "source_check.h"

#include <vector>

namespace psreader_cli {

namespace {

constexpr std::uint8_t kPackStartCode = 0xBA;
constexpr std::size_t kTransportPacket = 188;
constexpr std::uint8_t kTransportSync = 0x47;

}  // namespace

bool SourceCheck::HasPackHeader(const std::uint8_t* bytes, std::size_t length) {
    for (std::size_t i = 0; i + 4 <= length; ++i) {
        if (bytes[i + 2] > 1) {
            // The loop's own ++i completes the step: from i = 10 the next offset tried is 13.
            i += 2;  // no start code can begin at i, i + 1 or i + 2
            continue;
        }
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == kPackStartCode) return true;
    }
    return false;
}

bool SourceCheck::LooksLikeTransportStream(const std::uint8_t* bytes, std::size_t length) {
    // Five packets in a row from one of the first offsets.
    for (std::size_t start = 0; start < kTransportPacket && start < length; ++start) {
        std::size_t run = 0;
        for (std::size_t at = start; at < length && bytes[at] == kTransportSync; at += kTransportPacket) ++run;
        // From start 0 the sync bytes sit at 0, 188, 376, 564 and 752, so fewer than 753 bytes can
        // never match.
        if (run >= 5) return true;
    }
    return false;
}

bool SourceCheck::Check(const PosixSource& source, std::string* reason) {
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;
    if (!source.ReadStart(kPackSearchBytes, &bytes, &size, reason)) return false;
    std::size_t got = bytes.size();
    // Tested before the header search, which would also fail on no bytes but give the less exact
    // reason.
    if (size == 0) {
        *reason = "empty file";
        return false;
    }
    if (!HasPackHeader(bytes.data(), got)) {
        *reason = LooksLikeTransportStream(bytes.data(), got)
                      ? "not an MPEG program stream (it looks like a transport stream)"
                      : "not an MPEG program stream";
        return false;
    }
    return true;
}

}  // namespace psreader_cli
