// Ratio: a fraction of two whole numbers, as the format states frame rates
// and aspect ratios, with the arithmetic the header decoders need on them.
#ifndef PSREADER_FORMAT_RATIO_H
#define PSREADER_FORMAT_RATIO_H

#include <cstdint>

namespace psreader {

struct Ratio {
    std::uint64_t numerator = 0;
    std::uint64_t denominator = 0;

    bool operator==(const Ratio& other) const {
        return numerator == other.numerator && denominator == other.denominator;
    }
};

// In lowest terms; 0/0 stays 0/0.
Ratio Reduced(std::uint64_t numerator, std::uint64_t denominator);

// The fraction nearest to value (reduced, both terms above 0) whose terms
// are both at most limit (above 0): the last convergent of value's
// continued fraction within the limit, or the semiconvergent after it when
// that lies nearer. Terms up to 2^31 keep the arithmetic within 64 bits.
Ratio NearestWithin(const Ratio& value, std::uint64_t limit);

}  // namespace psreader

#endif
