#!/bin/bash
# Builds the project with warnings as errors and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DPSREADER_WERROR=ON
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

# The threaded tests again under ThreadSanitizer: the worker, seeks and the
# player's fetches share atomics and track locks across threads.
tsan=${TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$tsan" -DPSREADER_WERROR=ON -DPSREADER_TSAN=ON -DPSREADER_BUILD_TOOLS=OFF -DPSREADER_BUILD_BENCH=OFF
cmake --build "$tsan" -j"$(nproc)" --target worker_test seek_test open_test
for test in worker_test seek_test open_test; do
  TSAN_OPTIONS="halt_on_error=1" "$tsan/tests/$test"
done
