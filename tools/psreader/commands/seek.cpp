// psreader seek: seeks like a player (PID_POSITION), times the seek, and
// prints the first samples of each track from the new position together
// with the key frame at or before the target that playback starts from.
#include <chrono>
#include <cstdio>

#include "command.h"
#include "json_writer.h"
#include "reader_session.h"
#include "result_text.h"
#include "sample_pump.h"
#include "stream_facts.h"
#include "time_text.h"
#include "track_rows.h"

namespace psreader_cli {

namespace {

// Seeks once, then reads just far enough to fill the rows and to settle which key frame precedes
// the target. The results are printed after that, so an error leaves no partial output.
int RunSeek(const Invocation& invocation) {
    std::uint64_t targetMs = 0;
    // Checked before the file is opened, so a mistyped time is reported as a usage error whatever
    // the state of the file.
    if (!ParseTime(invocation.Operand(1), &targetMs)) {
        return invocation.UsageError("'" + invocation.Operand(1) + "' is not a time (2.5, 2500ms, 1:02.5)");
    }
    auto perTrack = static_cast<std::size_t>(invocation.Number("count", 5));

    ReaderSession session(invocation.Operand(0));
    if (!session.Open(ReaderSession::Mode::Play)) return Fail(session.Error());

    // One millisecond is 10,000 units of 100 ns: a target of 2500 ms becomes 25,000,000.
    std::uint64_t position = targetMs * 10000;  // 100 ns units
    // The steady clock does not jump when the system time is set. Only the call itself lies
    // between the two readings; opening the file and fetching samples are not part of the figure.
    auto started = std::chrono::steady_clock::now();
    std::uint32_t result = kxDromoFileSetParameter(session.Reader(), PID_POSITION, &position);
    double seekMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (result != ERR_NONE) {
        return Fail(session.Path() + ": seek to " + Seconds(targetMs) +
                    " s: " + DescribeResult(result, CallKind::Seek));
    }

    // Read on until every track has its rows and the video has passed the
    // target, so that the key frame playback starts from is known.
    TrackRowCollector collector(perTrack);
    // Registered before the read so that the stop test below also waits for a track that has not
    // delivered anything yet.
    for (const Track& track : session.Tracks()) collector.AddTrack(track);
    std::uint32_t keyIndex = 0;
    std::uint32_t keyTime = 0;
    // Needed because index 0 and time 0 are both valid for a key frame and cannot stand for none.
    bool keyFound = false;
    SamplePump pump(session);
    bool read = pump.Run([&](const Sample& sample) {
        collector.Add(sample);
        // Each match replaces the one before, so the last key frame not beyond the target remains.
        // With a target of 2500 and key frames at 2000, 2480 and 3000, the one at 2480 is kept.
        if (sample.track->IsVideo() && sample.key && sample.time <= targetMs) {
            keyIndex = sample.index;
            keyTime = sample.time;
            keyFound = true;
        }
        for (const TrackRows& track : collector.Tracks()) {
            bool enough = track.rows.size() >= perTrack;
            // Strictly later, since a sample exactly at the target may itself be the key frame
            // wanted. The latest time is used because the requested rows can be complete long
            // before the target is reached.
            bool pastTarget = track.latestTime > targetMs;
            // Reads on as long as one track is unsatisfied. Audio needs only its rows; video must
            // also have passed the target, or a closer key frame could still come.
            if (!enough || (track.track.IsVideo() && !pastTarget)) return true;
        }
        return false;
    });
    // Stopping early by answering false is not a failure; nor is reaching the end of the source
    // before the rows are full.
    if (!read) return Fail(pump.Error());

    if (invocation.Has("json")) {
        JsonWriter json(stdout);
        json.BeginDocument();
        json.Key("file").String(session.Path());
        json.Key("target_ms").Unsigned(targetMs);
        json.Key("key_frame");
        // key_frame is always present: an object when one was found, otherwise null.
        if (keyFound) {
            json.BeginObject(true);
            json.Key("index").Unsigned(keyIndex);
            json.Key("time_ms").Unsigned(keyTime);
            json.EndObject();
        } else {
            json.Null();
        }
        json.Key("tracks");
        collector.WriteJson(json);
        // Kept apart from the other keys and optional, so that output without it can be compared
        // between runs.
        if (invocation.Has("timing")) {
            json.Key("timing").BeginObject(true);
            json.Key("seek_ms").Fixed(seekMs, 3);
            json.EndObject();
        }
        json.EndObject();
        json.Finish();
    } else {
        std::printf("seek to %s s took %.1f ms\n", Seconds(targetMs).c_str(), seekMs);
        for (const TrackRows& track : collector.Tracks()) {
            std::printf("\ntrack %d (%s), first samples after the seek:\n", track.track.index,
                        TrackTypeName(track.track.info.type));
            std::printf("  %7s %12s %9s  %s\n", "index", "time", "size", "key");
            for (const SampleRow& row : track.rows) {
                std::printf("  %7u %12s %9u%s\n", row.index, Clock(row.time).c_str(), row.size, row.key ? "  key" : "");
            }
        }
        // A seek past the end can succeed and then deliver nothing, so the empty tables are
        // explained here.
        if (!collector.AnyRow())
            std::printf("\nno sample after the seek: the target lies past the end of the source\n");
        // Three outcomes: the key frame is named, its absence is stated, or a source without video
        // says nothing about key frames at all.
        if (keyFound) {
            // Sample indices count from the seek: 0 is the first sample the
            // track delivers after it.
            std::printf("\nkey frame at or before %s: at %s, video sample %u after the seek (counted from 0)\n",
                        Clock(targetMs).c_str(), Clock(keyTime).c_str(), keyIndex);
        } else if (session.Video() != nullptr) {
            std::printf("\nno key frame at or before %s after the seek\n", Clock(targetMs).c_str());
        }
    }
    return FinishOutput();
}

}  // namespace

// The lower limit of 1 for count matters to the read: a track must deliver at least one sample
// before it counts as complete.
extern const Command kSeekCommand = {
    "seek",
    "seek to a time and show the first samples after it",
    {"FILE", "TIME"},
    {NumberOption("count", "N", 1, 1000, "samples to print per track (1 to 1000, default 5)"),
     Flag("json",
          "one JSON object: target_ms, key_frame and the tracks with\n"
          "their samples (index, time_ms, size, key)"),
     Flag("timing",
          "with --json: add {\"timing\": {\"seek_ms\"}}, which differs from run\n"
          "to run")
         .Needs("json")},
    "Opens FILE like a player, seeks to TIME and prints how long the seek took,\n"
    "the first N samples of each track from the new position, and the last key\n"
    "frame at or before TIME. TIME counts from the start of the source: 2.5 or\n"
    "2.5s (seconds), 2500ms, 1:02.5 (minutes:seconds).\n",
    &RunSeek};

}  // namespace psreader_cli
