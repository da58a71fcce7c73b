"""FFmpeg's detectors on a coded clip, the counterparts lumaqc's events are scored against, and the
cache of their verdicts next to the clip."""
import json
import os
import re
import subprocess


def ffmpeg_events(clip):
    """FFmpeg's detectors on the clip: lists of (detector, first, last)."""
    meta = subprocess.run(
        ["ffmpeg", "-v", "info", "-nostdin", "-i", clip, "-vf",
         "blackdetect,freezedetect,idet,blurdetect,blockdetect,metadata=mode=print:file=-", "-an", "-f", "null", "-"],
        capture_output=True, text=True)
    frames = []
    cur = None
    for line in meta.stdout.splitlines():
        m = re.match(r"frame:(\d+)\s", line)
        if m:
            cur = {"n": int(m.group(1))}
            frames.append(cur)
            continue
        if cur is not None and "=" in line:
            k, v = line.split("=", 1)
            cur[k.strip()] = v.strip()
    events = []
    # blackdetect and freezedetect: intervals from their start/end metadata.
    for det, start_key, end_key in (("blackdetect", "lavfi.black_start", "lavfi.black_end"),
                                    ("freezedetect", "lavfi.freezedetect.freeze_start", "lavfi.freezedetect.freeze_end")):
        first = None
        for fr in frames:
            if start_key in fr and first is None:
                first = fr["n"]
            if end_key in fr and first is not None:
                events.append((det, first, fr["n"] - 1))
                first = None
        if first is not None:
            events.append((det, first, frames[-1]["n"]))
    # idet: runs of at least 3 frames whose single-frame verdict is TFF or BFF.
    runs_of(events, "idet", frames, lambda fr: fr.get("lavfi.idet.single.current_frame") in ("tff", "bff"))
    # blurdetect, blockdetect: per-frame values; runs of at least 3 frames past a fixed level.
    runs_of(events, "blurdetect", frames, lambda fr: float(fr.get("lavfi.blur", 0)) > 7.0)
    runs_of(events, "blockdetect", frames, lambda fr: float(fr.get("lavfi.block", 0)) > 3.5)
    return events


def runs_of(events, name, frames, passes, min_frames=3):
    first = None
    for i, fr in enumerate(frames + [None]):
        ok = fr is not None and passes(fr)
        if ok and first is None:
            first = fr["n"]
        if not ok and first is not None:
            last = frames[i - 1]["n"]
            if last - first + 1 >= min_frames:
                events.append((name, first, last))
            first = None


FFMPEG_FAMILY = {"black": "blackdetect", "freeze": "freezedetect", "blur": "blurdetect", "blocking": "blockdetect",
                 "interlace": "idet"}


def cached_ffmpeg_events(clip):
    cache = clip + ".ffmpeg.json"
    if os.path.exists(cache):
        with open(cache) as f:
            return [tuple(e) for e in json.load(f)]
    events = ffmpeg_events(clip)
    dump_json(events, cache)
    return events


def dump_json(value, path):
    """Writes the file whole or not at all: other runs may read the same clips at the time."""
    with open(path + f".{os.getpid()}.part", "w") as f:
        json.dump(value, f)
    os.replace(path + f".{os.getpid()}.part", path)
