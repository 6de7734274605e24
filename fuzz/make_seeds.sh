#!/usr/bin/env bash
# Makes the small program streams in fuzz/seeds/: one from each muxer layout
# the committed test streams do not cover alone, so that the fuzz targets
# start from every kind of pack, system header, NAV and padding layout.
# Needs Debian's ffmpeg and mjpegtools (mplex). CI does not run this; the
# outputs are committed. Each stream is under a second of tiny pictures and
# a tone, cut to at most 48 KB (the fuzzers cut longer inputs anyway).
#
# usage: fuzz/make_seeds.sh
set -euo pipefail

cd "$(dirname "$0")"
OUT=$(pwd)/seeds
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$OUT"

for tool in ffmpeg mplex; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

FF=(ffmpeg -hide_banner -nostdin -loglevel error -y)
BITEXACT=(-threads 1 -map_metadata -1 -flags +bitexact -fflags +bitexact)
MAX_BYTES=49152

picture() { # WxH seconds
    echo "testsrc2=size=$1:rate=25:duration=$2,format=yuv420p,boxblur=2:1"
}
tone() { # rate seconds
    echo "aevalsrc=0.4*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=$1:d=$2"
}
keep() { # FILE NAME
    head -c "$MAX_BYTES" "$1" >"$OUT/$2.mpg"
}

# Elementary streams for mplex: MPEG-1 and MPEG-2 video with a sequence end
# code (mplex drops the last picture without one), and Layer II audio.
"${FF[@]}" -f lavfi -i "$(picture 176x144 0.8)" \
    -c:v mpeg1video -b:v 200k -g 6 -bf 2 "${BITEXACT[@]}" -f mpeg1video "$WORK/in.m1v"
printf '\x00\x00\x01\xb7' >>"$WORK/in.m1v"
"${FF[@]}" -f lavfi -i "$(picture 176x144 0.8)" \
    -c:v mpeg2video -b:v 200k -g 6 -bf 2 "${BITEXACT[@]}" -f mpeg2video "$WORK/in.m2v"
printf '\x00\x00\x01\xb7' >>"$WORK/in.m2v"
"${FF[@]}" -f lavfi -i "$(tone 44100 0.8)" -c:a mp2 -b:a 128k -ac 2 "${BITEXACT[@]}" -f mp2 "$WORK/in44.mp2"
"${FF[@]}" -f lavfi -i "$(tone 48000 0.8)" -c:a mp2 -b:a 128k -ac 2 "${BITEXACT[@]}" -f mp2 "$WORK/in48.mp2"

# mplex formats: 0 generic MPEG-1, 1 VCD, 3 generic MPEG-2, 8 DVD with NAV
# sectors.
mplex -v 0 -f 0 -r 1000 -o "$WORK/f0.mpg" "$WORK/in.m1v" "$WORK/in44.mp2"
keep "$WORK/f0.mpg" mplex_f0
mplex -v 0 -f 1 -o "$WORK/f1.mpg" "$WORK/in.m1v" "$WORK/in44.mp2"
keep "$WORK/f1.mpg" mplex_f1
mplex -v 0 -f 3 -r 1000 -o "$WORK/f3.mpg" "$WORK/in.m2v" "$WORK/in48.mp2"
keep "$WORK/f3.mpg" mplex_f3
mplex -v 0 -f 8 -o "$WORK/f8.mpg" "$WORK/in.m2v" "$WORK/in48.mp2"
keep "$WORK/f8.mpg" mplex_f8

# ffmpeg's muxers: generic MPEG-1 system, VOB, DVD and SVCD program streams.
ffmux() { # FORMAT VIDEO_CODEC AUDIO_RATE NAME
    "${FF[@]}" -f lavfi -i "$(picture 176x144 0.8)" -f lavfi -i "$(tone "$3" 0.8)" \
        -map 0:v -map 1:a -c:v "$2" -b:v 200k -g 6 -bf 2 -c:a mp2 -b:a 128k -ac 2 \
        "${BITEXACT[@]}" -f "$1" "$WORK/$4.mpg"
    keep "$WORK/$4.mpg" "$4"
}
ffmux mpeg mpeg1video 44100 ffmpeg_mpeg
ffmux vob mpeg2video 48000 ffmpeg_vob
ffmux dvd mpeg2video 48000 ffmpeg_dvd
ffmux svcd mpeg2video 44100 ffmpeg_svcd

# DVD audio in private stream 1 beside MPEG audio: AC-3 (0x80), LPCM (0xA0)
# and DTS (0x88). Its last byte (the fourth hint from the end) is set to 3,
# so the replay opens it following the first audio stream of any kind with
# the picture headers kept.
"${FF[@]}" -f lavfi -i "$(picture 176x144 0.8)" -f lavfi -i "$(tone 48000 0.8)" \
    -map 0:v -map 1:a -map 1:a -map 1:a -map 1:a -c:v mpeg2video -b:v 200k -g 6 -bf 2 \
    -c:a:0 ac3 -b:a:0 96k -c:a:1 pcm_dvd -ac:a:1 1 -sample_fmt:a:1 s16 -c:a:2 mp2 -b:a:2 64k -ac:a:2 1 \
    -c:a:3 dca -strict -2 -b:a:3 768k "${BITEXACT[@]}" -f dvd "$WORK/dvd_audio.mpg"
keep "$WORK/dvd_audio.mpg" ffmpeg_dvd_audio
printf '\x03' | dd of="$OUT/ffmpeg_dvd_audio.mpg" bs=1 seek=$((MAX_BYTES - 4)) conv=notrunc status=none

ls -l "$OUT"
