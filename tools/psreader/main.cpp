// psreader: the command-line face of the library, in the manner of ffprobe
// and mkvextract. It is a client of the public C interface only and reads
// files through its own POSIX FileOperations.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"

namespace psreader_cli {

namespace {

struct Command {
    const char* name;
    int (*run)(int, char**);
    const char* summary;
};

const Command kCommands[] = {
    {"info", &RunInfo, "duration, tracks, parameters, sample and key-frame counts"},
    {"samples", &RunSamples, "one row per sample: index, time, size, key"},
    {"extract", &RunExtract, "write the video and audio elementary streams"},
    {"seek", &RunSeek, "seek to a time and show the first samples after it"},
    {"preview", &RunPreview, "write preview pictures as small elementary streams"},
#ifdef PSREADER_WITH_THUMBNAILS
    {"thumbnails", &RunThumbnails, "decode preview pictures into a PNG contact sheet"},
#endif
};

void PrintHelp(std::FILE* out) {
    std::fputs(
        "usage: psreader COMMAND FILE [OPTIONS]\n"
        "       psreader COMMAND --help\n"
        "\n"
        "Reads MPEG-1 and MPEG-2 program streams (.mpg, .vob, VCD, DVD) with the\n"
        "psreader library.\n"
        "\n"
        "commands:\n",
        out);
    for (const Command& command : kCommands) std::fprintf(out, "  %-11s %s\n", command.name, command.summary);
#ifndef PSREADER_WITH_THUMBNAILS
    std::fprintf(out, "  %-11s not built: it needs %s\n", "thumbnails", PSREADER_THUMBNAILS_WHY);
#endif
    std::fputs(
        "\n"
        "Exit status: 0 on success, 1 when the command failed (one line on stderr\n"
        "says why), 2 on a usage error.\n",
        out);
}

}  // namespace

int Fail(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "psreader: %s\n", text.c_str());
    return kExitFailure;
}

int UsageError(const char* command, const std::string& text) {
    std::fprintf(stderr, "psreader %s: %s (see 'psreader %s --help')\n", command, text.c_str(), command);
    return kExitUsage;
}

}  // namespace psreader_cli

int main(int count, char** arguments) {
    using namespace psreader_cli;
    if (count < 2) {
        PrintHelp(stderr);
        return kExitUsage;
    }
    std::string first = arguments[1];
    if (first == "--help" || first == "-h" || first == "help") {
        PrintHelp(stdout);
        return kExitSuccess;
    }
    if (first == "--version") {
        std::printf("psreader %s\n", PSREADER_VERSION_TEXT);
        return kExitSuccess;
    }
    for (const Command& command : kCommands) {
        if (first == command.name) return command.run(count - 1, arguments + 1);
    }
#ifndef PSREADER_WITH_THUMBNAILS
    if (first == "thumbnails") {
        return Fail(std::string("thumbnails is not built into this psreader: it needs ") + PSREADER_THUMBNAILS_WHY);
    }
#endif
    std::fprintf(stderr, "psreader: unknown command '%s' (see 'psreader --help')\n", first.c_str());
    return kExitUsage;
}
