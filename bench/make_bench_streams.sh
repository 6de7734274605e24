#!/usr/bin/env bash
# Makes the streams the benchmarks measure on: one minute of DVD-style
# MPEG-2 (720x576, 25 fps, about 6 Mbit/s) with MPEG-1 Layer II audio
# (48 kHz stereo, 224 kbit/s), muxed twice (ffmpeg's DVD muxer and mplex -f 8,
# about 47 MB each), and one minute of VCD (MPEG-1 1150 kbit/s, mplex -f 1).
# The picture is a moving test pattern with temporal noise, so the encoder
# spends its whole rate on real picture data (no zero stuffing) and the
# pictures have the sizes of real material.
#
# The outputs are big and are not committed; they are made at bench time.
# Needs Debian's ffmpeg and mjpegtools:  apt-get install -y ffmpeg mjpegtools
#
# usage: bench/make_bench_streams.sh [OUTPUT_DIR]     (default /tmp/psreader-bench)
set -euo pipefail

OUT=${1:-/tmp/psreader-bench}
SECONDS_LONG=${BENCH_SECONDS:-60}
mkdir -p "$OUT"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

for tool in ffmpeg mplex; do
    command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install -y ffmpeg mjpegtools)" >&2; exit 1; }
done
FF=(ffmpeg -hide_banner -nostdin -loglevel error -y)

picture() { # WxH
    echo "testsrc2=size=$1:rate=25:duration=$SECONDS_LONG,format=yuv420p,noise=alls=10:allf=t"
}
tones() { # rate
    echo "aevalsrc=0.4*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=$1:d=$SECONDS_LONG"
}

# DVD elementary streams: VBV buffer 224 KiB (1835008 bits), GOP 12 with two
# B pictures, peak rate 8 Mbit/s. mplex gets a run-in of 25 frames (one
# second), or the first noisy I picture arrives late at the DVD mux rate.
"${FF[@]}" -f lavfi -i "$(picture 720x576)" \
    -c:v mpeg2video -b:v 6000k -maxrate 8000k -bufsize 1835008 -g 12 -bf 2 \
    -f mpeg2video "$WORK/dvd.m2v"
printf '\x00\x00\x01\xb7' >>"$WORK/dvd.m2v"
"${FF[@]}" -f lavfi -i "$(tones 48000)" -c:a mp2 -b:a 224k -ac 2 -f mp2 "$WORK/dvd.mp2"

"${FF[@]}" -i "$WORK/dvd.m2v" -i "$WORK/dvd.mp2" -map 0:v -map 1:a -c copy \
    -f dvd "$OUT/dvd_ffmpeg.mpg"
mplex -v 0 -f 8 -R 25 -o "$OUT/dvd_mplex.mpg" "$WORK/dvd.m2v" "$WORK/dvd.mp2"

# VCD: constant 1150 kbit/s MPEG-1 video at 352x288, 224 kbit/s audio at
# 44.1 kHz, 2324-byte sectors.
"${FF[@]}" -f lavfi -i "$(picture 352x288)" \
    -c:v mpeg1video -b:v 1150k -minrate 1150k -maxrate 1150k -bufsize 327680 -g 12 -bf 2 \
    -f mpeg1video "$WORK/vcd.m1v"
printf '\x00\x00\x01\xb7' >>"$WORK/vcd.m1v"
"${FF[@]}" -f lavfi -i "$(tones 44100)" -c:a mp2 -b:a 224k -ac 2 -f mp2 "$WORK/vcd.mp2"
mplex -v 0 -f 1 -o "$OUT/vcd_mplex.mpg" "$WORK/vcd.m1v" "$WORK/vcd.mp2"

# The DVD video elementary stream as well, for the start-code micro-benchmark
# (PSREADER_BENCH_VIDEO).
cp "$WORK/dvd.m2v" "$OUT/dvd_video.m2v"

for f in dvd_ffmpeg dvd_mplex vcd_mplex; do
    echo "made $OUT/$f.mpg ($(stat -c %s "$OUT/$f.mpg") bytes)"
done
