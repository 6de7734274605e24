/*
 * Turns millisecond counts into text and command arguments into numbers. ParseTime strips the
 * unit, splits the rest at colons and lets ParseDecimal check and scale each part, then joins the
 * parts into one total. The parsers report bad text by returning false and write their result only
 * on success.
 */
#include "time_text.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace psreader_cli {

std::string Seconds(std::uint64_t ms) {
    char text[32];
    // The remainder is padded to three digits, so 3007 ms gives "3.007" and not "3.7".
    std::snprintf(text, sizeof text, "%" PRIu64 ".%03u", ms / 1000, static_cast<unsigned>(ms % 1000));
    return text;
}

std::string Clock(std::uint64_t ms) {
    char text[40];
    std::uint64_t seconds = ms / 1000;
    auto fraction = static_cast<unsigned>(ms % 1000);
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02u:%02u.%03u", seconds / 3600,
                      static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60), fraction);
    } else {
        std::snprintf(text, sizeof text, "%u:%02u.%03u", static_cast<unsigned>(seconds / 60),
                      static_cast<unsigned>(seconds % 60), fraction);
    }
    return text;
}

namespace {

// Digits with an optional fraction of up to three digits, in milliseconds
// of the given unit (1000 for seconds, 1 for milliseconds).
bool ParseDecimal(const std::string& text, std::uint64_t unitMs, std::uint64_t* ms) {
    std::size_t i = 0;
    std::uint64_t whole = 0;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // Checking after each digit keeps whole small enough that neither the next step nor the
        // later multiplication by up to 1000 can overflow 64 bits.
        if (whole > 0xFFFFFFFFull * 1000) return false;
        ++i, ++digits;
    }
    std::uint64_t fraction = 0;
    std::uint64_t scale = 1;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // Digits past the third are still consumed and must be digits, but they no longer
            // change the value: "1.2345" counts as 1.234.
            if (scale < 1000) {
                fraction = fraction * 10 + static_cast<std::uint64_t>(text[i] - '0');
                scale *= 10;
            }
            ++i, ++digits;
        }
    }
    // At least one digit is needed on either side of the point, so ".5" and "5." pass but "." does
    // not. For "2.5" in seconds the sum below is 2 * 1000 + 5 * 1000 / 10 = 2500.
    if (digits == 0 || i != text.size()) return false;
    *ms = whole * unitMs + fraction * unitMs / scale;
    return true;
}

}  // namespace

bool ParseTime(const std::string& text, std::uint64_t* ms) {
    // Tested before the single "s", which would also match the end of "2500ms" and leave a stray
    // "m".
    if (text.size() > 2 && text.compare(text.size() - 2, 2, "ms") == 0) {
        return ParseDecimal(text.substr(0, text.size() - 2), 1, ms);
    }
    std::string body = text;
    if (!body.empty() && body.back() == 's') body.pop_back();
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = body.find(':', start);
        parts.push_back(body.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (parts.size() > 3) return false;
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        bool last = k + 1 == parts.size();
        std::uint64_t value = 0;
        if (last) {
            if (!ParseDecimal(parts[k], 1000, &value)) return false;
            // Seconds after a colon must stay below 60, while a lone value may be larger: "90" is
            // fine, "1:90" is not.
            if (parts.size() > 1 && value >= 60000) return false;
        } else {
            // ParseDecimal would accept a fraction, but only the last part may have one.
            if (parts[k].empty() || parts[k].find('.') != std::string::npos) return false;
            if (!ParseDecimal(parts[k], 1, &value)) return false;
            // The leading part has no such limit, so "90:00" is ninety minutes.
            if (k > 0 && value >= 60) return false;
        }
        // Total counts whole minutes until the last part turns it into milliseconds. "1:01:02.5"
        // goes 1, then 61, then 61 * 60000 + 2500 = 3662500.
        total = last ? total * (parts.size() > 1 ? 60000 : 1) + value : total * 60 + value;
    }
    if (total > 0xFFFFFFFFull) return false;
    *ms = total;
    return true;
}

bool ParseCount(const std::string& text, long minimum, long maximum, long* value) {
    if (text.empty()) return false;
    // strtol sets errno on overflow but never clears it, so an old error would otherwise be taken
    // for a new one.
    errno = 0;
    char* end = nullptr;
    long parsed = std::strtol(text.c_str(), &end, 10);
    // An end still at the start means no number was found; any character left after the number is
    // refused too, as in "12x".
    if (errno != 0 || end == text.c_str() || *end != '\0' || parsed < minimum || parsed > maximum) return false;
    *value = parsed;
    return true;
}

}  // namespace psreader_cli
