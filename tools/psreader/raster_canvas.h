// RasterCanvas: a PlotCanvas that draws into an RGB picture, saved as a PNG
// (png_writer.h). Shapes are drawn to whole pixels, text with the tool's
// bitmap font (bitmap_font.h): 5 x 7 pixels a character, twice that for
// titles.
#ifndef PSREADER_TOOLS_RASTER_CANVAS_H
#define PSREADER_TOOLS_RASTER_CANVAS_H

#include <cstdio>
#include <string>
#include <vector>

#include "plot_canvas.h"

namespace psreader_cli {

class RasterCanvas : public PlotCanvas {
public:
    RasterCanvas(int width, int height);

    void Rectangle(double x, double y, double width, double height, Colour fill, const std::string& kind) override;
    void Line(Point from, Point to, Colour stroke, bool dashed, const std::string& kind) override;
    void Polyline(const std::vector<Point>& points, Colour stroke, const std::string& kind) override;
    void Marker(Point tip, Colour fill, const std::string& kind) override;
    void Text(Point at, const std::string& text, Anchor anchor, Colour colour, bool large) override;

    bool WritePng(std::FILE* file, std::string* error) const;

private:
    void Set(int x, int y, Colour colour);
    // A line of whole pixels from one point to the other, every pixel of
    // it, or those of the dashes (4 on, 3 off) when dashed.
    void Segment(Point from, Point to, Colour colour, bool dashed, int thickness);

    int width;
    int height;
    std::vector<std::uint8_t> pixels;  // RGB, rows top down
};

}  // namespace psreader_cli

#endif
