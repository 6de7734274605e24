// Times as the tool prints and reads them. The library counts in
// milliseconds (sample times) and in 100-nanosecond units (track durations,
// seek positions).
#ifndef PSREADER_TOOLS_TIME_TEXT_H
#define PSREADER_TOOLS_TIME_TEXT_H

#include <cstdint>
#include <string>

namespace psreader_cli {

// "3.987" (seconds with milliseconds).
std::string Seconds(std::uint64_t ms);
// "0:03.987", or "1:02:03.040" from one hour on.
std::string Clock(std::uint64_t ms);

// A time argument: "2.5" or "2.5s" (seconds), "2500ms", "1:02.5" (minutes and
// seconds) or "1:01:02.5". False when the text is none of these.
bool ParseTime(const std::string& text, std::uint64_t* ms);

// A whole number argument in [minimum, maximum].
bool ParseCount(const std::string& text, long minimum, long maximum, long* value);

}  // namespace psreader_cli

#endif
