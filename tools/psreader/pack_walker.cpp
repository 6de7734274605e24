// The walk over the units of a program stream held in memory.
#include "pack_walker.h"

#include "format/mpeg_format.h"

namespace psreader_cli {

namespace {

// The lowest code of the program stream layer: the program end, a start
// code with nothing after it.
constexpr std::uint8_t kProgramEnd = 0xB9;

bool IsStartCode(const std::uint8_t* at) { return at[0] == 0 && at[1] == 0 && at[2] == 1; }

}  // namespace

std::size_t PackWalker::Walk(const std::uint8_t* bytes, std::size_t length, LastUnit last, const Visitor& visit) {
    std::size_t at = 0;
    while (at + 4 <= length) {
        if (!IsStartCode(bytes + at) || bytes[at + 3] < kProgramEnd) {
            ++at;  // damage or stray bytes: on to the next start code
            continue;
        }
        std::uint8_t code = bytes[at + 3];
        if (code == kProgramEnd) {
            at += 4;
            continue;
        }
        if (code == psreader::PACK_START_CODE) {
            if (at + 14 > length) return last == LastUnit::Keep ? at : length;
            if ((bytes[at + 4] & 0xC0) == 0x40) {
                at += 14 + (bytes[at + 13] & 7);  // MPEG-2, with its stuffing
            } else {
                at += 12;  // MPEG-1
            }
            continue;
        }
        if (at + 6 > length) return last == LastUnit::Keep ? at : length;
        std::size_t unit = 6 + ((static_cast<std::size_t>(bytes[at + 4]) << 8) | bytes[at + 5]);
        if (at + unit > length) {
            if (last == LastUnit::Keep) return at;
            unit = length - at;
        }
        visit(code, bytes + at, unit);
        at += unit;
    }
    return last == LastUnit::Keep ? at : length;
}

}  // namespace psreader_cli
