// The plot's panels, axes and key, drawn on any PlotCanvas.
#include "plot_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace psreader_cli {

namespace {

using Anchor = PlotCanvas::Anchor;

constexpr double kLeft = 78;
constexpr double kRight = PlotDrawing::kWidth - 24;
constexpr double kPlotWidth = kRight - kLeft;

constexpr Colour kInk{0x20, 0x20, 0x20};
constexpr Colour kGrid{0xE0, 0xE0, 0xE0};
constexpr Colour kShade{0xF0, 0xF0, 0xF0};
constexpr Colour kFaint{0x70, 0x70, 0x70};
constexpr Colour kVideoRate{0x7B, 0x3F, 0xA0};
constexpr Colour kAudioRate{0xF0, 0x80, 0x10};
constexpr Colour kGopBar{0x3A, 0x9E, 0xA5};

Colour PictureColour(char type) {
    switch (type) {
    case 'I':
        return Colour{0xD6, 0x27, 0x28};
    case 'P':
        return Colour{0x1F, 0x77, 0xB4};
    case 'B':
        return Colour{0x2C, 0xA0, 0x2C};
    default:
        return Colour{0x99, 0x99, 0x99};
    }
}

std::string Format(const char* format, double value) {
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A round step for an axis from 0 to largest with about `ticks` steps:
// 1, 2, 2.5 or 5 times a power of ten.
double RoundStep(double largest, int ticks) {
    if (largest <= 0) return 1;
    const double raw = largest / ticks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (factor * power >= raw) return factor * power;
    }
    return 10 * power;
}

// A value axis label with no more decimals than its step needs.
std::string ValueLabel(double value, double step) {
    if (step >= 1) return Format("%.0f", value);
    if (step >= 0.1) return Format("%.1f", value);
    return Format("%.2f", value);
}

// Time axis labels: seconds below two minutes, minutes and seconds beyond.
std::string TimeLabel(std::uint64_t ms, std::uint64_t stepMs, bool minutes) {
    if (minutes) {
        char text[32];
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(ms / 60000),
                      static_cast<unsigned long long>(ms / 1000 % 60));
        return text;
    }
    return stepMs >= 1000 ? Format("%.0f", ms / 1000.0) : Format("%.1f", ms / 1000.0);
}

// The picture's bar and key under its own kind, with the coding type.
std::string PictureKind(char type) {
    const char name[2] = {type == '?' ? 'X' : type, 0};
    return std::string("picture type-") + name;
}

}  // namespace

double PlotDrawing::EndMs() const { return std::max<double>(1, series.EndMs()); }

double PlotDrawing::X(double ms) const { return kLeft + std::min(1.0, std::max(0.0, ms / EndMs())) * kPlotWidth; }

double PlotDrawing::ValueAxis(PlotCanvas& canvas, const Panel& panel, double largest) const {
    const double step = RoundStep(largest, 4);
    const double maximum = std::max(step, std::ceil(largest / step - 1e-9) * step);
    const double bottom = panel.top + panel.height;
    for (double value = 0; value <= maximum + step / 2; value += step) {
        const double y = bottom - value / maximum * panel.height;
        canvas.Line({kLeft, y}, {kRight, y}, kGrid, false, "grid");
        canvas.Text({kLeft - 6, y + 4}, ValueLabel(value, step), Anchor::End, kInk, false);
    }
    canvas.Text({kLeft, panel.top - 8}, panel.name, Anchor::Start, kInk, false);
    return maximum;
}

void PlotDrawing::TimeAxis(PlotCanvas& canvas, const Panel& panel) const {
    static const std::uint64_t kSteps[] = {100,   200,   500,    1000,   2000,   5000,   10000,   15000,
                                           30000, 60000, 120000, 300000, 600000, 900000, 1800000, 3600000};
    const std::uint64_t end = static_cast<std::uint64_t>(EndMs());
    std::uint64_t step = kSteps[sizeof kSteps / sizeof kSteps[0] - 1];
    for (std::uint64_t candidate : kSteps) {
        if (end / candidate <= 10) {
            step = candidate;
            break;
        }
    }
    while (end / step > 10) step *= 2;
    const bool minutes = end >= 120000;
    const double bottom = panel.top + panel.height;
    canvas.Line({kLeft, bottom}, {kRight, bottom}, kInk, false, "axis");
    canvas.Line({kLeft, panel.top}, {kLeft, bottom}, kInk, false, "axis");
    for (std::uint64_t ms = 0; ms <= end; ms += step) {
        const double x = X(static_cast<double>(ms));
        canvas.Line({x, bottom}, {x, bottom + 4}, kInk, false, "axis");
        canvas.Text({x, bottom + 16}, TimeLabel(ms, step, minutes), Anchor::Middle, kInk, false);
    }
    canvas.Text({kRight, bottom + 30}, minutes ? "time (min:s)" : "time (s)", Anchor::End, kFaint, false);
}

void PlotDrawing::Segments(PlotCanvas& canvas, const Panel& panel) const {
    const std::vector<ClockJump>& jumps = series.ClockJumps();
    for (std::size_t i = 0; i < jumps.size(); ++i) {
        // Every second part is shaded: the parts after odd-numbered jumps.
        if (i % 2 == 0) {
            const double from = X(jumps[i].continuedMs);
            const double to = i + 1 < jumps.size() ? X(jumps[i + 1].continuedMs) : kRight;
            canvas.Rectangle(from, panel.top, to - from, panel.height, kShade, "segment");
        }
    }
}

void PlotDrawing::RatePanel(PlotCanvas& canvas, const Panel& panel) const {
    Segments(canvas, panel);
    double largest = 0;
    for (std::size_t t = 0; t < series.Tracks().size(); ++t) {
        for (std::size_t bin = 0; bin < series.BinCount(); ++bin) {
            largest = std::max(largest, series.BinKbitPerSecond(t, bin));
        }
    }
    const double maximum = ValueAxis(canvas, panel, largest);
    const double bottom = panel.top + panel.height;
    double legendX = kRight;
    for (std::size_t t = series.Tracks().size(); t-- > 0;) {
        const PlotTrack& track = series.Tracks()[t];
        std::vector<Point> points;
        for (std::size_t bin = 0; bin < series.BinCount(); ++bin) {
            const double middle = std::min<double>((bin + 0.5) * series.BinMs(), EndMs());
            points.push_back({X(middle), bottom - series.BinKbitPerSecond(t, bin) / maximum * panel.height});
        }
        if (points.size() == 1) {
            // One bin: its rate across the whole source.
            points = {{kLeft, points[0].y}, {kRight, points[0].y}};
        }
        const Colour colour = track.video ? kVideoRate : kAudioRate;
        canvas.Polyline(points, colour, std::string("rate ") + (track.video ? "video" : "audio"));
        const double seconds = series.DurationMs() / 1000.0;
        const std::string label =
            std::string(track.video ? "video " : "audio ") +
            Format("%.0f kbit/s on average", seconds > 0 ? track.bytes * 8 / 1000.0 / seconds : 0);
        canvas.Text({legendX, panel.top - 24}, label, Anchor::End, colour, false);
        legendX -= 230;
    }
    TimeAxis(canvas, panel);
}

void PlotDrawing::PicturePanel(PlotCanvas& canvas, const Panel& panel) const {
    Segments(canvas, panel);
    const std::vector<PlotPicture>& pictures = series.Pictures();
    double largest = 0;
    for (const PlotPicture& picture : pictures) largest = std::max(largest, picture.size / 1000.0);
    const double maximum = ValueAxis(canvas, panel, largest);
    const double bottom = panel.top + panel.height;
    if (pictures.empty()) {
        canvas.Text({kLeft + kPlotWidth / 2, panel.top + panel.height / 2}, "no video track", Anchor::Middle, kFaint,
                    false);
    }
    const double width = std::max(0.8, std::min(8.0, kPlotWidth / std::max<std::size_t>(1, pictures.size()) * 0.7));
    for (const PlotPicture& picture : pictures) {
        const double height = std::max(0.5, picture.size / 1000.0 / maximum * panel.height);
        const double x = X(picture.time) - width / 2;
        canvas.Rectangle(x, bottom - height, width, height, PictureColour(picture.type), PictureKind(picture.type));
    }
    for (const PlotPicture& picture : pictures) {
        if (!picture.key) continue;
        const double height = std::max(0.5, picture.size / 1000.0 / maximum * panel.height);
        canvas.Marker({X(picture.time), bottom - height - 2}, kInk, "key-frame");
    }
    TimeAxis(canvas, panel);
}

void PlotDrawing::GopPanel(PlotCanvas& canvas, const Panel& panel) const {
    Segments(canvas, panel);
    const std::vector<Gop> gops = series.Gops();
    double largest = 0;
    for (const Gop& gop : gops) largest = std::max(largest, static_cast<double>(gop.frames));
    const double maximum = ValueAxis(canvas, panel, largest);
    const double bottom = panel.top + panel.height;
    if (gops.empty()) {
        canvas.Text({kLeft + kPlotWidth / 2, panel.top + panel.height / 2}, "no key frames", Anchor::Middle, kFaint,
                    false);
    }
    for (std::size_t i = 0; i < gops.size(); ++i) {
        const double from = X(gops[i].time);
        const double to = i + 1 < gops.size() ? X(gops[i + 1].time) : X(EndMs());
        const double height = gops[i].frames / maximum * panel.height;
        canvas.Rectangle(from, bottom - height, std::max(1.0, to - from - 1), height, kGopBar, "gop");
    }
    TimeAxis(canvas, panel);
}

void PlotDrawing::Key(PlotCanvas& canvas, double top) const {
    double x = kLeft;
    auto swatch = [&](Colour colour, const std::string& label) {
        canvas.Rectangle(x, top - 9, 10, 10, colour, "key");
        canvas.Text({x + 14, top}, label, Anchor::Start, kInk, false);
        x += 28 + 7 * static_cast<double>(label.size());
    };
    swatch(PictureColour('I'), "I picture");
    swatch(PictureColour('P'), "P picture");
    swatch(PictureColour('B'), "B picture");
    canvas.Marker({x + 5, top - 1}, kInk, "key");
    canvas.Text({x + 14, top}, "key frame", Anchor::Start, kInk, false);
    x += 28 + 7 * 9;
    swatch(kGopBar, "GOP");
    canvas.Line({x, top - 4}, {x + 18, top - 4}, kInk, true, "key");
    const std::size_t jumps = series.ClockJumps().size();
    canvas.Text({x + 24, top},
                jumps == 0 ? "clock jump (none)" : "clock jump (" + std::to_string(jumps) + ", parts shaded in turn)",
                Anchor::Start, kInk, false);
}

void PlotDrawing::Draw(PlotCanvas& canvas) const {
    canvas.Text({kLeft, 26}, title, Anchor::Start, kInk, true);
    double y = 46;
    for (const std::string& note : notes) {
        canvas.Text({kLeft, y}, note, Anchor::Start, kFaint, false);
        y += 15;
    }
    RatePanel(canvas, {104, 120, "bit rate (kbit/s)"});
    PicturePanel(canvas, {290, 150, "picture size (kB), in decoding order"});
    GopPanel(canvas, {490, 80, "GOP length (frames)"});
    for (const ClockJump& jump : series.ClockJumps()) {
        const double x = X(jump.continuedMs);
        canvas.Line({x, 104}, {x, 570}, kInk, true, "clock-jump");
        canvas.Text(
            {x + 4, 116},
            Format("clock %+.1f s", jump.stepMs / 1000.0) + " at " + Format("%.3f s", jump.continuedMs / 1000.0),
            Anchor::Start, kInk, false);
    }
    Key(canvas, 620);
}

}  // namespace psreader_cli
