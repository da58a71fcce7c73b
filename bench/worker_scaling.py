#!/usr/bin/env python3
"""How the frame rate of raw input grows with the worker count (by default 4K UHD, one worker
against two), for one or more lumaqc binaries side by side.

Generates a raw planar YUV 4:2:0 clip with ffmpeg (as compare.py does), reads it once so it is in
the page cache, then runs every binary at every thread count, alternating the order each round.
Prints per binary and thread count the median frames per second, CPU time per frame, peak RSS and
minor page faults (from /usr/bin/time), and each binary's speed-up over its first thread count.
Run it on as many cores as the largest thread count, e.g. `taskset -c 13,14
bench/worker_scaling.py`; the cores the process may use and the load before and after are
printed. It is a measurement, not a test.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import SIZES, clean_up, load, lumaqc_programs, make_clip, warm  # noqa: E402


def timed(cmd: list, cwd: str) -> tuple:
    """Runs cmd with its output discarded, under /usr/bin/time (so that the peak RSS is the
    program's own, not that of the Python process it was forked from); returns (wall s, CPU s,
    peak RSS KB, minor faults)."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%U %S %M %R"] + cmd, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    err = done.stderr.decode(errors="replace")
    if done.returncode != 0:
        sys.exit(f"failed ({done.returncode}): {' '.join(cmd)}\n{err}")
    user, system, rss, faults = err.strip().splitlines()[-1].split()
    return wall, float(user) + float(system), int(rss), int(faults)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--lumaqc", default="build/lumaqc", help="lumaqc binary (default build/lumaqc)")
    parser.add_argument("--baseline", action="append", default=[], metavar="BIN",
                        help="another lumaqc binary to time alongside (repeatable)")
    parser.add_argument("--ffmpeg", default="ffmpeg", help="used only to generate the clip")
    parser.add_argument("--size", default="4k", help=f"one of {','.join(SIZES)} (default 4k)")
    parser.add_argument("--frames", type=int, default=200, help="frames in the clip (default 200)")
    parser.add_argument("--threads", default="1,2", help="comma list of worker counts (default 1,2)")
    parser.add_argument("--rounds", type=int, default=7, help="runs of each binary and count (median taken)")
    parser.add_argument("--clips", default=None, help="directory for the clip (kept for reuse; default: temporary)")
    args = parser.parse_args()

    if args.size not in SIZES:
        sys.exit(f"unknown size {args.size}; choose from {','.join(SIZES)}")
    label, w, h, _ = SIZES[args.size]
    counts = [int(t) for t in args.threads.split(",") if t.strip()]
    programs = lumaqc_programs(args.lumaqc, args.baseline)

    clip_dir = args.clips or tempfile.mkdtemp(prefix="lumaqc-bench-")
    os.makedirs(clip_dir, exist_ok=True)
    clip = os.path.join(clip_dir, f"{args.size}_{w}x{h}_{args.frames}.yuv")
    make_clip(args.ffmpeg, clip, w, h, args.frames)
    warm(clip)
    work_dir = tempfile.mkdtemp(prefix="lumaqc-bench-run-")  # lumaqc writes its log in the working directory

    affinity = sorted(os.sched_getaffinity(0))
    print(f"cores this process may use: {len(affinity)} ({','.join(map(str, affinity))})  load before: {load()}")
    print(f"{label} {w}x{h} x{args.frames}, threads {','.join(map(str, counts))}, {args.rounds} rounds, "
          f"runs alternate within each round")

    runs = [(name, path, t) for name, path in programs for t in counts]
    samples = {(name, t): [] for name, _, t in runs}
    for r in range(args.rounds):
        for name, path, t in (runs if r % 2 == 0 else list(reversed(runs))):
            cmd = [path, clip, str(w), str(h), "25", str(args.frames), "--threads", str(t)]
            samples[(name, t)].append(timed(cmd, work_dir))
    print(f"load after: {load()}")
    print()
    print(f"{'binary':10}{'threads':>8}{'fps':>10}{'cpu ms/frame':>14}{'peak RSS MB':>13}{'minor faults':>14}"
          f"{'speed-up':>10}")
    for name, _ in programs:
        first = None
        for t in counts:
            got = samples[(name, t)]
            fps = args.frames / statistics.median(x[0] for x in got)
            cpu = statistics.median(x[1] for x in got) * 1e3 / args.frames
            rss = max(x[2] for x in got) / 1024
            faults = statistics.median(x[3] for x in got)
            first = fps if first is None else first
            print(f"{name:10}{t:>8}{fps:>10.1f}{cpu:>14.3f}{rss:>13.1f}{faults:>14.0f}{fps / first:>9.2f}x")
    print("(medians over the rounds; peak RSS is the largest of them; speed-up over the first thread count)")
    clean_up(work_dir, clip_dir if args.clips is None else None)
    return 0


if __name__ == "__main__":
    sys.exit(main())
