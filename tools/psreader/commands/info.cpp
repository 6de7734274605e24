// psreader info: what the library reports about a source, with sample
// counts, key frames and GOP lengths found by reading every sample.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "command.h"
#include "gop_counter.h"
#include "format/stream_table.h"
#include "json_writer.h"
#include "progress_bar.h"
#include "reader_session.h"
#include "result_text.h"
#include "sample_pump.h"
#include "stream_facts.h"
#include "stream_request.h"
#include "time_text.h"
#include "video_shape.h"

namespace psreader_cli {

namespace {

// What one track's parameters and samples came to.
struct TrackReport {
    Track track;
    std::uint32_t codec = 0;
    std::uint32_t codecTag = 0;
    std::uint64_t duration100ns = 0;
    // audio
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bitsPerSample = 0;
    AudioFrameHeader frameHeader;
    // video
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frameRateX100 = 0;
    VideoShape shape;
    std::uint32_t headerLength = 0;
    std::uint64_t headerBitRate = 0;
    // samples
    std::uint64_t samples = 0;
    std::uint64_t bytes = 0;
    std::uint32_t largest = 0;
    std::uint32_t firstTime = 0;
    std::uint32_t lastTime = 0;
    std::uint64_t keyFrames = 0;  // samples with the key bit
    GopCounter gops;
};

// Asks for a parameter that fits in one 32-bit word. The result code is not looked at; value
// starts at 0, so a parameter the call leaves unwritten reads as 0.
std::uint32_t Word(void* reader, const Track& track, std::uint32_t id) {
    std::uint32_t value = 0;
    kxDromoTrackGetParameter(reader, track.handle, id, &value);
    return value;
}

void AskParameters(ReaderSession& session, TrackReport& report) {
    void* reader = session.Reader();
    const Track& track = report.track;
    report.codec = Word(reader, track, PID_CODEC);
    report.codecTag = Word(reader, track, PID_CODEC_TAG);
    std::uint32_t duration[2] = {0, 0};
    kxDromoTrackGetParameter(reader, track.handle, PID_DURATION, duration);
    report.duration100ns = (static_cast<std::uint64_t>(duration[1]) << 32) | duration[0];
    HeaderData header{nullptr, 0};
    kxDromoTrackGetParameter(reader, track.handle, PID_HEADER_DATA, &header);
    report.headerLength = header.length;
    if (track.IsAudio()) {
        std::uint32_t format[3] = {0, 0, 0};
        kxDromoTrackGetParameter(reader, track.handle, PID_AUDIO_FORMAT, format);
        report.sampleRate = format[0];
        report.channels = format[1];
        report.bitsPerSample = format[2];
        // LPCM has no frame header: its rate is its format's.
        if (report.codec == CODEC_LPCM) {
            report.frameHeader.found = true;
            report.frameHeader.bitRate = format[0] * format[1] * format[2];
        }
    } else {
        std::uint32_t size[2] = {0, 0};
        kxDromoTrackGetParameter(reader, track.handle, PID_VIDEO_SIZE, size);
        report.width = size[0];
        report.height = size[1];
        report.frameRateX100 = Word(reader, track, PID_VIDEO_FRAMERATE);
        report.shape = VideoShape::Of(reader, track.handle);
        std::vector<std::uint8_t> bytes = session.VideoHeader();
        report.headerBitRate = SequenceHeaderBitRate(bytes.data(), bytes.size());
    }
}

// A listed stream's name in the library's stream table ("AC-3 audio").
const char* StreamName(const StreamEntry& stream) {
    const psreader::StreamDescriptor* descriptor = stream.streamId == psreader::PRIVATE_STREAM_1
                                                       ? psreader::DescribeSubstream(stream.substreamId)
                                                       : psreader::DescribeStream(stream.streamId);
    return descriptor != nullptr ? descriptor->name : "unknown stream";
}

// Why a stream is followed or not, in words.
const char* StateName(std::uint8_t state) {
    switch (state) {
    case STREAM_STATE_FOLLOWED:
        return "followed";
    case STREAM_STATE_NOT_CHOSEN:
        return "not chosen";
    case STREAM_STATE_NOT_SUPPORTED:
        return "not supported";
    case STREAM_STATE_NO_FORMAT:
        return "format not read";
    default:
        return "unknown";
    }
}

// Measured rate of a track: its bytes over its duration.
std::uint64_t ByteRate(std::uint64_t bytes, std::uint32_t durationMs) {
    // Bytes per second, with 0 for an unknown duration instead of a division by zero. Multiplying
    // first keeps the precision of the integer division: 1,500,000 bytes over 12,000 ms give
    // 125,000.
    return durationMs == 0 ? 0 : bytes * 1000 / durationMs;
}

// The text, or null where there is none.
void OptionalString(JsonWriter& json, const std::string& text) {
    if (text.empty()) {
        json.Null();
    } else {
        json.String(text);
    }
}

void PrintJson(const ReaderSession& session, std::uint32_t durationMs, std::uint32_t trackCount, bool bufferFull,
               const std::vector<TrackReport>& reports, const std::vector<StreamEntry>& streams, bool timing) {
    JsonWriter json(stdout);
    std::uint64_t size = session.Source().FileSize();
    json.BeginDocument();
    json.Key("file").String(session.Path());
    json.Key("size").Unsigned(size);
    json.Key("duration_ms").Unsigned(durationMs);
    json.Key("byte_rate").Unsigned(ByteRate(size, durationMs));
    json.Key("track_count").Unsigned(trackCount);
    json.Key("tracks").BeginArray();
    for (const TrackReport& report : reports) {
        const TrackInfo& info = report.track.info;
        json.BeginObject();
        json.Key("index").Unsigned(static_cast<std::uint64_t>(report.track.index));
        json.Key("type").String(TrackTypeName(info.type));
        json.Key("codec").String(CodecName(report.codec));
        json.Key("codec_code").Unsigned(report.codec);
        json.Key("codec_tag").Unsigned(report.codecTag);
        json.Key("duration_ms").Unsigned(info.durationMs);
        json.Key("duration_100ns").Unsigned(report.duration100ns);
        json.Key("max_sample_size").Unsigned(info.maxSampleSize);
        json.Key("header_size").Unsigned(report.headerLength);
        if (report.track.IsAudio()) {
            json.Key("sample_rate").Unsigned(report.sampleRate);
            json.Key("channels").Unsigned(report.channels);
            json.Key("bits_per_sample").Unsigned(report.bitsPerSample);
            json.Key("bit_rate");
            if (report.frameHeader.found) {
                json.Unsigned(report.frameHeader.bitRate);
            } else {
                json.Null();
            }
        } else {
            json.Key("width").Unsigned(report.width);
            json.Key("height").Unsigned(report.height);
            // As ffprobe writes them: "64:45", "16:9", "30000/1001".
            OptionalString(json.Key("sample_aspect_ratio"), report.shape.SampleAspect());
            OptionalString(json.Key("display_aspect_ratio"), report.shape.DisplayAspect());
            json.Key("frame_rate").Fixed(report.frameRateX100 / 100.0, 2);
            json.Key("frame_rate_x100").Unsigned(report.frameRateX100);
            OptionalString(json.Key("frame_rate_rational"), report.shape.FrameRate());
            json.Key("bit_rate");
            if (report.headerBitRate != 0) {
                json.Unsigned(report.headerBitRate);
            } else {
                json.Null();
            }
        }
        json.Key("samples").Unsigned(report.samples);
        json.Key("bytes").Unsigned(report.bytes);
        json.Key("byte_rate").Unsigned(ByteRate(report.bytes, info.durationMs));
        json.Key("largest_sample").Unsigned(report.largest);
        json.Key("first_time_ms").Unsigned(report.firstTime);
        json.Key("last_time_ms").Unsigned(report.lastTime);
        if (report.track.IsVideo()) {
            json.Key("key_frames").Unsigned(report.keyFrames);
            GopSummary gops = report.gops.Summary();
            json.Key("gop");
            if (gops.count == 0) {
                json.Null();
            } else {
                json.BeginObject(true);
                json.Key("count").Unsigned(gops.count);
                json.Key("min").Unsigned(gops.minimum);
                json.Key("max").Unsigned(gops.maximum);
                json.Key("mean").Fixed(gops.mean, 2);
                json.Key("leading_frames").Unsigned(gops.leading);
                json.EndObject();
            }
        }
        json.EndObject();
    }
    json.EndArray();
    json.Key("streams").BeginArray();
    for (const StreamEntry& stream : streams) {
        json.BeginObject(true);
        json.Key("stream_id").Unsigned(stream.streamId);
        json.Key("substream_id");
        if (stream.streamId == psreader::PRIVATE_STREAM_1) {
            json.Unsigned(stream.substreamId);
        } else {
            json.Null();
        }
        json.Key("kind").String(StreamName(stream));
        json.Key("followed").Bool(stream.state == STREAM_STATE_FOLLOWED);
        json.Key("state").String(StateName(stream.state));
        json.EndObject();
    }
    json.EndArray();
    if (timing) {
        json.Key("timing").BeginObject(true);
        json.Key("buffer_full_at_open").Bool(bufferFull);
        json.EndObject();
    }
    json.EndObject();
    json.Finish();
}

void PrintText(const ReaderSession& session, std::uint32_t durationMs, std::uint32_t trackCount, bool bufferFull,
               const std::vector<TrackReport>& reports, const std::vector<StreamEntry>& streams) {
    std::uint64_t size = session.Source().FileSize();
    std::printf("%s: %" PRIu64 " bytes\n", session.Path().c_str(), size);
    std::printf("duration     %s s (%u ms), %u track%s, %.1f kB/s on average\n", Seconds(durationMs).c_str(),
                durationMs, trackCount, trackCount == 1 ? "" : "s", ByteRate(size, durationMs) / 1000.0);
    std::printf("buffer full  %s at open\n", bufferFull ? "yes" : "no");
    for (const TrackReport& report : reports) {
        const TrackInfo& info = report.track.info;
        std::printf("\ntrack %d: %s, %s (codec 0x%X, tag ", report.track.index, TrackTypeName(info.type),
                    CodecName(report.codec).c_str(), report.codec);
        if (report.track.IsVideo()) {
            char tag[5] = {static_cast<char>(report.codecTag & 0xFF), static_cast<char>((report.codecTag >> 8) & 0xFF),
                           static_cast<char>((report.codecTag >> 16) & 0xFF),
                           static_cast<char>((report.codecTag >> 24) & 0xFF), 0};
            std::printf("\"%s\")\n", tag);
            std::printf("  picture    %u x %u, %.2f frames per second\n", report.width, report.height,
                        report.frameRateX100 / 100.0);
            if (report.shape.AspectKnown()) {
                std::printf("  aspect     %s as shown, samples %s\n", report.shape.DisplayAspect().c_str(),
                            report.shape.SampleAspect().c_str());
            } else {
                std::printf("  aspect     unknown (reserved aspect code)\n");
            }
            if (report.headerBitRate != 0) {
                std::printf("  bit rate   %.1f kbit/s (sequence header)\n", report.headerBitRate / 1000.0);
            } else {
                std::printf("  bit rate   variable (sequence header)\n");
            }
            std::printf("  header     %u bytes\n", report.headerLength);
        } else {
            std::printf("%u)\n", report.codecTag);
            std::printf("  format     %u Hz, %u channel%s, %u bits per sample\n", report.sampleRate, report.channels,
                        report.channels == 1 ? "" : "s", report.bitsPerSample);
            if (report.frameHeader.found) {
                std::printf("  bit rate   %u kbit/s (%s)\n", report.frameHeader.bitRate / 1000,
                            report.codec == CODEC_LPCM ? "format" : "first frame header");
            }
        }
        std::printf("  duration   %s s (%" PRIu64 " x 100 ns)\n", Seconds(info.durationMs).c_str(),
                    report.duration100ns);
        std::printf("  largest    %u bytes per sample (%u measured)\n", info.maxSampleSize, report.largest);
        std::printf("  samples    %" PRIu64 ", %" PRIu64 " bytes, %.1f kB/s, %s to %s\n", report.samples, report.bytes,
                    ByteRate(report.bytes, info.durationMs) / 1000.0, Clock(report.firstTime).c_str(),
                    Clock(report.lastTime).c_str());
        if (report.track.IsVideo()) {
            GopSummary gops = report.gops.Summary();
            std::printf("  key frames %" PRIu64 "\n", report.keyFrames);
            if (gops.count != 0) {
                std::printf("  GOP length %" PRIu64 " to %" PRIu64 " frames, %.2f on average, over %zu GOPs",
                            gops.minimum, gops.maximum, gops.mean, gops.count);
                if (gops.leading != 0) std::printf(" (%" PRIu64 " frames before the first)", gops.leading);
                std::printf("\n");
            }
        }
    }
    bool header = false;
    for (const StreamEntry& stream : streams) {
        if (stream.state == STREAM_STATE_FOLLOWED) continue;
        if (!header) std::printf("\nnot followed:\n");
        header = true;
        char id[24];
        if (stream.streamId == psreader::PRIVATE_STREAM_1) {
            std::snprintf(id, sizeof id, "0x%02X/0x%02X", stream.streamId, stream.substreamId);
        } else {
            std::snprintf(id, sizeof id, "0x%02X", stream.streamId);
        }
        std::printf("  stream %-10s %s (%s)\n", id, StreamName(stream), StateName(stream.state));
    }
}

int RunInfo(const Invocation& invocation) {
    ReaderSession session(invocation.Operand(0));
    StreamRequest request;
    std::string requestError;
    if (!StreamRequest::FromInvocation(invocation, &request, &requestError)) return invocation.UsageError(requestError);
    if (!session.Open(ReaderSession::Mode::Play, request)) return Fail(session.Error());
    std::uint32_t durationMs = session.DurationMs();
    std::uint32_t trackCount = session.TrackCount();
    bool bufferFull = session.BufferFull();

    std::vector<TrackReport> reports;
    auto reportOf = [&](const Track& track) -> TrackReport& {
        for (TrackReport& report : reports) {
            if (report.track.handle == track.handle) return report;
        }
        reports.push_back(TrackReport{});
        reports.back().track = track;
        AskParameters(session, reports.back());
        return reports.back();
    };
    for (const Track& track : session.Tracks()) reportOf(track);

    ProgressBar progress("info", session.Source());
    SamplePump pump(session);
    bool read = pump.Run([&](const Sample& sample) {
        progress.Update();
        TrackReport& report = reportOf(*sample.track);
        if (report.samples == 0) report.firstTime = sample.time;
        report.lastTime = sample.time;
        report.samples += 1;
        report.bytes += sample.size;
        report.largest = std::max(report.largest, sample.size);
        if (sample.key) report.keyFrames += 1;
        if (report.track.IsVideo()) report.gops.Count(sample.data, sample.size, sample.key, sample.time);
        // The first frame header of the stream may start late in a payload,
        // or in the next one.
        if (report.track.IsAudio() && !report.frameHeader.found && report.samples <= 4) {
            report.frameHeader = report.codec == CODEC_AC3 || report.codec == CODEC_DTS
                                     ? FindDvdAudioFrameHeader(sample.data, sample.size, report.codec)
                                     : FindAudioFrameHeader(sample.data, sample.size);
        }
        return true;
    });
    progress.Finish();
    if (!read) return Fail(pump.Error());
    // A track created by the worker after the open carries the durations it
    // had then; ask its information again now that parsing has ended.
    for (TrackReport& report : reports) kxDromoTrackInfo(session.Reader(), report.track.handle, &report.track.info);
    trackCount = session.TrackCount();

    // Every stream the reader met, now that it has parsed the whole source.
    const std::vector<StreamEntry> streams = session.Streams();

    if (invocation.Has("json")) {
        PrintJson(session, durationMs, trackCount, bufferFull, reports, streams, invocation.Has("timing"));
    } else {
        PrintText(session, durationMs, trackCount, bufferFull, reports, streams);
    }
    return FinishOutput();
}

}  // namespace

extern const Command kInfoCommand = {
    "info",
    "duration, tracks, parameters, sample and key-frame counts",
    {"FILE"},
    StreamRequest::With({Flag("json", "one JSON object instead of text (fields: see the README)"),
                         Flag("timing",
                              "with --json: add {\"timing\": {\"buffer_full_at_open\"}}, which\n"
                              "depends on how fast the worker parsed")
                             .Needs("json")}),
    "Opens FILE like a player and prints its duration, its tracks and every\n"
    "parameter the library answers for them, then reads every sample to count\n"
    "samples, bytes and key frames and to sum up the GOP lengths. Then it\n"
    "lists every stream the library met and why it follows it or not: the\n"
    "audio and video streams not chosen (--audio-stream, --video-stream),\n"
    "subpictures, navigation packets, a program stream map or directory.\n",
    &RunInfo};

}  // namespace psreader_cli
