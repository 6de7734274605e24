// The subcommands, one line each, in the order 'psreader --help' lists them.
// main.cpp includes this list with PSREADER_COMMAND defined, once to declare
// each command's record and once to build the table it dispatches on.
PSREADER_COMMAND(kInfoCommand)
PSREADER_COMMAND(kSamplesCommand)
PSREADER_COMMAND(kExtractCommand)
PSREADER_COMMAND(kSeekCommand)
PSREADER_COMMAND(kPreviewCommand)
PSREADER_COMMAND(kPlotCommand)
#ifdef PSREADER_WITH_THUMBNAILS
PSREADER_COMMAND(kThumbnailsCommand)
#endif
PSREADER_COMMAND(kVersionCommand)
