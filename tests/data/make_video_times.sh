#!/usr/bin/env bash
# Builds the GStreamer-muxed stream of this folder and writes, for it and
# the committed streams of the other muxers, the decoding and presentation
# times ffprobe gives each picture (video_times.csv). Same tools, flags and
# conventions as make_streams.sh; needs GStreamer's tools and plugins too:
#     apt-get install -y ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-base \
#         gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
# Its own outputs are listed in TIMES_MD5SUMS.
#
# usage: tests/data/make_video_times.sh
set -euo pipefail

cd "$(dirname "$0")"
OUT=$(pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

source "$OUT/stream_tools.sh"
command -v gst-launch-1.0 >/dev/null || { echo "missing gst-launch-1.0" >&2; exit 1; }

# GStreamer's program stream muxer writes only a PTS on every packet, the
# decoding time of none. ffmpeg codes the streams (MPEG-2 with two B
# pictures between anchors, Layer II) into Matroska, which keeps only
# presentation times; GStreamer demuxes that and muxes it with mpegpsmux.
# Its clock starts at 0, as GStreamer's running time does.
"${FF[@]}" \
    -f lavfi -i "$(picture 352x288 25 1.5)" \
    -f lavfi -i "$(tones 48000 1.5)" \
    -map 0:v -map 1:a \
    -c:v mpeg2video -b:v 300k -maxrate 800k -bufsize 1000k -g 12 -bf 2 \
    -c:a mp2 -b:a 128k -ac 2 \
    "${BITEXACT[@]}" -f matroska "$WORK/gst_in.mkv"
gst-launch-1.0 -q filesrc location="$WORK/gst_in.mkv" ! matroskademux name=demux \
    demux. ! mpegvideoparse ! queue ! mux. \
    demux. ! mpegaudioparse ! queue ! mux. \
    mpegpsmux name=mux ! filesink location=gst_psmux.mpg
echo "made gst_psmux.mpg ($(stat -c %s gst_psmux.mpg) bytes)"

# Per picture in decoding order (ffprobe's packet order): the decoding time
# ffprobe gives the packet (derived where the stream has only a PTS) and
# the presentation time of the frame decoded from it (best_effort_timestamp
# of the frame with that coded_picture_number: the PTS, or where the packet
# has none the time of the frame's place in display order; empty for a
# picture ffmpeg decodes no frame from), in 90 kHz ticks; and the first
# audio packet's PTS (empty without audio).
echo "stream,picture,dts,pts,audio_start" >video_times.csv
for name in mpeg1_system mpeg2_program mplex_vcd mplex_dvd ntsc_2997 video_only audio_lsf gst_psmux; do
    "${FP[@]}" -select_streams v -show_packets -show_entries packet=dts -of csv=p=0 "$name.mpg" >"$WORK/dts"
    "${FP[@]}" -select_streams v -show_frames -show_entries frame=coded_picture_number,best_effort_timestamp \
        -of csv=p=0 "$name.mpg" | grep -E '^[-0-9]+,[0-9]+' >"$WORK/frames"
    audio=$("${FP[@]}" -select_streams a -show_packets -read_intervals '%+#1' -show_entries packet=pts \
        -of csv=p=0 "$name.mpg" | head -1)
    python3 - "$name" "$WORK/dts" "$WORK/frames" "$audio" >>video_times.csv <<'PY'
import sys
name, dts_file, frames_file, audio = sys.argv[1:5]
dts = [line.strip() for line in open(dts_file) if line.strip()]
pts = {}
for line in open(frames_file):
    best, coded = line.strip().split(",")[:2]
    pts[int(coded)] = best
# A picture the decoder gives no frame for (ffmpeg leaves out a stream's
# last picture when no sequence end code follows it) has no pts here.
if any(coded >= len(dts) for coded in pts):
    sys.exit(f"{name}: a frame of a picture beyond the {len(dts)} packets")
for index, value in enumerate(dts):
    print(f"{name},{index},{value},{pts.get(index, '')},{audio}")
PY
done

(cd "$OUT" && md5sum ./gst_psmux.mpg ./video_times.csv >"$WORK/md5" && cp "$WORK/md5" "$OUT/TIMES_MD5SUMS")
