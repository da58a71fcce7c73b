#!/usr/bin/env python3
"""Analysis cost per 1080p frame on one core, indicator by indicator.

Runs the BM_Indicator1080p benchmarks of lumaqc_bench (each indicator's per-frame measure on its own,
the shared 8x8 block statistics, row energy totals and differences to the previous frame, and all of
them together as a frame sees them) and prints, per content kind, the median CPU time in ms per
frame, in ns per pixel and as a share of the total, slowest first. With --baseline, a second lumaqc_bench (say, one built from an earlier commit) runs
in the same session, alternating with the first, and the table adds its times and the ratio.
CPU time is a thread's own time, so other load on the machine inflates it less than wall time;
still, compare figures taken side by side.
"""

import argparse
import json
import statistics
import subprocess
import sys

PIXELS = 1920 * 1080
CONTENT = {"0": "scene", "1": "grain"}


def run(bench: str, repetitions: int, min_time: float, pattern: str) -> dict:
    out = subprocess.run([bench, f"--benchmark_filter=BM_Indicator1080p/{pattern}",
                          f"--benchmark_repetitions={repetitions}", f"--benchmark_min_time={min_time}",
                          "--benchmark_format=json"], capture_output=True, text=True, check=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        _, name, content = b["run_name"].split("/")
        unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        times.setdefault((content.split(":")[1], name), []).append(b["cpu_time"] * unit)
    return times


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bench", default="build/lumaqc_bench", help="lumaqc_bench to measure")
    parser.add_argument("--baseline", help="a second lumaqc_bench to compare with")
    parser.add_argument("--rounds", type=int, default=3, help="alternating rounds (default 3)")
    parser.add_argument("--repetitions", type=int, default=3, help="repetitions per round (default 3)")
    parser.add_argument("--min-time", type=float, default=0.1, help="seconds per repetition (default 0.1)")
    parser.add_argument("--filter", default=".*", help="regular expression on the indicator name")
    args = parser.parse_args()

    current, baseline = {}, {}
    for _ in range(args.rounds):
        for bench, into in ((args.bench, current), (args.baseline, baseline)):
            if bench is None:
                continue
            for key, values in run(bench, args.repetitions, args.min_time, args.filter).items():
                into.setdefault(key, []).extend(values)

    with open("/proc/loadavg") as f:
        print("load average:", " ".join(f.read().split()[:3]))
    for content, label in CONTENT.items():
        rows = [(name, statistics.median(v)) for (c, name), v in current.items() if c == content]
        if not rows:
            continue
        total = dict(rows).get("all")
        print(f"\n1080p, {label} content: median CPU time per frame on one core")
        header = f"{'indicator':<20}{'ms/frame':>10}{'ns/pixel':>10}{'share':>8}"
        if baseline:
            header += f"{'before ms':>11}{'after/before':>14}"
        print(header)
        for name, ms in sorted(rows, key=lambda r: (r[0] == "all", -r[1])):
            line = f"{name:<20}{ms:>10.3f}{ms * 1e6 / PIXELS:>10.3f}"
            line += f"{100 * ms / total:>7.1f}%" if total and name != "all" else f"{'':>8}"
            if baseline and (content, name) in baseline:
                before = statistics.median(baseline[(content, name)])
                line += f"{before:>11.3f}{ms / before:>14.2f}"
            print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
