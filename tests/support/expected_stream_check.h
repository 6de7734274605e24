// LoadExpectedStream for GoogleTest programs: the stream model of
// expected_stream.h, with every inconsistency it found in the committed
// files reported as a failure of the calling test.
#ifndef PSREADER_TESTS_SUPPORT_EXPECTED_STREAM_CHECK_H
#define PSREADER_TESTS_SUPPORT_EXPECTED_STREAM_CHECK_H

#include <gtest/gtest.h>

#include <string>

#include "support/expected_stream.h"

namespace psreader {
namespace test {

inline ExpectedStream LoadExpectedStream(const std::string& name) {
    ExpectedStream expected = ModelStream(name);
    for (const std::string& problem : expected.problems) ADD_FAILURE() << name << ": " << problem;
    return expected;
}

}  // namespace test
}  // namespace psreader

#endif
