#!/usr/bin/env bash
# Builds the streams of this folder in which one stream starts seconds of
# bytes after the other, as recorders and muxers that start the sound first
# write them: video 4, 8 and 10 s after the audio, and audio 5 s after the
# video. Each late stream carries more bytes than the other track's buffer
# holds, so a reader that waits on the buffer of a track no one reads
# stalls. The pictures are tiny and noisy, so that few seconds of them fill
# a buffer and the files stay small.
# Same tools and conventions as make_streams.sh (whose outputs it leaves
# alone); its outputs are listed in LATE_MD5SUMS, and ffprobe's counts of
# them in late_streams.csv.
#     apt-get install -y ffmpeg
#
# usage: tests/data/make_late_streams.sh
set -euo pipefail

cd "$(dirname "$0")"
OUT=$(pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
source "$OUT/stream_tools.sh"

noise_picture() { # seconds
    echo "testsrc=size=64x48:rate=25:duration=$1"
}
tone() { # seconds
    echo "sine=frequency=300:sample_rate=48000:duration=$1"
}

echo "name,late_stream,late_seconds,first_late_byte,video_pictures,audio_packets" >late_streams.csv
measure() { # name late_stream late_seconds
    local first pictures packets
    first=$("${FP[@]}" -select_streams "$2" -show_entries packet=pos -of csv=p=0 "$1.mpg" | awk "NR == 1")
    pictures=$("${FP[@]}" -select_streams v -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$1.mpg" |
        awk -F, "NR == 1 { print \$1 }")
    # One sample per PES payload: the packets as stored, not parsed into frames.
    packets=$("${FP[@]}" -fflags +noparse+nofillin -select_streams a -count_packets \
        -show_entries stream=nb_read_packets -of csv=p=0 "$1.mpg")
    echo "$1,$2,$3,$first,$pictures,$packets" >>late_streams.csv
    echo "made $1.mpg ($(stat -c %s "$1.mpg") bytes)"
}

for late in 4 8 10; do
    "${FF[@]}" -f lavfi -i "$(tone $((late + 1)))" -f lavfi -i "$(noise_picture 2)" -map 1:v -map 0:a \
        -vf "setpts=PTS+$late/TB,noise=alls=40:allf=t+u" -c:v mpeg2video -q:v 2 -g 12 \
        -c:a mp2 -b:a 128k "${BITEXACT[@]}" -f vob "late_video_${late}s.mpg"
    measure "late_video_${late}s" v "$late"
done

"${FF[@]}" -f lavfi -i "$(tone 9)" -f lavfi -i "$(noise_picture 14)" -map 1:v -map 0:a \
    -vf "noise=alls=20:allf=t+u" -af "asetpts=PTS+5/TB" -c:v mpeg2video -q:v 6 -g 12 \
    -c:a mp2 -b:a 128k "${BITEXACT[@]}" -f vob late_audio_5s.mpg
measure late_audio_5s a 5

md5sum ./late_video_*s.mpg ./late_audio_5s.mpg ./late_streams.csv >"$WORK/md5" && cp "$WORK/md5" LATE_MD5SUMS
