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
    // A sample's bytes are spread over the time up to the next sample of
    // its track, so that the rate does not step with the way the bytes are
    // cut into samples; the last one counts where it lies.
    if (track.pendingBytes != 0) Spread(track, track.pendingTime, time, track.pendingBytes);
    track.pendingTime = time;
    track.pendingBytes = size;
    if (!track.video) return;
    // After a leading sequence header too.
    pictures.push_back({time, size, FrameCodingType(data, size), key});
    gops.Count(data, size, key, time);
}

void PlotSeries::Spread(PlotTrack& track, std::uint32_t from, std::uint32_t to, std::uint64_t bytes) {
    if (to <= from) {
        track.binBytes[from / binMs] += static_cast<double>(bytes);
        return;
    }
    for (std::uint64_t bin = from / binMs; bin * binMs < to; ++bin) {
        const std::uint64_t start = std::max<std::uint64_t>(from, bin * binMs);
        const std::uint64_t end = std::min<std::uint64_t>(to, (bin + 1) * binMs);
        track.binBytes[bin] += static_cast<double>(bytes) * static_cast<double>(end - start) / (to - from);
    }
}

void PlotSeries::Finish() {
    for (PlotTrack& track : tracks) {
        if (track.pendingBytes != 0) Spread(track, track.pendingTime, track.pendingTime, track.pendingBytes);
        track.pendingBytes = 0;
    }
}

double PlotSeries::BinKbitPerSecond(std::size_t track, std::size_t bin) const {
    std::uint64_t start = static_cast<std::uint64_t>(bin) * binMs;
    std::uint64_t end = std::min<std::uint64_t>(start + binMs, std::max<std::uint64_t>(endMs, start + 1));
    if (bin + 1 < bins) end = start + binMs;
    double seconds = static_cast<double>(end - start) / 1000.0;
    return tracks[track].binBytes[bin] * 8.0 / 1000.0 / seconds;
}

}  // namespace psreader_cli
