// psreader samples: one row per sample (index, time, size, key) of one or
// both tracks, as text, CSV or JSON.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "json_writer.h"
#include "progress_bar.h"
#include "reader_session.h"
#include "sample_rows.h"
#include "sample_pump.h"
#include "stream_facts.h"
#include "time_text.h"

namespace psreader_cli {

namespace {

const char kHelp[] =
    "usage: psreader samples FILE [--track audio|video] [--json|--csv]\n"
    "\n"
    "Reads every sample of FILE like a player and prints one row per sample:\n"
    "its index in the track, its time in milliseconds from the start of the\n"
    "source, its size in bytes as delivered (a video picture with its 4-byte\n"
    "start code) and whether it is a key frame (an I picture). Rows come track\n"
    "by track, in sample order.\n"
    "\n"
    "  --track audio|video   only that track\n"
    "  --csv                 CSV: track,index,time_ms,size,key\n"
    "  --json                JSON: {\"file\", \"tracks\": [{\"index\", \"type\", \"samples\": [...]}]}\n";

using Row = SampleRow;

// The rows of one track. The track is held by value, and its handle is what matches incoming
// samples to this entry.
struct TrackRows {
    Track track;
    std::vector<Row> rows;
};

}  // namespace

// Collects the rows in memory and prints after the whole source has been read, because the output
// is grouped by track while the pump can deliver tracks mixed. Memory use therefore grows with the
// number of samples.
int RunSamples(int count, char** arguments) {
    CommandLine line({{"track", true}, {"json", false}, {"csv", false}});
    if (!line.Parse(count, arguments, 1)) return UsageError("samples", line.Error());
    // Help is answered before the operand count is checked, so "samples --help" works without a
    // FILE.
    if (line.Has("help")) {
        std::fputs(kHelp, stdout);
        return kExitSuccess;
    }
    if (line.Operands().size() != 1) return UsageError("samples", "expected one FILE");
    if (line.Has("json") && line.Has("csv")) return UsageError("samples", "--json and --csv exclude each other");
    std::string only = line.Value("track");
    // Without --track, only is empty and means both tracks. Testing Has as well makes an explicit
    // empty value an error instead of letting it pass as "both".
    if (line.Has("track") && only != "audio" && only != "video") {
        return UsageError("samples", "--track takes audio or video, not '" + only + "'");
    }

    ReaderSession session(line.Operands()[0]);
    if (!session.Open(ReaderSession::Mode::Play)) return Fail(session.Error());

    std::vector<TrackRows> tracks;
    for (const Track& track : session.Tracks()) {
        // Entries are made before reading, so a selected track that delivers no sample still has
        // its place in the output.
        if (only.empty() || only == TrackTypeName(track.info.type)) tracks.push_back(TrackRows{track, {}});
    }
    ProgressBar progress("samples");
    SamplePump pump(session);
    bool read = pump.Run([&](const Sample& sample) {
        // Updated before the filter below, so the bar also moves while samples of the other track
        // are skipped.
        progress.Update(session.Source().FurthestPosition(), session.Source().FileSize());
        if (!only.empty() && only != TrackTypeName(sample.track->info.type)) return true;
        TrackRows* rows = nullptr;
        for (TrackRows& candidate : tracks) {
            if (candidate.track.handle == sample.track->handle) rows = &candidate;
        }
        // A track that was not listed when the session opened gets its entry with its first
        // sample. Adding one can move the vector's elements, so the pointer is looked up anew for
        // each sample and never kept.
        if (rows == nullptr) {
            tracks.push_back(TrackRows{*sample.track, {}});
            rows = &tracks.back();
        }
        rows->rows.push_back(Row{sample.index, sample.time, sample.size, sample.key});
        return true;
    });
    progress.Finish();
    // A failed read prints no rows at all, so a caller never takes a partial listing for a full
    // one.
    if (!read) return Fail(pump.Error());
    // An empty result for --track is a failure only if the session, asked again after the read,
    // still has no such track.
    if (!only.empty() && tracks.empty()) {
        bool present = only == "audio" ? session.Audio() != nullptr : session.Video() != nullptr;
        if (!present) return Fail(session.Path() + ": no " + only + " track");
    }
    // Track by track in the reader's order (audio first).
    std::sort(tracks.begin(), tracks.end(),
              [](const TrackRows& a, const TrackRows& b) { return a.track.index < b.track.index; });

    if (line.Has("json")) {
        JsonWriter json(stdout);
        json.BeginObject();
        json.Key("file").String(session.Path());
        json.Key("tracks").BeginArray();
        for (const TrackRows& track : tracks) WriteTrackSamples(json, track.track, track.rows);
        json.EndArray();
        json.EndObject();
        json.Finish();
    } else if (line.Has("csv")) {
        // The header line is written even when no rows follow.
        std::printf("track,index,time_ms,size,key\n");
        for (const TrackRows& track : tracks) {
            const char* type = TrackTypeName(track.track.info.type);
            for (const Row& row : track.rows) {
                // The key column is 1 or 0 here, where the text table prints the word or nothing.
                std::printf("%s,%u,%u,%u,%d\n", type, row.index, row.time, row.size, row.key ? 1 : 0);
            }
        }
    } else {
        std::printf("%-6s %7s %12s %9s  %s\n", "track", "index", "time", "size", "key");
        for (const TrackRows& track : tracks) {
            const char* type = TrackTypeName(track.track.info.type);
            for (const Row& row : track.rows) {
                // The two spaces before "key" belong to the conditional text, so rows of other
                // samples end without trailing blanks.
                std::printf("%-6s %7u %12s %9u%s\n", type, row.index, Clock(row.time).c_str(), row.size,
                            row.key ? "  key" : "");
            }
        }
    }
    // Output may still sit in the stdio buffer; flushing here lets a full disk or closed pipe
    // change the exit code, which a flush at process exit could not do.
    return std::fflush(stdout) == 0 ? kExitSuccess : Fail("cannot write the output");
}

}  // namespace psreader_cli
