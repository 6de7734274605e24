// psreader seek: seeks like a player (PID_POSITION), times the seek, and
// prints the first samples of each track from the new position together
// with the key frame at or before the target that playback starts from.
#include <chrono>
#include <cstdio>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "json_writer.h"
#include "reader_session.h"
#include "sample_rows.h"
#include "result_text.h"
#include "sample_pump.h"
#include "stream_facts.h"
#include "time_text.h"

namespace psreader_cli {

namespace {

const char kHelp[] =
    "usage: psreader seek FILE TIME [--count N] [--json]\n"
    "\n"
    "Opens FILE like a player, seeks to TIME and prints how long the seek took,\n"
    "the first N samples (default 5) of each track from the new position, and\n"
    "the last key frame at or before TIME. TIME counts from the start of the\n"
    "source: 2.5 or 2.5s (seconds), 2500ms, 1:02.5 (minutes:seconds).\n"
    "\n"
    "  --count N   samples to print per track (1 to 1000)\n"
    "  --json      one JSON object: target_ms, seek_ms, key_frame and the\n"
    "              tracks with their samples (index, time_ms, size, key)\n";

using Row = SampleRow;

// The first rows of one track after the seek. pastTarget turns true once a sample later than the
// target has been seen and, for video, helps decide when reading may stop.
struct TrackRows {
    Track track;
    std::vector<Row> rows;
    bool pastTarget = false;
};

}  // namespace

// Seeks once, then pumps samples until it has enough rows and knows the starting key frame, and
// only then prints. Usage errors are all found before the source is opened.
int RunSeek(int count, char** arguments) {
    CommandLine line({{"count", true}, {"json", false}});
    if (!line.Parse(count, arguments, 1)) return UsageError("seek", line.Error());
    if (line.Has("help")) {
        std::fputs(kHelp, stdout);
        return kExitSuccess;
    }
    if (line.Operands().size() != 2) return UsageError("seek", "expected FILE and TIME");
    std::uint64_t targetMs = 0;
    if (!ParseTime(line.Operands()[1], &targetMs)) {
        return UsageError("seek", "'" + line.Operands()[1] + "' is not a time (2.5, 2500ms, 1:02.5)");
    }
    long perTrack = 5;
    // perTrack keeps its default of 5 unless --count is given, and a value outside 1 to 1000 ends
    // the command here.
    if (line.Has("count") && !ParseCount(line.Value("count"), 1, 1000, &perTrack)) {
        return UsageError("seek", "--count takes a number from 1 to 1000");
    }

    ReaderSession session(line.Operands()[0]);
    if (!session.Open(ReaderSession::Mode::Play)) return Fail(session.Error());

    // The reader takes its position in finer units than the command line: 2500 ms becomes
    // 25,000,000.
    std::uint64_t position = targetMs * 10000;  // 100 ns units
    // The clock runs around the seek call alone, so opening the source and reading the samples do
    // not count. A steady clock is used because a change of system time cannot disturb it.
    auto started = std::chrono::steady_clock::now();
    std::uint32_t result = kxDromoFileSetParameter(session.Reader(), PID_POSITION, &position);
    double seekMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (result != ERR_NONE) {
        return Fail(session.Path() + ": seek to " + Seconds(targetMs) + " s: " + DescribeResult(result, CallKind::Seek));
    }

    // Read on until every track has its rows and the video has passed the
    // target, so that the key frame playback starts from is known.
    std::vector<TrackRows> tracks;
    // Known tracks are entered before reading. Otherwise the stop test could be met by the first
    // track alone, before another had delivered anything.
    for (const Track& track : session.Tracks()) tracks.push_back(TrackRows{track, {}, false});
    std::uint32_t keyIndex = 0;
    std::uint32_t keyTime = 0;
    bool keyFound = false;
    SamplePump pump(session);
    bool read = pump.Run([&](const Sample& sample) {
        TrackRows* rows = nullptr;
        for (TrackRows& candidate : tracks) {
            if (candidate.track.handle == sample.track->handle) rows = &candidate;
        }
        // A track first seen during the read joins the list and from then on must also be
        // satisfied before reading stops.
        if (rows == nullptr) {
            tracks.push_back(TrackRows{*sample.track, {}, false});
            rows = &tracks.back();
        }
        // Rows stop at the limit but the samples keep being examined, since the video may need to
        // run on to reach the target.
        if (rows->rows.size() < static_cast<std::size_t>(perTrack)) {
            rows->rows.push_back(Row{sample.index, sample.time, sample.size, sample.key});
        }
        // Strictly later: a sample exactly at the target does not count as past it, though it can
        // still be the key frame below.
        if (sample.time > targetMs) rows->pastTarget = true;
        // Each match replaces the one before, so the last one stands. With a target of 2500 ms and
        // key frames at 2000, 2400 and 3000, the result is 2400.
        if (sample.track->IsVideo() && sample.key && sample.time <= targetMs) {
            keyIndex = sample.index;
            keyTime = sample.time;
            keyFound = true;
        }
        // Reading may stop when each track has perTrack rows and each video track has passed the
        // target. Audio needs only its rows, as it plays no part in finding the key frame.
        bool done = true;
        for (const TrackRows& track : tracks) {
            bool enough = track.rows.size() >= static_cast<std::size_t>(perTrack);
            done = done && enough && (track.pastTarget || !track.track.IsVideo());
        }
        // The pump goes on while the callback returns true. If the source ends first, the tracks
        // simply keep fewer rows.
        return !done;
    });
    if (!read) return Fail(pump.Error());

    if (line.Has("json")) {
        JsonWriter json(stdout);
        json.BeginObject();
        json.Key("file").String(session.Path());
        json.Key("target_ms").Unsigned(targetMs);
        json.Key("seek_ms").Fixed(seekMs, 3);
        json.Key("key_frame");
        // The key is written in both cases, with null for "none found", so a reader of the JSON
        // can rely on its presence.
        if (keyFound) {
            json.BeginObject(true);
            json.Key("index").Unsigned(keyIndex);
            json.Key("time_ms").Unsigned(keyTime);
            json.EndObject();
        } else {
            json.Null();
        }
        json.Key("tracks").BeginArray();
        for (const TrackRows& track : tracks) WriteTrackSamples(json, track.track, track.rows);
        json.EndArray();
        json.EndObject();
        json.Finish();
    } else {
        std::printf("seek to %s s took %.1f ms\n", Seconds(targetMs).c_str(), seekMs);
        for (const TrackRows& track : tracks) {
            std::printf("\ntrack %d (%s), first samples after the seek:\n", track.track.index,
                        TrackTypeName(track.track.info.type));
            std::printf("  %7s %12s %9s  %s\n", "index", "time", "size", "key");
            for (const Row& row : track.rows) {
                std::printf("  %7u %12s %9u%s\n", row.index, Clock(row.time).c_str(), row.size, row.key ? "  key" : "");
            }
        }
        // True if at least one track has a row. A seek can succeed and still be followed by no
        // samples, which gets a message of its own instead of just empty tables.
        bool any = false;
        for (const TrackRows& track : tracks) any = any || !track.rows.empty();
        if (!any) std::printf("\nno sample after the seek: the target lies past the end of the source\n");
        // Without a key frame the line below is printed only when the source has video, since for
        // an audio source it would say nothing useful.
        if (keyFound) {
            std::printf("\nkey frame at or before %s: video sample %u at %s\n", Clock(targetMs).c_str(), keyIndex,
                        Clock(keyTime).c_str());
        } else if (session.Video() != nullptr) {
            std::printf("\nno key frame at or before %s after the seek\n", Clock(targetMs).c_str());
        }
    }
    // A failed flush becomes exit code 1 with a message, so a script does not mistake cut-off
    // output for success.
    return std::fflush(stdout) == 0 ? kExitSuccess : Fail("cannot write the output");
}

}  // namespace psreader_cli
