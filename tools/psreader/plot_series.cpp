// The plot's series: rate bins per track, the pictures and the GOPs.
#include "plot_series.h"

#include <algorithm>

#include "stream_facts.h"

namespace psreader_cli {

std::uint32_t PlotSeries::BinLength(std::uint32_t durationMs) {
    static const std::uint32_t kLengths[] = {200,   500,   1000,  2000,   5000,   10000,
                                             15000, 30000, 60000, 120000, 300000, 600000};
    for (std::uint32_t length : kLengths) {
        if (static_cast<std::uint64_t>(durationMs) <= static_cast<std::uint64_t>(length) * kMaxBins) return length;
    }
    // Beyond 25 hours: as many minutes as it takes.
    return (durationMs / kMaxBins / 60000 + 1) * 60000;
}

PlotSeries::PlotSeries(std::uint32_t durationMs)
    : durationMs(durationMs), binMs(BinLength(durationMs)), endMs(durationMs), bins(0) {
    Grow(durationMs == 0 ? 0 : durationMs - 1);
}

void PlotSeries::Grow(std::uint32_t time) {
    endMs = std::max(endMs, time);
    std::size_t needed = static_cast<std::size_t>(time / binMs) + 1;
    if (needed <= bins) return;
    bins = needed;
    for (PlotTrack& track : tracks) track.binBytes.resize(bins, 0);
}

std::size_t PlotSeries::AddTrack(const std::string& label, bool video) {
    PlotTrack track;
    track.label = label;
    track.video = video;
    track.binBytes.assign(bins, 0);
    tracks.push_back(track);
    return tracks.size() - 1;
}

void PlotSeries::AddSample(std::size_t number, std::uint32_t time, const std::uint8_t* data, std::uint32_t size,
                           bool key) {
    Grow(time);
    PlotTrack& track = tracks[number];
    track.bytes += size;
    track.binBytes[time / binMs] += size;
    if (!track.video) return;
    // A picture led by a changed sequence header holds its own picture
    // start code after the header.
    std::uint32_t at = 0;
    while (at + 4 < size && !(data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1 && data[at + 3] == 0)) ++at;
    char type = at + 4 < size ? PictureCodingType(data + at + 4, size - at - 4) : '?';
    pictures.push_back({time, size, type, key});
    gops.Count(data, size, key, time);
}

double PlotSeries::BinKbitPerSecond(std::size_t track, std::size_t bin) const {
    std::uint64_t start = static_cast<std::uint64_t>(bin) * binMs;
    std::uint64_t end = std::min<std::uint64_t>(start + binMs, std::max<std::uint64_t>(endMs, start + 1));
    if (bin + 1 < bins) end = start + binMs;
    double seconds = static_cast<double>(end - start) / 1000.0;
    return static_cast<double>(tracks[track].binBytes[bin]) * 8.0 / 1000.0 / seconds;
}

}  // namespace psreader_cli
