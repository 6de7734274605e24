// psreader preview: the preview reader's whole pictures, each written as a
// small elementary stream (the stored sequence header, then the picture)
// that any MPEG video decoder opens, or with --png decoded into a PNG.
//
// A P or B picture needs the pictures it is predicted from, so --png feeds
// every picture it hands out, in stream order, to one decoder, which shows
// them in display order (picture_decoder.h); each PNG is written when its
// picture is shown, and the listing stays in stream order. A PNG has the
// picture's stored height and the width of its display shape (720 x 576 at
// 16:9 is 1024 x 576, 480 x 576 at 4:3 is 768 x 576, 352 x 288 square is
// itself): no line is dropped or made up, which matters for interlaced
// pictures, and it is the size players show the picture at.
//
// Outputs are checked before anything is written (output_file.h), as
// extract and thumbnails check theirs: a first pass over the preview reader
// learns how many pictures there are to write, so that every file name is
// known; none may be the input (also when the input lies in DIR), and an
// existing one is replaced only with --force. Only then is DIR made and are
// the pictures written, in a second pass.
#include <sys/stat.h>

#include <algorithm>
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
#ifdef PSREADER_WITH_THUMBNAILS
#include "picture_decoder.h"
#include "png_writer.h"
#include "video_shape.h"
#endif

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

std::string PicturePath(const std::string& directory, long number, const char* extension) {
    char name[32];
    std::snprintf(name, sizeof name, "picture_%04ld.%s", number, extension);
    return directory + "/" + name;
}

// The listing's columns; --png adds the PNG's size in pixels after the file.
void PrintHeading(bool pixels) {
    std::printf("%6s %12s %4s %9s  %s%s\n", "number", "time", "type", "size", "file", pixels ? "  pixels" : "");
}

void PrintLine(long number, std::uint32_t time, char type, std::size_t size, const std::string& file) {
    std::printf("%6ld %12s %4c %9zu  %s\n", number, Clock(time).c_str(), type, size, file.c_str());
}

// The second pass without --png: each picture as an elementary stream.
int WriteStreams(ReaderSession& session, std::vector<std::uint8_t>& buffer, const std::string& directory,
                 const char* extension, long available, bool force) {
    std::string error;
    const std::vector<std::uint8_t> header = session.VideoHeader();
    PrintHeading(false);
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
            PrintLine(number, time, FrameCodingType(data, size), size, path);
            return number + 1 < available;
        },
        &error);
    if (!written || !error.empty()) return Fail(error);
    return FinishOutput();
}

#ifdef PSREADER_WITH_THUMBNAILS
// A picture handed out, until its line is printed: what the line says, the
// size its PNG is drawn at, and whether the decoder has shown it yet.
struct PngPicture {
    std::uint32_t time = 0;
    char type = '?';
    std::size_t size = 0;
    int width = 0;
    int height = 0;
    // Predicted from a picture the preview reader did not hand out, so not
    // decoded (shown is then set too).
    bool unreferenced = false;
    bool shown = false;
    bool written = false;
};

// The second pass with --png.
int WritePngs(ReaderSession& session, std::vector<std::uint8_t>& buffer, const std::string& directory, long available,
              bool force) {
    PictureDecoder decoder;
    if (!decoder.Ready()) return Fail("libmpeg2 could not start a decoder (nothing was written)");
    VideoShape shape = VideoShape::Of(session.Reader(), session.Video()->handle);
    std::vector<PngPicture> pictures;
    std::string error;
    long printed = 0;
    // Lines go out in stream order, each as soon as every picture up to it
    // has been shown; at the end (all) also those the decoder never showed.
    auto printReady = [&](bool all) {
        for (; printed < static_cast<long>(pictures.size()) && (pictures[printed].shown || all); ++printed) {
            const PngPicture& picture = pictures[printed];
            std::string file = PicturePath(directory, printed, "png") + "  " + std::to_string(picture.width) + "x" +
                               std::to_string(picture.height);
            if (!picture.written) {
                std::fprintf(stderr, "psreader: warning: picture %ld at %s %s\n", printed, Clock(picture.time).c_str(),
                             picture.unreferenced ? "is predicted from a picture before the first one handed out"
                                                  : "did not decode");
                file = "-  -";
            }
            PrintLine(printed, picture.time, picture.type, picture.size, file);
        }
    };
    const PictureDecoder::Shown write = [&](long number) {
        if (!error.empty() || number < 0 || number >= static_cast<long>(pictures.size())) return;
        PngPicture& picture = pictures[number];
        if (picture.shown) return;
        picture.shown = true;
        RgbImage image;
        decoder.DrawShown(picture.width, picture.height, &image);
        const std::string path = PicturePath(directory, number, "png");
        OutputFile out;
        std::string pngError;
        if (!out.Open(path, force)) {
            error = path + ": " + out.Error();
        } else if (!PngWriter::Write(out.Stream(), image.width, image.height, image.pixels, &pngError)) {
            error = path + ": " + pngError;
        } else if (!out.Close()) {
            error = path + ": " + out.Error();
        }
        picture.written = error.empty();
        printReady(false);
    };

    const std::vector<std::uint8_t> header = session.VideoHeader();
    PrintHeading(true);
    decoder.Feed(header.data(), header.size(), -1, write);
    // Until the first I picture every picture is predicted from pictures
    // the preview reader did not hand out (those before its first timed
    // one), and so are the B pictures right after that I picture in an open
    // GOP; none of them is fed to the decoder, which would draw them from
    // nothing.
    bool intraSeen = false;
    bool afterFirstIntra = false;
    bool fed = ForEachPicture(
        session, buffer,
        [&](long number, const std::uint8_t* data, std::size_t size, std::uint32_t time) {
            // A picture after a header of another sequence begins with it.
            const std::size_t start = PictureStart(data, size);
            if (start > 0 && start < size) shape = VideoShape::OfHeader(data, start);
            PngPicture picture;
            picture.time = time;
            picture.type = FrameCodingType(data, size);
            picture.size = size;
            picture.height = static_cast<int>(shape.Height());
            picture.width = shape.WidthAt(picture.height);
            if (picture.type == 'I') {
                afterFirstIntra = !intraSeen;
                intraSeen = true;
            } else if (picture.type != 'B') {
                afterFirstIntra = false;
            }
            picture.unreferenced = !intraSeen || (afterFirstIntra && picture.type == 'B');
            picture.shown = picture.unreferenced;
            pictures.push_back(picture);
            if (!picture.unreferenced) decoder.Feed(data, size, number, write);
            printReady(false);
            return error.empty() && number + 1 < available;
        },
        &error);
    if (fed && error.empty()) decoder.Finish(write);
    if (!fed || !error.empty()) return Fail(error);
    printReady(true);
    long written = 0;
    for (const PngPicture& picture : pictures) written += picture.written;
    if (written == 0) return Fail(session.Path() + ": no picture could be decoded");
    return FinishOutput();
}
#endif

int RunPreview(const Invocation& invocation) {
    const long wanted = invocation.Number("count", 16);
    const std::string directory = invocation.Value("out", ".");
    const bool force = invocation.Has("force");
    const bool png = invocation.Has("png");
    std::string error;
#ifndef PSREADER_WITH_THUMBNAILS
    if (png) return Fail(std::string("--png is not built into this psreader: it needs ") + PSREADER_THUMBNAILS_WHY);
#endif

    // The first pass counts the pictures there are to write.
    std::vector<std::uint8_t> buffer;
    long available = 0;
    const char* extension = "m1v";
    {
        ReaderSession session(invocation.Operand(0));
        if (!OpenPreview(session, buffer, &error)) return Fail(error);
        if (session.Video()->info.codec == CODEC_MPEG2_VIDEO) extension = "m2v";
        if (png) extension = "png";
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
#ifdef PSREADER_WITH_THUMBNAILS
    if (png) return WritePngs(session, buffer, directory, available, force);
#endif
    return WriteStreams(session, buffer, directory, extension, available, force);
}

}  // namespace

extern const Command kPreviewCommand = {
    "preview",
    "write preview pictures as small elementary streams",
    {"FILE"},
    {NumberOption("count", "N", 1, 100000, "pictures to write (1 to 100000, default 16)"),
     ValueOption("out", "DIR", "where to write them (default .); created when missing"),
     Flag("force", "replace picture files that exist", 'f'),
     Flag("png", "decode each picture into a PNG at its display shape")},
    "Opens FILE with the preview reader, which hands out whole pictures in\n"
    "stream order (B pictures right after the first I picture are skipped),\n"
    "up to the source's last picture, and writes the first N into DIR as\n"
    "picture_NNNN.m1v or .m2v: the sequence header, the picture and a sequence\n"
    "end code. Every file name is checked before anything is written: a\n"
    "picture file that would be the input file is refused, and existing files\n"
    "are replaced only with --force.\n"
    "With --png, the pictures are decoded instead (in stream order, so that P\n"
    "and B pictures have the pictures they are predicted from) and written as\n"
    "picture_NNNN.png, each at its stored height and the width of its display\n"
    "shape: a 16:9 picture stored as 720 x 576 comes out 1024 x 576. Decoding\n"
    "uses libmpeg2 and the PNG is written with libpng; without them, --png is\n"
    "refused.\n"
    "Pictures predicted from pictures before the first one handed out (up to\n"
    "the first I picture, and the B pictures right after it) get no PNG.\n"
    "Prints one line per picture: number, time, coding type, size, file, and\n"
    "with --png the PNG's size in pixels ('-' where a picture has no PNG).\n",
    &RunPreview};

}  // namespace psreader_cli
