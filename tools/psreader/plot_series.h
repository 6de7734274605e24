// PlotSeries: what a plot of a source shows, gathered from the samples a
// player reads: each track's bit rate over time in bins of equal length,
// every picture with its size, coding type and key flag, the GOPs, and the
// clock jumps that split the file into parts.
#ifndef PSREADER_TOOLS_PLOT_SERIES_H
#define PSREADER_TOOLS_PLOT_SERIES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "clock_scan.h"
#include "gop_counter.h"

namespace psreader_cli {

struct PlotPicture {
    std::uint32_t time;  // ms, as delivered (decoding order)
    std::uint32_t size;  // bytes, with the picture start code
    char type;           // 'I', 'P', 'B', 'D' or '?'
    bool key;
};

struct PlotTrack {
    std::string label;  // "video: MPEG-2 video, 720 x 576"
    bool video = false;
    std::uint64_t bytes = 0;
    std::vector<double> binBytes;  // bytes of the samples spread over each bin
    // The last sample, whose bytes are spread once the next one's time is
    // known.
    std::uint32_t pendingTime = 0;
    std::uint64_t pendingBytes = 0;
};

class PlotSeries {
public:
    // The bin length for a source of this duration: the shortest of 0.2 s,
    // 0.5 s, 1 s, 2 s, 5 s, ... 10 min that gives at most kMaxBins bins.
    static std::uint32_t BinLength(std::uint32_t durationMs);
    static constexpr std::uint32_t kMaxBins = 150;

    explicit PlotSeries(std::uint32_t durationMs);

    // A track in the order they are drawn; returns its number.
    std::size_t AddTrack(const std::string& label, bool video);
    // One delivered sample of a track; video samples from their picture
    // start code on.
    void AddSample(std::size_t track, std::uint32_t time, const std::uint8_t* data, std::uint32_t size, bool key);
    // After the last sample: counts each track's last sample in.
    void Finish();
    void SetClockJumps(std::vector<ClockJump> jumps) { clockJumps = std::move(jumps); }

    std::uint32_t DurationMs() const { return durationMs; }
    std::uint32_t BinMs() const { return binMs; }
    std::size_t BinCount() const { return bins; }
    // kbit/s of a track in a bin; the last bin, which may be shorter, over
    // its own length.
    double BinKbitPerSecond(std::size_t track, std::size_t bin) const;
    // The time axis spans the duration or the last sample, whichever is later.
    std::uint32_t EndMs() const { return endMs; }

    const std::vector<PlotTrack>& Tracks() const { return tracks; }
    const std::vector<PlotPicture>& Pictures() const { return pictures; }
    std::vector<Gop> Gops() const { return gops.Gops(); }
    const std::vector<ClockJump>& ClockJumps() const { return clockJumps; }

private:
    void Grow(std::uint32_t time);
    // Adds bytes to the bins over [from, to), in proportion to how much of
    // that time each bin covers; all to from's bin when to is not later.
    void Spread(PlotTrack& track, std::uint32_t from, std::uint32_t to, std::uint64_t bytes);

    std::uint32_t durationMs;
    std::uint32_t binMs;
    std::uint32_t endMs;
    std::size_t bins;
    std::vector<PlotTrack> tracks;
    std::vector<PlotPicture> pictures;
    GopCounter gops;
    std::vector<ClockJump> clockJumps;
};

}  // namespace psreader_cli

#endif
