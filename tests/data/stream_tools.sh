# Shared by make_streams.sh and make_more_streams.sh, which source it after
# setting OUT (this folder) and WORK (a scratch folder they remove): the
# tools' flags, the lavfi sources the streams are coded from, and describe,
# which extracts a stream's elementary streams and reduces ffprobe's view of
# it to the expected values the tests read.
for tool in ffmpeg ffprobe mplex python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

FF=(ffmpeg -hide_banner -nostdin -loglevel error -y)
FP=(ffprobe -hide_banner -loglevel error -threads 1)
# Applied to every encode/mux so nothing depends on build strings, dates,
# thread scheduling or input metadata.
BITEXACT=(-threads 1 -map_metadata -1 -flags +bitexact -fflags +bitexact)

# Two steady tones, one per channel.
tones() { # rate seconds
    echo "aevalsrc=0.4*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=$1:d=$2"
}
# Moving test picture made directly in 4:2:0 (no colour conversion) and
# softened with the integer box blur so it codes in few bytes.
picture() { # WxH rate [seconds]
    echo "testsrc2=size=$1:rate=$2${3:+:duration=$3},format=yuv420p,boxblur=2:1"
}

# ---------------------------------------------------------------------------
# Extraction and measuring
# ---------------------------------------------------------------------------

# describe NAME VIDEO_FMT|- AUDIO_FMT|- MADE_WITH
#   VIDEO_FMT: mpeg1video or mpeg2video (raw muxer), AUDIO_FMT: mp2 or mp3.
describe() {
    local name=$1 vfmt=$2 afmt=$3 made_with=$4
    local mpg="$name.mpg" ves=- aes=-

    if [[ $vfmt != - ]]; then
        case $vfmt in
            mpeg1video) ves="$name.m1v" ;;
            mpeg2video) ves="$name.m2v" ;;
        esac
        "${FF[@]}" -i "$mpg" -map 0:v -c copy "${BITEXACT[@]}" -f "$vfmt" "$ves"
        # Cross-check: the PES payloads exactly as stored (no parser, no
        # timestamp fill-in) written back to back must be the same bytes.
        ffmpeg -hide_banner -nostdin -loglevel fatal -y -fflags +noparse+nofillin \
            -i "$mpg" -map 0:v -c copy -copyinkf -f data "$WORK/$name.vpes"
        cmp -s "$ves" "$WORK/$name.vpes" || { echo "$name: $ves differs from PES payloads" >&2; exit 1; }
        "${FP[@]}" -select_streams v -show_frames \
            -show_entries frame=pts,pkt_dts,pkt_pos,pkt_size,pict_type,coded_picture_number,key_frame \
            -of json "$mpg" >"$WORK/$name.frames.json"
        if [[ $vfmt == mpeg2video ]]; then
            # Picture types in stream order, read from the picture headers.
            ffmpeg -hide_banner -nostdin -loglevel info -i "$ves" -c copy \
                -bsf:v trace_headers -f null - 2>"$WORK/$name.trace.txt"
        fi
    fi
    if [[ $afmt != - ]]; then
        aes="$name.$afmt"
        local extra=()
        [[ $afmt == mp3 ]] && extra=(-id3v2_version 0 -write_id3v1 0 -write_xing 0)
        "${FF[@]}" -i "$mpg" -map 0:a -c copy "${BITEXACT[@]}" "${extra[@]}" -f "$afmt" "$aes"
        ffmpeg -hide_banner -nostdin -loglevel fatal -y -fflags +noparse+nofillin \
            -i "$mpg" -map 0:a -c copy -copyinkf -f data "$WORK/$name.apes"
        cmp -s "$aes" "$WORK/$name.apes" || { echo "$name: $aes differs from PES payloads" >&2; exit 1; }
    fi

    "${FP[@]}" -show_streams -show_format -of json "$mpg" >"$WORK/$name.probe.json"
    "${FP[@]}" -show_packets -of json "$mpg" >"$WORK/$name.packets.json"
    "${FP[@]}" -fflags +noparse+nofillin -show_packets -of json "$mpg" >"$WORK/$name.pes.json"

    python3 "$OUT/probe_to_expected.py" "$name" "$WORK" "$OUT" "$ves" "$aes" "$made_with"
    echo "made $mpg ($(stat -c %s "$mpg") bytes)"
}
