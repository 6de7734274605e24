// CommandLine: the options and operands of one subcommand.
//
// Options are long ("--count 4", "--count=4"); "-h" stands for "--help".
// Options and operands may come in any order, "--" ends the options, and a
// lone "-" is an operand (standard output, for the commands that write).
// Every option must be declared; an unknown one, a missing value or a value
// given to a flag is a usage error.
#ifndef PSREADER_TOOLS_COMMAND_LINE_H
#define PSREADER_TOOLS_COMMAND_LINE_H

#include <map>
#include <string>
#include <vector>

namespace psreader_cli {

class CommandLine {
public:
    struct Option {
        const char* name;  // without the dashes
        bool takesValue;
    };

    explicit CommandLine(std::vector<Option> options);

    // Parses arguments[first..count-1]. False on a usage error (Error()).
    bool Parse(int count, char** arguments, int first);

    bool Has(const std::string& name) const { return values.count(name) != 0; }
    std::string Value(const std::string& name, const std::string& fallback = "") const;
    const std::vector<std::string>& Operands() const { return operands; }
    const std::string& Error() const { return error; }

private:
    const Option* Find(const std::string& name) const;

    std::vector<Option> options;
    std::map<std::string, std::string> values;
    std::vector<std::string> operands;
    std::string error;
};

}  // namespace psreader_cli

#endif
