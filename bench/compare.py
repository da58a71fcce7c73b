#!/usr/bin/env python3
"""Side-by-side speed of lumaqc and FFmpeg's comparable filter chain on the same raw clips.

Generates raw planar YUV 4:2:0 clips with ffmpeg (a moving test pattern with temporal noise), then
runs lumaqc and an ffmpeg analysis chain (signalstats, siti, blockdetect, blurdetect, idet,
freezedetect, blackdetect, cropdetect; the ones the installed ffmpeg lacks are left out and named)
on each clip, alternating the two programs for several rounds. Prints, per clip size, the median
frames per second and CPU time per pixel of each, their ratios, and how much lumaqc's CPU time per
pixel varies from the smallest to the largest of the 720p..4K sizes. It is a measurement, not a
test: the figures depend on the machine and its load, which is printed before and after.
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

FILTERS = ["signalstats", "siti", "blockdetect", "blurdetect", "idet", "freezedetect", "blackdetect", "cropdetect"]

# name, width, height, default frame count (sized so one ffmpeg run takes a few seconds)
SIZES = {
    "qcif": ("QCIF", 176, 144, 3000),
    "720p": ("720p", 1280, 720, 100),
    "1080p": ("1080p", 1920, 1080, 60),
    "4k": ("4K UHD", 3840, 2160, 20),
    "dci4k": ("DCI 4K", 4096, 2160, 20),
}
DEFAULT_SIZES = "qcif,720p,1080p,4k"
# Sizes whose CPU time per pixel is compared with each other (the pixel-count scaling check).
SCALING_SIZES = ("720p", "1080p", "4k", "dci4k")


def load() -> str:
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def available_filters(ffmpeg: str) -> set:
    out = subprocess.run([ffmpeg, "-hide_banner", "-filters"], capture_output=True, text=True, check=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3 and "->" in parts[2]:
            names.add(parts[1])
    return names


def make_clip(ffmpeg: str, path: str, w: int, h: int, frames: int) -> None:
    frame_bytes = w * h * 3 // 2
    if os.path.exists(path) and os.path.getsize(path) == frame_bytes * frames:
        return
    source = f"testsrc2=size={w}x{h}:rate=25,noise=alls=10:allf=t+u"
    subprocess.run([ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source,
                    "-frames:v", str(frames), "-pix_fmt", "yuv420p", "-f", "rawvideo", path], check=True)


def warm(path: str) -> None:
    # Read the clip once so every timed run starts from the page cache.
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass


def lumaqc_programs(lumaqc: str, baselines: list) -> list:
    """(name, absolute path) of the binary to time and its baselines; exits when one is missing."""
    programs = [("lumaqc", os.path.abspath(lumaqc))]
    for i, b in enumerate(baselines):
        programs.append((f"baseline{i + 1}" if len(baselines) > 1 else "baseline", os.path.abspath(b)))
    for _, path in programs:
        if not os.access(path, os.X_OK):
            sys.exit(f"{path} is not an executable; build it first (make build)")
    return programs


def clean_up(work_dir: str, clip_dir) -> None:
    """Removes the run directory, and the clip directory unless it is None (kept for reuse)."""
    shutil.rmtree(work_dir, ignore_errors=True)
    if clip_dir is not None:
        shutil.rmtree(clip_dir, ignore_errors=True)


def timed(cmd: list, cwd: str) -> tuple:
    """Runs cmd with its output discarded; returns (wall seconds, CPU seconds of the child)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit(f"failed ({done.returncode}): {' '.join(cmd)}\n{done.stderr.decode(errors='replace')}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--lumaqc", default="build/lumaqc", help="lumaqc binary (default build/lumaqc)")
    parser.add_argument("--baseline", action="append", default=[], metavar="BIN",
                        help="another lumaqc binary to time alongside (repeatable)")
    parser.add_argument("--ffmpeg", default="ffmpeg")
    parser.add_argument("--sizes", default=DEFAULT_SIZES, help=f"comma list of {','.join(SIZES)}")
    parser.add_argument("--rounds", type=int, default=5, help="runs of each program per size (median taken)")
    parser.add_argument("--frames-scale", type=float, default=1.0, help="multiply every clip's frame count")
    parser.add_argument("--clips", default=None, help="directory for the clips (kept for reuse; default: temporary)")
    parser.add_argument("--no-ffmpeg", action="store_true", help="time only the lumaqc binaries")
    args = parser.parse_args()

    if shutil.which(args.ffmpeg) is None:
        sys.exit(f"{args.ffmpeg} not found")
    programs = lumaqc_programs(args.lumaqc, args.baseline)
    sizes = [s.strip() for s in args.sizes.split(",") if s.strip()]
    for s in sizes:
        if s not in SIZES:
            sys.exit(f"unknown size {s}; choose from {','.join(SIZES)}")

    present = available_filters(args.ffmpeg)
    chain = [f for f in FILTERS if f in present]
    missing = [f for f in FILTERS if f not in present]
    if not args.no_ffmpeg:
        programs.append(("ffmpeg", args.ffmpeg))

    clip_dir = args.clips or tempfile.mkdtemp(prefix="lumaqc-bench-")
    os.makedirs(clip_dir, exist_ok=True)
    work_dir = tempfile.mkdtemp(prefix="lumaqc-bench-run-")  # lumaqc writes its log in the working directory

    print(f"cpus online: {os.cpu_count()}  load before: {load()}")
    print(f"ffmpeg chain: {','.join(chain)}" + (f"  (missing here: {','.join(missing)})" if missing else ""))
    print(f"rounds: {args.rounds}, programs alternate within each round; clips in {clip_dir}")

    results = {}
    for s in sizes:
        label, w, h, frames = SIZES[s]
        frames = max(2, int(frames * args.frames_scale))
        clip = os.path.join(clip_dir, f"{s}_{w}x{h}_{frames}.yuv")
        make_clip(args.ffmpeg, clip, w, h, frames)
        warm(clip)
        commands = {}
        for name, path in programs:
            if name == "ffmpeg":
                commands[name] = [path, "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "rawvideo",
                                  "-pix_fmt", "yuv420p", "-video_size", f"{w}x{h}", "-framerate", "25", "-i", clip,
                                  "-vf", ",".join(chain), "-f", "null", "-"]
            else:
                commands[name] = [path, clip, str(w), str(h), "25", str(frames)]
        samples = {name: [] for name, _ in programs}
        order = [name for name, _ in programs]
        for r in range(args.rounds):
            # Alternate the order every round so neither program always runs first.
            for name in (order if r % 2 == 0 else list(reversed(order))):
                samples[name].append(timed(commands[name], work_dir))
        results[s] = (label, w, h, frames, samples)
        line = [f"{label:7} {w}x{h} x{frames}:"]
        for name, _ in programs:
            wall = statistics.median(x[0] for x in samples[name])
            line.append(f"{name} {frames / wall:9.1f} fps")
        print("  ".join(line), flush=True)

    print(f"load after: {load()}")
    print()
    names = [name for name, _ in programs]
    header = f"{'size':8}{'frames':>7}"
    for name in names:
        header += f"{name + ' fps':>17}{name + ' ns/px':>17}"
    if "ffmpeg" in names:
        for name in names:
            if name != "ffmpeg":
                header += f"{name + '/ffmpeg fps':>20}{name + '/ffmpeg cpu':>20}"
    print(header)
    per_pixel = {}
    for s in sizes:
        label, w, h, frames, samples = results[s]
        row = f"{label:8}{frames:>7}"
        med = {}
        for name in names:
            wall = statistics.median(x[0] for x in samples[name])
            cpu = statistics.median(x[1] for x in samples[name])
            fps = frames / wall
            nspx = cpu * 1e9 / (frames * w * h)
            med[name] = (fps, nspx)
            per_pixel.setdefault(name, {})[s] = nspx
            row += f"{fps:>17.1f}{nspx:>17.3f}"
        if "ffmpeg" in names:
            for name in names:
                if name != "ffmpeg":
                    row += f"{med[name][0] / med['ffmpeg'][0]:>19.1f}x{med['ffmpeg'][1] / med[name][1]:>19.1f}x"
        print(row)
    print("(ns/px: median CPU time, user + system, per luma pixel; the cpu ratio is ffmpeg's CPU time over lumaqc's)")
    for name in names:
        scaled = [per_pixel[name][s] for s in sizes if s in SCALING_SIZES]
        if len(scaled) >= 2:
            print(f"{name}: CPU time per pixel from 720p to 4K varies by "
                  f"{(max(scaled) / min(scaled) - 1) * 100:.1f}% (max over min)")
    clean_up(work_dir, clip_dir if args.clips is None else None)
    return 0


if __name__ == "__main__":
    sys.exit(main())
