// psreader: the command-line face of the library, in the manner of ffprobe
// and mkvextract. It is a client of the public C interface only and reads
// files through its own POSIX FileOperations.
//
// This file dispatches: it finds the command's record, parses its command
// line against the record's options and operands, answers --help, and hands
// the checked Invocation to the command's run function.
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"

namespace psreader_cli {

#define PSREADER_COMMAND(record) extern const Command record;
#include "command_list.h"
#undef PSREADER_COMMAND

namespace {

const Command* const kCommands[] = {
#define PSREADER_COMMAND(record) &record,
#include "command_list.h"
#undef PSREADER_COMMAND
};

void PrintHelp(std::FILE* out) {
    std::fputs(
        "usage: psreader COMMAND FILE [OPTIONS]\n"
        "       psreader COMMAND --help\n"
        "       psreader --version | -V\n"
        "\n"
        "Reads MPEG-1 and MPEG-2 program streams (.mpg, .vob, VCD, DVD) with the\n"
        "psreader library. FILE '-' is standard input when it is a seekable file\n"
        "(a redirect such as '< movie.mpg').\n"
        "\n"
        "commands:\n",
        out);
    for (const Command* command : kCommands) std::fprintf(out, "  %-11s %s\n", command->name, command->summary);
#ifndef PSREADER_WITH_THUMBNAILS
    std::fprintf(out, "  %-11s not built: it needs %s (so does preview --png)\n", "thumbnails",
                 PSREADER_THUMBNAILS_WHY);
#endif
    std::fputs(
        "\n"
        "Exit status: 0 on success, 1 when the command failed (one line on stderr\n"
        "says why), 2 on a usage error.\n",
        out);
}

int RunCommand(const Command& command, int count, char** arguments) {
    CommandLine line(&command.options);
    if (!line.Parse(count, arguments, 1, command.operands.size(), command.operands)) {
        return Invocation(command, line).UsageError(line.Error());
    }
    if (line.WantsHelp()) {
        std::fputs(HelpText(command).c_str(), stdout);
        return kExitSuccess;
    }
    return command.run(Invocation(command, std::move(line)));
}

}  // namespace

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
    if (first == "--version" || first == "-V") first = "version";
    for (const Command* command : kCommands) {
        if (first == command->name) return RunCommand(*command, count - 1, arguments + 1);
    }
#ifndef PSREADER_WITH_THUMBNAILS
    if (first == "thumbnails") {
        return Fail(std::string("thumbnails is not built into this psreader: it needs ") + PSREADER_THUMBNAILS_WHY);
    }
#endif
    std::fprintf(stderr, "psreader: unknown command '%s' (see 'psreader --help')\n", first.c_str());
    return kExitUsage;
}
