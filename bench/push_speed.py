#!/usr/bin/python3
"""Frames pushed from Python through numpy against the program reading the same raw file: the
frame rate of each and their ratio (the goal is at least 0.9 at 1080p). Not a test: the figures
depend on the machine and its load. The two alternate round by round; the best and the median of
the rounds are shown for each.

Like is compared with like: a pushed run's Result holds the events, so the extra measures they are
found from stay on. The program switches them off when no output reads them (--quiet --no-log
alone), so it writes JSON Lines to a file, which holds what a Result holds and keeps them on.

    PYTHONPATH=build/python bench/push_speed.py --lumaqc build/lumaqc --clipgen build/clipgen
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

import numpy as np

import lumaqc


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--lumaqc", default="build/lumaqc")
    p.add_argument("--clipgen", default="build/clipgen")
    p.add_argument("--width", type=int, default=1920)
    p.add_argument("--height", type=int, default=1080)
    p.add_argument("--frames", type=int, default=60)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--threads", type=int, default=0)
    a = p.parse_args()
    w, h, n = a.width, a.height, a.frames
    with tempfile.TemporaryDirectory() as d:
        clip = os.path.join(d, "clip.yuv")
        subprocess.run([a.clipgen, clip, str(w), str(h), str(n)], check=True, capture_output=True)
        frame = w * h * 3 // 2
        data = np.fromfile(clip, dtype=np.uint8)  # in memory, as frames a pipeline holds
        planes = [data[k * frame:k * frame + w * h].reshape(h, w) for k in range(n)]

        program, pushed = [], []
        for _ in range(a.rounds):
            start = time.perf_counter()
            subprocess.run([os.path.abspath(a.lumaqc), "--quiet", "--no-log", "--jsonl", os.path.join(d, "rows.jsonl"),
                            "--threads", str(a.threads), clip, str(w), str(h)], check=True, cwd=d)
            program.append(n / (time.perf_counter() - start))

            start = time.perf_counter()
            analyser = lumaqc.Analyser(w, h, threads=a.threads)
            for plane in planes:
                analyser.push(plane)
            result = analyser.finish()
            pushed.append(n / (time.perf_counter() - start))
            assert len(result.rows) == n

    print(f"{w}x{h}, {n} frames, threads {a.threads or 'all cores'}, {a.rounds} rounds        best   median")
    print(f"  program, raw file (JSON Lines)  {max(program):8.1f} {statistics.median(program):8.1f} fps")
    print(f"  Python push (numpy)             {max(pushed):8.1f} {statistics.median(pushed):8.1f} fps")
    print(f"  ratio                           {max(pushed) / max(program):8.3f} "
          f"{statistics.median(pushed) / statistics.median(program):8.3f}")


if __name__ == "__main__":
    main()
