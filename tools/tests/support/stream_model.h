// The stream model and JSON reader shared with the library tests
// (tests/support), named in the tool tests' namespace: the tool's output is
// checked against the same expectation the library is.
#ifndef PSREADER_TOOL_TESTS_STREAM_MODEL_H
#define PSREADER_TOOL_TESTS_STREAM_MODEL_H

#include "support/expected_stream_check.h"
#include "support/json_value.h"

namespace psreader_tool_test {

using psreader::test::ExpectedSample;
using psreader::test::ExpectedStream;
using psreader::test::JsonValue;
using psreader::test::LoadExpectedStream;

}  // namespace psreader_tool_test

#endif
