#!/usr/bin/env bash
# Builds the streams of this folder that cover layouts other than the plain
# program streams of make_streams.sh: a source that is not a program stream
# at all, a program stream whose video starts well after its audio, and
# one whose picture size changes in mid-stream.
# Same tools, flags and conventions as make_streams.sh (whose outputs it
# leaves alone); its own outputs are listed in MORE_MD5SUMS.
#     apt-get install -y ffmpeg mjpegtools
#
# usage: tests/data/make_more_streams.sh
set -euo pipefail

cd "$(dirname "$0")"
OUT=$(pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# The tools, their flags, the picture and tone sources and describe, as
# make_streams.sh uses them.
source "$OUT/stream_tools.sh"

# A transport stream (188-byte packets, no pack headers) of MPEG-2 video and
# Layer II audio: not a program stream, though its payloads hold PES
# headers. Only ffprobe's view of its format is kept beside it.
"${FF[@]}" \
    -f lavfi -i "$(picture 352x288 25 1)" \
    -f lavfi -i "$(tones 48000 1)" \
    -map 0:v -map 1:a \
    -c:v mpeg2video -b:v 300k -maxrate 1000k -bufsize 1000k -g 12 -bf 2 \
    -c:a mp2 -b:a 128k -ac 2 \
    "${BITEXACT[@]}" -f mpegts transport.ts
"${FP[@]}" -show_format -show_streams -show_entries format=format_name,nb_streams:stream=codec_name,codec_type \
    -of json transport.ts >transport.json
echo "made transport.ts ($(stat -c %s transport.ts) bytes)"

# Video that starts 3 s after the audio: two seconds of pictures behind
# three seconds of audio alone. The elementary streams are coded first and
# muxed by ffmpeg's VOB muxer with the video's timestamps offset by 3 s.
"${FF[@]}" -f lavfi -i "$(picture 352x288 25 2)" \
    -c:v mpeg2video -b:v 300k -maxrate 1000k -bufsize 1000k -g 12 -bf 2 \
    "${BITEXACT[@]}" -f mpeg2video "$WORK/late_in.m2v"
"${FF[@]}" -f lavfi -i "$(tones 48000 5)" -c:a mp2 -b:a 128k -ac 2 \
    "${BITEXACT[@]}" -f mp2 "$WORK/late_in.mp2"
"${FF[@]}" -i "$WORK/late_in.mp2" -itsoffset 3 -i "$WORK/late_in.m2v" -map 1:v -map 0:a -c copy \
    "${BITEXACT[@]}" -f vob late_video.mpg
describe late_video mpeg2video mp2 "ffmpeg -f vob, video from 3 s"

# Two recordings of different picture sizes joined: 352x288, then 480x576,
# each coded on its own, the elementary streams back to back and muxed by
# mplex as a DVD (-M: one output file, the sequence change and all).
"${FF[@]}" -f lavfi -i "$(picture 352x288 25 1)" \
    -c:v mpeg2video -b:v 300k -maxrate 1000k -bufsize 1000k -g 12 -bf 2 \
    "${BITEXACT[@]}" -f mpeg2video "$WORK/joined_a.m2v"
"${FF[@]}" -f lavfi -i "$(picture 480x576 25 1)" \
    -c:v mpeg2video -b:v 300k -maxrate 1000k -bufsize 1000k -g 12 -bf 2 \
    "${BITEXACT[@]}" -f mpeg2video "$WORK/joined_b.m2v"
cat "$WORK/joined_a.m2v" "$WORK/joined_b.m2v" >"$WORK/joined_in.m2v"
printf '\x00\x00\x01\xb7' >>"$WORK/joined_in.m2v"
"${FF[@]}" -f lavfi -i "$(tones 48000 2)" -c:a mp2 -b:a 128k -ac 2 \
    "${BITEXACT[@]}" -f mp2 "$WORK/joined_in.mp2"
command -v mplex >/dev/null || { echo "missing mplex" >&2; exit 1; }
mplex -v 0 -f 8 -M -o joined_sizes.mpg "$WORK/joined_in.m2v" "$WORK/joined_in.mp2"
PROBE_ALLOW_UNDECODED=1 describe joined_sizes mpeg2video mp2 "mplex -f 8 -M, 352x288 then 480x576"
cmp -s joined_sizes.m2v "$WORK/joined_in.m2v" || { echo "joined_sizes: video ES changed by mplex" >&2; exit 1; }
# What a decoder makes of ffmpeg's extraction: the frame count the header
# and the delivered pictures must decode to as well.
ffmpeg -hide_banner -nostdin -loglevel error -threads 1 -i joined_sizes.m2v -f framemd5 - \
    | grep -vc '^#' >joined_sizes.decoded_frames

(cd "$OUT" && md5sum ./transport.ts ./transport.json ./late_video.* ./joined_sizes.* >"$WORK/md5" && cp "$WORK/md5" "$OUT/MORE_MD5SUMS")
