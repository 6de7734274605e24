// psreader thumbnails: a PNG contact sheet of intra-coded preview pictures
// spread over the source, each with its time under it.
//
// Two passes over the preview reader: the first lists the I pictures and
// their times, which costs only parsing; the thumbnails are chosen from that
// list, nearest to evenly spaced times, and the second pass decodes just
// those. I pictures decode on their own, so no other picture is decoded.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "command.h"
#include "contact_sheet.h"
#include "output_file.h"
#include "picture_decoder.h"
#include "preview_pictures.h"
#include "reader_session.h"
#include "stream_facts.h"
#include "time_text.h"
#include "video_shape.h"

namespace psreader_cli {

namespace {

// An entry of the list that the first pass builds and the second pass works through.
struct IntraPicture {
    long number;  // position among the pictures the preview reader delivers
    std::uint32_t time;
};

// For each of count evenly spaced times the nearest I picture not taken
// yet; in stream order.
std::vector<IntraPicture> Choose(const std::vector<IntraPicture>& pictures, long count, std::uint32_t durationMs) {
    std::vector<IntraPicture> chosen;
    // Runs parallel to pictures and keeps one picture from being chosen for two times when there
    // are few of them.
    std::vector<bool> taken(pictures.size(), false);
    // Ends early once every picture is taken, so a short source gives fewer thumbnails than asked
    // for.
    for (long k = 0; k < count && chosen.size() < pictures.size(); ++k) {
        // Aims at the middle of each of count equal parts: 60,000 ms and 3 pictures give 10,000,
        // 30,000 and 50,000. This avoids the very start and end. The product is formed in 64 bits,
        // as it can exceed 32.
        std::uint64_t target = static_cast<std::uint64_t>(durationMs) * static_cast<std::uint64_t>(2 * k + 1) /
                               static_cast<std::uint64_t>(2 * count);
        // The size of the list, which is no valid index, stands for nothing found yet.
        std::size_t best = pictures.size();
        std::uint64_t bestDistance = 0;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            if (taken[i]) continue;
            std::uint64_t t = pictures[i].time;
            // Both values are unsigned, so the smaller is subtracted from the larger; a negative
            // difference would wrap around.
            std::uint64_t distance = t > target ? t - target : target - t;
            // On equal distance the earlier picture stays, because only a smaller distance
            // replaces it.
            if (best == pictures.size() || distance < bestDistance) best = i, bestDistance = distance;
        }
        // best is a valid index here: the loop condition ensures that at least one picture was
        // still free.
        taken[best] = true;
        chosen.push_back(pictures[best]);
    }
    // The second pass meets pictures in ascending number and waits for one at a time, so an entry
    // out of order would be passed by and never matched.
    std::sort(chosen.begin(), chosen.end(),
              [](const IntraPicture& a, const IntraPicture& b) { return a.number < b.number; });
    return chosen;
}

int RunThumbnails(const Invocation& invocation) {
    const Invocation& line = invocation;
    std::string error;
    OutputCheck check(line.Operand(0), line.Has("force"));
    check.Add(line.Value("out"));
    if (!check.Check(&error)) return Fail(error);
    long wanted = line.Number("count", 12);
    long thumbWidth = line.Number("width", 160);

    std::vector<std::uint8_t> buffer;
    std::vector<IntraPicture> intra;
    std::uint32_t durationMs = 0;
    {
        ReaderSession session(line.Operand(0));
        if (!OpenPreview(session, buffer, &error)) return Fail(error);
        durationMs = session.DurationMs();
        bool listed = ForEachPicture(
            session, buffer,
            [&](long number, const std::uint8_t* data, std::size_t size, std::uint32_t time) {
                if (size > 4 && PictureCodingType(data + 4, size - 4) == 'I') intra.push_back({number, time});
                return true;
            },
            &error);
        if (!listed) return Fail(error);
    }
    if (intra.empty()) return Fail(line.Operand(0) + ": no intra-coded picture to show");
    std::vector<IntraPicture> chosen = Choose(intra, wanted, durationMs);

    ReaderSession session(line.Operand(0));
    if (!OpenPreview(session, buffer, &error)) return Fail(error);
    std::vector<std::uint8_t> header = session.VideoHeader();
    // Pictures are drawn at the shape they are shown at: a 16:9 picture
    // stored as 720 x 576 comes out 160 x 90.
    const int pictureHeight =
        VideoShape::Of(session.Reader(), session.Video()->handle).HeightAt(static_cast<int>(thumbWidth));
    ContactSheet sheet(static_cast<int>(chosen.size()), 4, static_cast<int>(thumbWidth), pictureHeight);

    std::size_t next = 0;
    int placed = 0;
    std::vector<std::string> listing;
    bool decodedAll = ForEachPicture(
        session, buffer,
        [&](long number, const std::uint8_t* data, std::size_t bytes, std::uint32_t time) {
            if (number != chosen[next].number) return true;
            RgbImage picture;
            if (PictureDecoder::DecodeIntra(header, data, bytes, static_cast<int>(thumbWidth), pictureHeight,
                                            &picture)) {
                int x = 0, y = 0;
                sheet.Place(placed++, picture, Clock(time), &x, &y);
                char line[96];
                std::snprintf(line, sizeof line, "  %s at %d,%d, %d x %d\n", Clock(time).c_str(), x, y, picture.width,
                              picture.height);
                listing.push_back(line);
            } else {
                std::fprintf(stderr, "psreader: warning: picture at %s did not decode\n", Clock(time).c_str());
            }
            return ++next < chosen.size();
        },
        &error);
    if (!decodedAll) return Fail(error);
    if (placed == 0) return Fail(session.Path() + ": no picture could be decoded");
    OutputFile out;
    if (!out.Open(line.Value("out"), line.Has("force"))) return Fail(line.Value("out") + ": " + out.Error());
    if (!sheet.WritePng(out.Stream(), &error)) return Fail(line.Value("out") + ": " + error);
    if (!out.Close()) return Fail(line.Value("out") + ": " + out.Error());
    std::printf("%s: %d pictures in %d x %d cells, %d x %d pixels\n", line.Value("out").c_str(), placed,
                sheet.Columns(), sheet.Rows(), sheet.Width(), sheet.Height());
    for (const std::string& entry : listing) std::fputs(entry.c_str(), stdout);
    return kExitSuccess;
}

}  // namespace

extern const Command kThumbnailsCommand = {
    "thumbnails",
    "decode preview pictures into a PNG contact sheet",
    {"FILE"},
    {ValueOption("out", "SHEET.png", "the contact sheet to write", true),
     NumberOption("count", "N", 1, 100, "pictures on the sheet (1 to 100, default 12)"),
     NumberOption("width", "W", 32, 720, "width of one picture in pixels (32 to 720, default 160)"),
     Flag("force", "replace SHEET.png when it exists", 'f')},
    "Decodes up to N I pictures from the preview reader, chosen nearest to\n"
    "evenly spaced times, and writes them to SHEET.png in rows of four, each W\n"
    "pixels wide at the shape it is shown at (its display aspect ratio), with\n"
    "its time under it. Prints the sheet's size and, per\n"
    "picture, its time and place on the sheet. Decoding uses libmpeg2, the PNG\n"
    "is written with libpng. SHEET.png may not be the input file, and an\n"
    "existing file is replaced only with --force.\n",
    &RunThumbnails};

}  // namespace psreader_cli
