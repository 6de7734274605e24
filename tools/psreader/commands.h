// The subcommands of the psreader tool. Each takes the arguments after the
// program name (arguments[0] is the subcommand's own name) and returns the
// process exit code: 0 on success, 1 when the work failed (one line on
// stderr says why), 2 on a usage error.
#ifndef PSREADER_TOOLS_COMMANDS_H
#define PSREADER_TOOLS_COMMANDS_H

#include <string>

namespace psreader_cli {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int RunInfo(int count, char** arguments);
int RunSamples(int count, char** arguments);
int RunExtract(int count, char** arguments);
int RunSeek(int count, char** arguments);
int RunPreview(int count, char** arguments);
#ifdef PSREADER_WITH_THUMBNAILS
int RunThumbnails(int count, char** arguments);
#endif

// Prints "psreader: text" on stderr and returns kExitFailure.
int Fail(const std::string& text);
// Prints "psreader COMMAND: text" and a pointer to --help; returns kExitUsage.
int UsageError(const char* command, const std::string& text);

}  // namespace psreader_cli

#endif
