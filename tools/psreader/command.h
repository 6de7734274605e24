// Command: one subcommand of the psreader tool as one record, with its name,
// its operands, its options and their help, and the function that does the
// work. The dispatcher in main.cpp parses the command line against the
// record once: --help, unknown options, missing values, the operand count,
// whole-number ranges and fixed choices are checked there, so a run function
// starts from a valid Invocation and does only its own work.
//
// Adding a subcommand: write commands/NAME.cpp defining
// `extern const Command kNameCommand = {...}` and add its line to
// command_list.h. The build finds every file in commands/.
#ifndef PSREADER_TOOLS_COMMAND_H
#define PSREADER_TOOLS_COMMAND_H

#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"

namespace psreader_cli {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

class Invocation;

struct Command {
    const char* name;
    const char* summary;                // one line in 'psreader --help'
    std::vector<const char*> operands;  // their names in the usage line, all required
    std::vector<OptionSpec> options;
    const char* description;  // the paragraph of 'psreader NAME --help'
    int (*run)(const Invocation& invocation);
};

// A parsed, checked command line of one command.
class Invocation {
public:
    Invocation(const Command& command, CommandLine line) : command(command), line(std::move(line)) {}

    const Command& Of() const { return command; }
    const std::string& Operand(std::size_t index) const { return line.Operands()[index]; }
    bool Has(const std::string& name) const { return line.Has(name); }
    std::string Value(const std::string& name, const std::string& fallback = "") const {
        return line.Value(name, fallback);
    }
    // A whole-number option, already checked against its range.
    long Number(const std::string& name, long fallback) const;

    // Prints "psreader NAME: text (see 'psreader NAME --help')"; returns
    // kExitUsage.
    int UsageError(const std::string& text) const;

private:
    const Command& command;
    CommandLine line;
};

// Prints "psreader: text" on stderr and returns kExitFailure.
int Fail(const std::string& text);
// Flushes standard output: kExitSuccess, or a failure when it could not be
// written (a full disk, a closed pipe).
int FinishOutput();

// The usage line and help of a command, as 'psreader NAME --help' prints it.
std::string HelpText(const Command& command);

}  // namespace psreader_cli

#endif
