#include "progress_bar.h"

#include <unistd.h>

#include <cstdio>

namespace psreader_cli {

ProgressBar::ProgressBar(std::string text) : label(std::move(text)), enabled(::isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(std::uint64_t done, std::uint64_t total) {
    if (!enabled) return;
    auto now = std::chrono::steady_clock::now();
    if (drawn && now - lastDraw < std::chrono::milliseconds(100)) return;
    lastDraw = now;
    drawn = true;
    constexpr int kWidth = 30;
    double part = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    if (part > 1.0) part = 1.0;
    int filled = static_cast<int>(part * kWidth);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r%s [%s] %3d%%  %.1f / %.1f MB", label.c_str(), bar, static_cast<int>(part * 100),
                 static_cast<double>(done) / 1e6, static_cast<double>(total) / 1e6);
    std::fflush(stderr);
}

void ProgressBar::Finish() {
    if (!enabled || !drawn) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn = false;
}

}  // namespace psreader_cli
