#!/usr/bin/env bash
# Wall time of `psreader extract` of both tracks against ffmpeg's stream copy
# of the same file into the same two elementary streams:
#   psreader extract F --video X --audio Y
#   ffmpeg -i F -map 0:v -c copy -f mpeg2video X -map 0:a -c copy -f mp2 Y
# One warm-up run of each, then ROUNDS rounds in which the two alternate
# (which goes first changes every round); the figures are medians, and the
# ratio is psreader's median over ffmpeg's. Both write to the same scratch
# folder, which is emptied between runs.
#
# usage: bench/extract_vs_ffmpeg.sh PSREADER_BINARY [ROUNDS] FILE.mpg...
set -euo pipefail

TOOL=$1
shift
ROUNDS=9
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
    ROUNDS=$1
    shift
fi
command -v ffmpeg >/dev/null || { echo "missing ffmpeg (apt-get install -y ffmpeg)" >&2; exit 1; }
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT

# --force: the tool refuses to replace an existing output without it, and
# the warm-up of one file leaves outputs behind for the next.
run_ours() {
    "$TOOL" extract "$1" --video "$OUT/v.m2v" --audio "$OUT/a.mp2" --force >/dev/null 2>&1
}
run_ffmpeg() {
    ffmpeg -hide_banner -nostdin -loglevel error -y -i "$1" -map 0:v -c copy -f mpeg2video "$OUT/v.m2v" \
        -map 0:a -c copy -f mp2 "$OUT/a.mp2"
}
# Microseconds one run takes (printed as ms below).
timed() {
    local start end
    rm -f "$OUT"/*
    start=$(date +%s%N)
    "$@"
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}
median() {
    sort -n | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

echo "extract against ffmpeg -c copy: $ROUNDS rounds, medians; load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-20s %12s %12s %8s\n' file "psreader ms" "ffmpeg ms" ratio
for file in "$@"; do
    run_ours "$file"
    run_ffmpeg "$file"
    ours=()
    theirs=()
    for ((round = 0; round < ROUNDS; ++round)); do
        if ((round % 2 == 0)); then
            ours+=("$(timed run_ours "$file")")
            theirs+=("$(timed run_ffmpeg "$file")")
        else
            theirs+=("$(timed run_ffmpeg "$file")")
            ours+=("$(timed run_ours "$file")")
        fi
    done
    o=$(printf '%s\n' "${ours[@]}" | median)
    t=$(printf '%s\n' "${theirs[@]}" | median)
    awk -v f="$(basename "$file")" -v o="$o" -v t="$t" \
        'BEGIN {printf "%-20s %12.1f %12.1f %8.2f %s\n", f, o / 1000, t / 1000, o / t, (o <= 1.5 * t ? "met (<= 1.5x)" : "NOT MET (> 1.5x)")}'
done
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
