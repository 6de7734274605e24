#!/usr/bin/env bash
# Builds the DVD audio streams of this folder: AC-3, DTS and LPCM in private
# stream 1 beside MPEG video (and MPEG audio), muxed by ffmpeg's DVD muxer
# from lavfi sources and, for LPCM, from sample ramps, so that byte order
# and packing show in the samples; and two muxed by mplex -f 8 from
# elementary streams ffmpeg encodes and, for 20-bit LPCM, ramps the script
# writes in the DVD's packing. Outputs are listed in DVD_MD5SUMS.
#     apt-get install -y ffmpeg mjpegtools
#
# For every audio stream N of NAME.mpg (N counts the audio streams as
# ffmpeg's -map 0:a:N does):
#   NAME.aN.ac3 / .dts   ffmpeg -map 0:a:N -c copy -f data: the coded frames
#                        as stored, what the stream's samples must join to
#   NAME.aN.pcm          LPCM: the PES payloads as ffmpeg copies them out
#                        (-fflags +noparse), less the three LPCM header
#                        bytes it keeps at the start of each
#   NAME.aN.csv          one row per PES packet of the stream as ffprobe
#                        lists it without its parser: pts (90 kHz ticks,
#                        empty without one) and the sample's bytes
# and NAME.json, ffprobe's stream list (codec, stream id, sample rate,
# channels, bit rate).
#
# usage: tests/data/make_dvd_audio_streams.sh
set -euo pipefail

cd "$(dirname "$0")"
OUT=$(pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# The tools and their flags, as make_streams.sh uses them; the picture and
# tone sources below are this script's own (smaller pictures, 48 kHz).
source "$OUT/stream_tools.sh"

picture() { # seconds
    echo "testsrc2=size=176x144:rate=25:duration=$1,format=yuv420p,boxblur=2:1"
}
tones() { # seconds
    echo "aevalsrc=0.4*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=48000:d=$1"
}
VIDEO=(-c:v mpeg2video -b:v 150k -g 12 -bf 2)

# describe NAME EXT...: one extension per audio stream, in stream order.
describe() {
    local name=$1
    shift
    local n=0
    "${FP[@]}" -show_streams -show_entries format=size -of json "$name.mpg" >"$name.json"
    for ext in "$@"; do
        local sizes="$WORK/$name.a$n.packets"
        "${FP[@]}" -fflags +noparse+nofillin -select_streams "a:$n" -show_packets \
            -show_entries packet=pts,size -of csv=p=0 "$name.mpg" >"$sizes"
        if [[ $ext == pcm ]]; then
            "${FF[@]}" -fflags +noparse+nofillin -i "$name.mpg" -map "0:a:$n" -c copy -copyinkf \
                -f data "$WORK/$name.a$n.lpcm"
            python3 - "$sizes" "$WORK/$name.a$n.lpcm" "$name.a$n.pcm" "$name.a$n.csv" 3 <<'PY'
import sys
sizes, copied, out, csv, header = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
data = open(copied, 'rb').read()
rows, pcm, at = [], bytearray(), 0
for line in open(sizes):
    pts, size = line.strip().split(',')
    size = int(size)
    pcm += data[at + header:at + size]
    rows.append('%s,%d' % ('' if pts == 'N/A' else pts, size - header))
    at += size
assert at == len(data), 'packet sizes do not add up to the copy'
open(out, 'wb').write(pcm)
open(csv, 'w').write('pts,bytes\n' + '\n'.join(rows) + '\n')
PY
        else
            "${FF[@]}" -i "$name.mpg" -map "0:a:$n" -c copy -f data "$name.a$n.$ext"
            { echo "pts,bytes"; sed 's/^N\/A,/,/' "$sizes"; } >"$name.a$n.csv"
        fi
        n=$((n + 1))
    done
    echo "made $name.mpg ($(stat -c %s "$name.mpg") bytes)"
}

# Two AC-3 streams: stereo at 192 kbit/s (substream 0x80) and mono at
# 96 kbit/s (0x81), one second.
"${FF[@]}" -f lavfi -i "$(picture 1)" -f lavfi -i "$(tones 1)" \
    -f lavfi -i "aevalsrc=0.4*sin(2*PI*550*t):s=48000:d=1" \
    -map 0:v -map 1:a -map 2:a "${VIDEO[@]}" -c:a ac3 -b:a:0 192k -b:a:1 96k \
    "${BITEXACT[@]}" -f dvd dvd_ac3_two.mpg
describe dvd_ac3_two ac3 ac3

# Every kind of audio a DVD carries, of one tone pair, 0.6 s: MPEG
# audio (0xC0), AC-3 (0x80), DTS (0x88, 768 kbit/s), LPCM 16-bit mono
# (0xA0) and a second MPEG audio stream (0xC1, mono).
"${FF[@]}" -f lavfi -i "$(picture 0.6)" -f lavfi -i "$(tones 0.6)" \
    -map 0:v -map 1:a -map 1:a -map 1:a -map 1:a -map 1:a "${VIDEO[@]}" \
    -c:a:0 mp2 -b:a:0 128k -c:a:1 ac3 -b:a:1 128k -c:a:2 dca -strict -2 -b:a:2 768k \
    -c:a:3 pcm_dvd -ac:a:3 1 -sample_fmt:a:3 s16 -c:a:4 mp2 -b:a:4 64k -ac:a:4 1 \
    "${BITEXACT[@]}" -f dvd dvd_mixed.mpg
describe dvd_mixed mp2 ac3 dts pcm mp2

# LPCM from two ramps, 0.3 s: 16-bit stereo (0xA0), left rising by
# 7 and right falling by 13 per sample from -32768 and 32767, and 24-bit
# mono (0xA1) rising by 4099 per sample from -2^23 (the 24 bits in the top of
# 32-bit input words).
python3 - "$WORK" <<'PY'
import struct, sys
n = 14400
with open(sys.argv[1] + '/ramp16.raw', 'wb') as f:
    for i in range(n):
        f.write(struct.pack('<hh', (i * 7) % 65536 - 32768, 32767 - (i * 13) % 65536))
with open(sys.argv[1] + '/ramp24.raw', 'wb') as f:
    for i in range(n):
        f.write(struct.pack('<i', (((i * 4099) % (1 << 24)) - (1 << 23)) << 8))
PY
"${FF[@]}" -f lavfi -i "$(picture 0.3)" -f s16le -ar 48000 -ac 2 -i "$WORK/ramp16.raw" \
    -f s32le -ar 48000 -ac 1 -i "$WORK/ramp24.raw" -map 0:v -map 1:a -map 2:a "${VIDEO[@]}" \
    -c:a pcm_dvd "${BITEXACT[@]}" -f dvd dvd_lpcm.mpg
describe dvd_lpcm pcm pcm

# mplex's DVD layout with navigation sectors, 0.4 s: Layer II (0xC0), AC-3
# (substream 0x81), DTS (0x8A) and LPCM 16-bit stereo (0xA3). mplex numbers
# each private stream 1 substream by the place of its input among all the
# audio inputs, so the file has no 0x80, 0x88 or 0xA0. It takes LPCM as raw
# big-endian samples and their format on its command line.
"${FF[@]}" -f lavfi -i "$(picture 0.4)" "${VIDEO[@]}" "${BITEXACT[@]}" -f mpeg2video "$WORK/mplex.m2v"
"${FF[@]}" -f lavfi -i "$(tones 0.4)" -c:a mp2 -b:a 128k "${BITEXACT[@]}" -f mp2 "$WORK/mplex.mp2"
"${FF[@]}" -f lavfi -i "$(tones 0.4)" -c:a ac3 -b:a 128k "${BITEXACT[@]}" -f ac3 "$WORK/mplex.ac3"
"${FF[@]}" -f lavfi -i "$(tones 0.4)" -c:a pcm_s16be "${BITEXACT[@]}" -f s16be "$WORK/mplex.lpcm"
"${FF[@]}" -f lavfi -i "$(tones 0.4)" -c:a dca -strict -2 -b:a 768k "${BITEXACT[@]}" -f dts "$WORK/mplex.dts"
mplex -v 0 -f 8 -L 48000:2:16 -o mplex_dvd_audio.mpg \
    "$WORK/mplex.m2v" "$WORK/mplex.mp2" "$WORK/mplex.ac3" "$WORK/mplex.dts" "$WORK/mplex.lpcm"
describe mplex_dvd_audio mp2 ac3 dts pcm
# What ffmpeg copies out of each stream is the elementary stream mplex took.
for pair in a0.mp2:mp2 a1.ac3:ac3 a2.dts:dts a3.pcm:lpcm; do
    cmp -s "mplex_dvd_audio.${pair%:*}" "$WORK/mplex.${pair#*:}" ||
        { echo "mplex_dvd_audio: ${pair%:*} is not the stream mplex took" >&2; exit 1; }
done

# 20-bit LPCM through mplex, 0.3 s: AC-3 mono (0x80), and two ramps written
# in the DVD's 20-bit packing, mono (0xA1) rising by 4099 per sample from
# -2^19 and stereo (0xA2) with that left and a right falling by 3001 from
# 2^19 - 1. mplex stores the bytes it is given, stamped at the 20-bit rate;
# the script checks that ffmpeg decodes each stream to its ramp.
python3 - "$WORK" <<'PY'
import struct, sys
# Per two sample instants: the high 16 bits of each sample (instant by
# instant, channel by channel), then a byte per two samples with their low
# 4 bits, the first in the high nibble.
def ramp(channel, i):
    return ((i * 4099) % (1 << 20)) - (1 << 19) if channel == 0 else (1 << 19) - 1 - ((i * 3001) % (1 << 20))
n = 14400
for channels, name in ((1, 'mono'), (2, 'stereo')):
    with open('%s/ramp20_%s.lpcm' % (sys.argv[1], name), 'wb') as packed:
        for first in range(0, n, 2):
            values = [ramp(c, i) & 0xFFFFF for i in (first, first + 1) for c in range(channels)]
            packed.write(b''.join(struct.pack('>H', v >> 4) for v in values))
            packed.write(bytes((values[k] & 0xF) << 4 | (values[k + 1] & 0xF) for k in range(0, len(values), 2)))
    with open('%s/ramp20_%s.s32' % (sys.argv[1], name), 'wb') as decoded:
        for i in range(n):
            decoded.write(b''.join(struct.pack('<i', ramp(c, i) << 12) for c in range(channels)))
PY
"${FF[@]}" -f lavfi -i "$(picture 0.3)" "${VIDEO[@]}" "${BITEXACT[@]}" -f mpeg2video "$WORK/mplex20.m2v"
"${FF[@]}" -f lavfi -i "aevalsrc=0.4*sin(2*PI*550*t):s=48000:d=0.3" -c:a ac3 -b:a 96k "${BITEXACT[@]}" \
    -f ac3 "$WORK/mplex20.ac3"
mplex -v 0 -f 8 -L 48000:1:20,48000:2:20 -o mplex_dvd_lpcm20.mpg \
    "$WORK/mplex20.m2v" "$WORK/mplex20.ac3" "$WORK/ramp20_mono.lpcm" "$WORK/ramp20_stereo.lpcm"
describe mplex_dvd_lpcm20 ac3 pcm pcm
cmp -s mplex_dvd_lpcm20.a0.ac3 "$WORK/mplex20.ac3" || { echo "mplex_dvd_lpcm20: a0 changed" >&2; exit 1; }
for pair in 1:mono 2:stereo; do
    n=${pair%:*}
    ramp=ramp20_${pair#*:}
    cmp -s "mplex_dvd_lpcm20.a$n.pcm" "$WORK/$ramp.lpcm" || { echo "mplex_dvd_lpcm20: a$n changed" >&2; exit 1; }
    "${FF[@]}" -i mplex_dvd_lpcm20.mpg -map "0:a:$n" -c:a pcm_s32le -f s32le "$WORK/$ramp.decoded"
    cmp -s "$WORK/$ramp.decoded" "$WORK/$ramp.s32" || { echo "mplex_dvd_lpcm20: a$n is not its ramp" >&2; exit 1; }
done

md5sum ./dvd_ac3_two.* ./dvd_mixed.* ./dvd_lpcm.* ./mplex_dvd_audio.* ./mplex_dvd_lpcm20.* >"$WORK/md5" && cp "$WORK/md5" DVD_MD5SUMS
