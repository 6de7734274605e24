// PlotCanvas: the few drawing operations a plot is made of, in pixels from
// the top left corner, for the two forms psreader plot writes: SVG text
// (SvgCanvas) and an RGB picture saved as PNG (RasterCanvas).
//
// Every shape carries a kind, a word naming what it shows ("picture",
// "key-frame", "gop", "clock-jump", "rate", ...): SVG keeps it as the
// element's class, so that a program can count what a plot holds; the
// raster form has no use for it.
#ifndef PSREADER_TOOLS_PLOT_CANVAS_H
#define PSREADER_TOOLS_PLOT_CANVAS_H

#include <cstdint>
#include <string>
#include <vector>

namespace psreader_cli {

struct Colour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

struct Point {
    double x = 0;
    double y = 0;
};

class PlotCanvas {
public:
    enum class Anchor { Start, Middle, End };

    virtual ~PlotCanvas() = default;

    virtual void Rectangle(double x, double y, double width, double height, Colour fill, const std::string& kind) = 0;
    // A line one pixel wide, dashed or solid.
    virtual void Line(Point from, Point to, Colour stroke, bool dashed, const std::string& kind) = 0;
    // Joined lines two pixels wide.
    virtual void Polyline(const std::vector<Point>& points, Colour stroke, const std::string& kind) = 0;
    // A small triangle pointing down with its tip at the point.
    virtual void Marker(Point tip, Colour fill, const std::string& kind) = 0;
    // One line of text whose baseline runs through y; large for titles.
    virtual void Text(Point at, const std::string& text, Anchor anchor, Colour colour, bool large) = 0;
};

}  // namespace psreader_cli

#endif
