// psreader version: the tool's version, as --version and -V print it.
#include <cstdio>

#include "command.h"

namespace psreader_cli {

namespace {

int RunVersion(const Invocation& /*invocation*/) {
    std::printf("psreader %s\n", PSREADER_VERSION_TEXT);
    return FinishOutput();
}

}  // namespace

extern const Command kVersionCommand = {"version",
                                        "print the version of psreader (also --version, -V)",
                                        {},
                                        {},
                                        "Prints \"psreader VERSION\", as 'psreader --version' and 'psreader -V' do.\n",
                                        &RunVersion};

}  // namespace psreader_cli
