// The preview reader's pictures, for the commands that show them (preview,
// thumbnails): a source opened for previews with a buffer sized for its
// largest picture, and one pass over the pictures it hands out. A command
// that must know what it will write before it writes anything (preview)
// makes two passes: the reader hands out the same pictures each time.
#ifndef PSREADER_TOOLS_PREVIEW_PICTURES_H
#define PSREADER_TOOLS_PREVIEW_PICTURES_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "psreader.h"
#include "reader_session.h"
#include "result_text.h"

namespace psreader_cli {

// Opens session with the preview reader and sizes buffer for its pictures
// (maxSampleSize + 4). False with *error when the source does not open or
// has no video track.
bool OpenPreview(ReaderSession& session, std::vector<std::uint8_t>& buffer, std::string* error);

// Calls visit(number, frame bytes, size, time) for every preview picture
// until it returns false or the pictures end. False with *error on failure.
template <typename Visit>
bool ForEachPicture(ReaderSession& session, std::vector<std::uint8_t>& buffer, Visit visit, std::string* error) {
    const Track* video = session.Video();
    for (long number = 0;; ++number) {
        PreviewFrame frame{buffer.data(), 0, 0, 0};
        std::uint32_t result = kxDromoTrackGetNextFramePrvw(session.Reader(), video->handle, &frame);
        if (result == ERR_END_OF_STREAM) return true;
        if (result != ERR_NONE) {
            *error = session.Path() + ": picture " + std::to_string(number) + ": " +
                     DescribeResult(result, CallKind::Preview);
            return false;
        }
        std::size_t size = std::min<std::size_t>(frame.size, buffer.size());
        if (!visit(number, buffer.data(), size, frame.time)) return true;
    }
}

}  // namespace psreader_cli

#endif
