// What the side-by-side benchmark records of one run of a contender. All
// three contenders read the file through FileSource, so their I/O is the same
// POSIX reads and is metered alike. Sample index 0 is audio, 1 video.
#ifndef PSREADER_BENCH_RESULTS_H
#define PSREADER_BENCH_RESULTS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// Index 0 audio, 1 video.
struct DemuxResult {
    bool ok = false;
    std::string error;
    double cpuMs = 0;
    double wallMs = 0;
    std::uint64_t samples[2] = {0, 0};
    std::uint64_t bytes[2] = {0, 0};
    std::uint64_t otherPackets = 0;  // libavformat: packets of other streams
    std::uint64_t retries = 0;       // psreader: sleeps on ERR_RETRY
    std::uint64_t oversize = 0;      // psreader: samples above maxSampleSize
    bool bufferFull = false;         // psreader: PID_BUFFER_FULL at the end
    double napMs = 0;                // psreader: wall time spent in those sleeps
    double napCpuMs = 0;             // psreader: CPU time the player's thread spent on them
    std::int64_t allocations = 0;    // heap allocations of the process while playing
};

struct OpenResult {
    bool ok = false;
    double firstSamplesMs = 0;  // from the open call until a sample of each track is in hand
    double openCallMs = 0;      // the open call alone (libavformat: open + find_stream_info)
    double scanMs = 0;          // psreader: until the worker's first read (duration scan)
    std::uint64_t bytesRead = 0;
};

struct SeekResult {
    bool ok = false;
    double totalMs = 0;             // from the seek call until a sample of each track is in hand
    double firstPacketMs = 0;       // libavformat: until its first packet, of either stream
    double callMs = 0;              // the seek call alone
    double stopMs = 0;              // psreader: until the search's first read (stopping the worker)
    double searchMs = 0;            // psreader: from the search's first read to the worker's first read
    std::uint64_t searchBytes = 0;  // read by the caller's thread
    std::uint64_t totalBytes = 0;   // read by every thread
    std::int64_t landedMs = -1;     // time of the first video sample after the seek
};

// A player that hands samples out at a multiple of real time, as a player
// with a clock does, sleeping until each sample is due.
struct PacedResult {
    bool ok = false;
    double speed = 0;  // multiple of real time
    double wallMs = 0;
    std::uint64_t samples = 0;
    std::uint64_t retries = 0;  // ERR_RETRY answers to samples that were due
    double retryWaitMs = 0;     // wall time the player spent waiting on them
    double lateMs = 0;          // most a due sample was delivered late
};

// The caller's buffer per track, allocated before any measurement so that it
// never counts as the reader's memory.
constexpr std::size_t PLAYER_BUFFER_SIZE = 4u << 20;

}  // namespace bench

#endif
