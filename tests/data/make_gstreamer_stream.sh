#!/usr/bin/env bash
# Builds gst_mpegpsmux.mpg, a program stream written by a third muxer:
# GStreamer's mpegpsmux, with MPEG-2 video from mjpegtools' encoder
# (GStreamer's mpeg2enc element; Debian 12's avenc_mpeg2video refuses every
# frame rate, since it hands libavcodec a 1/1000000000 time base) and
# Layer II audio from avenc_mp2. The pictures come from videotestsrc and the
# sound from audiotestsrc (no outside media). Nothing in the pipeline reads
# a clock, so running the script again gives the same bytes
# (GSTREAMER_MD5SUMS lists them).
# ffprobe's view of the file goes into gst_mpegpsmux.csv: the pictures it
# decodes (-count_frames), its audio PES packets, and the video's sample and
# display aspect ratios and frame rate, as in aspect_ratios.csv.
#     apt-get install -y ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-base \
#         gstreamer1.0-plugins-bad gstreamer1.0-libav
#
# usage: tests/data/make_gstreamer_stream.sh
set -euo pipefail

cd "$(dirname "$0")"
for tool in gst-launch-1.0 ffprobe; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
FP=(ffprobe -hide_banner -loglevel error -threads 1)

# Five seconds: 125 pictures of 352x288 at 25 fps in GOPs of 12 with two B
# pictures between reference pictures, and 235 frames of 1024 samples of a
# 48 kHz stereo tone.
name=gst_mpegpsmux
gst-launch-1.0 -q mpegpsmux name=mux ! filesink location="$name.mpg" \
    videotestsrc num-buffers=125 pattern=ball \
    ! video/x-raw,width=352,height=288,framerate=25/1,format=I420 \
    ! mpeg2enc format=3 bitrate=400 min-gop-size=12 max-gop-size=12 b-per-refframe=2 \
    ! mpegvideoparse ! mux. \
    audiotestsrc num-buffers=235 samplesperbuffer=1024 wave=sine freq=440 \
    ! audio/x-raw,rate=48000,channels=2 ! avenc_mp2 bitrate=64000 ! mpegaudioparse ! mux.

pictures=$("${FP[@]}" -select_streams v -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$name.mpg" |
    awk -F, "NR == 1 { print \$1 }")
# One sample per PES payload: the packets as stored, not parsed into frames.
packets=$("${FP[@]}" -fflags +noparse+nofillin -select_streams a -count_packets \
    -show_entries stream=nb_read_packets -of csv=p=0 "$name.mpg")
shape=$("${FP[@]}" -select_streams v -show_entries stream=sample_aspect_ratio,display_aspect_ratio,r_frame_rate \
    -of default=nw=1 "$name.mpg" | awk -F= '{ value[$1] = $2 }
        END { print value["sample_aspect_ratio"] "," value["display_aspect_ratio"] "," value["r_frame_rate"] }')
{
    echo "file,muxer,video_pictures,audio_packets,sample_aspect_ratio,display_aspect_ratio,r_frame_rate"
    echo "$name.mpg,GStreamer mpegpsmux,$pictures,$packets,$shape"
} >"$name.csv"
echo "made $name.mpg ($(stat -c %s "$name.mpg") bytes)"

md5sum "./$name.mpg" "./$name.csv" >GSTREAMER_MD5SUMS
