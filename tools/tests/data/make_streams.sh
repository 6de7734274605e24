#!/bin/sh
# Makes the tool tests' own streams: DVD-style program streams carrying
# elementary streams the library does not follow (AC-3, LPCM, a second MPEG
# audio stream, navigation packets), and one of H.264 video. Each NAME.mpg gets NAME.json, ffprobe's
# stream list, which the tests hold the tool's output against.
#
# Needs ffmpeg (with libx264) and ffprobe (Debian: ffmpeg) and mplex
# (Debian: mjpegtools).
# Run from this folder: sh make_streams.sh
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff="ffmpeg -nostdin -hide_banner -loglevel error -y"
video="-f lavfi -i testsrc=size=352x288:rate=25"
tone() { echo "-f lavfi -i sine=frequency=$1:sample_rate=48000"; }

# MPEG-2 video with AC-3 audio, muxed by ffmpeg's DVD muxer (private
# stream 1, substream 0x80).
$ff $video $(tone 440) -t 1 -map 0:v -map 1:a \
    -c:v mpeg2video -b:v 400k -g 12 -c:a ac3 -b:a 64k -ac 1 -f dvd dvd_ac3.mpg

# MPEG-2 video, MPEG audio, LPCM (substream 0xA0) and a second MPEG audio
# stream (0xC1): the library follows the video and the first MPEG audio.
$ff $video $(tone 440) $(tone 880) $(tone 660) -t 1 -map 0:v -map 1:a -map 2:a -map 3:a \
    -c:v mpeg2video -b:v 300k -g 12 -c:a:0 mp2 -b:a:0 64k -ac:a:0 1 \
    -c:a:1 pcm_dvd -ac:a:1 1 -c:a:2 mp2 -b:a:2 64k -ac:a:2 1 -t 0.6 -f dvd dvd_lpcm_mp2.mpg

# mplex's DVD format with navigation sectors: MPEG-2 video, two MPEG audio
# streams and AC-3 audio.
$ff $video -t 1 -c:v mpeg2video -b:v 300k -g 12 -f mpeg2video "$work/v.m2v"
$ff $(tone 440) -t 1 -c:a mp2 -b:a 64k -ac 1 -f mp2 "$work/a1.mp2"
$ff $(tone 880) -t 1 -c:a mp2 -b:a 64k -ac 1 -f mp2 "$work/a2.mp2"
$ff $(tone 660) -t 1 -c:a ac3 -b:a 64k -ac 1 -f ac3 "$work/a3.ac3"
mplex -v 0 -f 8 -o mplex_dvd_nav.mpg "$work/v.m2v" "$work/a1.mp2" "$work/a2.mp2" "$work/a3.ac3"

# H.264 video alone in an MPEG-1 system stream (ffmpeg stores it as video
# stream 0xE2): a program stream with nothing the library follows.
$ff -f lavfi -i testsrc=size=176x144:rate=25 -t 1 -c:v libx264 -preset veryfast -threads 1 \
    -fflags +bitexact -flags +bitexact -f mpeg h264_video.mpg

for name in dvd_ac3 dvd_lpcm_mp2 mplex_dvd_nav h264_video; do
    ffprobe -v error -show_streams -show_entries format=size -of json "$name.mpg" > "$name.json"
done

# The MPEG audio stream the library follows in the files with two of them
# (the first, 0xC0), as ffmpeg copies it out: what extract must write.
for name in dvd_lpcm_mp2 mplex_dvd_nav; do
    $ff -i "$name.mpg" -map 0:i:0x1c0 -c copy -f mp2 "$name.mp2"
done
# mplex's AC-3 stream, which it numbered 0x82 after the two MPEG audio
# inputs, as ffmpeg copies it out: what extract --audio-stream 0x82 writes.
$ff -i mplex_dvd_nav.mpg -map 0:a:2 -c copy -f data mplex_dvd_nav.ac3
