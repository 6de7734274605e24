// psreader preview: the preview reader's whole pictures, each written as a
// small elementary stream (the stored sequence header, then the picture)
// that any MPEG video decoder opens.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "command.h"
#include "output_file.h"
#include "reader_session.h"
#include "result_text.h"
#include "stream_facts.h"
#include "time_text.h"

namespace psreader_cli {

namespace {

// Succeeds when path is a directory afterwards, whether it was just made or was there before. Only
// the last part of the path is created: with a missing parent, mkdir fails and its reason goes to
// error.
bool MakeDirectory(const std::string& path, std::string* error) {
    if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) {
        // EEXIST is also what mkdir reports for a plain file of that name, so the type has to be
        // checked. stat follows links, which lets a link to a directory pass.
        struct stat status;
        if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return true;
        *error = std::strerror(ENOTDIR);
        return false;
    }
    *error = std::strerror(errno);
    return false;
}

// Takes pictures one at a time and writes each to its own file before asking for the next, so one
// buffer serves all of them. The first failure ends the run and leaves the pictures already
// written in place.
int RunPreview(const Invocation& invocation) {
    long wanted = invocation.Number("count", 16);
    std::string directory = invocation.Value("out", ".");
    std::string error;
    if (!MakeDirectory(directory, &error)) return Fail(directory + ": " + error);

    ReaderSession session(invocation.Operand(0));
    if (!session.Open(ReaderSession::Mode::Preview)) return Fail(session.Error());
    const Track* video = session.Video();
    if (video == nullptr) return Fail(session.Path() + ": no video track");
    // Fetched once and put in front of every picture, since a decoder needs the picture size and
    // the other sequence values before it can start.
    std::vector<std::uint8_t> header = session.VideoHeader();
    const char* extension = video->info.codec == CODEC_MPEG2_VIDEO ? "m2v" : "m1v";

    // The reader writes the picture with its 4-byte start code in front.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(video->info.maxSampleSize) + 4);
    std::printf("%6s %12s %4s %9s  %s\n", "number", "time", "type", "size", "file");
    long written = 0;
    while (written < wanted) {
        // The reader fills in the buffer that this points to, so the previous picture is
        // overwritten here.
        PreviewFrame frame{buffer.data(), 0, 0, 0};
        std::uint32_t result = kxDromoTrackGetNextFramePrvw(session.Reader(), video->handle, &frame);
        // Running out of pictures before the wanted number is a normal end, not an error.
        if (result == ERR_END_OF_STREAM) break;
        if (result != ERR_NONE) {
            return Fail(session.Path() + ": picture " + std::to_string(written) + ": " +
                        DescribeResult(result, CallKind::Preview));
        }
        // Limits the size to what the buffer holds, so that the write and the type lookup below
        // stay inside it.
        std::size_t size = frame.size > buffer.size() ? buffer.size() : frame.size;
        char name[32];
        // The number is padded to four digits and grows past that when needed: picture_0007.m2v,
        // but picture_10000.m2v.
        std::snprintf(name, sizeof name, "picture_%04ld.%s", written, extension);
        std::string path = directory + "/" + name;
        // Pictures replace earlier pictures of the same name, but never
        // the input.
        OutputCheck check(session.Path(), true);
        // The path changes with each picture, so the comparison with the input is made anew each
        // time, before fopen with wb would empty the file.
        check.Add(path);
        if (!check.Check(&error)) return Fail(error);
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) return Fail(path + ": " + std::strerror(errno));
        // A sequence end code closes the stream, so that decoders which
        // output a picture only when the next one begins show this one.
        static const std::uint8_t kSequenceEnd[4] = {0x00, 0x00, 0x01, 0xB7};
        // The chain stops at the first short write, and the order matters: header, picture, then
        // end code.
        bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
                  std::fwrite(buffer.data(), 1, size, file) == size &&
                  std::fwrite(kSequenceEnd, 1, sizeof kSequenceEnd, file) == sizeof kSequenceEnd;
        // fclose stands first so that the file is closed even after a failed write. It also
        // flushes buffered data, so a full disk may show up only here.
        ok = (std::fclose(file) == 0) && ok;
        if (!ok) return Fail(path + ": " + std::strerror(errno));
        // Skips the 4-byte start code, as the type lies in the picture header behind it. A picture
        // with nothing after the start code gets a question mark.
        char type = size > 4 ? PictureCodingType(buffer.data() + 4, size - 4) : '?';
        std::printf("%6ld %12s %4c %9zu  %s\n", written, Clock(frame.time).c_str(), type, size, path.c_str());
        ++written;
    }
    // A source with a video track but no deliverable picture is reported as an error, not as an
    // empty table.
    if (written == 0) return Fail(session.Path() + ": the preview reader delivered no picture");
    return FinishOutput();
}

}  // namespace

// The lower limit of 1 for count means the loop asks for a picture at least once, so finding none
// written says something about the source.
extern const Command kPreviewCommand = {
    "preview",
    "write preview pictures as small elementary streams",
    {"FILE"},
    {NumberOption("count", "N", 1, 100000, "pictures to write (1 to 100000, default 16)"),
     ValueOption("out", "DIR", "where to write them (default .); created when missing")},
    "Opens FILE with the preview reader, which hands out whole pictures in\n"
    "stream order (B pictures right after the first I picture are skipped),\n"
    "and writes the first N into DIR as picture_NNNN.m1v or .m2v: the sequence\n"
    "header, the picture and a sequence end code.\n"
    "Prints one line per picture: number, time, coding type, size, file.\n",
    &RunPreview};

}  // namespace psreader_cli
