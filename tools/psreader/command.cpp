/*
 * Reads numeric option values, reports errors and builds help text for the subcommands. The error
 * functions print to stderr and return the exit code, so a run function can return their result
 * directly. Help is returned as a string, built from the Command record.
 */
#include "command.h"

#include <cstdio>
#include <cstdlib>

namespace psreader_cli {

long Invocation::Number(const std::string& name, long fallback) const {
    if (!Has(name)) return fallback;
    // Base 10 is fixed, so "010" gives 10, not octal 8.
    return std::strtol(Value(name).c_str(), nullptr, 10);
}

int Invocation::UsageError(const std::string& text) const {
    std::fprintf(stderr, "psreader %s: %s (see 'psreader %s --help')\n", command.name, text.c_str(), command.name);
    return kExitUsage;
}

int Fail(const std::string& text) {
    // Pushes out buffered output first, so it precedes the message when both streams share a
    // terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "psreader: %s\n", text.c_str());
    return kExitFailure;
}

int FinishOutput() { return std::fflush(stdout) == 0 ? kExitSuccess : Fail("cannot write the output"); }

std::string HelpText(const Command& command) {
    std::string text = std::string("usage: psreader ") + command.name;
    for (const char* operand : command.operands) text += std::string(" ") + operand;
    std::vector<std::string> left;
    for (const OptionSpec& option : command.options) {
        std::string form = std::string("--") + option.name;
        if (!option.valueName.empty()) form += " " + option.valueName;
        text += option.required ? " " + form : " [" + form + "]";
        std::string shown = option.shortName != 0 ? std::string("-") + option.shortName + ", " + form : form;
        left.push_back(shown);
    }
    text += "\n\n";
    text += command.description;
    if (command.options.empty()) return text;
    std::size_t width = 0;
    for (const std::string& form : left) width = std::max(width, form.size());
    text += "\n";
    for (std::size_t i = 0; i < command.options.size(); ++i) {
        // With width 10, a 4-character form gets 9 spaces: 2 + 4 + 9 = 15, the width + 5 indent
        // below.
        text += "  " + left[i] + std::string(width - left[i].size() + 3, ' ');
        // Continuation lines of the help line up under its first line.
        for (const char* c = command.options[i].help; *c != '\0'; ++c) {
            text += *c;
            // A newline ending the help gets no indent, which would leave trailing spaces.
            if (*c == '\n' && c[1] != '\0') text += std::string(width + 5, ' ');
        }
        text += "\n";
    }
    return text;
}

}  // namespace psreader_cli
