#!/usr/bin/python3
"""Scores lumaqc's event detectors, and FFmpeg's counterparts, on real footage with impairments
inserted at known frames.

Usage: calibrate_footage.py LUMAQC WORKDIR OUTPUT.md
       calibrate_footage.py --from-log LOG WORKDIR OUTPUT.md   (scores the lines an earlier run printed
                                                               on standard error, finished or not)

Sources are short videos shipped in Debian documentation and example packages (camera footage and a CG
film excerpt), fetched with `apt-get download` and unpacked with `dpkg -x` under WORKDIR, never
installed. Some sources tune the detectors (calibration), the others are held out and reported apart.
From each source a few segments of SEGMENT frames at the source's own rate are decoded; each segment
gives clean clips (x264 CRF 23, MPEG-2 q 4 in 12-frame GOPs) and impaired ones, where frames
SECTION[0]..SECTION[1] are made black, frozen, flickering, blurred, noisy, blocky or interlaced, the
whole clip then coded with x264 CRF 23 (or MPEG-2) as real footage is.

A section is found when an event of its detector overlaps it (two frames of slack); an event is right
when it overlaps a section of its own kind. False events are those in clean clips, per ten minutes.
The result is appended to OUTPUT.md as its own section (any earlier one is replaced).
"""
import json
import os
import re
import shutil
import subprocess
import sys

import numpy as np

PACKAGES = ["opencv-doc", "python-kivy-examples"]
# name -> (path inside the unpacked packages, kind, role)
SOURCES = {
    "vtest": ("usr/share/doc/opencv-doc/examples/data/vtest.avi", "camera, fixed, people walking", "calibration"),
    "Megamind": ("usr/share/doc/opencv-doc/examples/data/Megamind.avi", "CG film", "calibration"),
    "cityCC0": ("usr/share/kivy-examples/widgets/cityCC0.mpg", "camera, city street", "held-out"),
    "tree": ("usr/share/doc/opencv-doc/examples/data/tree.avi", "camera, handheld tree", "held-out"),
}
SEGMENT = 100
SECTION = (40, 59)
SLACK = 2
MAX_SEGMENTS = 1

# impairment -> lumaqc detectors that report it, FFmpeg counterpart
FAMILIES = {
    "black": ["blackout"],
    "freeze": ["freeze", "freezing"],
    "flicker": ["flicker"],
    "blur": ["blur"],
    "noise": ["noise"],
    "blocking": ["blockiness", "block_loss"],
    "interlace": ["interlace"],
}


def run(*args, **kw):
    return subprocess.run(list(args), check=True, **kw)


def ffmpeg(*args):
    run("ffmpeg", "-v", "error", "-nostdin", "-y", *args)


def fetch(workdir):
    root = os.path.join(workdir, "pkgroot")
    debs = os.path.join(workdir, "debs")
    os.makedirs(debs, exist_ok=True)
    for pkg in PACKAGES:
        if not any(f.startswith(pkg + "_") for f in os.listdir(debs)):
            run("apt-get", "download", pkg, cwd=debs)
        deb = [f for f in os.listdir(debs) if f.startswith(pkg + "_")][0]
        if not os.path.exists(os.path.join(root, ".done-" + pkg)):
            run("dpkg", "-x", os.path.join(debs, deb), root)
            open(os.path.join(root, ".done-" + pkg), "w").close()
    return root


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                          "stream=width,height,r_frame_rate,nb_read_frames", "-of", "json", path],
                         check=True, capture_output=True, text=True).stdout
    s = json.loads(out)["streams"][0]
    num, den = s["r_frame_rate"].split("/")
    return int(s["width"]), int(s["height"]), float(num) / float(den), int(s["nb_read_frames"])


def decode(path, start, w, h):
    """SEGMENT frames from `start` as an array [n, h*w*3/2] of yuv420p, even size, width up to 720."""
    scale = f"scale='min(720,iw)':-2:flags=bicubic,crop=floor(iw/2)*2:floor(ih/2)*2"
    raw = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-vf",
                          f"select=gte(n\\,{start}),{scale},format=yuv420p", "-vsync", "passthrough",
                          "-frames:v", str(SEGMENT), "-f", "rawvideo", "-"], check=True, capture_output=True).stdout
    sw = min(720, w)
    sh = int(round(h * sw / w / 2)) * 2
    size = sw * sh * 3 // 2
    n = len(raw) // size
    return np.frombuffer(raw[:n * size], dtype=np.uint8).reshape(n, size).copy(), sw, sh


def luma(frames, w, h):
    return frames[:, :w * h].reshape(-1, h, w)


def impair(kind, frames, w, h):
    f = frames.copy()
    a, b = SECTION
    y = luma(f, w, h)
    if kind == "black":
        # Studio black with a little noise, as a camera's or a decoder's black reads.
        rng = np.random.default_rng(1)
        y[a:b + 1] = np.clip(16 + rng.normal(0, 1.0, y[a:b + 1].shape), 0, 255).astype(np.uint8)
        f[a:b + 1, w * h:] = 128
    elif kind == "freeze":
        f[a:b + 1] = f[a - 1]
    elif kind == "freeze2":
        f[a:a + 2] = f[a - 1]
    elif kind == "flicker":
        for i in range(a, b + 1):
            d = 14 if (i // 2) % 2 else -14
            y[i] = np.clip(y[i].astype(np.int16) + d, 0, 255).astype(np.uint8)
    elif kind == "interlace":
        # Field weaving of a moving source: odd lines from two frames later (fields 1/50 s apart at 25 fps
        # are between one and two source frames apart at the rates of these sources).
        src = y.copy()
        for i in range(a, b + 1):
            y[i, 1::2] = src[min(i + 1, len(src) - 1), 1::2]
    return f


def write_yuv(frames, path):
    with open(path, "wb") as out:
        out.write(frames.tobytes())


def code(yuv, w, h, fps, out, codec):
    raw = ["-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", f"{w}x{h}", "-r", f"{fps:.6f}", "-i", yuv]
    if codec == "x264":
        ffmpeg(*raw, "-c:v", "libx264", "-preset", "fast", "-crf", "23", out)
    elif codec == "mpeg2":
        ffmpeg(*raw, "-c:v", "mpeg2video", "-q:v", "4", "-g", "12", out)


def section_filtered(yuv, w, h, fps, out, graph):
    """Applies an ffmpeg filter to the section only (blur, noise), the rest untouched."""
    a, b = SECTION
    raw = ["-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", f"{w}x{h}", "-r", f"{fps:.6f}", "-i", yuv]
    ffmpeg(*raw, "-filter_complex",
           f"[0]split[c][d];[d]{graph}[e];[c][e]overlay=enable='between(n,{a},{b})',format=yuv420p",
           "-f", "rawvideo", out)


def blocky(yuv, w, h, fps, out, work, frames=SEGMENT):
    """The section taken from a heavily compressed coding of the clip (MPEG-2 at its coarsest quantiser)."""
    a, b = SECTION
    bad = os.path.join(work, "bad.m2v")
    raw = ["-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", f"{w}x{h}", "-r", f"{fps:.6f}"]
    ffmpeg(*raw, "-i", yuv, "-c:v", "mpeg2video", "-q:v", "31", "-g", "12", bad)
    ffmpeg(*raw, "-i", yuv, "-i", bad, "-frames:v", str(frames), "-filter_complex",
           f"[0][1]overlay=enable='between(n,{a},{b})',format=yuv420p", "-f", "rawvideo", out)
    os.remove(bad)


def lumaqc_events(lumaqc, clip, work):
    jsonl = os.path.join(work, "events.jsonl")
    run(lumaqc, "--no-log", "-q", "--jsonl", jsonl, clip)
    with open(jsonl) as f:
        lines = f.read().splitlines()
    return json.loads(lines[-1]).get("events", [])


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


def overlaps(first, last, section):
    return last >= section[0] - SLACK and first <= section[1] + SLACK


def from_log(log, workdir, output):
    import ast
    root = fetch(workdir)
    fps = {}
    score = {}
    content = {}
    pattern = re.compile(r"footage: (\S+) segment (\d+) (\S+) (\S+): lumaqc (\[.*\]) ffmpeg (\[.*\])$")
    with open(log) as f:
        for line in f:
            m = pattern.match(line.strip())
            if not m:
                continue
            name, seg, kind, codec, ours, theirs = m.groups()
            ours, theirs = ast.literal_eval(ours), ast.literal_eval(theirs)
            if name not in fps:
                fps[name] = probe(os.path.join(root, SOURCES[name][0]))[2]
            if kind == "clean":
                content[(name, seg, codec)] = (ours, theirs)
            clean = content.get((name, seg, codec), content.get((name, seg, "x264"), ([], [])))
            frames = max([e[2] + 1 for e in ours + theirs] + [SEGMENT])
            record(score, SOURCES[name][2], kind, ours, theirs, min(frames, SEGMENT) / fps[name], *clean)
    write(output, score)


def main():
    if sys.argv[1] == "--from-log":
        from_log(*sys.argv[2:5])
        return
    lumaqc, workdir, output = sys.argv[1:4]
    workdir = os.path.abspath(workdir)
    work = os.path.join(workdir, "footage")
    os.makedirs(work, exist_ok=True)
    root = fetch(workdir)
    # per role: family -> [sections, found, events, right]; clean seconds; per detector clean events
    score = {}
    for name, (rel, what, role) in SOURCES.items():
        path = os.path.join(root, rel)
        w, h, fps, n = probe(path)
        starts = list(range(0, max(n - SEGMENT, 0) + 1, max((n - SEGMENT) // max(MAX_SEGMENTS - 1, 1), SEGMENT)))
        for seg, start in enumerate(starts[:MAX_SEGMENTS]):
            frames, sw, sh = decode(path, start, w, h)
            if len(frames) < SECTION[1] + 8:
                continue
            length = len(frames)
            clips = [("clean", "x264"), ("clean", "mpeg2"), ("black", "x264"), ("black", "mpeg2"),
                     ("freeze", "x264"), ("freeze2", "x264"), ("freeze", "mpeg2"), ("flicker", "x264"),
                     ("blur", "x264"), ("noise", "x264"), ("blocking", "x264"), ("interlace", "x264")]
            content = {}  # codec -> events of the clean clip: what the programme itself holds
            clean_yuv = os.path.join(work, "clean.yuv")
            write_yuv(frames, clean_yuv)
            for kind, codec in clips:
                yuv = os.path.join(work, "impaired.yuv")
                if kind == "blur":
                    section_filtered(clean_yuv, sw, sh, fps, yuv, "gblur=sigma=2.5")
                elif kind == "noise":
                    section_filtered(clean_yuv, sw, sh, fps, yuv, "noise=alls=24:allf=t")
                elif kind == "blocking":
                    blocky(clean_yuv, sw, sh, fps, yuv, work, length)
                else:
                    write_yuv(impair(kind, frames, sw, sh), yuv)
                clip = os.path.join(work, f"clip.{'mp4' if codec == 'x264' else 'mpg'}")
                code(yuv, sw, sh, fps, clip, codec)
                ours = [(e["detector"], e["first_frame"], e["last_frame"]) for e in lumaqc_events(lumaqc, clip, work)]
                theirs = ffmpeg_events(clip)
                if kind == "clean":
                    content[codec] = (ours, theirs)
                clean_ours, clean_theirs = content.get(codec, content.get("x264", ([], [])))
                record(score, role, kind, ours, theirs, length / fps, clean_ours, clean_theirs)
                print(f"footage: {name} segment {seg} {kind} {codec}: lumaqc {ours} ffmpeg {theirs}", file=sys.stderr)
    write(output, score)


def in_content(e, content):
    """An event the clean clip has too (same detector, overlapping): part of the programme (a black
    frame or a still scene in the film), not of the inserted impairment."""
    return any(c[0] == e[0] and c[2] >= e[1] and c[1] <= e[2] for c in content)


def record(score, role, kind, ours, theirs, seconds, clean_ours=(), clean_theirs=()):
    s = score.setdefault(role, {"clean_seconds": 0.0, "fam": {}})
    if kind != "clean":
        ours = [e for e in ours if not in_content(e, clean_ours)]
        theirs = [e for e in theirs if not in_content(e, clean_theirs)]
    fam_kind = "freeze" if kind == "freeze2" else kind
    for tool, events in (("lumaqc", ours), ("ffmpeg", theirs)):
        for fam, dets in FAMILIES.items():
            names = dets if tool == "lumaqc" else [FFMPEG_FAMILY.get(fam, "")]
            f = s["fam"].setdefault((tool, fam), {"sections": 0, "found": 0, "events": 0, "right": 0, "clean": 0})
            mine = [e for e in events if e[0] in names]
            f["events"] += len(mine)
            f["right"] += sum(1 for e in mine if fam == fam_kind and overlaps(e[1], e[2], SECTION))
            if kind == "clean":
                f["clean"] += len(mine)
            if fam == fam_kind:
                f["sections"] += 1
                f["found"] += any(overlaps(e[1], e[2], SECTION) for e in mine)
    if kind == "clean":
        s["clean_seconds"] += seconds


def pct(a, b):
    return f"{100.0 * a / b:.0f}%" if b else "–"


def write(output, score):
    lines = ["## Events on real footage\n",
             "Written by `scripts/calibrate_footage.py` (part of `make calibrate`). Sources: "
             + "; ".join(f"{n} ({w}, {r})" for n, (_, w, r) in SOURCES.items())
             + f". Segments of {SEGMENT} frames at the source's rate, impaired on frames {SECTION[0]}–{SECTION[1]}"
             " (black with noise, frozen for 20 and for 2 frames, ±14-level flicker every 2 frames, Gaussian blur"
             " σ 2.5, noise 24, MPEG-2 q 31, fields woven from the next frame), coded with x264 CRF 23 (black and"
             " freeze also with MPEG-2 q 4). Found: sections overlapped by an event of their detector (2 frames of"
             " slack); right: events overlapping a section of their kind; false: events in clean clips (x264 CRF 23"
             " and MPEG-2 q 4) per ten minutes. Events the clean clip of the same segment has too (a black frame or"
             " a still shot in the programme itself) are left out of the impaired clips' counts, for both tools,"
             " and counted as false in the clean clips. FFmpeg: blackdetect and freezedetect with their defaults, idet"
             " (3 frames in a row judged TFF/BFF), blurdetect above 7 and blockdetect above 3.5 on 3 frames in a"
             " row.\n"]
    for role in ("calibration", "held-out"):
        s = score.get(role)
        if not s:
            continue
        minutes10 = s["clean_seconds"] / 600.0
        lines.append(f"\n### {role} sources ({s['clean_seconds']:.0f} s of clean footage)\n\n"
                     "| impairment | lumaqc found | lumaqc right | lumaqc false /10 min | FFmpeg found | FFmpeg right"
                     " | FFmpeg false /10 min |\n|---|---|---|---|---|---|---|\n")
        for fam in FAMILIES:
            cells = []
            for tool in ("lumaqc", "ffmpeg"):
                f = s["fam"].get((tool, fam))
                if tool == "ffmpeg" and fam not in FFMPEG_FAMILY or f is None:
                    cells += ["–", "–", "–"]
                    continue
                cells += [f"{f['found']}/{f['sections']}", f"{pct(f['right'], f['events'])} of {f['events']}",
                          f"{f['clean'] / minutes10:.1f}" if minutes10 else "–"]
            lines.append(f"| {fam} | " + " | ".join(cells) + " |\n")
    text = "".join(lines)
    old = open(output).read() if os.path.exists(output) else ""
    cut = old.find("## Events on real footage")
    if cut >= 0:
        old = old[:cut]
    with open(output, "w") as f:
        f.write(old.rstrip("\n") + "\n\n" + text if old else text)
    print(text)


if __name__ == "__main__":
    main()
