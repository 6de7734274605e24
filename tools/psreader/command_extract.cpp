// psreader extract: writes the elementary streams of a source. The video
// file is the stored sequence header followed by every picture as the
// library delivers it (each with its picture start code); the audio file is
// every audio sample, that is every PES payload of the audio stream.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "command.h"
#include "progress_bar.h"
#include "reader_session.h"
#include "sample_pump.h"

namespace psreader_cli {

namespace {

// One output file; '-' is standard output.
class Output {
public:
    // No user-declared copy exists, so an Output starts closed with an empty path, and RunExtract
    // can declare both streams and open just the ones asked for.
    Output() = default;
    // Covers the early returns in RunExtract that skip Close. Standard output is left open because
    // this object did not open it.
    ~Output() {
        if (file != nullptr && file != stdout) std::fclose(file);
    }
    // Two copies would hold the same FILE pointer and close it twice.
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Stores the path before opening, so the caller can name it in the message when this returns
    // false. Mode "wb" empties an existing file at once, which is why RunExtract checks the tracks
    // first.
    bool Open(const std::string& name) {
        path = name;
        file = name == "-" ? stdout : std::fopen(name.c_str(), "wb");
        if (file == nullptr) error = std::strerror(errno);
        return file != nullptr;
    }
    bool IsOpen() const { return file != nullptr; }
    // An error is sticky: after one failed write, later calls write nothing and return false, so a
    // caller may ignore one result and still learn of the failure from the next Write or from
    // Close.
    bool Write(const std::uint8_t* data, std::size_t size) {
        if (size == 0 || !error.empty()) return error.empty();
        if (std::fwrite(data, 1, size, file) != size) error = std::strerror(errno);
        bytes += size;
        return error.empty();
    }
    // Buffered data can still fail to reach the disk here, so the result matters as much as that
    // of Write. An earlier error keeps its text. Clearing the pointer stops the destructor from
    // closing again, and an Output that was never opened passes.
    bool Close() {
        if (file == nullptr) return error.empty();
        int result = file == stdout ? std::fflush(file) : std::fclose(file);
        if (result != 0 && error.empty()) error = std::strerror(errno);
        file = nullptr;
        return error.empty();
    }

    std::string path;
    std::string error;
    std::uint64_t bytes = 0;
    std::uint64_t samples = 0;

private:
    std::FILE* file = nullptr;
};

int RunExtract(const Invocation& invocation) {
    const Invocation& line = invocation;
    if (!line.Has("video") && !line.Has("audio")) return line.UsageError("give --video OUT, --audio OUT or both");
    // Two streams on one pipe would be interleaved sample by sample and could not be separated
    // again.
    if (line.Value("video") == "-" && line.Value("audio") == "-") {
        return line.UsageError("only one stream can go to standard output");
    }

    ReaderSession session(line.Operand(0));
    if (!session.Open(ReaderSession::Mode::Play)) return Fail(session.Error());
    // Both track checks come before either Open, so a source without the wanted track does not
    // cost the user an existing output file.
    if (line.Has("video") && session.Video() == nullptr) return Fail(session.Path() + ": no video track");
    if (line.Has("audio") && session.Audio() == nullptr) return Fail(session.Path() + ": no audio track");

    Output video;
    Output audio;
    if (line.Has("video") && !video.Open(line.Value("video"))) return Fail(video.path + ": " + video.error);
    if (line.Has("audio") && !audio.Open(line.Value("audio"))) return Fail(audio.path + ": " + audio.error);
    // The header has to go out before the pump delivers the first picture. The result of Write is
    // not needed here because the error stays in the object.
    if (video.IsOpen()) {
        std::vector<std::uint8_t> header = session.VideoHeader();
        video.Write(header.data(), header.size());
    }

    ProgressBar progress("extract");
    SamplePump pump(session);
    bool read = pump.Run([&](const Sample& sample) {
        Output& out = sample.track->IsVideo() ? video : audio;
        // Samples of a stream that was not requested are dropped, but they still reach the
        // progress update below.
        if (out.IsOpen()) {
            out.samples += 1;
            if (!out.Write(sample.data, sample.size)) return false;
        }
        progress.Update(session.Source().FurthestPosition(), session.Source().FileSize());
        return true;
    });
    progress.Finish();
    // Closing comes before the check of the read result, so a failed write is reported with its
    // own path and system error text.
    for (Output* out : {&video, &audio}) {
        if (!out->Close()) return Fail(out->path + ": " + out->error);
    }
    if (!read) return Fail(pump.Error());

    // The summary goes where it cannot mix with a stream on standard output.
    std::FILE* report = video.path == "-" || audio.path == "-" ? stderr : stdout;
    if (!video.path.empty()) {
        std::fprintf(report, "video: %" PRIu64 " pictures, %" PRIu64 " bytes with the header -> %s\n", video.samples,
                     video.bytes, video.path.c_str());
    }
    if (!audio.path.empty()) {
        std::fprintf(report, "audio: %" PRIu64 " samples, %" PRIu64 " bytes -> %s\n", audio.samples, audio.bytes,
                     audio.path.c_str());
    }
    return kExitSuccess;
}

}  // namespace

// A const object at namespace scope is private to its source file by default; extern gives this
// record the external linkage that other sources need to refer to it.
extern const Command kExtractCommand = {
    "extract",
    "write the video and audio elementary streams",
    {"FILE"},
    {ValueOption("video", "OUT", "the video stream: the sequence header, then every picture"),
     ValueOption("audio", "OUT", "every audio sample")},
    "Reads FILE like a player and writes its elementary streams: --video gets\n"
    "the sequence header followed by every picture (an .m1v/.m2v stream),\n"
    "--audio every audio sample (an .mp2/.mp3 stream). OUT '-' is standard\n"
    "output. A progress bar is shown on stderr when it is a terminal.\n",
    &RunExtract};

}  // namespace psreader_cli
