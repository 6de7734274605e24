// psreader samples: one row per sample (index, time, size, key) of one or
// both tracks, as text, CSV or JSON.
#include <cstdio>

#include "command.h"
#include "json_writer.h"
#include "progress_bar.h"
#include "reader_session.h"
#include "sample_pump.h"
#include "stream_facts.h"
#include "stream_request.h"
#include "time_text.h"
#include "track_rows.h"

namespace psreader_cli {

namespace {

int RunSamples(const Invocation& invocation) {
    std::string only = invocation.Value("track");

    ReaderSession session(invocation.Operand(0));
    StreamRequest request;
    std::string requestError;
    if (!StreamRequest::FromInvocation(invocation, &request, &requestError)) return invocation.UsageError(requestError);
    if (!session.Open(ReaderSession::Mode::Play, request)) return Fail(session.Error());

    TrackRowCollector collector;
    for (const Track& track : session.Tracks()) {
        if (only.empty() || only == TrackTypeName(track.info.type)) collector.AddTrack(track);
    }
    ProgressBar progress("samples", session.Source());
    SamplePump pump(session);
    bool read = pump.Run([&](const Sample& sample) {
        progress.Update();
        if (only.empty() || only == TrackTypeName(sample.track->info.type)) collector.Add(sample);
        return true;
    });
    progress.Finish();
    if (!read) return Fail(pump.Error());
    if (!only.empty() && collector.Tracks().empty()) {
        bool present = only == "audio" ? session.Audio() != nullptr : session.Video() != nullptr;
        if (!present) return Fail(session.Path() + ": no " + only + " track");
    }

    if (invocation.Has("json")) {
        JsonWriter json(stdout);
        json.BeginDocument();
        json.Key("file").String(session.Path());
        json.Key("tracks");
        collector.WriteJson(json);
        json.EndObject();
        json.Finish();
    } else if (invocation.Has("csv")) {
        std::printf("track,index,time_ms,size,key\n");
        for (const TrackRows& track : collector.Tracks()) {
            const char* type = TrackTypeName(track.track.info.type);
            for (const SampleRow& row : track.rows) {
                std::printf("%s,%u,%u,%u,%d\n", type, row.index, row.time, row.size, row.key ? 1 : 0);
            }
        }
    } else {
        std::printf("%-6s %7s %12s %9s  %s\n", "track", "index", "time", "size", "key");
        for (const TrackRows& track : collector.Tracks()) {
            const char* type = TrackTypeName(track.track.info.type);
            for (const SampleRow& row : track.rows) {
                std::printf("%-6s %7u %12s %9u%s\n", type, row.index, Clock(row.time).c_str(), row.size,
                            row.key ? "  key" : "");
            }
        }
    }
    return FinishOutput();
}

}  // namespace

extern const Command kSamplesCommand = {
    "samples",
    "one row per sample: index, time, size, key",
    {"FILE"},
    StreamRequest::With({ChoiceOption("track", {"audio", "video"}, "only that track"),
                         Flag("csv", "CSV: track,index,time_ms,size,key").Excludes("json"),
                         Flag("json",
                              "JSON: {\"format_version\", \"file\", \"tracks\": [{\"index\", \"type\",\n"
                              "\"samples\": [{\"index\", \"time_ms\", \"size\", \"key\"}, ...]}]}")}),
    "Reads every sample of FILE like a player and prints one row per sample:\n"
    "its index in the track, its time in milliseconds from the start of the\n"
    "source, its size in bytes as delivered (a video picture with its 4-byte\n"
    "start code) and whether it is a key frame (an I picture). Rows come track\n"
    "by track, in sample order.\n",
    &RunSamples};

}  // namespace psreader_cli
