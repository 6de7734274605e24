// CommandLine: the options and operands of one subcommand.
//
// Options are long ("--count 4", "--count=4"); a few have a one-letter form
// ("-f" for "--force"), and "-h" stands for "--help". Options and operands
// may come in any order, "--" ends the options, and a lone "-" is an operand
// (standard input or output). Every option must be declared; an unknown
// one, a missing value, a value given to a flag, a number out of its range
// a value outside its fixed choices, an option without the one it needs or
// with one it excludes is a usage error.
#ifndef PSREADER_TOOLS_COMMAND_LINE_H
#define PSREADER_TOOLS_COMMAND_LINE_H

#include <map>
#include <string>
#include <vector>

namespace psreader_cli {

// One declared option. Build them with the functions below.
struct OptionSpec {
    const char* name = "";  // without the dashes
    std::string valueName;  // "N", "OUT"; empty for a flag
    const char* help = "";
    char shortName = 0;                // 'f' for "-f"; 0 for none
    long minimum = 0;                  // a whole number in [minimum, maximum]
    long maximum = 0;                  // when maximum > minimum
    std::vector<std::string> choices;  // the values allowed, when not empty
    bool required = false;
    const char* needs = nullptr;     // an option it goes with
    const char* excludes = nullptr;  // an option it cannot go with

    OptionSpec Needs(const char* other) const {
        OptionSpec copy = *this;
        copy.needs = other;
        return copy;
    }
    OptionSpec Excludes(const char* other) const {
        OptionSpec copy = *this;
        copy.excludes = other;
        return copy;
    }
};

OptionSpec Flag(const char* name, const char* help, char shortName = 0);
OptionSpec ValueOption(const char* name, const char* valueName, const char* help, bool required = false);
OptionSpec NumberOption(const char* name, const char* valueName, long minimum, long maximum, const char* help);
OptionSpec ChoiceOption(const char* name, std::vector<std::string> choices, const char* help);

class CommandLine {
public:
    explicit CommandLine(const std::vector<OptionSpec>* options) : options(options) {}

    // Parses arguments[first..count-1]; wantOperands is how many operands
    // the command takes. False on a usage error (Error()). With --help the
    // other checks are skipped.
    bool Parse(int count, char** arguments, int first, std::size_t wantOperands,
               const std::vector<const char*>& operandNames);

    bool Has(const std::string& name) const { return values.count(name) != 0; }
    bool WantsHelp() const { return help; }
    std::string Value(const std::string& name, const std::string& fallback = "") const;
    const std::vector<std::string>& Operands() const { return operands; }
    const std::string& Error() const { return error; }

    const OptionSpec* Find(const std::string& name) const;

private:
    const OptionSpec* FindShort(char letter) const;
    bool Check(const OptionSpec& option, const std::string& value);

    const std::vector<OptionSpec>* options;
    std::map<std::string, std::string> values;
    std::vector<std::string> operands;
    bool help = false;
    std::string error;
};

}  // namespace psreader_cli

#endif
