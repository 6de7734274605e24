// psreader extract: writes the elementary streams of a source. The video
// file is every picture as the library delivers it with its headers kept
// (OPEN_FLAG_PICTURE_HEADERS: each sequence header, with its extensions and
// group of pictures header, in front of the picture it leads), so it is the
// elementary stream from its first sequence header on; the audio file is
// every audio sample of the chosen stream.
//
// Outputs are checked before anything is written (output_file.h). A track
// the source lacks is reported and its output left alone; the tracks that
// exist are still written, and the command then exits 1.
#include <cinttypes>
#include <cstdio>

#include "command.h"
#include "output_file.h"
#include "progress_bar.h"
#include "reader_session.h"
#include "sample_pump.h"
#include "stream_request.h"
#include "wave_writer.h"

namespace psreader_cli {

namespace {

struct Wanted {
    const char* type;  // "video" or "audio"
    std::string path;  // empty when not asked for
    const Track* track = nullptr;
    OutputFile out;
    std::uint64_t samples = 0;
};

int RunExtract(const Invocation& invocation) {
    if (!invocation.Has("video") && !invocation.Has("audio")) {
        return invocation.UsageError("give --video OUT, --audio OUT or both");
    }
    if (invocation.Value("video") == "-" && invocation.Value("audio") == "-") {
        return invocation.UsageError("only one stream can go to standard output");
    }
    bool force = invocation.Has("force");
    Wanted video;
    Wanted audio;
    video.type = "video";
    audio.type = "audio";
    video.path = invocation.Value("video");
    audio.path = invocation.Value("audio");
    Wanted* const streams[] = {&video, &audio};

    OutputCheck check(invocation.Operand(0), force);
    for (Wanted* stream : streams) {
        if (!stream->path.empty()) check.Add(stream->path);
    }
    std::string error;
    if (!check.Check(&error)) return Fail(error);

    ReaderSession session(invocation.Operand(0));
    StreamRequest request;
    std::string requestError;
    if (!StreamRequest::FromInvocation(invocation, &request, &requestError)) return invocation.UsageError(requestError);
    // Every sequence header, the first one too, comes with the picture it
    // leads, so the pictures joined are the elementary stream.
    request.flags = OPEN_FLAG_PICTURE_HEADERS;
    if (!session.Open(ReaderSession::Mode::Play, request)) return Fail(session.Error());
    video.track = session.Video();
    audio.track = session.Audio();
    std::string missing;
    bool anyWritten = false;
    for (Wanted* stream : streams) {
        if (stream->path.empty()) continue;
        if (stream->track == nullptr) {
            missing += std::string(missing.empty() ? "" : " and ") + stream->type;
        } else {
            anyWritten = true;
        }
    }
    if (!anyWritten) return Fail(session.Path() + ": no " + missing + " track");

    for (Wanted* stream : streams) {
        if (stream->path.empty() || stream->track == nullptr) continue;
        if (!stream->out.Open(stream->path, force)) return Fail(stream->path + ": " + stream->out.Error());
    }
    // --wav: LPCM as a WAV file, in the format the track reports.
    WaveWriter wave;
    const bool asWave = invocation.Has("wav") && audio.out.IsOpen();
    if (asWave) {
        std::uint32_t codec = 0;
        std::uint32_t format[3] = {0, 0, 0};
        kxDromoTrackGetParameter(session.Reader(), audio.track->handle, PID_CODEC, &codec);
        kxDromoTrackGetParameter(session.Reader(), audio.track->handle, PID_AUDIO_FORMAT, format);
        if (codec != CODEC_LPCM) return Fail(session.Path() + ": --wav takes an LPCM audio stream");
        if (!wave.Begin(audio.out, format[0], format[1], format[2])) {
            return Fail(audio.path + ": " + (audio.out.Error().empty() ? "unknown LPCM format" : audio.out.Error()));
        }
    }

    ProgressBar progress("extract", session.Source());
    SamplePump pump(session);
    bool read = pump.Run([&](const Sample& sample) {
        Wanted& stream = sample.track->IsVideo() ? video : audio;
        if (stream.out.IsOpen()) {
            stream.samples += 1;
            const bool written = asWave && &stream == &audio ? wave.Add(sample.data, sample.size)
                                                             : stream.out.Write(sample.data, sample.size);
            if (!written) return false;
        }
        progress.Update();
        return true;
    });
    progress.Finish();
    if (asWave && !wave.Finish()) return Fail(audio.path + ": the WAV header's sizes could not be written");
    for (Wanted* stream : streams) {
        if (!stream->out.Close()) return Fail(stream->path + ": " + stream->out.Error());
    }
    if (!read) return Fail(pump.Error());

    // The summary goes where it cannot mix with a stream on standard output.
    std::FILE* report = video.path == "-" || audio.path == "-" ? stderr : stdout;
    if (!video.path.empty() && video.track != nullptr) {
        std::fprintf(report, "video: %" PRIu64 " pictures, %" PRIu64 " bytes -> %s\n", video.samples, video.out.Bytes(),
                     video.path.c_str());
    }
    if (!audio.path.empty() && audio.track != nullptr) {
        std::fprintf(report, "audio: %" PRIu64 " samples, %" PRIu64 " bytes -> %s\n", audio.samples, audio.out.Bytes(),
                     audio.path.c_str());
    }
    std::fflush(report);
    if (!missing.empty()) {
        return Fail(session.Path() + ": no " + missing + " track; only the tracks the file has were written");
    }
    return FinishOutput();
}

}  // namespace

extern const Command kExtractCommand = {
    "extract",
    "write the video and audio elementary streams",
    {"FILE"},
    StreamRequest::With(
        {ValueOption("video", "OUT", "the video stream: every picture with the headers before it"),
         ValueOption("audio", "OUT", "every audio sample of the chosen stream, as stored"),
         Flag("wav", "with --audio: LPCM as a WAV file (little-endian, 20 and 24 bits as 24)").Needs("audio"),
         Flag("force", "replace output files that exist", 'f')}),
    "Reads FILE like a player and writes its elementary streams: --video gets\n"
    "every picture with the sequence and GOP headers in front of it (an\n"
    ".m1v/.m2v stream, as ffmpeg -c copy writes it),\n"
    "--audio every audio sample of the chosen audio stream as it is stored\n"
    "(an .mp2/.mp3, .ac3 or .dts stream; LPCM as its raw big-endian PCM in\n"
    "the DVD's packing; with --wav as a WAV file). OUT '-' is standard\n"
    "output. An output that is the input file, or one file named for both\n"
    "outputs, is refused before anything is written; an existing file is\n"
    "replaced only with --force. When FILE lacks one of the tracks asked for,\n"
    "the others are still written and the exit status is 1. A progress bar is\n"
    "shown on stderr when it is a terminal.\n",
    &RunExtract};

}  // namespace psreader_cli
