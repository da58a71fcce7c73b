#!/usr/bin/env python3
"""Many short coded clips through lumaqc-batch: the local engine against Slurm on this machine.

Makes one short H.264 clip with clipgen and ffmpeg and lists it under CLIPS names (hard links, so
every input is its own file and folder), starts the one-node Slurm cluster the batch tests use, and
times, on the same manifest:
    lumaqc-batch --engine local --jobs J
    lumaqc-batch --engine slurm --jobs J --wait          (inputs packed into tasks)
    lumaqc-batch --engine slurm --jobs J --wait --per-task 1   (with --unpacked: a task per input)
Prints the wall times, the ratio of each to the local engine and the load average around each run.
Needs root, ffmpeg, slurm-wlm, munge and parallel (scripts/deps.sh test). Not a test: it times.

    bench/batch_slurm.py [--build build] [--clips 150] [--size 960x540] [--seconds 5] [--jobs 2]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "batch"))

from slurm_cluster import Cluster, missing_prerequisites  # noqa: E402


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def make_clips(root, build, count, size, seconds):
    width, height = size.split("x")
    raw = os.path.join(root, "source.yuv")
    subprocess.run([os.path.join(build, "clipgen"), raw, width, height, str(seconds * 25)],
                   check=True, capture_output=True)
    first = os.path.join(root, "clips", "clip000.mp4")
    os.makedirs(os.path.dirname(first))
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                    "-s", size, "-r", "25", "-i", raw, "-c:v", "libx264", "-preset", "veryfast",
                    "-b:v", "2M", first], check=True)
    os.unlink(raw)
    names = [first]
    for n in range(1, count):
        names.append(os.path.join(root, "clips", f"clip{n:03d}.mp4"))
        os.link(first, names[-1])
    manifest = os.path.join(root, "manifest.tsv")
    with open(manifest, "w") as f:
        f.writelines(name + "\n" for name in names)
    return manifest, os.path.getsize(first)


def timed(label, cmd):
    before = load()
    start = time.monotonic()
    done = subprocess.run(cmd, capture_output=True, text=True)
    wall = time.monotonic() - start
    last = done.stdout.strip().splitlines()[-1:] or [""]
    if done.returncode != 0 or " 0 failed, 0 incomplete, 0 not-run" not in last[0]:
        sys.exit(f"{label}: lumaqc-batch failed (status {done.returncode}):\n{done.stdout}"
                 f"{done.stderr}")
    submitted = [line for line in done.stdout.splitlines() if "submitted job array" in line]
    return wall, before, load(), submitted[0].split("(")[-1].rstrip(")") if submitted else ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build", help="build folder with lumaqc, clipgen and "
                        "lumaqc-batch (default: build)")
    parser.add_argument("--clips", type=int, default=150)
    parser.add_argument("--size", default="960x540", help="frame size of the clips")
    parser.add_argument("--seconds", type=int, default=5, help="length of each clip at 25 fps")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--unpacked", action="store_true",
                        help="also time Slurm with one input per task (takes minutes)")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    problems = missing_prerequisites()
    if problems:
        sys.exit("cannot run: " + "; ".join(problems))
    batch = [sys.executable, os.path.join(build, "lumaqc-batch"), "--lumaqc",
             os.path.join(build, "lumaqc"), "--jobs", str(options.jobs)]

    with tempfile.TemporaryDirectory() as root:
        os.chmod(root, 0o755)
        manifest, size = make_clips(root, build, options.clips, options.size, options.seconds)
        print(f"{options.clips} clips of {options.seconds} s, {options.size} H.264, "
              f"{size / 1e6:.2f} MB each; --jobs {options.jobs}; {os.cpu_count()} CPUs")
        cluster = Cluster(os.path.join(root, "slurm"))
        os.mkdir(cluster.root)
        try:
            cluster.start()
            runs = [("local", ["--engine", "local"]),
                    ("slurm", ["--engine", "slurm", "--wait"])]
            if options.unpacked:
                runs.append(("slurm, a task per input",
                             ["--engine", "slurm", "--wait", "--per-task", "1"]))
            results = []
            for number, (label, args) in enumerate(runs):
                outdir = os.path.join(root, f"out{number}")
                results.append((label,) + timed(label, batch + args + [manifest, outdir]))
        finally:
            cluster.stop()
    local = results[0][1]
    print(f"{'engine':<26} {'wall s':>8} {'x local':>8}  load before/after  tasks")
    for label, wall, before, after, tasks in results:
        print(f"{label:<26} {wall:8.1f} {wall / local:8.2f}  {before:>6} / {after:<6}   {tasks}")


if __name__ == "__main__":
    main()
