// PlotDrawing: a PlotSeries drawn as one picture for a person to look at.
//
// Three panels over one time axis (seconds from the start of the source,
// the times a player gets): the bit rate of each track in kbit/s, one line
// per track with a point per bin; every picture as a bar of its size in kB,
// coloured by coding type (I, P, B), with a mark over each key frame; and
// the length of each GOP in frames as a bar from its key frame to the next.
// Where the clock jumps, a dashed line crosses every panel and the parts of
// the file are shaded in turn. A title names the file and its tracks, a key
// under the panels the colours.
//
// Shapes carry the kinds "rate" (one polyline per track, with the track's
// kind "video" or "audio" after it), "picture type-I" (P, B, D, ?),
// "key-frame", "gop", "clock-jump" and "segment", which the SVG form keeps
// as classes.
#ifndef PSREADER_TOOLS_PLOT_DRAWING_H
#define PSREADER_TOOLS_PLOT_DRAWING_H

#include <string>
#include <vector>

#include "plot_canvas.h"
#include "plot_series.h"

namespace psreader_cli {

class PlotDrawing {
public:
    static constexpr int kWidth = 960;
    static constexpr int kHeight = 640;

    // title: the first line; notes: a line each under it.
    PlotDrawing(const PlotSeries& series, std::string title, std::vector<std::string> notes)
        : series(series), title(std::move(title)), notes(std::move(notes)) {}

    void Draw(PlotCanvas& canvas) const;

private:
    struct Panel {
        double top;
        double height;
        const char* name;  // the quantity and its unit, over the value axis
    };

    double X(double ms) const;
    double EndMs() const;
    // The value axis from 0 to a round maximum at or above the largest
    // value, with its grid and labels; returns that maximum.
    double ValueAxis(PlotCanvas& canvas, const Panel& panel, double largest) const;
    void TimeAxis(PlotCanvas& canvas, const Panel& panel) const;
    void Segments(PlotCanvas& canvas, const Panel& panel) const;
    void RatePanel(PlotCanvas& canvas, const Panel& panel) const;
    void PicturePanel(PlotCanvas& canvas, const Panel& panel) const;
    void GopPanel(PlotCanvas& canvas, const Panel& panel) const;
    void Key(PlotCanvas& canvas, double top) const;

    const PlotSeries& series;
    std::string title;
    std::vector<std::string> notes;
};

}  // namespace psreader_cli

#endif
