#!/usr/bin/env bash
# Builds the small program streams in this folder and the expected values
# the tests compare against.  Needs Debian's ffmpeg (ffmpeg + ffprobe, built
# with libmp3lame), mjpegtools (mplex) and python3:
#     apt-get install -y ffmpeg mjpegtools
# CI does not run this; the outputs are committed.  The output is meant to be
# byte-identical from run to run on the same ffmpeg/mjpegtools versions
# (lavfi sources, fixed seeds, one thread, bitexact flags).
#
# usage: tests/data/make_streams.sh
set -euo pipefail

cd "$(dirname "$0")"
OUT=$(pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# The tools, their flags, the picture and tone sources and describe.
source "$OUT/stream_tools.sh"

# ---------------------------------------------------------------------------
# The streams
# ---------------------------------------------------------------------------

# MPEG-1 system stream from ffmpeg's generic muxer: 2048-byte packets, a pack
# header only every few packets, one system header at the start.
"${FF[@]}" \
    -f lavfi -i "$(picture 352x288 25 4)" \
    -f lavfi -i "$(tones 44100 4)" \
    -map 0:v -map 1:a \
    -c:v mpeg1video -b:v 300k -maxrate 1000k -bufsize 1000k -g 12 -bf 2 \
    -c:a mp2 -b:a 128k -ac 2 \
    "${BITEXACT[@]}" -f mpeg mpeg1_system.mpg
describe mpeg1_system mpeg1video mp2 "ffmpeg -f mpeg"

# MPEG-2 program stream from ffmpeg's DVD muxer: 2048-byte packs, each with an
# MPEG-2 pack header; a NAV pack (system header + two private stream 2
# packets) before every GOP; padding packets.
"${FF[@]}" \
    -f lavfi -i "$(picture 352x288 25 6)" \
    -f lavfi -i "$(tones 48000 6)" \
    -map 0:v -map 1:a \
    -c:v mpeg2video -b:v 300k -maxrate 1000k -bufsize 1000k -g 12 -bf 2 \
    -c:a mp2 -b:a 128k -ac 2 \
    "${BITEXACT[@]}" -f dvd mpeg2_program.mpg
describe mpeg2_program mpeg2video mp2 "ffmpeg -f dvd"

# VCD from mjpegtools mplex (-f 1): 2324-byte sectors, MPEG-1 packs, constant
# 1150 kbit/s video and 224 kbit/s audio.  ffmpeg's raw video has no sequence
# end code; mplex would drop the last picture without one, so it is appended.
"${FF[@]}" -f lavfi -i "$(picture 352x288 25 2)" \
    -c:v mpeg1video -b:v 1150k -minrate 1150k -maxrate 1150k -bufsize 327680 -g 12 -bf 2 \
    "${BITEXACT[@]}" -f mpeg1video "$WORK/vcd_in.m1v"
printf '\x00\x00\x01\xb7' >>"$WORK/vcd_in.m1v"
"${FF[@]}" -f lavfi -i "$(tones 44100 2)" -c:a mp2 -b:a 224k -ac 2 \
    "${BITEXACT[@]}" -f mp2 "$WORK/vcd_in.mp2"
mplex -v 0 -f 1 -o mplex_vcd.mpg "$WORK/vcd_in.m1v" "$WORK/vcd_in.mp2"
describe mplex_vcd mpeg1video mp2 "mplex -f 1 (VCD)"
cmp -s mplex_vcd.m1v "$WORK/vcd_in.m1v" || { echo "mplex_vcd: video ES changed by mplex" >&2; exit 1; }
cmp -s mplex_vcd.mp2 "$WORK/vcd_in.mp2" || { echo "mplex_vcd: audio ES changed by mplex" >&2; exit 1; }

# DVD from mjpegtools mplex (-f 8, with NAV sectors): MPEG-2 packs, and
# video PES timestamps only on the packet that starts each GOP.
"${FF[@]}" -f lavfi -i "$(picture 352x288 25 2)" \
    -c:v mpeg2video -b:v 300k -maxrate 800k -bufsize 1000k -g 12 -bf 2 \
    "${BITEXACT[@]}" -f mpeg2video "$WORK/dvd_in.m2v"
printf '\x00\x00\x01\xb7' >>"$WORK/dvd_in.m2v"
"${FF[@]}" -f lavfi -i "$(tones 48000 2)" -c:a mp2 -b:a 128k -ac 2 \
    "${BITEXACT[@]}" -f mp2 "$WORK/dvd_in.mp2"
mplex -v 0 -f 8 -o mplex_dvd.mpg "$WORK/dvd_in.m2v" "$WORK/dvd_in.mp2"
describe mplex_dvd mpeg2video mp2 "mplex -f 8 (DVD with NAV sectors)"
cmp -s mplex_dvd.m2v "$WORK/dvd_in.m2v" || { echo "mplex_dvd: video ES changed by mplex" >&2; exit 1; }
cmp -s mplex_dvd.mp2 "$WORK/dvd_in.mp2" || { echo "mplex_dvd: audio ES changed by mplex" >&2; exit 1; }

# NTSC rate 30000/1001 (frame_rate_code 4): 3003 ticks per frame, so
# millisecond times are not whole numbers.
"${FF[@]}" \
    -f lavfi -i "$(picture 352x240 30000/1001)" \
    -f lavfi -i "$(tones 48000 3)" \
    -map 0:v -map 1:a -frames:v 90 \
    -c:v mpeg2video -b:v 300k -maxrate 1000k -bufsize 1000k -g 12 -bf 2 \
    -c:a mp2 -b:a 128k -ac 2 \
    "${BITEXACT[@]}" -f vob ntsc_2997.mpg
describe ntsc_2997 mpeg2video mp2 "ffmpeg -f vob"

# Video only, full D1 size so an I picture spans many PES packets.
"${FF[@]}" \
    -f lavfi -i "$(picture 720x576 25 3)" \
    -c:v mpeg2video -b:v 250k -maxrate 1500k -bufsize 1500k -g 12 -bf 2 \
    "${BITEXACT[@]}" -f vob video_only.mpg
describe video_only mpeg2video - "ffmpeg -f vob"

# Audio only, MPEG-1 system stream, Layer II at 32 kHz.
"${FF[@]}" -f lavfi -i "$(tones 32000 3)" -c:a mp2 -b:a 128k -ac 2 \
    "${BITEXACT[@]}" -f mpeg audio_only.mpg
describe audio_only - mp2 "ffmpeg -f mpeg"

# Audio only, MPEG-2 program stream, Layer III (libmp3lame, CBR) at 44.1 kHz.
"${FF[@]}" -f lavfi -i "anoisesrc=d=3:c=pink:r=44100:a=0.2:seed=1234" \
    -c:a libmp3lame -b:a 128k -ac 2 \
    "${BITEXACT[@]}" -f vob audio_mp3.mpg
describe audio_mp3 - mp3 "ffmpeg -f vob"

# Lower sampling frequency audio (MPEG-2 audio, Layer II, 24 kHz mono) in an
# MPEG-1 system stream, with a small still video whose pictures are so short
# that several of them start in one PES packet.
"${FF[@]}" \
    -f lavfi -i "smptebars=size=176x144:rate=25:duration=3,format=yuv420p" \
    -f lavfi -i "aevalsrc=0.4*sin(2*PI*330*t):s=24000:d=3" \
    -map 0:v -map 1:a \
    -c:v mpeg1video -b:v 100k -maxrate 400k -bufsize 400k -g 12 -bf 2 \
    -c:a mp2 -b:a 64k -ac 1 \
    "${BITEXACT[@]}" -f mpeg audio_lsf.mpg
describe audio_lsf mpeg1video mp2 "ffmpeg -f mpeg"

# Twenty seconds at a low rate for seeking: GOP 15, two B pictures between
# anchors.
"${FF[@]}" \
    -f lavfi -i "$(picture 352x288 25 20)" \
    -f lavfi -i "$(tones 48000 20)" \
    -map 0:v -map 1:a \
    -c:v mpeg2video -b:v 200k -maxrate 400k -bufsize 800k -g 15 -bf 2 \
    -c:a mp2 -b:a 64k -ac 2 \
    "${BITEXACT[@]}" -f vob long_seek.mpg
describe long_seek mpeg2video mp2 "ffmpeg -f vob"

# ffprobe's frame rate for each defined frame_rate_code of the sequence
# header (1 to 8): mpeg1_system.m1v with the code of every sequence header
# set in turn (the low four bits of the header's byte 7).
echo "frame_rate_code,r_frame_rate" >frame_rates.csv
for code in 1 2 3 4 5 6 7 8; do
    python3 - mpeg1_system.m1v "$WORK/rate.m1v" "$code" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.find(b"\x00\x00\x01\xb3")
while at >= 0:
    data[at + 7] = (data[at + 7] & 0xF0) | int(sys.argv[3])
    at = data.find(b"\x00\x00\x01\xb3", at + 4)
open(sys.argv[2], "wb").write(data)
PY
    echo "$code,$("${FP[@]}" -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 "$WORK/rate.m1v")" >>frame_rates.csv
done

(cd "$OUT" && md5sum ./*.mpg ./*.m1v ./*.m2v ./*.mp2 ./*.mp3 ./*.json ./*.csv >"$WORK/md5" && cp "$WORK/md5" "$OUT/MD5SUMS")
echo "total: $(du -cb ./*.mpg ./*.m1v ./*.m2v ./*.mp2 ./*.mp3 ./*.json ./*.csv | tail -1 | cut -f1) bytes"
