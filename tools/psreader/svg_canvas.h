// SvgCanvas: a PlotCanvas that writes an SVG document, shapes in the order
// they are drawn, each with its kind as its class.
#ifndef PSREADER_TOOLS_SVG_CANVAS_H
#define PSREADER_TOOLS_SVG_CANVAS_H

#include <string>

#include "plot_canvas.h"

namespace psreader_cli {

class SvgCanvas : public PlotCanvas {
public:
    SvgCanvas(int width, int height);

    void Rectangle(double x, double y, double width, double height, Colour fill, const std::string& kind) override;
    void Line(Point from, Point to, Colour stroke, bool dashed, const std::string& kind) override;
    void Polyline(const std::vector<Point>& points, Colour stroke, const std::string& kind) override;
    void Marker(Point tip, Colour fill, const std::string& kind) override;
    void Text(Point at, const std::string& text, Anchor anchor, Colour colour, bool large) override;

    // The whole document.
    std::string Document() const { return body + "</svg>\n"; }

    // Text for an SVG text node or attribute value: the markup characters
    // escaped, and each byte that is no part of valid UTF-8 shown as '?'.
    static std::string Escape(const std::string& text);

private:
    std::string body;
};

}  // namespace psreader_cli

#endif
