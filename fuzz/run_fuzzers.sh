#!/bin/bash
# Runs every fuzz program for a bounded time and fails on any finding.
#
# usage: fuzz/run_fuzzers.sh BUILD_DIR [SECONDS_PER_TARGET]
#
# BUILD_DIR is a clang build configured with -DPSREADER_BUILD_FUZZ=ON (with
# -DPSREADER_FUZZ_SANITIZERS=thread for ThreadSanitizer, whose reports on
# libFuzzer's own counters tsan_suppressions.txt leaves out). The
# seed corpus of each target is made afresh from the committed streams in
# tests/data and the small streams of other muxers in fuzz/seeds
# (fuzz/make_seeds.sh), cut to the fuzzing length and with control bytes in
# front for the source target, plus the saved inputs of
# fuzz/regressions/<target> (findings, and streams made to stall or
# mislead the reader).
# New corpus entries go to BUILD_DIR/fuzz-corpus/<target>, findings to
# BUILD_DIR/fuzz-findings/; a finding is kept by copying it into
# fuzz/regressions/<target>/, where the test suite replays it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "$1" && pwd)
seconds=${2:-60}
# Inputs longer than this are cut: 64 KB of stream (one window) and the
# source target's control bytes keep each run short.
max_len=65552

seeds=$build/fuzz-seeds
corpus=$build/fuzz-corpus
findings=$build/fuzz-findings
rm -rf "$seeds"
mkdir -p "$corpus" "$findings"

for target in play index preview source; do
    mkdir -p "$seeds/$target" "$corpus/$target"
    n=0
    for stream in "$root"/tests/data/*.mpg "$root"/fuzz/seeds/*.mpg; do
        n=$((n + 1))
        for cut in 16384 65536; do
            if [ "$target" = source ]; then
                # Control bytes: open function, no fault; then a -2 rule and
                # a failing read, so that the seeds reach both paths.
                for control in 00 01 02 '01 00 05 00 10' '00 00 04 01 00'; do
                    out=$seeds/$target/$n-$cut-${control// /}
                    { printf "$(printf '\\x%s' $control)"; head -c $((16 - $(wc -w <<<"$control"))) /dev/zero;
                      head -c "$cut" "$stream"; } >"$out"
                done
            else
                head -c "$cut" "$stream" >"$seeds/$target/$n-$cut"
            fi
        done
    done
    if [ -d "$root/fuzz/regressions/$target" ]; then
        cp "$root/fuzz/regressions/$target"/* "$seeds/$target/" 2>/dev/null || true
    fi
done

status=0
for target in play index preview source; do
    echo "== fuzzing $target for ${seconds}s"
    if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}halt_on_error=1:suppressions=$here/tsan_suppressions.txt" \
        "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -max_len=$max_len -timeout=30 \
            -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
            -dict="$here/program_stream.dict" \
            "$corpus/$target" "$seeds/$target" >"$findings/$target.log" 2>&1; then
        echo "fuzz target $target found a fault; log: $findings/$target.log" >&2
        tail -n 60 "$findings/$target.log" >&2
        ls "$findings"/"$target"-* >&2 2>/dev/null || true
        status=1
    else
        grep -E 'DONE|stat::number_of_executed_units|stat::peak_rss_mb' "$findings/$target.log" || true
    fi
done
exit $status
