#!/bin/bash
# Makes recordings that the repository does not hold, with ffmpeg's MPEG-1
# system, VCD, SVCD and DVD targets, mplex's formats and GStreamer's
# mpegpsmux, at various sizes and rates, joins them byte for byte (cat) in
# pairs and triples of copies, whose clock restarts at each join, and in
# pairs of different recordings (of other muxers and formats, some ending
# with the program end code 00 00 01 B9), and runs the join checks of
# tests/support/join_check.h on each with Open, OpenFP and the preview
# reader (check_joins, built with the tests). Then it prints what each
# opening reads of every single recording, and of a few more plain ones.
#
#   tests/data/check_heldout_joins.sh BUILD_DIR [WORK_DIR]
#
# The recordings are made in WORK_DIR (a new temporary directory by
# default) and are not kept in the repository. Needs ffmpeg, mplex and
# gst-launch-1.0 with the base, good and bad plugins.
set -euo pipefail
build=${1:?usage: check_heldout_joins.sh BUILD_DIR [WORK_DIR]}
build=$(cd "$build" && pwd)
work=${2:-$(mktemp -d)}
mkdir -p "$work"
cd "$work"
for tool in ffmpeg mplex gst-launch-1.0; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
check="$build/tests/check_joins"
[ -x "$check" ] || { echo "build check_joins first: cmake --build $build --target check_joins" >&2; exit 1; }

FF=(ffmpeg -hide_banner -loglevel error -y -threads 1)
# Test sources: seconds, picture size, rate, pattern, tone.
video() { echo "testsrc2=size=$2:rate=$3:duration=$1"; }
tone() { echo "sine=frequency=$2:sample_rate=$3:duration=$1"; }

# ffmpeg's muxers.
"${FF[@]}" -f lavfi -i "$(video 6 352x288 25)" -f lavfi -i "$(tone 6 440 44100)" \
    -c:v mpeg1video -b:v 1200k -g 12 -c:a mp2 -b:a 128k -f mpeg ff_mpeg1.mpg
"${FF[@]}" -f lavfi -i "$(video 3 320x240 25)" -f lavfi -i "$(tone 3 660 32000)" \
    -c:v mpeg1video -b:v 300k -g 15 -bf 2 -c:a mp2 -b:a 64k -f mpeg ff_mpeg1_small.mpg
"${FF[@]}" -f lavfi -i "$(video 5 352x288 25)" -f lavfi -i "$(tone 5 550 44100)" -target pal-vcd ff_vcd.mpg
"${FF[@]}" -f lavfi -i "$(video 4 480x576 25)" -f lavfi -i "$(tone 4 770 44100)" -target pal-svcd ff_svcd.mpg
"${FF[@]}" -f lavfi -i "$(video 3 720x576 25)" -f lavfi -i "$(tone 3 880 48000)" -target pal-dvd ff_dvd.mpg
"${FF[@]}" -f lavfi -i "$(video 3 720x480 30000/1001)" -f lavfi -i "$(tone 3 330 48000)" -target ntsc-dvd \
    ff_dvd_ntsc.mpg
"${FF[@]}" -f lavfi -i "$(video 12 352x288 25)" -f lavfi -i "$(tone 12 220 48000)" \
    -c:v mpeg2video -b:v 500k -g 15 -c:a mp2 -b:a 96k -f vob ff_vob_long.mpg

# mplex, from elementary streams ffmpeg encodes.
"${FF[@]}" -f lavfi -i "$(video 4 352x288 25)" -c:v mpeg1video -b:v 1150k -minrate 1150k -maxrate 1150k \
    -bufsize 327680 -g 15 -f mpeg1video mx_vcd.m1v
"${FF[@]}" -f lavfi -i "$(tone 4 440 44100)" -c:a mp2 -b:a 224k -f mp2 mx_vcd.mp2
mplex -v 0 -f 1 -o mx_vcd.mpg mx_vcd.m1v mx_vcd.mp2
"${FF[@]}" -f lavfi -i "$(video 4 480x576 25)" -c:v mpeg2video -b:v 2000k -minrate 2000k -maxrate 2000k -bufsize 1835008 \
    -g 12 -f mpeg2video mx_svcd.m2v
"${FF[@]}" -f lavfi -i "$(tone 4 600 44100)" -c:a mp2 -b:a 192k -f mp2 mx_svcd.mp2
mplex -v 0 -f 4 -o mx_svcd.mpg mx_svcd.m2v mx_svcd.mp2
"${FF[@]}" -f lavfi -i "$(video 5 720x576 25)" -c:v mpeg2video -b:v 4000k -maxrate 8000k -bufsize 1835008 \
    -g 12 -f mpeg2video mx_dvd.m2v
"${FF[@]}" -f lavfi -i "$(tone 5 500 48000)" -c:a mp2 -b:a 192k -f mp2 mx_dvd.mp2
mplex -v 0 -f 8 -o mx_dvd.mpg mx_dvd.m2v mx_dvd.mp2
"${FF[@]}" -f lavfi -i "$(video 8 352x288 25)" -c:v mpeg2video -b:v 600k -g 12 -f mpeg2video mx_generic.m2v
"${FF[@]}" -f lavfi -i "$(tone 8 300 48000)" -c:a mp2 -b:a 128k -f mp2 mx_generic.mp2
mplex -v 0 -f 3 -r 1500 -o mx_generic.mpg mx_generic.m2v mx_generic.mp2

# GStreamer's mpegpsmux.
gst-launch-1.0 -q mpegpsmux name=mux ! filesink location=gst_ps.mpg \
    videotestsrc num-buffers=150 pattern=smpte \
    ! video/x-raw,width=352,height=288,framerate=25/1,format=I420 \
    ! mpeg2enc format=3 bitrate=800 min-gop-size=12 max-gop-size=12 b-per-refframe=2 \
    ! mpegvideoparse ! mux. \
    audiotestsrc num-buffers=282 samplesperbuffer=1024 wave=sine freq=520 \
    ! audio/x-raw,rate=48000,channels=2 ! avenc_mp2 bitrate=128000 ! mpegaudioparse ! mux.

# Plain recordings only measured for what opening them reads: a busy
# picture, constant-rate DVD video, two audio streams (one of them not
# followed), a variable-rate mplex DVD file and NTSC VCD.
"${FF[@]}" -f lavfi -i mandelbrot=size=352x288:rate=25 -f lavfi -i "$(tone 8 300 44100)" -t 8 -target pal-vcd \
    plain_vcd_busy.mpg
"${FF[@]}" -f lavfi -i "$(video 4 720x576 25)" -f lavfi -i "$(tone 4 400 48000)" -c:v mpeg2video -b:v 3000k \
    -minrate 3000k -maxrate 3000k -bufsize 1835008 -c:a mp2 -b:a 192k -f dvd plain_dvd_cbr.mpg
"${FF[@]}" -f lavfi -i "$(video 5 352x288 25)" -f lavfi -i "$(tone 5 500 48000)" -f lavfi -i "$(tone 5 700 48000)" \
    -map 0 -map 1 -map 2 -c:v mpeg1video -b:v 500k -minrate 500k -maxrate 500k -bufsize 327680 -c:a mp2 -b:a 192k \
    -f mpeg plain_two_audio.mpg
"${FF[@]}" -f lavfi -i mandelbrot=size=720x576:rate=25 -t 6 -c:v mpeg2video -b:v 5000k -maxrate 9000k \
    -bufsize 1835008 -g 12 -f mpeg2video plain_dvd_busy.m2v
"${FF[@]}" -f lavfi -i "$(tone 6 600 48000)" -c:a mp2 -b:a 224k -f mp2 plain_dvd_busy.mp2
mplex -v 0 -f 8 -o plain_dvd_busy.mpg plain_dvd_busy.m2v plain_dvd_busy.mp2
"${FF[@]}" -f lavfi -i smptebars=size=352x240:rate=30000/1001 -f lavfi -i "$(tone 6 800 44100)" -t 6 \
    -target ntsc-vcd plain_ntsc_vcd.mpg
plain=(plain_vcd_busy plain_dvd_cbr plain_two_audio plain_dvd_busy plain_ntsc_vcd)

singles=(ff_mpeg1 ff_mpeg1_small ff_vcd ff_svcd ff_dvd ff_dvd_ntsc ff_vob_long mx_vcd mx_svcd mx_dvd mx_generic gst_ps)
{
    for s in "${singles[@]}"; do
        echo "$s x2|$work/$s.mpg|$work/$s.mpg"
    done
    for s in ff_mpeg1 ff_vcd ff_dvd mx_vcd mx_dvd gst_ps; do
        echo "$s x3|$work/$s.mpg|$work/$s.mpg|$work/$s.mpg"
    done
    for pair in "ff_mpeg1 ff_vob_long" "ff_vob_long ff_mpeg1" "ff_vcd ff_svcd" "ff_svcd ff_dvd" "ff_dvd ff_mpeg1" \
        "ff_dvd_ntsc ff_dvd" "ff_mpeg1_small ff_vcd" "mx_vcd ff_vcd" "mx_svcd mx_dvd" "mx_dvd ff_dvd" \
        "mx_generic ff_vob_long" "gst_ps mx_vcd" "gst_ps ff_dvd" "mx_vcd gst_ps" "ff_vob_long mx_dvd" \
        "mx_dvd ff_mpeg1_small" "ff_mpeg1 mx_svcd gst_ps"; do
        line="${pair// / + }"
        for s in $pair; do line+="|$work/$s.mpg"; done
        echo "$line"
    done
} >joins.list

"$check" joins joins.list
echo
"$check" cost "${singles[@]/%/.mpg}" "${plain[@]/%/.mpg}"
