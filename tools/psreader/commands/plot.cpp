// psreader plot: one picture of a source for a person to look at: the bit
// rate of each track over time, every picture's size coloured by its coding
// type with the key frames marked, the GOP lengths, and where the clock
// jumps (plot_drawing.h). Written as SVG by our own code, or as PNG through
// libpng where the tool is built with it.
//
// The samples, their sizes, times and key flags come from the library the
// way a player reads them (SamplePump); the coding type from the picture
// header of each delivered picture. The clock jumps are the one thing the
// library's times hide (they run on over a jump), so a light pass over the
// file's PES timestamps finds them (ClockScan).
#include <cctype>
#include <cinttypes>
#include <cstdio>

#include "clock_scan.h"
#include "command.h"
#include "output_file.h"
#include "plot_drawing.h"
#include "plot_series.h"
#include "progress_bar.h"
#include "reader_session.h"
#include "sample_pump.h"
#include "stream_facts.h"
#include "svg_canvas.h"
#include "time_text.h"
#include "video_shape.h"
#ifdef PSREADER_WITH_PNG
#include "raster_canvas.h"
#endif

namespace psreader_cli {

namespace {

enum class Form { Svg, Png, Unknown };

// How far after a jump's time the first picture of the part after it is
// looked for: more than the longest frame period (41.7 ms at 23.976 Hz).
constexpr std::uint32_t kFrameSearchMs = 100;

Form FormOf(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return Form::Unknown;
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "svg") return Form::Svg;
    if (extension == "png") return Form::Png;
    return Form::Unknown;
}

// One line about a track under the title.
std::string TrackNote(ReaderSession& session, const Track& track) {
    char text[200];
    if (track.IsVideo()) {
        const VideoShape shape = VideoShape::Of(session.Reader(), track.handle);
        std::snprintf(text, sizeof text, "video: %s, %u x %u shown at %s, %s frames per second",
                      CodecName(track.info.codec).c_str(), shape.Width(), shape.Height(),
                      shape.AspectKnown() ? shape.DisplayAspect().c_str() : "an unknown shape",
                      shape.FrameRate().empty() ? "unknown" : shape.FrameRate().c_str());
    } else {
        std::uint32_t format[3] = {0, 0, 0};
        kxDromoTrackGetParameter(session.Reader(), track.handle, PID_AUDIO_FORMAT, format);
        std::snprintf(text, sizeof text, "audio: %s, %u Hz, %u channel%s", CodecName(track.info.codec).c_str(),
                      format[0], format[1], format[1] == 1 ? "" : "s");
    }
    return text;
}

int RunPlot(const Invocation& invocation) {
    const std::string path = invocation.Value("out");
    const Form form = FormOf(path);
    if (form == Form::Unknown) return invocation.UsageError(path + ": the plot is written as .svg or .png");
#ifndef PSREADER_WITH_PNG
    if (form == Form::Png)
        return Fail(path + ": PNG output is not built into this psreader (it needs libpng); write .svg");
#endif
    const bool force = invocation.Has("force");
    std::string error;
    OutputCheck check(invocation.Operand(0), force);
    check.Add(path);
    if (!check.Check(&error)) return Fail(error);

    ReaderSession session(invocation.Operand(0));
    if (!session.Open(ReaderSession::Mode::Play)) return Fail(session.Error());
    ClockScan clock;
    if (!clock.Run(session.Source(), &error)) return Fail(error);

    PlotSeries series(session.DurationMs());
    std::vector<const void*> handles;
    auto numberOf = [&](const Track& track) {
        for (std::size_t i = 0; i < handles.size(); ++i) {
            if (handles[i] == track.handle) return i;
        }
        handles.push_back(track.handle);
        return series.AddTrack(track.IsVideo() ? "video" : "audio", track.IsVideo());
    };
    for (const Track& track : session.Tracks()) numberOf(track);
    ProgressBar progress("plot", session.Source());
    SamplePump pump(session);
    const bool read = pump.Run([&](const Sample& sample) {
        progress.Update();
        series.AddSample(numberOf(*sample.track), sample.time, sample.data, sample.size, sample.key);
        return true;
    });
    progress.Finish();
    if (!read) return Fail(pump.Error());
    series.Finish();
    if (series.Tracks().empty()) return Fail(session.Path() + ": no audio or video track to plot");
    // Jumps on the continued clock of the stream the scan followed, moved
    // to the time the player's samples have there.
    // The part after a jump begins where the clock had reached, one frame
    // after the last picture before it: the first picture later than that
    // is the part's first.
    std::vector<ClockJump> jumps = clock.Jumps();
    for (ClockJump& jump : jumps) {
        jump.continuedMs += clock.LeadMs();
        for (const PlotPicture& picture : series.Pictures()) {
            if (picture.time > jump.continuedMs && picture.time - jump.continuedMs < kFrameSearchMs) {
                jump.continuedMs = picture.time;
                break;
            }
        }
    }
    series.SetClockJumps(jumps);

    std::vector<std::string> notes;
    for (const Track& track : session.Tracks()) notes.push_back(TrackNote(session, track));
    const std::string title = session.Path() + ": " + Seconds(session.DurationMs()) + " s";
    PlotDrawing drawing(series, title, notes);

    OutputFile out;
    if (!out.Open(path, force)) return Fail(path + ": " + out.Error());
    if (form == Form::Svg) {
        SvgCanvas canvas(PlotDrawing::kWidth, PlotDrawing::kHeight);
        drawing.Draw(canvas);
        const std::string document = canvas.Document();
        out.Write(reinterpret_cast<const std::uint8_t*>(document.data()), document.size());
    } else {
#ifdef PSREADER_WITH_PNG
        RasterCanvas canvas(PlotDrawing::kWidth, PlotDrawing::kHeight);
        drawing.Draw(canvas);
        if (!canvas.WritePng(out.Stream(), &error)) return Fail(path + ": " + error);
#endif
    }
    if (!out.Close()) return Fail(path + ": " + out.Error());
    std::printf("%s: %d x %d pixels, %zu track%s, %zu pictures, %zu GOPs, %zu clock jump%s, rate in %s bins\n",
                path.c_str(), PlotDrawing::kWidth, PlotDrawing::kHeight, series.Tracks().size(),
                series.Tracks().size() == 1 ? "" : "s", series.Pictures().size(), series.Gops().size(), jumps.size(),
                jumps.size() == 1 ? "" : "s", (Seconds(series.BinMs()) + " s").c_str());
    return FinishOutput();
}

}  // namespace

extern const Command kPlotCommand = {
    "plot",
    "draw bit rate, picture sizes, GOPs and clock jumps as SVG or PNG",
    {"FILE"},
    {ValueOption("out", "PLOT.svg|PLOT.png", "the picture to write; its extension picks the form", true),
     Flag("force", "replace PLOT when it exists", 'f')},
    "Reads every sample of FILE like a player and draws one picture of it:\n"
    "the bit rate of each track over time (kbit/s), every picture's size (kB)\n"
    "coloured by coding type (I, P, B) with the key frames marked, the length\n"
    "of each GOP (frames), and dashed lines where the clock jumps. PLOT.svg is\n"
    "written by psreader itself; PLOT.png needs libpng. PLOT may not be the\n"
    "input, and an existing file is replaced only with --force. Prints the\n"
    "picture's size and what it shows.\n",
    &RunPlot};

}  // namespace psreader_cli
