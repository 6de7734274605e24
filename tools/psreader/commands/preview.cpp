// psreader preview: the preview reader's whole pictures, each written as a
// small elementary stream (the stored sequence header, then the picture)
// that any MPEG video decoder opens.
//
// Outputs are checked before anything is written (output_file.h), as
// extract and thumbnails check theirs: a first pass over the preview reader
// learns how many pictures there are to write, so that every file name is
// known; none may be the input (also when the input lies in DIR), and an
// existing one is replaced only with --force. Only then is DIR made and are
// the pictures written, in a second pass.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "command.h"
#include "output_file.h"
#include "preview_pictures.h"
#include "reader_session.h"
#include "stream_facts.h"
#include "time_text.h"

namespace psreader_cli {

namespace {

bool MakeDirectory(const std::string& path, std::string* error) {
    if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) {
        struct stat status;
        if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return true;
        *error = std::strerror(ENOTDIR);
        return false;
    }
    *error = std::strerror(errno);
    return false;
}

std::string PicturePath(const std::string& directory, long number, const char* extension) {
    char name[32];
    std::snprintf(name, sizeof name, "picture_%04ld.%s", number, extension);
    return directory + "/" + name;
}

int RunPreview(const Invocation& invocation) {
    const long wanted = invocation.Number("count", 16);
    const std::string directory = invocation.Value("out", ".");
    const bool force = invocation.Has("force");
    std::string error;

    // The first pass counts the pictures there are to write.
    std::vector<std::uint8_t> buffer;
    long available = 0;
    const char* extension = "m1v";
    {
        ReaderSession session(invocation.Operand(0));
        if (!OpenPreview(session, buffer, &error)) return Fail(error);
        if (session.Video()->info.codec == CODEC_MPEG2_VIDEO) extension = "m2v";
        bool counted = ForEachPicture(
            session, buffer,
            [&](long, const std::uint8_t*, std::size_t, std::uint32_t) { return ++available < wanted; }, &error);
        if (!counted) return Fail(error);
        if (available == 0) return Fail(session.Path() + ": the preview reader delivered no picture");
    }
    OutputCheck check(invocation.Operand(0), force);
    for (long number = 0; number < available; ++number) check.Add(PicturePath(directory, number, extension));
    if (!check.Check(&error)) return Fail(error);
    if (!MakeDirectory(directory, &error)) return Fail(directory + ": " + error + " (nothing was written)");

    ReaderSession session(invocation.Operand(0));
    if (!OpenPreview(session, buffer, &error)) return Fail(error);
    const std::vector<std::uint8_t> header = session.VideoHeader();
    std::printf("%6s %12s %4s %9s  %s\n", "number", "time", "type", "size", "file");
    bool written = ForEachPicture(
        session, buffer,
        [&](long number, const std::uint8_t* data, std::size_t size, std::uint32_t time) {
            const std::string path = PicturePath(directory, number, extension);
            // A sequence end code closes the stream, so that decoders which
            // output a picture only when the next one begins show this one.
            static const std::uint8_t kSequenceEnd[4] = {0x00, 0x00, 0x01, 0xB7};
            OutputFile out;
            if (!out.Open(path, force) || !out.Write(header.data(), header.size()) || !out.Write(data, size) ||
                !out.Write(kSequenceEnd, sizeof kSequenceEnd) || !out.Close()) {
                error = path + ": " + out.Error();
                return false;
            }
            char type = size > 4 ? PictureCodingType(data + 4, size - 4) : '?';
            std::printf("%6ld %12s %4c %9zu  %s\n", number, Clock(time).c_str(), type, size, path.c_str());
            return number + 1 < available;
        },
        &error);
    if (!written || !error.empty()) return Fail(error);
    return FinishOutput();
}

}  // namespace

extern const Command kPreviewCommand = {
    "preview",
    "write preview pictures as small elementary streams",
    {"FILE"},
    {NumberOption("count", "N", 1, 100000, "pictures to write (1 to 100000, default 16)"),
     ValueOption("out", "DIR", "where to write them (default .); created when missing"),
     Flag("force", "replace picture files that exist", 'f')},
    "Opens FILE with the preview reader, which hands out whole pictures in\n"
    "stream order (B pictures right after the first I picture are skipped),\n"
    "up to the source's last picture, and writes the first N into DIR as\n"
    "picture_NNNN.m1v or .m2v: the sequence header, the picture and a sequence\n"
    "end code. Every file name is checked before anything is written: a\n"
    "picture file that would be the input file is refused, and existing files\n"
    "are replaced only with --force.\n"
    "Prints one line per picture: number, time, coding type, size, file.\n",
    &RunPreview};

}  // namespace psreader_cli
