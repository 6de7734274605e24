// The PNG form of a plot, drawn pixel by pixel.
#include "raster_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "bitmap_font.h"
#include "png_writer.h"

namespace psreader_cli {

namespace {

int Round(double value) { return static_cast<int>(std::lround(value)); }

}  // namespace

RasterCanvas::RasterCanvas(int width, int height)
    : width(width), height(height), pixels(static_cast<std::size_t>(width) * height * 3, 0xFF) {}

void RasterCanvas::Set(int x, int y, Colour colour) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
    pixel[0] = colour.red;
    pixel[1] = colour.green;
    pixel[2] = colour.blue;
}

void RasterCanvas::Rectangle(double x, double y, double w, double h, Colour fill, const std::string& /*kind*/) {
    // At least one pixel wide and high, so that thin bars still show.
    const int left = Round(x);
    const int top = Round(y);
    const int right = std::max(left + 1, Round(x + w));
    const int bottom = std::max(top + 1, Round(y + h));
    for (int py = top; py < bottom; ++py) {
        for (int px = left; px < right; ++px) Set(px, py, fill);
    }
}

void RasterCanvas::Segment(Point from, Point to, Colour colour, bool dashed, int thickness) {
    int x0 = Round(from.x), y0 = Round(from.y);
    const int x1 = Round(to.x), y1 = Round(to.y);
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int error = dx + dy;
    for (int step = 0;; ++step) {
        if (!dashed || step % 7 < 4) {
            for (int t = 0; t < thickness; ++t) {
                // Thicken across the line's main direction.
                if (dx >= -dy) {
                    Set(x0, y0 + t, colour);
                } else {
                    Set(x0 + t, y0, colour);
                }
            }
        }
        if (x0 == x1 && y0 == y1) break;
        const int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            x0 += sx;
        }
        if (twice <= dx) {
            error += dx;
            y0 += sy;
        }
    }
}

void RasterCanvas::Line(Point from, Point to, Colour stroke, bool dashed, const std::string& /*kind*/) {
    Segment(from, to, stroke, dashed, 1);
}

void RasterCanvas::Polyline(const std::vector<Point>& points, Colour stroke, const std::string& /*kind*/) {
    for (std::size_t i = 1; i < points.size(); ++i) Segment(points[i - 1], points[i], stroke, false, 2);
}

void RasterCanvas::Marker(Point tip, Colour fill, const std::string& /*kind*/) {
    // Rows of 1, 3, 5 and 7 pixels upwards from the tip.
    const int x = Round(tip.x), y = Round(tip.y);
    for (int row = 0; row < 4; ++row) {
        for (int px = x - row; px <= x + row; ++px) Set(px, y - row, fill);
    }
}

void RasterCanvas::Text(Point at, const std::string& text, Anchor anchor, Colour colour, bool large) {
    const int scale = large ? 2 : 1;
    const int textWidth = BitmapFont::TextWidth(text, scale);
    int x = Round(at.x);
    if (anchor == Anchor::Middle) x -= textWidth / 2;
    if (anchor == Anchor::End) x -= textWidth;
    // The glyphs stand on the baseline.
    const int y = Round(at.y) - BitmapFont::kGlyphHeight * scale + 1;
    const std::uint8_t rgb[3] = {colour.red, colour.green, colour.blue};
    BitmapFont::Draw(pixels.data(), width, height, x, y, text, scale, rgb);
}

bool RasterCanvas::WritePng(std::FILE* file, std::string* error) const {
    return PngWriter::Write(file, width, height, pixels, error);
}

}  // namespace psreader_cli
