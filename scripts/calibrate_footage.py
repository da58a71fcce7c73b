#!/usr/bin/python3
"""Scores lumaqc's event detectors, and FFmpeg's counterparts, on real footage with impairments
inserted at known frames.

Usage: calibrate_footage.py [--built] [--calibration] [--added] LUMAQC WORKDIR OUTPUT.md
       (--built: only the clips an earlier or a running call has already coded;
        --calibration: only the calibration sources, to tune on without reading the held-out scores;
        --added: only the second batch of sources)

Sources are short videos shipped in Debian documentation and example-data packages (camera footage and
film), fetched with `apt-get download` and unpacked with `dpkg -x` under WORKDIR, never installed. A fixed
rule on the names splits them into calibration sources (to tune the detectors on) and held-out ones,
reported apart. From each source up to three segments are decoded; each gives clean clips in three
codings and impaired ones, where a section of the segment is made black, frozen, flickering, blurred,
noisy, blocky or interlaced, the whole clip then coded as real footage is. The coded clips and FFmpeg's
verdicts on them are kept under WORKDIR/footage/clips, so a second run only runs lumaqc again.

A section is found when an event of its detector overlaps it (two frames of slack); an event is right
when it overlaps a section of its own kind. False events are those in clean clips, per ten minutes.
The result is appended to OUTPUT.md as its own section (any earlier one is replaced).
"""
import gzip
import json
import os
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from footage_ffmpeg import FFMPEG_FAMILY, cached_ffmpeg_events, dump_json
from footage_sources import ADDED, PACKAGES, SCREENCASTS, SOURCES, role_of

SEGMENT = 100       # frames per segment, fewer when the source is shorter
MIN_SEGMENT = 40
MAX_SEGMENTS = 4    # segments per source, spread over it
# Extra options for lumaqc, to try other settings: LUMAQC_ARGS="--freeze-ratio 0.2" in the environment.
LUMAQC_ARGS = os.environ.get("LUMAQC_ARGS", "").split()
# Clips coded and judged by FFmpeg at once: CALIBRATE_WORKERS=4 in the environment for more.
WORKERS = int(os.environ.get("CALIBRATE_WORKERS", "2"))
SLACK = 2
# Sections as shares of the segment (20, 8 and 40 frames of 100), rotated over segments and impairments.
SECTIONS = ((0.40, 0.59), (0.45, 0.52), (0.30, 0.69))
# Codings: x264 at two CRFs (a good and a poor rate), MPEG-2 in 12-frame GOPs.
CODECS = ("x264-23", "x264-35", "mpeg2")
# Impairment strengths, rotated over segments.
STRENGTHS = {
    "black": (1.0, 0.5, 2.0),            # noise of the black, levels
    "flicker": ((14, 2), (10, 3), (20, 2)),  # levels, frames per half period
    "blur": (2.5, 1.8, 3.5),             # Gaussian sigma
    "noise": (24, 16, 32),               # ffmpeg noise strength
    "blocking": (31, 24, 31),            # MPEG-2 quantiser of the section
    "interlace": (1, 2, 1),              # frames between the woven fields
}

# impairment -> lumaqc detectors that report it
FAMILIES = {
    "black": ["blackout"],
    "freeze": ["freeze", "freezing"],
    "flicker": ["flicker"],
    "blur": ["blur"],
    "noise": ["noise"],
    "blocking": ["blockiness", "block_loss"],
    "interlace": ["interlace"],
}
KINDS = list(FAMILIES)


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
    fps = float(num) / float(den)
    # A high-speed camera's nominal rate is coded as 25 fps, as it is played.
    return int(s["width"]), int(s["height"]), fps if fps <= 60 else 25.0, int(s["nb_read_frames"])


def source_path(root, rel):
    """The source's file under the unpacked packages; a gzipped one is unpacked next to it first."""
    path = os.path.join(root, rel)
    if path.endswith(".gz"):
        if not os.path.exists(path[:-3]):
            with gzip.open(path) as packed, open(path[:-3] + ".part", "wb") as out:
                shutil.copyfileobj(packed, out)
            os.replace(path[:-3] + ".part", path[:-3])
        path = path[:-3]
    return path


def geometry(w, h):
    sw = min(720, w) // 2 * 2
    sh = int(round(h * sw / w / 2)) * 2
    return sw, sh


def decode(path, start, count, w, h):
    """`count` frames from `start` as an array [n, h*w*3/2] of yuv420p, even size, width up to 720."""
    sw, sh = geometry(w, h)
    raw = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-vf",
                          f"select=gte(n\\,{start}),scale={sw}:{sh}:flags=bicubic,format=yuv420p",
                          "-vsync", "passthrough", "-frames:v", str(count), "-f", "rawvideo", "-"],
                         check=True, capture_output=True).stdout
    size = sw * sh * 3 // 2
    n = len(raw) // size
    return np.frombuffer(raw[:n * size], dtype=np.uint8).reshape(n, size).copy(), sw, sh


def luma(frames, w, h):
    return frames[:, :w * h].reshape(-1, h, w)


def section_of(length, pattern):
    lo, hi = SECTIONS[pattern % len(SECTIONS)]
    return int(round(lo * length)), int(round(hi * length)) - 1


def impair(kind, frames, w, h, section, strength):
    f = frames.copy()
    a, b = section
    y = luma(f, w, h)
    if kind == "black":
        # Studio black with a little noise, as a camera's or a decoder's black reads.
        rng = np.random.default_rng(1)
        y[a:b + 1] = np.clip(16 + rng.normal(0, strength, y[a:b + 1].shape), 0, 255).astype(np.uint8)
        f[a:b + 1, w * h:] = 128
    elif kind == "freeze":
        f[a:b + 1] = f[a - 1]
    elif kind == "flicker":
        level, half = strength
        for i in range(a, b + 1):
            d = level if ((i - a) // half) % 2 else -level
            y[i] = np.clip(y[i].astype(np.int16) + d, 0, 255).astype(np.uint8)
    elif kind == "interlace":
        # Field weaving of a moving source: odd lines from `strength` frames later (fields 1/50 s apart
        # are between one and two source frames apart at the rates of these sources).
        src = y.copy()
        for i in range(a, b + 1):
            y[i, 1::2] = src[min(i + strength, len(src) - 1), 1::2]
    return f


def edited(frames, w, h):
    """A clean programme with editing that must not fire: a hard cut (to the segment played backwards
    from its end), a 10-frame dissolve back, and a dip of the picture to 40% and back over 16 frames."""
    n = len(frames)
    q = n // 4
    other = frames[::-1]
    out = np.concatenate([frames[:q], other[q:2 * q], frames[2 * q:]]).astype(np.float32)
    for k in range(10):
        t = (k + 1) / 11.0
        i = 2 * q + k
        if i < n:
            out[i] = (1 - t) * other[i] + t * frames[i]
    y = luma(out, w, h)
    start = 3 * q
    for k in range(16):
        i = start + k
        if i < n:
            g = 1.0 - 0.6 * (1 - abs(k - 7.5) / 7.5)
            y[i] = 16 + (y[i] - 16) * g
    return np.clip(np.rint(out), 0, 255).astype(np.uint8)


def write_yuv(frames, path):
    with open(path, "wb") as out:
        out.write(frames.tobytes())


def rawargs(w, h, fps, yuv):
    return ["-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", f"{w}x{h}", "-r", f"{fps:.6f}", "-i", yuv]


def code(yuv, w, h, fps, out, codec):
    raw = rawargs(w, h, fps, yuv)
    if codec.startswith("x264-"):
        ffmpeg(*raw, "-c:v", "libx264", "-preset", "fast", "-crf", codec[5:], out)
    elif codec == "mpeg2":
        ffmpeg(*raw, "-c:v", "mpeg2video", "-q:v", "4", "-g", "12", out)


def section_filtered(yuv, w, h, fps, out, graph, section):
    """Applies an ffmpeg filter to the section only (blur, noise), the rest untouched."""
    a, b = section
    ffmpeg(*rawargs(w, h, fps, yuv), "-filter_complex",
           f"[0]split[c][d];[d]{graph}[e];[c][e]overlay=enable='between(n,{a},{b})',format=yuv420p",
           "-f", "rawvideo", out)


def blocky(yuv, w, h, fps, out, work, frames, section, q):
    """The section taken from a heavily compressed coding of the clip (MPEG-2 at a coarse quantiser)."""
    a, b = section
    bad = os.path.join(work, "bad.m2v")
    raw = ["-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", f"{w}x{h}", "-r", f"{fps:.6f}"]
    ffmpeg(*raw, "-i", yuv, "-c:v", "mpeg2video", "-q:v", str(q), "-g", "12", bad)
    ffmpeg(*raw, "-i", yuv, "-i", bad, "-frames:v", str(frames), "-filter_complex",
           f"[0][1]overlay=enable='between(n,{a},{b})',format=yuv420p", "-f", "rawvideo", out)
    os.remove(bad)


def lumaqc_run(lumaqc, clip, work):
    """lumaqc's events on the clip, and its frame rows."""
    jsonl = os.path.join(work, f"events-{os.getpid()}.jsonl")
    run(lumaqc, "--no-log", "-q", *LUMAQC_ARGS, "--jsonl", jsonl, clip)
    with open(jsonl) as f:
        lines = [json.loads(line) for line in f.read().splitlines()]
    return lines[-1].get("events", []), [r for r in lines if r.get("type") == "frame"]


# The columns whose clean range the guide states, in its order (JSON Lines names).
RANGE_COLUMNS = ["blockiness", "spatial_activity", "block_loss", "blur", "temporal_activity", "exposure", "contrast",
                 "interlace", "noise", "slice"]


def clean_ranges(rows_by_codec):
    """Per coding and column: median, 5th and 95th percentile of the clean frames (the first frame's
    TemporalAct, unmeasured (-1) and non-finite values left out)."""
    out = {}
    rows_by_codec = dict(rows_by_codec, all=[r for rows in rows_by_codec.values() for r in rows])
    for codec, rows in rows_by_codec.items():
        for col in RANGE_COLUMNS:
            vals = [r[col] for r in rows if isinstance(r.get(col), (int, float)) and r[col] != -1
                    and not (col == "temporal_activity" and r["frame"] == 0)]
            if vals:
                out[(codec, col)] = (np.median(vals), np.percentile(vals, 5), np.percentile(vals, 95), len(vals))
    return out


def overlaps(first, last, section):
    return last >= section[0] - SLACK and first <= section[1] + SLACK


def segment_starts(n):
    if n < MIN_SEGMENT:
        return []
    # Short sources give overlapping segments, at least half a segment apart: the impairments rotate over
    # them, so each still adds sections of its own.
    span = n - min(n, SEGMENT)
    count = min(MAX_SEGMENTS, 1 + span // (SEGMENT // 2))
    return [i * span // max(count - 1, 1) for i in range(count)]


def make_clip(kind, codec, frames, w, h, fps, section, strength, work, clip):
    """Codes the clean or impaired segment into `clip` (kept: later runs only analyse it again)."""
    if os.path.exists(clip):
        return
    clean_yuv = os.path.join(work, "clean.yuv")
    yuv = os.path.join(work, "impaired.yuv")
    write_yuv(frames, clean_yuv)
    if kind == "blur":
        section_filtered(clean_yuv, w, h, fps, yuv, f"gblur=sigma={strength}", section)
    elif kind == "noise":
        section_filtered(clean_yuv, w, h, fps, yuv, f"noise=alls={strength}:allf=t", section)
    elif kind == "blocking":
        blocky(clean_yuv, w, h, fps, yuv, work, len(frames), section, strength)
    elif kind == "edited":
        write_yuv(edited(frames, w, h), yuv)
    elif kind == "clean":
        yuv = clean_yuv
    else:
        write_yuv(impair(kind, frames, w, h, section, strength), yuv)
    part = os.path.join(work, "part" + os.path.splitext(clip)[1])
    code(yuv, w, h, fps, part, codec)
    os.replace(part, clip)


def plan(root, work):
    """Every clip to score: (source, role, segment, kind, codec, section, strength, path, seconds), with a
    function that codes it when it is not there yet."""
    jobs = []
    described = []
    clips_dir = os.path.join(work, "clips")
    for name, (pkg, rel, what) in SOURCES.items():
        role = role_of(name)
        path = source_path(root, rel)
        w, h, fps, n = probe(path)
        starts = segment_starts(n)
        described.append((name, pkg, what, role, len(starts)))
        for seg, start in enumerate(starts):
            length = min(SEGMENT, n - start)
            clips = [("clean", c, None, None) for c in CODECS]
            if seg == 0:
                clips.append(("edited", "x264-23", None, None))
            for k, kind in enumerate(KINDS):
                section = section_of(length, seg + k)
                strength = STRENGTHS.get(kind, (None,) * 3)[seg % 3]
                codec = CODECS[(seg + k) % len(CODECS)]
                if kind == "noise" and codec == "x264-35":
                    codec = "x264-23"  # x264 at CRF 35 smooths temporal noise away: nothing would be left to find
                clips.append((kind, codec, section, strength))
            a = int(round(0.45 * length))
            clips.append(("freeze", "x264-23", (a, a + 1), None))  # two frames
            for kind, codec, section, strength in clips:
                tag = f"{kind}{'' if section is None else f'-{section[0]}-{section[1]}'}"
                clip = os.path.join(clips_dir, f"{name}-{start}-{tag}-{codec}.{'mpg' if codec == 'mpeg2' else 'mp4'}")
                jobs.append(dict(name=name, role=role, seg=seg, kind=kind, codec=codec, section=section,
                                 strength=strength, clip=clip, seconds=length / fps,
                                 source=(path, start, w, h, fps)))
    # Calibration sources first: their scores are the ones read while tuning.
    jobs.sort(key=lambda j: j["role"] != "calibration")
    return jobs, described


def build(job, work, make=None):
    """Codes the job's clip if missing (with `make(job, frames, w, h, fps, scratch)`, by default the
    standing set's recipes) and returns FFmpeg's events on it."""
    clip = job["clip"]
    if not os.path.exists(clip):
        path, start, w, h, fps = job["source"]
        frames, sw, sh = decode(path, start, SEGMENT, w, h)
        scratch = os.path.join(work, "tmp-" + os.path.basename(clip))
        os.makedirs(scratch, exist_ok=True)
        if make is None:
            make_clip(job["kind"], job["codec"], frames, sw, sh, fps, job["section"], job["strength"], scratch, clip)
        else:
            make(job, frames, sw, sh, fps, scratch)
        shutil.rmtree(scratch)
    return cached_ffmpeg_events(clip)


def programme_frames(job):
    """Frames of the uncoded clean (or edited) programme that are black already (98% of their luma at
    most 38: studio black plus a tenth of the range) and that repeat the frame before (a mean difference
    below 0.1 level: the source itself stands still or froze). Black or freeze events on them are no
    false events."""
    cache = job["clip"] + ".programme.json"
    if os.path.exists(cache):
        with open(cache) as f:
            black, still = json.load(f)
            return set(black), set(still)
    path, start, w, h, fps = job["source"]
    frames, sw, sh = decode(path, start, SEGMENT, w, h)
    if job["kind"] == "edited":
        frames = edited(frames, sw, sh)
    y = luma(frames, sw, sh)
    black = [i for i in range(len(y)) if np.count_nonzero(y[i] <= 38) >= 0.98 * y[i].size]
    still = [i for i in range(1, len(y)) if np.mean(np.abs(y[i].astype(np.int16) - y[i - 1])) < 0.1]
    dump_json([black, still], cache)
    return set(black), set(still)


def unchanged(job):
    """A freeze or interlace section on frames that stand still in the programme itself: frozen, they
    repeat the frame before as they did; woven from later frames, they take the same lines. A black
    section on frames that are black already."""
    black, still = programme_frames(job)
    a, b = job["section"]
    if job["kind"] == "black":
        return all(i in black for i in range(a, b + 1))
    last = b + (job["strength"] or 0)
    return all(i in still for i in range(a, last + 1))


BLACK_DETECTORS = ("blackout", "blackdetect")
FREEZE_DETECTORS = ("freeze", "freezing", "freezedetect")


def in_programme(e, black, still):
    if e[0] in BLACK_DETECTORS:
        return all(i in black for i in range(e[1], e[2] + 1))
    # A freeze event starts on the frame that is repeated.
    return e[0] in FREEZE_DETECTORS and all(i in still for i in range(e[1] + 1, e[2] + 1))


def arguments():
    """--built: score only the clips already coded (a quick look while others are still being made);
    --calibration: only the calibration sources (what tuning may read; the held-out ones stay unread)."""
    lumaqc, workdir, output = [a for a in sys.argv[1:] if not a.startswith("--")][:3]
    return lumaqc, os.path.abspath(workdir), output, "--built" in sys.argv, "--calibration" in sys.argv


def select(jobs, built, calibration_only):
    """The jobs the options ask for (--added: only those of the second batch of sources)."""
    if built:
        jobs = [j for j in jobs if os.path.exists(j["clip"] + ".ffmpeg.json")]
    if calibration_only:
        jobs = [j for j in jobs if j["role"] == "calibration"]
    if "--added" in sys.argv:
        jobs = [j for j in jobs if j["name"] in ADDED]
    return jobs


def main():
    lumaqc, workdir, output, built, calibration_only = arguments()
    work = os.path.join(workdir, "footage")
    os.makedirs(os.path.join(work, "clips"), exist_ok=True)
    root = fetch(workdir)
    jobs, described = plan(root, work)
    jobs = select(jobs, built, calibration_only)
    with ThreadPoolExecutor(WORKERS) as pool:
        verdicts = list(pool.map(lambda j: build(j, work), jobs))
    score, clean_rows = score_clips(lumaqc, jobs, verdicts, work)
    write(output, score, described, clean_ranges(clean_rows))


def score_clips(lumaqc, jobs, verdicts, work, also=None):
    """lumaqc on every clip, both tools' events scored: the score by role, and the frame rows of the clean
    clips by coding. `also(job, ours, theirs, clean_ours, clean_theirs)` sees every scored clip too."""
    score = {}
    clean_rows = {}  # coding -> frame rows of the clean clips
    content = {}  # (source, segment, codec) -> events of the clean clip: what the programme itself holds
    programme = {}  # (source, segment) -> frames black or still in the clean programme before coding
    for job, theirs in zip(jobs, verdicts):
        kind, codec = job["kind"], job["codec"]
        events, rows = lumaqc_run(lumaqc, job["clip"], work)
        ours = [(e["detector"], e["first_frame"], e["last_frame"]) for e in events]
        if kind == "clean" and job["name"] not in SCREENCASTS:
            clean_rows.setdefault(codec, []).extend(rows)
        key = (job["name"], job["seg"], codec)
        if kind in ("clean", "edited"):
            black, still = programme_frames(job)
            if kind == "clean":
                programme[(job["name"], job["seg"])] = (black, still)
        else:
            # The impaired clips carry the clean programme's own black and still frames outside the section.
            black, still = programme.get((job["name"], job["seg"]), (set(), set()))
        is_programme = lambda e: in_programme(e, black, still)
        score.setdefault("programme black", {}).setdefault(job["role"], {"lumaqc": 0, "ffmpeg": 0})
        score["programme black"][job["role"]]["lumaqc"] += sum(map(is_programme, ours))
        score["programme black"][job["role"]]["ffmpeg"] += sum(map(is_programme, theirs))
        ours_scored = [e for e in ours if not is_programme(e)]
        theirs_scored = [e for e in theirs if not is_programme(e)]
        if kind == "clean":
            content[key] = (ours, theirs)
        if kind in ("black", "freeze", "interlace") and unchanged(job):
            # Frozen or woven frames of a programme that stands still there change no pixel, nor does
            # black on black.
            score.setdefault("unchanged", {}).setdefault(job["role"], 0)
            score["unchanged"][job["role"]] += 1
            continue
        clean_ours, clean_theirs = content.get(key, ([], [])) if kind != "edited" else ([], [])
        record(score, job["role"], kind, job["section"], ours_scored, theirs_scored, job["seconds"], clean_ours,
               clean_theirs)
        if also:
            also(job, ours_scored, theirs_scored, clean_ours, clean_theirs)
        print(f"footage: {job['name']} {job['role']} segment {job['seg']} {kind} {codec} {job['section']}: "
              f"lumaqc {ours} ffmpeg {theirs}", file=sys.stderr)
    return score, clean_rows


def in_content(e, content):
    """An event the clean clip has too (same detector, overlapping): part of the programme (a black
    frame or a still scene in the film), not of the inserted impairment."""
    return any(c[0] == e[0] and c[2] >= e[1] and c[1] <= e[2] for c in content)


def record(score, role, kind, section, ours, theirs, seconds, clean_ours=(), clean_theirs=()):
    s = score.setdefault(role, {"clean_seconds": 0.0, "fam": {}})
    clean = kind in ("clean", "edited")
    if not clean:
        ours = [e for e in ours if not in_content(e, clean_ours)]
        theirs = [e for e in theirs if not in_content(e, clean_theirs)]
    for tool, events in (("lumaqc", ours), ("ffmpeg", theirs)):
        for fam, dets in FAMILIES.items():
            names = dets if tool == "lumaqc" else [FFMPEG_FAMILY.get(fam, "")]
            f = s["fam"].setdefault((tool, fam), {"sections": 0, "found": 0, "events": 0, "right": 0, "clean": 0})
            mine = [e for e in events if e[0] in names]
            if clean:
                f["clean"] += len(mine)
                continue
            f["events"] += len(mine)
            f["right"] += sum(1 for e in mine if fam == kind and overlaps(e[1], e[2], section))
            if fam == kind:
                f["sections"] += 1
                f["found"] += any(overlaps(e[1], e[2], section) for e in mine)
    if clean:
        s["clean_seconds"] += seconds


def pct(a, b):
    return f"{100.0 * a / b:.0f}%" if b else "–"


def sources_text(script, described):
    return (f"Written by `scripts/{script}` (part of `make calibrate`). Sources (Debian package, what it"
            " shows, role, segments):\n\n"
            + "".join(f"- {n} ({p}): {w}; {r}, {k} segment(s)\n" for n, p, w, r, k in described))


SCORING_TEXT = (
    "Found: sections overlapped by an event of their detector (2 frames of slack); right: events in the"
    " impaired clips overlapping a section of their kind; false: events in clean and edited clips per ten"
    " minutes. Black events on frames that are black before coding (98% of the luma at most 38) and"
    " freeze events on frames that repeat the one before before coding (mean difference below 0.1) are"
    " the programme's own, in clean and impaired clips alike, and counted apart. Events the clean clip of the same segment and coding has too (a black frame or a still shot"
    " in the programme itself) are left out of the impaired clips' counts, for both tools, and counted as"
    " false in the clean clips. FFmpeg: blackdetect and freezedetect with their defaults, idet (3 frames in"
    " a row judged TFF/BFF), blurdetect above 7 and blockdetect above 3.5 on 3 frames in a row.\n")


def write(output, score, described, ranges, heading="## Events on real footage", intro=None, codecs=CODECS,
          extra=""):
    """Puts the scores into OUTPUT.md as the section `heading`, in place of an earlier one; `extra` goes
    before the clean ranges."""
    lines = [heading + "\n", intro or (sources_text("calibrate_footage.py", described)
             + "\nThe roles were fixed before any score was read: sources sorted by name, every third from the"
             " first held out; the screencast came later, and its name sorts last, so the same sources stay held"
             " out. The second batch (blupi to together) has the same rule among its own names, fixed before any"
             " score on it was read, and leaves every earlier role as it was. Up to"
             f" {MAX_SEGMENTS} segments of up to {SEGMENT} frames per source, at the source's rate, spread over it"
             f" at least {SEGMENT // 2} frames apart (short sources give overlapping segments). Each segment is"
             " coded clean with x264 CRF 23, x264 CRF 35 and MPEG-2 q 4 (12-frame GOPs); the first segment of each"
             " source also as an edited programme (a hard cut, a 10-frame dissolve and a dip to 40% brightness"
             " over 16 frames) that counts as clean. Each impairment is inserted once per segment on a section of"
             " 20, 8 or 40 frames (of 100), the coding and the strength rotating over segments: black with noise"
             " (σ 1, 0.5, 2), frozen (plus a two-frame freeze), flicker (±14 every 2 frames, ±10 every 3, ±20"
             " every 2), Gaussian blur (σ 2.5, 1.8, 3.5), noise (24, 16, 32), blocks from MPEG-2 (q 31, 24, 31) and"
             " fields woven from 1 or 2 frames later; noise is coded with x264 CRF 23 where the rotation gives CRF 35, which"
             " smooths temporal noise away entirely.\n\n" + SCORING_TEXT)]
    for role in ("calibration", "held-out"):
        s = score.get(role)
        if not s:
            continue
        minutes10 = s["clean_seconds"] / 600.0
        pb = score.get("programme black", {}).get(role, {"lumaqc": 0, "ffmpeg": 0})
        lines.append(f"\n### {role} sources ({s['clean_seconds']:.0f} s of clean coded footage)\n\n"
                     f"Black and freeze events on frames that are black or still in the clean programme itself,"
                     f" in any clip (not counted as false): lumaqc {pb['lumaqc']}, FFmpeg {pb['ffmpeg']}. Black"
                     f" sections on black frames, freeze and interlace sections on frames that stand still in the"
                     f" programme (nothing changes; not scored):"
                     f" {score.get('unchanged', {}).get(role, 0)}.\n\n"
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
    lines.append(extra)
    lines.append("\n### Clean real footage, coded: what the columns read\n\n"
                 "Every frame of the clean clips of all sources (both roles) but the screencast: median [5th – 95th"
                 " percentile]. The"
                 " guide to the columns states these as the clean ranges on real coded footage.\n\n"
                 "| column | " + " | ".join(codecs) + " | all |\n|---|" + "---|" * (len(codecs) + 1) + "\n")
    for col in RANGE_COLUMNS:
        cells = []
        for codec in tuple(codecs) + ("all",):
            r = ranges.get((codec, col))
            cells.append(f"{r[0]:.3g} [{r[1]:.3g} – {r[2]:.3g}]" if r else "–")
        lines.append(f"| {col} | " + " | ".join(cells) + " |\n")
    text = "".join(lines)
    old = open(output).read() if os.path.exists(output) else ""
    cut = old.find(heading + "\n")
    rest = ""
    if cut >= 0:
        after = old.find("\n## ", cut + len(heading))
        rest = old[after:] if after >= 0 else ""
        old = old[:cut]
    with open(output, "w") as f:
        f.write((old.rstrip("\n") + "\n\n" + text if old else text) + rest)
    print(text)


if __name__ == "__main__":
    main()
