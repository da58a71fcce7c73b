#!/usr/bin/python3
"""Scores lumaqc's event detectors, and FFmpeg's counterparts, on the real footage of calibrate_footage.py
with other impairments: other section lengths and positions, other coders and other recipes for every
kind of impairment. Same sources, roles and segments; the recipes rotate over the segments.

Usage: calibrate_variants.py [--built] [--calibration] [--added] [--sources=DIR] LUMAQC WORKDIR OUTPUT.md
       (--built, --calibration and --added as for calibrate_footage.py; --sources=DIR: the packages already
        unpacked under DIR, the standing set's work dir, are linked into WORKDIR instead of fetched again)

The coded clips and FFmpeg's verdicts are kept under WORKDIR/footage/clips, as for the standing set.
"""
import json
import os
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import calibrate_footage as cf

# Coders of every clip, clean ones in each. VP9 at the libvpx's "good" deadline, cpu-used 4.
CODERS = ("x264-28", "x265-28", "x265-34", "vp9-40", "mpeg4-6")
CODER_TEXT = ("x264 CRF 28 (preset fast), x265 CRF 28 and CRF 34 (preset fast), VP9 CRF 40 (-b:v 0, deadline good,"
              " cpu-used 4) and MPEG-4 part 2 q 6 (12-frame GOPs)")
# x265 CRF 34 and VP9 CRF 40 smooth temporal noise away: added noise is coded with the others only.
NOISE_CODERS = ("x264-28", "x265-28", "mpeg4-6")
# Sections as (start, frames) in shares of a 100-frame segment, rotated over segments and impairments.
SECTIONS = ((0.22, 3), (0.61, 5), (0.33, 12), (0.14, 30), (0.20, 60), (0.55, 16), (0.71, 24))
# kind -> recipes (tag, parameter), rotated over segments.
VARIANTS = {
    "black": (("cut16", None), ("fade", 8), ("level0", None), ("noise3", 3.0)),
    "freeze": (("hold", None),),
    "flicker": (("gain6", 0.06), ("sine3", 3.0), ("flash4", 4), ("gain12", 0.12), ("sine8", 8.0), ("gain9", 0.09),
                ("flash6", 6), ("sine5", 5.0)),
    "blur": (("box2", "boxblur=2:1"), ("down2", 1 / 2), ("gblur1.5", "gblur=sigma=1.5"), ("box3", "boxblur=3:1"),
             ("down3", 2 / 3), ("gblur3", "gblur=sigma=3")),
    "noise": (("gauss4", 4.0), ("ffnoise12", "noise=alls=12:allf=t"), ("gauss6", 6.0), ("gauss10", 10.0)),
    "blocking": (("mpeg4-q31", ["-c:v", "mpeg4", "-q:v", "31", "-g", "12"]),
                 ("mjpeg-q31", ["-c:v", "mjpeg", "-q:v", "31"]),
                 ("h263-q31", ["-c:v", "h263", "-q:v", "31", "-g", "12"]),
                 ("mpeg2-q18", ["-c:v", "mpeg2video", "-q:v", "18", "-g", "12"]),
                 ("x264-qp51", ["-c:v", "libx264", "-preset", "fast", "-qp", "51", "-x264-params", "no-deblock=1"])),
    "interlace": (("bff", None), ("tff", None), ("lowpass", None), ("slow", None)),
}
RECIPES_TEXT = (
    "Black: exact black (Y 16, chroma 128) cut in and out; a fade to that black over the 8 frames before the"
    " section and back over the 8 after it (the section is the black part); black at Y 0; Y 16 with Gaussian noise"
    " of σ 3. Freeze: the section repeats the frame before it, over sections of 3 to 60 frames; besides, in every"
    " segment a 6-frame freeze from frame 37 (of 100), its first frozen frame coded as the coder decides (in"
    " one clip per coder looked at: a P-frame in MPEG-4 and VP9, a B- or P-frame in x264 and x265). Flicker: the luma times 1 ± 6, 9 or 12% alternating every frame; a sine of ±12 levels"
    " at 3, 5 or 8 Hz (at most a third of the clip's rate); a one-frame flash of +48 levels every 4 or 6 frames. Blur:"
    " boxblur of radius 2 or 3, scaling down to 1/2 or 2/3 and back up (bilinear both ways), gblur σ 1.5 or 3."
    " Noise: Gaussian on the luma, σ 4, 6 or 10, new in every frame; FFmpeg's noise alls=12 (temporal); coded"
    " with x264 CRF 28, x265 CRF 28 or MPEG-4 only. Blocking: the section taken from a coding of the clip by"
    " MPEG-4 part 2 q 31, MJPEG q 31, H.263 q 31 (H.263+ where the picture size is not one of H.263's, padded to a multiple of 4), MPEG-2"
    " q 18 or x264 QP 51 without its deblocking filter, the whole clip then coded again. Interlace: frames woven"
    " from the next one, bottom field first (even lines from the next frame) or top field first (odd lines from"
    " it); FFmpeg's interlace filter (top first, its vertical low-pass) on the clip at twice its rate, each frame"
    " followed by the next, so the frame count is kept; top field first on the section of its length where the"
    " picture moves least (mean luma change between frames at least 0.3 level in each)."
)
KINDS = list(VARIANTS)
FREEZE_P = (37, 6)  # first frame and length of the extra freeze, in frames of 100


def ext(coder):
    return {"vp9": "webm", "mpeg4": "avi"}.get(coder.split("-")[0], "mp4")


def code(yuv, w, h, fps, out, coder):
    raw = cf.rawargs(w, h, fps, yuv)
    name, q = coder.split("-")
    if name == "x264":
        cf.ffmpeg(*raw, "-c:v", "libx264", "-preset", "fast", "-crf", q, out)
    elif name == "x265":
        cf.ffmpeg(*raw, "-c:v", "libx265", "-preset", "fast", "-crf", q, "-x265-params", "log-level=error", out)
    elif name == "vp9":
        cf.ffmpeg(*raw, "-c:v", "libvpx-vp9", "-b:v", "0", "-crf", q, "-deadline", "good", "-cpu-used", "4",
                  "-row-mt", "1", out)
    elif name == "mpeg4":
        cf.ffmpeg(*raw, "-c:v", "mpeg4", "-q:v", q, "-g", "12", out)


def read_yuv(path, w, h):
    raw = np.fromfile(path, dtype=np.uint8)
    size = w * h * 3 // 2
    return raw[:len(raw) // size * size].reshape(-1, size).copy()


def decoded(path, w, h):
    """A coded file back as yuv420p frames of w x h (the top left of larger coded ones)."""
    raw = path + ".yuv"
    cf.ffmpeg("-i", path, "-vsync", "passthrough", "-vf", f"crop={w}:{h}:0:0", "-pix_fmt", "yuv420p", "-f", "rawvideo",
              raw)
    return read_yuv(raw, w, h)


H263_SIZES = {(128, 96), (176, 144), (352, 288), (704, 576), (1408, 1152)}


def blocky(yuv, w, h, fps, frames, section, args, work):
    """The section taken from a coarse coding of the clip."""
    if args[1] == "h263" and (w, h) not in H263_SIZES:
        # H.263+ codes other sizes, in multiples of 4: the picture is padded and cropped again.
        args = ["-vf", f"pad={(w + 3) // 4 * 4}:{(h + 3) // 4 * 4}", "-c:v", "h263p"] + args[2:]
    bad = os.path.join(work, "bad.mp4" if "libx264" in args else "bad.avi")
    cf.ffmpeg(*cf.rawargs(w, h, fps, yuv), *args, bad)
    coarse = decoded(bad, w, h)
    a, b = section
    out = frames.copy()
    out[a:b + 1] = coarse[a:b + 1]
    return out


def interlaced(tag, frames, w, h, fps, section, work):
    a, b = section
    f = frames.copy()
    y = cf.luma(f, w, h)
    src = y.copy()
    later = lambda i: min(i + 1, len(src) - 1)
    if tag == "lowpass":
        doubled = np.stack([frames[i // 2] if i % 2 == 0 else frames[later(i // 2)] for i in range(2 * len(frames))])
        cf.write_yuv(doubled, os.path.join(work, "doubled.yuv"))
        cf.ffmpeg(*cf.rawargs(w, h, 2 * fps, os.path.join(work, "doubled.yuv")), "-vf",
                  "interlace=scan=tff:lowpass=linear", "-f", "rawvideo", os.path.join(work, "woven.yuv"))
        woven = read_yuv(os.path.join(work, "woven.yuv"), w, h)
        f[a:b + 1] = woven[a:b + 1]
        return f
    lines = slice(0, None, 2) if tag == "bff" else slice(1, None, 2)
    for i in range(a, b + 1):
        y[i, lines] = src[later(i), lines]
    return f


def impair(job, frames, w, h, fps):
    kind, (tag, param), (a, b) = job["kind"], job["variant"], job["section"]
    f = frames.copy()
    y = cf.luma(f, w, h)
    rng = np.random.default_rng(a * 1000 + b)
    if kind == "black":
        level = 0 if tag == "level0" else 16
        noise = rng.normal(0, param, y[a:b + 1].shape) if tag == "noise3" else 0
        y[a:b + 1] = np.clip(level + noise, 0, 255).astype(np.uint8)
        f[a:b + 1, w * h:] = 128
        if tag == "fade":
            for k in range(1, param + 1):
                g = k / (param + 1)  # share of the picture left, k frames away from the black
                for i in (a - k, b + k):
                    if 0 <= i < len(f):
                        f[i] = np.clip(np.rint(16 + (frames[i].astype(np.float32) - 16) * g), 0, 255).astype(np.uint8)
                        f[i, w * h:] = np.rint(128 + (frames[i, w * h:].astype(np.float32) - 128) * g).astype(np.uint8)
    elif kind == "freeze":
        f[a:b + 1] = f[a - 1]
    elif kind == "flicker":
        for i in range(a, b + 1):
            t = i - a
            v = y[i].astype(np.float32)
            if tag.startswith("gain"):
                v = v * (1 + param if t % 2 else 1 - param)
            elif tag.startswith("sine"):
                # At most a third of the frame rate: at half of it every sample would fall on a zero.
                v = v + 12 * np.sin(2 * np.pi * min(param, fps / 3) * t / fps)
            elif t % param == 0:
                v = v + 48
            y[i] = np.clip(np.rint(v), 0, 255).astype(np.uint8)
    elif kind == "noise":
        y[a:b + 1] = np.clip(np.rint(y[a:b + 1] + rng.normal(0, param, y[a:b + 1].shape)), 0, 255).astype(np.uint8)
    return f


def make(job, frames, w, h, fps, work):
    """Codes the job's clean or impaired segment into its clip."""
    kind = job["kind"]
    clean = os.path.join(work, "clean.yuv")
    yuv = os.path.join(work, "impaired.yuv")
    cf.write_yuv(frames, clean)
    tag, param = job.get("variant") or (None, None)
    if kind == "clean":
        yuv = clean
    elif kind == "edited":
        cf.write_yuv(cf.edited(frames, w, h), yuv)
    elif kind == "blur" and tag.startswith("down"):
        sw, sh = int(round(w * param / 2)) * 2, int(round(h * param / 2)) * 2
        cf.section_filtered(clean, w, h, fps, yuv, f"scale={sw}:{sh}:flags=bilinear,scale={w}:{h}:flags=bilinear",
                            job["section"])
    elif kind == "blur" or kind == "noise" and isinstance(param, str):
        cf.section_filtered(clean, w, h, fps, yuv, param, job["section"])
    elif kind == "blocking":
        cf.write_yuv(blocky(clean, w, h, fps, frames, job["section"], param, work), yuv)
    elif kind == "interlace":
        cf.write_yuv(interlaced(tag, frames, w, h, fps, job["section"], work), yuv)
    else:
        cf.write_yuv(impair(job, frames, w, h, fps), yuv)
    part = os.path.join(work, "part." + ext(job["codec"]))
    code(yuv, w, h, fps, part, job["codec"])
    os.replace(part, job["clip"])


def section_of(length, i):
    start, frames = SECTIONS[i % len(SECTIONS)]
    a = int(round(start * length))
    n = max(3, int(round(frames * length / 100)))
    return a, min(a + n, length - 1) - 1


def motion(path, start, w, h, work, name):
    """Mean luma change from each frame of the segment to the next (cached: the slow-subject section is
    chosen on it)."""
    cache = os.path.join(work, "clips", f"{name}-{start}.motion.json")
    if os.path.exists(cache):
        with open(cache) as f:
            return json.load(f)
    frames, sw, sh = cf.decode(path, start, cf.SEGMENT, w, h)
    y = cf.luma(frames, sw, sh).astype(np.int16)
    diffs = [float(np.mean(np.abs(y[i + 1] - y[i]))) for i in range(len(y) - 1)]
    cf.dump_json(diffs, cache)
    return diffs


def slowest(diffs, section):
    """The window of the section's length whose frames all move (0.3 level at least from each to the next)
    and move least, or the section itself when none does."""
    n = section[1] - section[0] + 1
    windows = [(sum(diffs[a:a + n]), a) for a in range(1, len(diffs) - n)
               if min(diffs[a:a + n]) >= 0.3]
    if not windows:
        return section
    a = min(windows)[1]
    return a, a + n - 1


def plan(root, work):
    """Every clip to score, as calibrate_footage.plan gives them, with the recipe of each."""
    jobs, described = [], []
    g = 0  # segments so far over all sources: the recipes rotate over it
    for name, (pkg, rel, what) in cf.SOURCES.items():
        role = cf.role_of(name)
        path = cf.source_path(root, rel)
        w, h, fps, n = cf.probe(path)
        starts = cf.segment_starts(n)
        described.append((name, pkg, what, role, len(starts)))
        for seg, start in enumerate(starts):
            length = min(cf.SEGMENT, n - start)
            clips = [("clean", c, None, None) for c in CODERS]
            if seg == 0:
                clips.append(("edited", CODERS[g % len(CODERS)], None, None))
            for k, kind in enumerate(KINDS):
                variants = VARIANTS[kind]
                variant = variants[(g + k) % len(variants)]
                section = section_of(length, 3 * g + k)
                coders = NOISE_CODERS if kind == "noise" else CODERS
                coder = coders[(2 * g + k) % len(coders)]
                if variant[0] == "slow":
                    section = slowest(motion(path, start, w, h, work, name), section)
                clips.append((kind, coder, section, variant))
            a = int(round(FREEZE_P[0] * length / 100))
            clips.append(("freeze", CODERS[(g + 3) % len(CODERS)], (a, a + FREEZE_P[1] - 1), ("p37", None)))
            for kind, coder, section, variant in clips:
                tag = kind if variant is None else f"{kind}-{variant[0]}-{section[0]}-{section[1]}"
                clip = os.path.join(work, "clips", f"{name}-{start}-{tag}-{coder}.{ext(coder)}")
                jobs.append(dict(name=name, role=role, seg=seg, kind=kind, codec=coder, section=section,
                                 variant=variant, strength=1 if kind == "interlace" else None, clip=clip,
                                 seconds=length / fps, source=(path, start, w, h, fps)))
            g += 1
    jobs.sort(key=lambda j: j["role"] != "calibration")
    return jobs, described


def link_sources(workdir, sources):
    os.makedirs(workdir, exist_ok=True)
    for sub in ("pkgroot", "debs"):
        link, target = os.path.join(workdir, sub), os.path.join(os.path.abspath(sources), sub)
        os.makedirs(target, exist_ok=True)  # fetched there when the standing set has not been made yet
        if not os.path.lexists(link):
            os.symlink(target, link)


def by_recipe(score):
    """A callback for calibrate_footage.score_clips that scores every recipe, and the clean and edited
    clips of every coder, on their own."""
    def record(job, ours, theirs, clean_ours, clean_theirs):
        key = f"{job['kind']} {job['variant'][0]}" if job.get("variant") else f"clean {job['codec']}"
        cf.record(score.setdefault(job["role"], {}), key, job["kind"], job["section"], ours, theirs, job["seconds"],
                  clean_ours, clean_theirs)
    return record


def recipe_text(recipes):
    lines = []
    for role in ("calibration", "held-out"):
        s = recipes.get(role)
        if not s:
            continue
        lines.append(f"\n### {role} sources, false events per coder (per 10 min of its clean and edited clips;"
                     " lumaqc, FFmpeg in brackets)\n\n| coder | " + " | ".join(KINDS) + " |\n|---|"
                     + "---|" * len(KINDS) + "\n")
        for coder in CODERS:
            c = s.get(f"clean {coder}")
            if not c:
                continue
            minutes10 = c["clean_seconds"] / 600.0
            cells = [f"{c['fam'][('lumaqc', kind)]['clean'] / minutes10:.1f}"
                     + (f" ({c['fam'][('ffmpeg', kind)]['clean'] / minutes10:.1f})" if kind in cf.FFMPEG_FAMILY else "")
                     for kind in KINDS]
            lines.append(f"| {coder} ({c['clean_seconds']:.0f} s) | " + " | ".join(cells) + " |\n")
        lines.append(f"\n### {role} sources, each recipe\n\n| recipe | lumaqc found | lumaqc right | FFmpeg found |"
                     " FFmpeg right |\n|---|---|---|---|---|\n")
        impaired = [r for r in s if not r.startswith("clean ")]
        for recipe in sorted(impaired, key=lambda r: (KINDS.index(r.split()[0]), r)):
            kind = recipe.split()[0]
            cells = []
            for tool in ("lumaqc", "ffmpeg"):
                f = s[recipe]["fam"].get((tool, kind))
                if tool == "ffmpeg" and kind not in cf.FFMPEG_FAMILY or f is None:
                    cells += ["–", "–"]
                else:
                    cells += [f"{f['found']}/{f['sections']}", f"{cf.pct(f['right'], f['events'])} of {f['events']}"]
            lines.append(f"| {recipe} | " + " | ".join(cells) + " |\n")
    return "".join(lines)


HEADING = "## Other impairments on real footage"


def main():
    lumaqc, workdir, output, built, calibration_only = cf.arguments()
    sources = [a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--sources=")]
    if sources:
        link_sources(workdir, sources[0])
    work = os.path.join(workdir, "footage")
    os.makedirs(os.path.join(work, "clips"), exist_ok=True)
    root = cf.fetch(workdir)
    jobs, described = plan(root, work)
    jobs = cf.select(jobs, built, calibration_only)

    def build(job):
        events = cf.build(job, work, make)
        if job["kind"] in ("clean", "edited"):
            cf.programme_frames(job)  # cached now, so that runs reading these clips later only read it
        return events

    with ThreadPoolExecutor(cf.WORKERS) as pool:
        verdicts = list(pool.map(build, jobs))
    recipes = {}
    score, clean_rows = cf.score_clips(lumaqc, jobs, verdicts, work, by_recipe(recipes))
    intro = (cf.sources_text("calibrate_variants.py", described)
             + "\nThe sources, their roles and segments are those of the section before; the impairments are"
             f" others. Every segment is coded clean with each of {CODER_TEXT}; the first segment of each source"
             " also as the edited programme of the section before, in one of these coders. Each impairment is"
             " inserted once per segment, its recipe, the coder and the section rotating over segments;"
             " sections of 3, 5, 12, 16, 24, 30 or 60 frames (of 100) at other places. " + RECIPES_TEXT + "\n\n"
             + cf.SCORING_TEXT)
    cf.write(output, score, described, cf.clean_ranges(clean_rows), HEADING, intro, CODERS,
             extra=recipe_text(recipes))


if __name__ == "__main__":
    main()
