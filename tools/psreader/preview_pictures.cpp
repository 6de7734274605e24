#include "preview_pictures.h"

namespace psreader_cli {

bool OpenPreview(ReaderSession& session, std::vector<std::uint8_t>& buffer, std::string* error) {
    if (!session.Open(ReaderSession::Mode::Preview)) {
        *error = session.Error();
        return false;
    }
    if (session.Video() == nullptr) {
        *error = session.Path() + ": no video track";
        return false;
    }
    buffer.resize(static_cast<std::size_t>(session.Video()->info.maxSampleSize) + 4);
    return true;
}

}  // namespace psreader_cli
