// SamplePump: reads every sample of every track of a playing reader, the way
// a player does, and hands each one to a visitor.
//
// The worker parses ahead into one ring buffer per track and waits when
// either is full, so a reader of only one track would stall it: the pump
// always reads both tracks, taking next the sample of the track that is
// behind in time, and moves on to the other track when one answers
// ERR_RETRY. When both answer ERR_RETRY it sleeps a millisecond. Each sample
// is first asked for with a null buffer to learn its size, so the buffer is
// always large enough whatever TrackInfo.maxSampleSize says.
//
// A track that the worker creates after the open is picked up when it
// appears. If no track delivers anything for a long time (parsing stalled)
// the pump gives up with an error instead of hanging.
#ifndef PSREADER_TOOLS_SAMPLE_PUMP_H
#define PSREADER_TOOLS_SAMPLE_PUMP_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reader_session.h"

namespace psreader_cli {

struct Sample {
    const Track* track;
    std::uint32_t index;
    std::uint32_t time;  // ms from the start of the source
    std::uint32_t size;  // bytes as delivered (video: with its 4-byte start code)
    bool key;
    const std::uint8_t* data;
};

class SamplePump {
public:
    // Returns false to stop reading.
    using Visitor = std::function<bool(const Sample&)>;

    explicit SamplePump(ReaderSession& session) : session(session) {}

    // Reads until every track has ended or the visitor stops. False with
    // Error() set on a failure.
    bool Run(const Visitor& visit);
    const std::string& Error() const { return error; }

    // How long the pump waits without any sample before giving up.
    static constexpr int kStallSeconds = 20;

private:
    struct Cursor {
        void* handle = nullptr;
        std::uint32_t next = 0;
        std::uint32_t lastTime = 0;
        bool ended = false;
        std::vector<std::uint8_t> buffer;
    };
    // ERR_NONE after a sample was visited (*stop set when the visitor said
    // so), otherwise the track's answer.
    std::uint32_t Step(Cursor& cursor, const Track& track, const Visitor& visit, bool* stop);
    void AdoptTracks();

    ReaderSession& session;
    std::vector<Cursor> cursors;
    std::string error;
};

}  // namespace psreader_cli

#endif
