// GopCounter: the GOP lengths of a video track, counted from the pictures
// the library delivers, in frames.
//
// A GOP runs from one key frame up to the next, the last one to the end of
// the track. A field picture is half a frame, and a key field that completes
// a frame (an I field after an I field) starts no GOP; the counting goes in
// fields so that a pair sums to a whole frame.
#ifndef PSREADER_TOOLS_GOP_COUNTER_H
#define PSREADER_TOOLS_GOP_COUNTER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace psreader_cli {

struct Gop {
    std::uint32_t time;  // of its key frame, ms from the start of the source
    std::uint64_t frames;
};

struct GopSummary {
    std::size_t count = 0;
    std::uint64_t minimum = 0;
    std::uint64_t maximum = 0;
    double mean = 0;
    std::uint64_t leading = 0;  // frames before the first key frame
};

class GopCounter {
public:
    // One delivered picture, from its picture start code on.
    void Count(const std::uint8_t* picture, std::size_t size, bool key, std::uint32_t time);

    std::vector<Gop> Gops() const;
    GopSummary Summary() const;

private:
    static std::uint64_t Frames(std::uint64_t fields) { return (fields + 1) / 2; }

    struct Start {
        std::uint64_t field;
        std::uint32_t time;
    };
    std::uint64_t fields = 0;
    bool firstFieldOpen = false;
    std::vector<Start> starts;
};

}  // namespace psreader_cli

#endif
