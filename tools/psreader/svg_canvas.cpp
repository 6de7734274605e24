// The SVG form of a plot, written as text.
#include "svg_canvas.h"

#include <cstdio>

namespace psreader_cli {

namespace {

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string Hex(Colour colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
    return text;
}

// Bytes of the UTF-8 sequence that starts at text[at], 0 when none does.
std::size_t SequenceLength(const std::string& text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
    }
    return length;
}

}  // namespace

SvgCanvas::SvgCanvas(int width, int height) {
    body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
           std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
           std::to_string(width) + " " + std::to_string(height) +
           "\" font-family=\"DejaVu Sans, Verdana, sans-serif\" font-size=\"11\">\n"
           "<rect class=\"background\" x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
}

void SvgCanvas::Rectangle(double x, double y, double width, double height, Colour fill, const std::string& kind) {
    body += "<rect class=\"" + kind + "\" x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" width=\"" + Number(width) +
            "\" height=\"" + Number(height) + "\" fill=\"" + Hex(fill) + "\"/>\n";
}

void SvgCanvas::Line(Point from, Point to, Colour stroke, bool dashed, const std::string& kind) {
    body += "<line class=\"" + kind + "\" x1=\"" + Number(from.x) + "\" y1=\"" + Number(from.y) + "\" x2=\"" +
            Number(to.x) + "\" y2=\"" + Number(to.y) + "\" stroke=\"" + Hex(stroke) + "\" stroke-width=\"1\"" +
            (dashed ? " stroke-dasharray=\"4 3\"" : "") + "/>\n";
}

void SvgCanvas::Polyline(const std::vector<Point>& points, Colour stroke, const std::string& kind) {
    body += "<polyline class=\"" + kind + "\" fill=\"none\" stroke=\"" + Hex(stroke) +
            "\" stroke-width=\"2\" stroke-linejoin=\"round\" points=\"";
    for (std::size_t i = 0; i < points.size(); ++i) {
        body += (i == 0 ? "" : " ") + Number(points[i].x) + "," + Number(points[i].y);
    }
    body += "\"/>\n";
}

void SvgCanvas::Marker(Point tip, Colour fill, const std::string& kind) {
    body += "<path class=\"" + kind + "\" d=\"M" + Number(tip.x) + "," + Number(tip.y) + " l-3,-5 h6 z\" fill=\"" +
            Hex(fill) + "\"/>\n";
}

void SvgCanvas::Text(Point at, const std::string& text, Anchor anchor, Colour colour, bool large) {
    const char* anchorName = anchor == Anchor::Start ? "start" : anchor == Anchor::Middle ? "middle" : "end";
    body += "<text x=\"" + Number(at.x) + "\" y=\"" + Number(at.y) + "\" text-anchor=\"" + anchorName + "\" fill=\"" +
            Hex(colour) + "\"" + (large ? " font-size=\"15\" font-weight=\"bold\"" : "") + ">" + Escape(text) +
            "</text>\n";
}

std::string SvgCanvas::Escape(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = SequenceLength(text, at);
        if (length == 0) {
            out += '?';
            ++at;
            continue;
        }
        const char c = text[at];
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"') {
            out += "&quot;";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += '?';  // control characters are not allowed in XML 1.0
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out;
}

}  // namespace psreader_cli
