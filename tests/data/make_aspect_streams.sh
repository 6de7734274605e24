#!/usr/bin/env bash
# Builds the streams of this folder that cover the shape a picture is shown
# at, and ffprobe's aspect ratios for them and for every other stream here:
#   dvd_wide.mpg   ffmpeg -target pal-dvd -aspect 16:9, with a sequence
#                  display extension: 720x576 shown at 16:9
#   svcd_4x3.mpg   ffmpeg -target pal-svcd -aspect 4:3: 480x576 shown at 4:3
#   vcd_4x3.mpg    ffmpeg -target pal-vcd -aspect 4:3: MPEG-1 352x288 with a
#                  pixel aspect code instead of a display aspect
#   aspect_ratios.csv  ffprobe's sample and display aspect ratios and frame
#                  rate of the video of every .mpg here
#   aspect_codes.csv   ffprobe's aspect ratios for elementary streams whose
#                  sequence headers were rewritten: every pixel aspect code
#                  of MPEG-1, every display aspect code of MPEG-2, and
#                  display sizes in the sequence display extension
#   frame_rate_extensions.csv  ffprobe's frame rate for an MPEG-2 sequence
#                  extension's frame_rate_extension set in turn
# Same tools, flags and conventions as make_streams.sh (whose outputs it
# leaves alone); run it after make_streams.sh and make_more_streams.sh,
# since aspect_ratios.csv covers their streams too. Its own outputs are
# listed in ASPECT_MD5SUMS.
#     apt-get install -y ffmpeg
#
# usage: tests/data/make_aspect_streams.sh
set -euo pipefail

cd "$(dirname "$0")"
OUT=$(pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

source "$OUT/stream_tools.sh"

# Six pictures of each (one GOP) and as much Layer II audio. The targets
# set the picture size, the muxer, the aspect code and the rates; the video
# rate is lowered so that the files stay small.
target() { # NAME TARGET SIZE ASPECT VIDEO_FORMAT EXTRA...
    local name=$1 target=$2 size=$3 aspect=$4 vfmt=$5
    shift 5
    "${FF[@]}" -f lavfi -i "$(picture "$size" 25 0.24)" -f lavfi -i "$(tones 48000 0.24)" \
        -map 0:v -map 1:a -target "$target" -aspect "$aspect" -g 6 "$@" \
        -c:a mp2 -b:a 128k -ar 48000 -ac 2 "${BITEXACT[@]}" "$name.mpg"
    "${FF[@]}" -i "$name.mpg" -map 0:v -c copy "${BITEXACT[@]}" -f "$vfmt" "$WORK/$name.es"
    echo "made $name.mpg ($(stat -c %s "$name.mpg") bytes)"
}
target dvd_wide pal-dvd 720x576 16:9 mpeg2video -b:v 800k -seq_disp_ext always
target svcd_4x3 pal-svcd 480x576 4:3 mpeg2video -b:v 800k
target vcd_4x3 pal-vcd 352x288 4:3 mpeg1video
cp "$WORK/dvd_wide.es" dvd_wide.m2v
cp "$WORK/svcd_4x3.es" svcd_4x3.m2v
cp "$WORK/vcd_4x3.es" vcd_4x3.m1v

# ratios FILE KEY...: the values of the first video stream's KEYs, in the
# order given, comma-separated.
ratios() {
    local file=$1
    shift
    local entries
    entries=$(IFS=,; echo "$*")
    "${FP[@]}" -select_streams v:0 -show_entries "stream=$entries" -of default=nw=1 "$file" \
        | awk -F= -v keys="$*" 'BEGIN { n = split(keys, order, " ") }
            { if (!($1 in value)) value[$1] = $2 }
            END { for (i = 1; i <= n; i++) printf "%s%s", value[order[i]], i < n ? "," : "\n" }'
}

echo "file,sample_aspect_ratio,display_aspect_ratio,r_frame_rate" >aspect_ratios.csv
for mpg in *.mpg; do
    [[ -n $("${FP[@]}" -select_streams v -show_entries stream=index -of csv=p=0 "$mpg") ]] || continue
    echo "$mpg,$(ratios "$mpg" sample_aspect_ratio display_aspect_ratio r_frame_rate)" >>aspect_ratios.csv
done

# rewrite ES OUT CODE [DISPLAY_WIDTH DISPLAY_HEIGHT]: every sequence header's
# aspect code (the high four bits of its byte 7) set to CODE and, when given,
# the display size of every sequence display extension (00 00 01 B5 with
# identifier 2: 3 bits video_format, the colour_description flag and its
# three bytes, then 14 bits width, a marker bit, 14 bits height).
rewrite() {
    python3 - "$@" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
code = int(sys.argv[3])
at = data.find(b"\x00\x00\x01\xb3")
while at >= 0:
    data[at + 7] = (code << 4) | (data[at + 7] & 0x0F)
    at = data.find(b"\x00\x00\x01\xb3", at + 4)
if len(sys.argv) > 4:
    width, height = int(sys.argv[4]), int(sys.argv[5])
    at = data.find(b"\x00\x00\x01\xb5")
    while at >= 0:
        if data[at + 4] >> 4 == 2:
            start = (at + 5 + 3 if data[at + 4] & 1 else at + 5) * 8
            bits = (width << 15) | (1 << 14) | height
            for i in range(29):
                byte, shift = (start + i) // 8, 7 - (start + i) % 8
                value = (bits >> (28 - i)) & 1
                data[byte] = (data[byte] & ~(1 << shift)) | (value << shift)
        at = data.find(b"\x00\x00\x01\xb5", at + 4)
open(sys.argv[2], "wb").write(data)
PY
}

echo "es_file,aspect_code,display_width,display_height,sample_aspect_ratio,display_aspect_ratio" >aspect_codes.csv
code_case() { # ES CODE [DISPLAY_WIDTH DISPLAY_HEIGHT]
    local es=$1 code=$2
    local extension=${es##*.}
    rewrite "$es" "$WORK/case.$extension" "$code" "${@:3}"
    echo "$es,$code,${3:-},${4:-},$(ratios "$WORK/case.$extension" sample_aspect_ratio display_aspect_ratio)" \
        >>aspect_codes.csv
}
for code in $(seq 1 14); do code_case mpeg1_system.m1v "$code"; done
for code in 1 2 3 4; do
    code_case svcd_4x3.m2v "$code"
    code_case ntsc_2997.m2v "$code"
    code_case dvd_wide.m2v "$code"
done
# Display sizes: a 4:3 window of a 16:9 picture (540 x 576 at 4:3), a
# window of a 4:3 picture (960 x 576 or 720 x 432 at 16:9), the 704 pixels
# of the active line, and windows that give the whole picture no television
# shape, smaller or larger than the picture.
for display in "540 576" "960 576" "720 432" "704 576" "360 576" "720 288" "1024 576"; do
    for code in 2 3; do
        # shellcheck disable=SC2086
        code_case dvd_wide.m2v "$code" $display
    done
done

# The frame rate of an MPEG-2 sequence extension's frame_rate_extension_n
# and _d (the low seven bits of its sixth byte): dvd_wide.m2v (code 3, 25
# frames per second) with every sequence extension's pair set in turn. For
# an elementary stream avg_frame_rate is the rate its headers code;
# r_frame_rate is ffprobe's guess from the timestamps, which it makes
# otherwise for the lowest rates.
echo "es_file,extension_n,extension_d,avg_frame_rate" >frame_rate_extensions.csv
for pair in "1 0" "0 1" "3 1" "2 4" "1 31"; do
    read -r n d <<<"$pair"
    python3 - dvd_wide.m2v "$WORK/rate.m2v" "$n" "$d" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
n, d = int(sys.argv[3]), int(sys.argv[4])
at = data.find(b"\x00\x00\x01\xb5")
while at >= 0:
    if data[at + 4] >> 4 == 1:
        data[at + 9] = (data[at + 9] & 0x80) | (n << 5) | d
    at = data.find(b"\x00\x00\x01\xb5", at + 4)
open(sys.argv[2], "wb").write(data)
PY
    echo "dvd_wide.m2v,$n,$d,$(ratios "$WORK/rate.m2v" avg_frame_rate)" >>frame_rate_extensions.csv
done

md5sum ./dvd_wide.* ./svcd_4x3.* ./vcd_4x3.* ./aspect_ratios.csv ./aspect_codes.csv ./frame_rate_extensions.csv >"$WORK/md5"
cp "$WORK/md5" ASPECT_MD5SUMS
