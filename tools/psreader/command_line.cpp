/*
 * Turns the arguments of a subcommand into option values and operands, checked against a table of
 * OptionSpec records that the four builder functions help to write. Parse first walks the
 * arguments and only collects them, then stops if help was asked for, and otherwise checks values,
 * operand count and the relations between options, in that order. The first problem found ends
 * parsing with its text in error. Values are stored under the long name, so Has and Value work the
 * same whichever form was typed, and they are complete only after Parse has returned true without
 * help.
 */
#include "command_line.h"

#include "time_text.h"

namespace psreader_cli {

// Leaves valueName empty, which is how Parse recognises an option that takes no value.
OptionSpec Flag(const char* name, const char* help, char shortName) {
    OptionSpec option;
    option.name = name;
    option.help = help;
    option.shortName = shortName;
    return option;
}

// The valueName must not be empty, or Parse would treat the option as a flag.
OptionSpec ValueOption(const char* name, const char* valueName, const char* help, bool required) {
    OptionSpec option;
    option.name = name;
    option.valueName = valueName;
    option.help = help;
    option.required = required;
    return option;
}

// Check applies the range only when maximum is greater than minimum, so equal bounds would switch
// the check off.
OptionSpec NumberOption(const char* name, const char* valueName, long minimum, long maximum, const char* help) {
    OptionSpec option;
    option.name = name;
    option.valueName = valueName;
    option.help = help;
    option.minimum = minimum;
    option.maximum = maximum;
    return option;
}

OptionSpec ChoiceOption(const char* name, std::vector<std::string> choices, const char* help) {
    // The value name shows the choices: "audio|video".
    std::string shown;
    // The separator goes before each choice but the first. This loop must run before choices is
    // moved into the option below.
    for (const std::string& choice : choices) shown += (shown.empty() ? "" : "|") + choice;
    OptionSpec option;
    option.name = name;
    option.valueName = shown;
    option.help = help;
    option.choices = std::move(choices);
    return option;
}

// The pointer leads into the caller's table, which this class does not own, so it is valid only as
// long as that table is unchanged.
const OptionSpec* CommandLine::Find(const std::string& name) const {
    for (const OptionSpec& option : *options) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

const OptionSpec* CommandLine::FindShort(char letter) const {
    for (const OptionSpec& option : *options) {
        if (option.shortName == letter) return &option;
    }
    return nullptr;
}

// An option given with an empty value returns that empty value, not the fallback; use Has to tell
// it from an absent one.
std::string CommandLine::Value(const std::string& name, const std::string& fallback) const {
    auto found = values.find(name);
    return found == values.end() ? fallback : found->second;
}

// Tests one value against the range and the choices its option declares. An option with neither
// accepts any text, and so does a flag with its empty value.
bool CommandLine::Check(const OptionSpec& option, const std::string& value) {
    std::string name = std::string("--") + option.name;
    if (option.maximum > option.minimum) {
        long number = 0;
        if (!ParseCount(value, option.minimum, option.maximum, &number)) {
            error = name + " takes a number from " + std::to_string(option.minimum) + " to " +
                    std::to_string(option.maximum);
            return false;
        }
    }
    if (!option.choices.empty()) {
        bool known = false;
        for (const std::string& choice : option.choices) known = known || value == choice;
        if (!known) {
            std::string list;
            for (std::size_t i = 0; i < option.choices.size(); ++i) {
                // Joins choices as prose: two give "a or b", three give "a, b or c".
                list += (i == 0 ? "" : i + 1 == option.choices.size() ? " or " : ", ") + option.choices[i];
            }
            error = name + " takes " + list + ", not '" + value + "'";
            return false;
        }
    }
    return true;
}

// Returns true as soon as the collected arguments are well formed if help was requested, so
// callers must test WantsHelp before relying on operands or required options.
bool CommandLine::Parse(int count, char** arguments, int first, std::size_t wantOperands,
                        const std::vector<const char*>& operandNames) {
    bool optionsEnded = false;
    std::vector<std::pair<const OptionSpec*, std::string>> given;
    for (int i = first; i < count; ++i) {
        std::string argument = arguments[i];
        // Once "--" has been seen, even "-f" is an operand. The empty test also protects the look
        // at the first character.
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "-h" || argument == "--help") {
            help = true;
            continue;
        }
        const OptionSpec* option = nullptr;
        std::string value;
        bool hasInlineValue = false;
        // For "--count=4" the name becomes "count" and the value "4". The split is at the first
        // '=', so a value may contain more of them, and "--count=" counts as a given but empty
        // value.
        if (argument.compare(0, 2, "--") == 0) {
            std::string name = argument.substr(2);
            std::size_t equals = name.find('=');
            if (equals != std::string::npos) {
                value = name.substr(equals + 1);
                name.resize(equals);
                hasInlineValue = true;
            }
            option = Find(name);
        } else if (argument.size() == 2) {
            // Only two-character arguments get here, so grouped letters such as "-fv" stay
            // unresolved and are reported as unknown.
            option = FindShort(argument[1]);
        }
        if (option == nullptr) {
            error = "unknown option '" + argument + "'";
            return false;
        }
        std::string name = std::string("--") + option->name;
        if (!option->valueName.empty() && !hasInlineValue) {
            if (i + 1 >= count) {
                error = "option '" + name + "' needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, which lets "--video -" name
            // standard output; it also means that "-h" in this place is a value, not a request for
            // help.
            value = arguments[++i];
        } else if (option->valueName.empty() && hasInlineValue) {
            error = "option '" + name + "' takes no value";
            return false;
        }
        // Values wait here unchecked so that a later --help can still win over a bad number or
        // choice.
        given.emplace_back(option, value);
    }
    if (help) return true;
    for (const auto& entry : given) {
        if (!Check(*entry.first, entry.second)) return false;
        // When an option is repeated the last value wins, but each one must pass Check: with a
        // range of 1 to 1000, "--count 0 --count 4" still fails.
        values[entry.first->name] = entry.second;
    }
    if (operands.size() != wantOperands) {
        std::string names;
        for (std::size_t i = 0; i < operandNames.size(); ++i) {
            names += (i == 0 ? "" : i + 1 == operandNames.size() ? " and " : ", ") + std::string(operandNames[i]);
        }
        if (wantOperands == 0) {
            error = "takes no operands";
        } else {
            error = operands.size() < wantOperands ? "expected " + names : "too many operands: expected " + names;
        }
        return false;
    }
    // Relations are tested only now that values is complete, so the order of options on the
    // command line does not matter. An exclusion declared on one of the two options is enough to
    // catch the pair.
    for (const OptionSpec& option : *options) {
        std::string name = std::string("--") + option.name;
        if (option.required && !Has(option.name)) {
            error = name + " " + option.valueName + " is required";
            return false;
        }
        if (!Has(option.name)) continue;
        if (option.needs != nullptr && !Has(option.needs)) {
            error = name + " goes with --" + option.needs;
            return false;
        }
        if (option.excludes != nullptr && Has(option.excludes)) {
            error = name + " and --" + option.excludes + " exclude each other";
            return false;
        }
    }
    return true;
}

}  // namespace psreader_cli
