#include "command_line.h"

namespace psreader_cli {

CommandLine::CommandLine(std::vector<Option> declared) : options(std::move(declared)) {
    options.push_back({"help", false});
}

const CommandLine::Option* CommandLine::Find(const std::string& name) const {
    for (const Option& option : options) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

std::string CommandLine::Value(const std::string& name, const std::string& fallback) const {
    auto found = values.find(name);
    return found == values.end() ? fallback : found->second;
}

bool CommandLine::Parse(int count, char** arguments, int first) {
    bool optionsEnded = false;
    for (int i = first; i < count; ++i) {
        std::string argument = arguments[i];
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "-h") argument = "--help";
        if (argument.compare(0, 2, "--") != 0) {
            error = "unknown option '" + argument + "'";
            return false;
        }
        std::string name = argument.substr(2);
        std::string value;
        bool hasInlineValue = false;
        std::size_t equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
            hasInlineValue = true;
        }
        const Option* option = Find(name);
        if (option == nullptr) {
            error = "unknown option '--" + name + "'";
            return false;
        }
        if (option->takesValue && !hasInlineValue) {
            if (i + 1 >= count) {
                error = "option '--" + name + "' needs a value";
                return false;
            }
            value = arguments[++i];
        } else if (!option->takesValue && hasInlineValue) {
            error = "option '--" + name + "' takes no value";
            return false;
        }
        values[name] = value;
    }
    return true;
}

}  // namespace psreader_cli
