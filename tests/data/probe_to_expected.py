#!/usr/bin/env python3
"""Reduce ffprobe/ffmpeg output for one test stream to the expected-value files.

Called by make_streams.sh; not used by the test suite or CI.  Everything it
writes is copied from tool output (ffprobe JSON, trace_headers log, file
sizes of what ffmpeg extracted); the only thing it adds is the join between
ffprobe's packet list (decode order) and its frame list (pict_type), plus
consistency checks that abort the generation if the tools disagree.

usage: probe_to_expected.py NAME WORKDIR OUTDIR VIDEO_ES|- AUDIO_ES|- MADE_WITH
  WORKDIR holds NAME.probe.json, NAME.packets.json, NAME.pes.json and, when the
  stream has video, NAME.frames.json and optionally NAME.trace.txt.
"""
import csv
import json
import os
import re
import sys


def die(msg):
    sys.exit("probe_to_expected: %s" % msg)


def load(path):
    with open(path) as f:
        return json.load(f)


def ival(v):
    """ffprobe prints N/A (or omits the key) for a missing timestamp."""
    if v is None or v == "N/A":
        return None
    return int(v)


def cell(v):
    return "" if v is None else v


def main():
    name, work, out, vid_es, aud_es, made_with = sys.argv[1:7]
    probe = load(os.path.join(work, name + ".probe.json"))
    packets = load(os.path.join(work, name + ".packets.json"))["packets"]
    pes = load(os.path.join(work, name + ".pes.json"))["packets"]

    streams = probe["streams"]
    by_index = {s["index"]: s for s in streams}
    vstreams = [s for s in streams if s["codec_type"] == "video"]
    astreams = [s for s in streams if s["codec_type"] == "audio"]
    if len(vstreams) > 1 or len(astreams) > 1:
        die("%s: expected at most one video and one audio stream" % name)
    vs = vstreams[0] if vstreams else None
    aus = astreams[0] if astreams else None

    # ---- PES list (ffprobe -fflags +noparse+nofillin): one entry per PES ----
    pes_rows = []
    pes_at = {}  # (stream index, pos) -> row
    for i, p in enumerate(pes):
        s = by_index[p["stream_index"]]
        row = {
            "index": i,
            "stream": s["codec_type"],
            "stream_id": s.get("id", ""),
            "pos": int(p["pos"]),
            "payload_size": int(p["size"]),
            "pts": ival(p.get("pts")),
            "dts": ival(p.get("dts")),
        }
        pes_rows.append(row)
        key = (p["stream_index"], row["pos"])
        if key in pes_at:
            die("%s: two PES packets of one stream at pos %d" % (name, row["pos"]))
        pes_at[key] = row
    with open(os.path.join(out, name + ".pes.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["index", "stream", "stream_id", "pos", "payload_size", "pts", "dts"])
        for r in pes_rows:
            w.writerow([r["index"], r["stream"], r["stream_id"], r["pos"],
                        r["payload_size"], cell(r["pts"]), cell(r["dts"])])

    def pes_stats(stream):
        rows = [r for r in pes_rows if stream is not None and r["stream"] == stream["codec_type"]]
        return {
            "count": len(rows),
            "with_pts_and_dts": sum(1 for r in rows if r["pts"] is not None and r["dts"] is not None and r["pts"] != r["dts"]),
            "with_pts_only": sum(1 for r in rows if r["pts"] is not None and (r["dts"] is None or r["dts"] == r["pts"])),
            "without_timestamp": sum(1 for r in rows if r["pts"] is None),
            "payload_bytes": sum(r["payload_size"] for r in rows),
        }

    # ---- access units (parsed ffprobe packets) ----
    def units(stream):
        """ffprobe's parsed packets of one stream, in stream order, each tied
        to the PES packet in which its first byte lies (found by adding up
        packet sizes against PES payload sizes).  ffprobe's own packet pos is
        not used for that: its parser leaves it out for most units that do not
        open a PES packet and, when several units start in one PES packet,
        may name a later PES packet."""
        spes = [r for r in pes_rows if r["stream"] == stream["codec_type"]]
        starts = []
        acc = 0
        for r in spes:
            starts.append(acc)
            acc += r["payload_size"]
        rows = []
        offset = 0
        j = 0
        seen = set()
        for p in packets:
            if p["stream_index"] != stream["index"]:
                continue
            while j + 1 < len(spes) and starts[j + 1] <= offset:
                j += 1
            pr = spes[j]
            first = pr["index"] not in seen
            seen.add(pr["index"])
            fpos = p.get("pos")
            # The PES timestamp belongs to the first unit that starts in it.
            pes_pts = pr["pts"] if first else None
            pes_dts = pr["dts"] if first else None
            pts = ival(p.get("pts"))
            dts = ival(p.get("dts"))
            if pes_pts is not None and (pts != pes_pts or dts != pes_dts):
                die("%s: unit %d pts/dts %s/%s differ from its PES %s/%s"
                    % (name, len(rows), pts, dts, pes_pts, pes_dts))
            size = int(p["size"])
            rows.append({
                "index": len(rows),
                "pts": pts,
                "dts": dts,
                "size": size,
                "pos": pr["pos"],
                "es_offset": offset,
                "first_in_pes": 1 if first else 0,
                "key": 1 if "K" in p.get("flags", "") else 0,
                "ffprobe_pos": -1 if fpos is None else int(fpos),
                "pes_pts": pes_pts,
                "pes_dts": pes_dts,
            })
            offset += size
        return rows

    def check_es(path, rows, stream):
        size = os.path.getsize(os.path.join(out, path))
        if sum(r["size"] for r in rows) != size:
            die("%s: %s is %d bytes but ffprobe packets add up to %d"
                % (name, path, size, sum(r["size"] for r in rows)))
        if pes_stats(stream)["payload_bytes"] != size:
            die("%s: %s is %d bytes but PES payloads add up to %d"
                % (name, path, size, pes_stats(stream)["payload_bytes"]))
        return size

    facts = {
        "file": name + ".mpg",
        "size": os.path.getsize(os.path.join(out, name + ".mpg")),
        "made_with": made_with,
        "format": {k: probe["format"].get(k) for k in ("format_name", "start_time", "duration", "nb_streams")},
        "streams": [{"index": s["index"], "codec_type": s["codec_type"],
                     "codec_name": s.get("codec_name"), "id": s.get("id")} for s in streams],
    }

    if vs is not None:
        vrows = units(vs)
        frames = load(os.path.join(work, name + ".frames.json"))["frames"]
        by_coded = {}
        for fr in frames:
            n = int(fr["coded_picture_number"])
            if n in by_coded:
                die("%s: coded_picture_number %d twice" % (name, n))
            by_coded[n] = fr
        # PROBE_ALLOW_UNDECODED=1: a picture the decoder gave no frame for (it
        # drops one where the picture size changes) takes its type from its
        # picture header (trace_headers) instead.
        allow_undecoded = os.environ.get("PROBE_ALLOW_UNDECODED") == "1"
        if len(frames) != len(vrows) and not allow_undecoded:
            die("%s: %d decoded frames but %d video packets" % (name, len(frames), len(vrows)))
        for r in vrows:
            fr = by_coded.get(r["index"])
            if fr is None:
                if not allow_undecoded:
                    die("%s: no frame with coded_picture_number %d" % (name, r["index"]))
                r["pict_type"] = None
                continue
            if int(fr.get("pkt_pos", -1)) != r["ffprobe_pos"] or int(fr["pkt_size"]) != r["size"]:
                die("%s: frame %d pos/size do not match its packet" % (name, r["index"]))
            if r["pts"] is not None and ival(fr.get("pts")) != r["pts"]:
                die("%s: frame %d pts %s != packet pts %s" % (name, r["index"], fr.get("pts"), r["pts"]))
            r["pict_type"] = fr["pict_type"]
        trace = os.path.join(work, name + ".trace.txt")
        if os.path.exists(trace):
            letters = {1: "I", 2: "P", 3: "B"}
            with open(trace) as f:
                types = [letters[int(m.group(1))] for m in
                         re.finditer(r"picture_coding_type\s+[01]+ = (\d+)", f.read())]
            if len(types) != len(vrows):
                die("%s: trace_headers shows %d pictures, ffprobe %d" % (name, len(types), len(vrows)))
            for r, t in zip(vrows, types):
                if r["pict_type"] is None:
                    r["pict_type"] = t
            if types != [r["pict_type"] for r in vrows]:
                die("%s: trace_headers picture types differ from ffprobe's" % name)
        if any(r["pict_type"] is None for r in vrows):
            die("%s: pictures without a type" % name)
        with open(os.path.join(out, name + ".frames.csv"), "w", newline="") as f:
            w = csv.writer(f, lineterminator="\n")
            w.writerow(["index", "pict_type", "pts", "dts", "size", "es_offset", "pos",
                        "first_in_pes", "key", "pes_pts", "pes_dts"])
            for r in vrows:
                w.writerow([r["index"], r["pict_type"], cell(r["pts"]), cell(r["dts"]), r["size"],
                            r["es_offset"], r["pos"], r["first_in_pes"], r["key"],
                            cell(r["pes_pts"]), cell(r["pes_dts"])])
        es_size = check_es(vid_es, vrows, vs)
        count = lambda t: sum(1 for r in vrows if r["pict_type"] == t)
        facts["video"] = {
            "id": vs.get("id"),
            "codec_name": vs["codec_name"],
            "profile": vs.get("profile"),
            "width": vs["width"],
            "height": vs["height"],
            "r_frame_rate": vs["r_frame_rate"],
            "avg_frame_rate": vs["avg_frame_rate"],
            "start_pts": vs.get("start_pts"),
            "start_time": vs.get("start_time"),
            "first_dts": vrows[0]["dts"],
            "last_dts": vrows[-1]["dts"],
            "frames": len(vrows),
            "i_frames": count("I"),
            "p_frames": count("P"),
            "b_frames": count("B"),
            "frames_with_pes_timestamp": sum(1 for r in vrows if r["pes_pts"] is not None),
            "es_file": vid_es,
            "es_size": es_size,
            "pes": pes_stats(vs),
        }

    if aus is not None:
        arows = units(aus)
        with open(os.path.join(out, name + ".audio_packets.csv"), "w", newline="") as f:
            w = csv.writer(f, lineterminator="\n")
            w.writerow(["index", "pts", "dts", "size", "es_offset", "pos", "first_in_pes", "pes_pts"])
            for r in arows:
                w.writerow([r["index"], cell(r["pts"]), cell(r["dts"]), r["size"], r["es_offset"],
                            r["pos"], r["first_in_pes"], cell(r["pes_pts"])])
        es_size = check_es(aud_es, arows, aus)
        facts["audio"] = {
            "id": aus.get("id"),
            "codec_name": aus["codec_name"],
            "sample_rate": int(aus["sample_rate"]),
            "channels": aus["channels"],
            "channel_layout": aus.get("channel_layout"),
            "bit_rate": ival(aus.get("bit_rate")),
            "start_pts": aus.get("start_pts"),
            "start_time": aus.get("start_time"),
            "first_pts": arows[0]["pts"],
            "last_pts": arows[-1]["pts"],
            "packets": len(arows),
            "packets_with_pes_timestamp": sum(1 for r in arows if r["pes_pts"] is not None),
            "es_file": aud_es,
            "es_size": es_size,
            "pes": pes_stats(aus),
        }

    with open(os.path.join(out, name + ".json"), "w") as f:
        json.dump(facts, f, indent=2, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
