/*
 * Formats a status line from the source's atomic counters and redraws it in place on stderr.
 * Update may be called at any rate, as it drops calls that come too soon; Finish wipes the line
 * and clears drawn, so a second Finish does nothing and a later Update draws at once.
 */
#include "progress_bar.h"

#include <unistd.h>

#include <cstdio>

namespace psreader_cli {

ProgressBar::ProgressBar(std::string text, const PosixSource& source)
    : label(std::move(text)),
      source(source),
      enabled(::isatty(STDERR_FILENO) == 1),
      started(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() { Finish(); }

namespace {

// "label [#####.........]  42%  12.3 / 29.0 MB  0:07"
std::string Line(const std::string& label, std::uint64_t done, std::uint64_t total,
                 std::chrono::steady_clock::duration elapsed) {
    constexpr int kWidth = 30;
    // The total is 0 until a source has been opened; dividing by it would give a NaN, whose cast
    // to int is undefined.
    double part = total == 0 ? 0.0 : static_cast<double>(done) / static_cast<double>(total);
    if (part > 1.0) part = 1.0;
    // Truncation keeps the bar from looking full early: 0.99 * 30 fills 29 cells.
    int filled = static_cast<int>(part * kWidth);
    std::string bar(static_cast<std::size_t>(kWidth), '.');
    for (int i = 0; i < filled; ++i) bar[static_cast<std::size_t>(i)] = '#';
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    char text[160];
    // A long label is cut to fit the buffer, losing the end of the line but not overrunning.
    std::snprintf(text, sizeof text, "%s [%s] %3d%%  %.1f / %.1f MB  %lld:%02lld", label.c_str(), bar.c_str(),
                  static_cast<int>(part * 100), static_cast<double>(done) / 1e6, static_cast<double>(total) / 1e6,
                  static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace

void ProgressBar::Update() {
    if (!enabled) return;
    auto now = std::chrono::steady_clock::now();
    if (drawn && now - lastDraw < std::chrono::milliseconds(100)) return;
    lastDraw = now;
    drawn = true;
    std::fprintf(stderr, "\r%s", Line(label, source.LastReadEnd(), source.FileSize(), now - started).c_str());
    std::fflush(stderr);
}

void ProgressBar::Finish() {
    if (!enabled || !drawn) return;
    // The carriage return goes to column 0 and the escape sequence erases from there to the end of
    // the line.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn = false;
}

}  // namespace psreader_cli
