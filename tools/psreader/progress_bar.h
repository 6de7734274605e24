// ProgressBar: one self-overwriting line on stderr while a long command runs,
// drawn only when stderr is a terminal (never into logs or pipes), at most
// ten times a second.
#ifndef PSREADER_TOOLS_PROGRESS_BAR_H
#define PSREADER_TOOLS_PROGRESS_BAR_H

#include <chrono>
#include <cstdint>
#include <string>

namespace psreader_cli {

class ProgressBar {
public:
    explicit ProgressBar(std::string label);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void Update(std::uint64_t done, std::uint64_t total);
    // Erases the line; called by the destructor too.
    void Finish();

private:
    std::string label;
    bool enabled;
    bool drawn = false;
    std::chrono::steady_clock::time_point lastDraw{};
};

}  // namespace psreader_cli

#endif
