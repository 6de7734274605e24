#!/bin/sh
# Writes durations.csv: for each committed single stream, ffprobe's span of
# the streams the reader follows (the first MPEG audio and the first MPEG
# video stream by id, or the DVD audio substream named in audio_stream,
# which the tests then choose): the latest packet end (PTS + duration) less
# the earliest decoding time, in ms, and the video's frame period (the audio
# frame's for a stream without video). Run from anywhere; needs ffprobe and
# python3. The tests read the file; CI does not run this script.
set -eu
cd "$(dirname "$0")"
python3 - "$@" > durations.csv <<'PY'
import json, subprocess
STREAMS = ["audio_lsf", "audio_mp3", "audio_only", "dvd_wide", "joined_sizes", "late_audio_5s", "late_video",
           "late_video_4s", "late_video_8s", "late_video_10s", "long_seek", "mpeg1_system", "mpeg2_program", "mplex_dvd",
           "mplex_vcd", "ntsc_2997", "svcd_4x3", "vcd_4x3", "video_only"]
# DVD streams with the substream followed.
SUBSTREAMS = [("dvd_ac3_two", "0x80"), ("dvd_lpcm", "0xa0"), ("dvd_mixed", "0x88")]
def probe(*args):
    return json.loads(subprocess.run(["ffprobe", "-v", "error", "-probesize", "100M", "-analyzeduration", "100M",
                                      "-of", "json", *args],
                                     capture_output=True, text=True, check=True).stdout)
print("name,audio_stream,span_ms,frame_ms")
for name, substream in [(n, "default") for n in STREAMS] + SUBSTREAMS:
    path = name + ".mpg"
    streams = probe("-show_streams", path)["streams"]
    def first(kind, codecs):
        found = [s for s in streams if s["codec_type"] == kind and s["codec_name"] in codecs]
        return min(found, key=lambda s: int(s.get("id", "0"), 16)) if found else None
    if substream == "default":
        audio = first("audio", ("mp1", "mp2", "mp3"))
    else:
        audio = next(s for s in streams if s["codec_type"] == "audio" and s.get("id") == substream)
    video = first("video", ("mpeg1video", "mpeg2video"))
    followed = [s["index"] for s in (audio, video) if s is not None]
    packets = probe("-show_packets", "-show_entries", "packet=stream_index,pts_time,dts_time,duration_time",
                    path)["packets"]
    low = high = None
    for p in packets:
        if p["stream_index"] not in followed:
            continue
        decode = p.get("dts_time", p.get("pts_time"))
        if decode not in (None, "N/A"):
            low = float(decode) if low is None else min(low, float(decode))
        shown = p.get("pts_time", decode)
        if shown not in (None, "N/A"):
            end = float(shown) + float(p.get("duration_time", "0") or 0)
            high = end if high is None else max(high, end)
    if video is not None:
        num, den = video["r_frame_rate"].split("/")
        if int(num) == 0 or int(den) == 0:
            num, den = video["avg_frame_rate"].split("/")
        frame = 1000.0 * int(den) / int(num)
    else:
        frame = 1000.0 * (384 if audio["codec_name"] == "mp1" else 576 if audio["codec_name"] == "mp3"
                          and int(audio["sample_rate"]) < 32000 else 1152) / int(audio["sample_rate"])
    print("%s,%s,%.3f,%.3f" % (name, substream, (high - low) * 1000.0, frame))
PY
