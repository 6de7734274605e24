// ProgressBar: one self-overwriting line on stderr while a long command runs,
// drawn only when stderr is a terminal (never into logs or pipes), at most
// ten times a second.
//
// It shows the share of the source that parsing has read and the time
// since the command began reading. The share comes from where the
// library's last read ended (PosixSource::LastReadEnd): after the open,
// whose duration scan reads the end of the file first, parsing reads the
// file from the start in order.
#ifndef PSREADER_TOOLS_PROGRESS_BAR_H
#define PSREADER_TOOLS_PROGRESS_BAR_H

#include <chrono>
#include <cstdint>
#include <string>

#include "posix_source.h"

namespace psreader_cli {

class ProgressBar {
public:
    ProgressBar(std::string label, const PosixSource& source);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void Update();
    // Erases the line; called by the destructor too.
    void Finish();

private:
    std::string label;
    const PosixSource& source;
    bool enabled;
    bool drawn = false;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastDraw{};
};

}  // namespace psreader_cli

#endif
