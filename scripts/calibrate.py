#!/usr/bin/env python3
"""Measures how every lumaqc column behaves on real photographs, clean and impaired.

Usage: calibrate.py LUMAQC WORKDIR OUTPUT.md   (`make calibrate` writes docs/calibration.md)

For each photograph (wallpapers of Debian's plasma-workspace-wallpapers) ffmpeg makes a 720x576 clip
of 50 frames at 25 fps panning 4 pixels per frame across the picture, then impaired versions of it:
x264 and MPEG-2 at several levels, blur, noise, bars, interlacing, black and frozen sections, brightness
flicker and damaged MPEG-2 packets. lumaqc measures each clip; the table gives, per column and clip kind,
the median and the 5th to 95th percentile of the values (NaN, inf and -1 left out and counted apart),
and the events the default detectors find in each kind of clip.
Section impairments (black, frozen, flicker) are measured on the frames of their section only.
"""
import json
import math
import os
import subprocess
import sys

PHOTOS = ["BytheWater", "EveningGlow", "FallenLeaf", "Path"]
WALLPAPERS = "/usr/share/wallpapers"
W, H, FRAMES, FPS = 720, 576, 50, 25
SECTION = (20, 29)        # frames of the black and frozen sections
FLICKER = (20, 39)        # frames of the brightness flicker

COLUMNS = ["Blockiness", "SA", "Letterbox", "Pillarbox", "Blockloss", "Blur", "TA", "Blackout", "Freezing",
           "Exposure", "Contrast", "Interlace", "Noise", "Slice", "Flickering"]
DERIVED = "Exposure swing"  # |Exposure(i) - Exposure(i-1)|, what the brightness-flicker detector reads

RAW = ["-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", f"{W}x{H}", "-r", str(FPS)]


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True)


def photo_file(name):
    folder = os.path.join(WALLPAPERS, name, "contents", "images")
    files = sorted(os.listdir(folder))
    preferred = [f for f in files if f.startswith("1920x1080")]
    return os.path.join(folder, (preferred or files)[-1])


def pan(photo, out, step=4, frames=FRAMES):
    ffmpeg("-loop", "1", "-framerate", str(FPS), "-i", photo, "-vf",
           f"scale=1280:720:force_original_aspect_ratio=increase,crop={W}:{H}:'{step}*n':72,format=yuv420p",
           "-frames:v", str(frames), "-f", "rawvideo", out)


def filtered(src, out, graph):
    ffmpeg(*RAW, "-i", src, "-filter_complex", graph, "-f", "rawvideo", "-pix_fmt", "yuv420p", out)


def coded(src, out, codec_args, ext, bsf=None):
    mid = out + ext
    ffmpeg(*RAW, "-i", src, *codec_args, mid)
    if bsf:
        bad = out + ".bad" + ext
        ffmpeg("-i", mid, "-c", "copy", "-bsf:v", bsf, bad)
        os.remove(mid)
        mid = bad
    # Damaged packets make the decoder complain on every frame: only fatal errors are shown.
    subprocess.run(["ffmpeg", "-v", "fatal", "-y", "-i", mid, "-f", "rawvideo", "-pix_fmt", "yuv420p", out],
                   check=True)
    os.remove(mid)


X264 = lambda crf: (["-c:v", "libx264", "-preset", "medium", "-crf", str(crf)], ".mkv")
MPEG2 = lambda q: (["-c:v", "mpeg2video", "-q:v", str(q), "-g", "12"], ".m2v")
BLACK_VF = f"drawbox=x=0:y=0:w=iw:h=ih:color=black:t=fill:enable='between(n,{SECTION[0]},{SECTION[1]})'"
FREEZE_VF = f"split[a][b];[a][b]freezeframes=first={SECTION[0]}:last={SECTION[1]}:replace={SECTION[0] - 1}"
FREEZE2_VF = f"split[a][b];[a][b]freezeframes=first={SECTION[0]}:last={SECTION[0]}:replace={SECTION[0] - 1}"
SQUARE_FLICKER = (f"eq=eval=frame:brightness='if(between(n,{FLICKER[0]},{FLICKER[1]}),"
                  "0.06*(2*mod(floor(n/2),2)-1),0)'")
SINE_FLICKER = (f"eq=eval=frame:brightness='if(between(n,{FLICKER[0]},{FLICKER[1]}),"
                "0.08*sin(2*PI*n*3/25),0)'")

# name -> (how to make it from the clean clip, frames measured (None: all), section kind)
def conditions():
    c = {}
    c["clean"] = (None, None)
    for crf in (23, 33, 43):
        c[f"x264 crf {crf}"] = (("coded", X264(crf)), None)
    for q in (3, 8, 16, 31):
        c[f"mpeg2 q {q}"] = (("coded", MPEG2(q)), None)
    c["mpeg2 q 4, damaged packets"] = (("bsf", MPEG2(4), "noise=amount=3000"), None)
    for sigma in (1, 2, 4):
        c[f"blur sigma {sigma}"] = (("vf", f"gblur=sigma={sigma}"), None)
    for s in (6, 15, 30):
        c[f"noise {s}"] = (("vf", f"noise=alls={s}:allf=t"), None)
    c["letterbox bars 72 rows"] = (("vf", "drawbox=x=0:y=0:w=iw:h=72:color=black:t=fill,"
                                          "drawbox=x=0:y=ih-72:w=iw:h=72:color=black:t=fill"), None)
    c["pillarbox bars 90 columns"] = (("vf", "drawbox=x=0:y=0:w=90:h=ih:color=black:t=fill,"
                                             "drawbox=x=iw-90:y=0:w=90:h=ih:color=black:t=fill"), None)
    c["interlaced (fields of a 5 px/frame pan woven)"] = (("interlace",), None)
    c["black section"] = (("vf", BLACK_VF), SECTION)
    c["frozen section"] = (("vf", FREEZE_VF), (SECTION[0], SECTION[1]))
    c["frozen, x264 crf 23"] = (("vfcoded", FREEZE_VF, X264(23)), (SECTION[0], SECTION[1]))
    c["frozen, x264 crf 33"] = (("vfcoded", FREEZE_VF, X264(33)), (SECTION[0], SECTION[1]))
    c["frozen, mpeg2 q 8"] = (("vfcoded", FREEZE_VF, MPEG2(8)), (SECTION[0], SECTION[1]))
    c["two-frame freeze, x264 crf 23"] = (("vfcoded", FREEZE2_VF, X264(23)), (SECTION[0], SECTION[0]))
    c["flicker ±15 levels every 2 frames"] = (("vf", SQUARE_FLICKER), FLICKER)
    c["flicker 3 Hz sine ±20 levels"] = (("vf", SINE_FLICKER), FLICKER)
    c["flicker ±15, x264 crf 33"] = (("vfcoded", SQUARE_FLICKER, X264(33)), FLICKER)
    return c


def make(kind, clean, photo, out):
    how = kind[0]
    if how == "coded":
        coded(clean, out, *kind[1])
    elif how == "bsf":
        coded(clean, out, *kind[1], bsf=kind[2])
    elif how == "vf":
        filtered(clean, out, kind[1])
    elif how == "vfcoded":
        mid = out + ".mid.yuv"
        filtered(clean, mid, kind[1])
        coded(mid, out, *kind[2])
        os.remove(mid)
    elif how == "interlace":
        fast = out + ".fast.yuv"
        pan(photo, fast, step=5, frames=2 * FRAMES)
        filtered(fast, out, "tinterlace=mode=interleave_top")
        os.remove(fast)


def measure(lumaqc, clip, workdir):
    """The rows of the log and the events of the JSON Lines summary (default detector settings)."""
    subprocess.run([lumaqc, "--jsonl", "events.jsonl", os.path.abspath(clip), str(W), str(H), str(FPS)],
                   cwd=workdir, check=True, stdout=subprocess.DEVNULL)
    rows = []
    with open(os.path.join(workdir, "metricsResultsCSV.csv")) as log:
        next(log)
        for line in log:
            fields = [f.strip() for f in line.split("\t") if f.strip()]
            rows.append([float(v) for v in fields])
    with open(os.path.join(workdir, "events.jsonl")) as jsonl:
        summary = json.loads(jsonl.read().splitlines()[-1])
    return rows, summary.get("events", [])


def percentile(sorted_values, p):
    if not sorted_values:
        return math.nan
    k = (len(sorted_values) - 1) * p
    lo, hi = math.floor(k), math.ceil(k)
    return sorted_values[lo] + (sorted_values[hi] - sorted_values[lo]) * (k - lo)


def fmt(v):
    if math.isnan(v):
        return "–"
    a = abs(v)
    if a >= 1000:
        return f"{v:.0f}"
    if a >= 10:
        return f"{v:.1f}"
    if a >= 0.1 or a == 0:
        return f"{v:.2f}"
    return f"{v:.2g}"


def summary(values):
    measured = sorted(v for v in values if math.isfinite(v) and v != -1.0)
    odd = len(values) - len(measured)
    text = f"{fmt(percentile(measured, 0.5))} [{fmt(percentile(measured, 0.05))} – {fmt(percentile(measured, 0.95))}]"
    if odd:
        text += f" ({odd} n/m)"
    return text


def write_page(out, names, cells, events):
    """The calibration page: per column a table of clip kind -> cell text, then the events per kind."""
    out.write("# Calibration: every column on clean and impaired clips\n\n")
    out.write("What the columns read on real pictures, clean and after each impairment, to choose an event "
              "threshold or to tell a defect from content. Written by `make calibrate` "
              "(`scripts/calibrate.py`); do not edit it by hand. The summary of these tables is in "
              "[the guide to the columns](columns.md).\n\n")
    out.write(f"Photographs: {', '.join(PHOTOS)} (plasma-workspace-wallpapers), {W}x{H}, {FRAMES} frames at "
              f"{FPS} fps panning 4 px per frame.\n")
    out.write("Each cell: median [5th – 95th percentile] over the measured frames of all photographs; "
              "n/m counts NaN, inf and -1 (not measured). Section impairments are measured on their "
              f"section: black and frozen frames {SECTION[0]}–{SECTION[1]}, flicker frames "
              f"{FLICKER[0]}–{FLICKER[1]}.\n\n")
    for col in COLUMNS + [DERIVED]:
        out.write(f"## {col}\n\n| clip | {col} |\n|---|---|\n")
        for name in names:
            out.write(f"| {name} | {cells[name][col]} |\n")
        out.write("\n")
    out.write(f"## Events with the default settings\n\nEvents touching the measured frames, over the "
              f"{len(PHOTOS)} photographs.\n\n| clip | events |\n|---|---|\n")
    for name in names:
        out.write(f"| {name} | {events[name]} |\n")


def main():
    lumaqc, workdir, output = sys.argv[1:4]
    os.makedirs(workdir, exist_ok=True)
    names = list(conditions().items())
    table = {name: {col: [] for col in COLUMNS + [DERIVED]} for name, _ in names}
    found = {name: {} for name, _ in names}  # detector -> events touching the measured frames
    for photo_name in PHOTOS:
        photo = photo_file(photo_name)
        clean = os.path.join(workdir, f"{photo_name}.clean.yuv")
        pan(photo, clean)
        for name, (kind, frames) in names:
            clip = clean
            if kind is not None:
                clip = os.path.join(workdir, "impaired.yuv")
                make(kind, clean, photo, clip)
            rows, events = measure(lumaqc, clip, workdir)
            first, last = frames if frames else (1, len(rows) - 1)
            for e in events:
                if e["last_frame"] >= first and e["first_frame"] <= last:
                    found[name][e["detector"]] = found[name].get(e["detector"], 0) + 1
            for i in range(max(first, 1), min(last, len(rows) - 1) + 1):
                for c, col in enumerate(COLUMNS):
                    table[name][col].append(rows[i][c + 1])
                table[name][DERIVED].append(abs(math.trunc(rows[i][10]) - math.trunc(rows[i - 1][10])))
            if clip != clean:
                os.remove(clip)
            print(f"calibrate: {photo_name}: {name}", file=sys.stderr)
        os.remove(clean)
    cells = {name: {col: summary(table[name][col]) for col in COLUMNS + [DERIVED]} for name, _ in names}
    events = {name: ", ".join(f"{d} {n}" for d, n in sorted(found[name].items())) or "none" for name, _ in names}
    with open(output, "w") as out:
        write_page(out, [name for name, _ in names], cells, events)
    print(f"calibrate: table written to {output}", file=sys.stderr)


if __name__ == "__main__":
    main()
