// Fractions in lowest terms and their nearest small approximations.
#include "format/ratio.h"

namespace psreader {

namespace {

std::uint64_t GreatestCommonDivisor(std::uint64_t a, std::uint64_t b) {
    while (b != 0) {
        const std::uint64_t rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

// Whether a lies nearer to value than b does (all denominators above 0):
// |value - a| < |value - b|, compared by cross multiplication.
bool Nearer(const Ratio& value, const Ratio& a, const Ratio& b) {
    auto distance = [&](const Ratio& f) {
        const std::uint64_t left = value.numerator * f.denominator;
        const std::uint64_t right = value.denominator * f.numerator;
        return left > right ? left - right : right - left;
    };
    return distance(a) * b.denominator < distance(b) * a.denominator;
}

}  // namespace

Ratio Reduced(std::uint64_t numerator, std::uint64_t denominator) {
    const std::uint64_t divisor = GreatestCommonDivisor(numerator, denominator);
    if (divisor == 0) return Ratio{};
    return Ratio{numerator / divisor, denominator / divisor};
}

Ratio NearestWithin(const Ratio& value, std::uint64_t limit) {
    if (value.numerator <= limit && value.denominator <= limit) return value;
    Ratio before{0, 1};  // the convergent before the last one
    Ratio last{1, 0};
    std::uint64_t a = value.numerator;
    std::uint64_t b = value.denominator;
    while (b != 0) {
        const std::uint64_t term = a / b;
        const Ratio next{term * last.numerator + before.numerator, term * last.denominator + before.denominator};
        if (next.numerator > limit || next.denominator > limit) {
            // The largest step from before towards next that stays within
            // the limit.
            std::uint64_t step = term;
            if (last.numerator != 0) step = (limit - before.numerator) / last.numerator;
            if (last.denominator != 0 && (limit - before.denominator) / last.denominator < step) {
                step = (limit - before.denominator) / last.denominator;
            }
            const Ratio semi{step * last.numerator + before.numerator, step * last.denominator + before.denominator};
            if (step != 0 && (last.denominator == 0 || Nearer(value, semi, last))) return semi;
            return last;
        }
        before = last;
        last = next;
        const std::uint64_t rest = a - term * b;
        a = b;
        b = rest;
    }
    return last;
}

}  // namespace psreader
