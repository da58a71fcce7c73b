#!/usr/bin/env python3
"""Live watching speed on this machine (not a test):

1. one 1080p25 H.264 channel: a pre-encoded clip sent in real time over UDP on loopback; lumaqc's CPU
   time split by thread: the reception thread (named lumaqc-decode, with any decoder threads it
   starts: demuxing, decoding, the conversion to luma) and everything else (the analysis, the
   outputs), each as a share of one core over the watch;
2. four SD (720x576, 25 fps) channels side by side, one lumaqc each: frames skipped per channel.

usage: live_speed.py LUMAQC [FFMPEG] [SECONDS]
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

LUMAQC = sys.argv[1]
FFMPEG = sys.argv[2] if len(sys.argv) > 2 else "ffmpeg"
SECONDS = int(sys.argv[3]) if len(sys.argv) > 3 else 30
TICK = os.sysconf("SC_CLK_TCK")


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def encode(path, size, seconds):
    subprocess.run([FFMPEG, "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=s={size}:r=25:d={seconds}", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
                    "veryfast", "-g", "50", "-b:v", "8M" if size == "1920x1080" else "3M", "-f", "mpegts", path],
                   check=True)


def send(path, port):
    return subprocess.Popen([FFMPEG, "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-i", path, "-c", "copy",
                             "-f", "mpegts", f"udp://127.0.0.1:{port}?pkt_size=1316"])


def watch(port, jsonl):
    return subprocess.Popen([LUMAQC, "--live", f"udp://127.0.0.1:{port}", "-q", "--no-log", "--jsonl", jsonl],
                            stderr=subprocess.DEVNULL)


def thread_times(pid):
    """CPU seconds of the reception thread (and the threads it started) and of the others."""
    decode = other = 0.0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        seconds = (int(fields[11]) + int(fields[12])) / TICK
        if name == "lumaqc-decode":
            decode += seconds
        else:
            other += seconds
    return decode, other


def last_row(jsonl):
    row = None
    with open(jsonl) as f:
        for line in f:
            o = json.loads(line)
            if o["type"] == "frame":
                row = o
    return row


def main():
    work = tempfile.mkdtemp(prefix="lumaqc-live-bench-")
    hd = os.path.join(work, "hd.ts")
    sd = os.path.join(work, "sd.ts")
    encode(hd, "1920x1080", SECONDS)
    encode(sd, "720x576", SECONDS)
    print(f"{os.cpu_count()} cores; load average before: {os.getloadavg()[0]:.2f}")

    port = free_udp_port()
    jsonl = os.path.join(work, "hd.jsonl")
    w = watch(port, jsonl)
    time.sleep(0.5)
    s = send(hd, port)
    start = time.time()
    # Samples taken after the first seconds (probing) until the sender ends, the last one kept.
    first = None
    last = None
    while s.poll() is None:
        time.sleep(0.5)
        if time.time() - start >= 3:
            sample = (time.time(), *thread_times(w.pid))
            first = first or sample
            last = sample
    w.send_signal(2)
    w.wait()
    elapsed = last[0] - first[0]
    decode = (last[1] - first[1]) / elapsed
    other = (last[2] - first[2]) / elapsed
    row = last_row(jsonl)
    print(f"1080p25 H.264: {elapsed:.1f} s watched; reception and decoding {100 * decode:.0f}% of a core, "
          f"analysis and outputs {100 * other:.0f}% of a core; frames skipped {row['skipped']}")

    ports = [free_udp_port() for _ in range(4)]
    outs = [os.path.join(work, f"sd{k}.jsonl") for k in range(4)]
    watchers = [watch(p, o) for p, o in zip(ports, outs)]
    time.sleep(0.5)
    senders = [send(sd, p) for p in ports]
    for p in senders:
        p.wait()
    time.sleep(1)
    for p in watchers:
        p.send_signal(2)
        p.wait()
    for k, o in enumerate(outs):
        row = last_row(o)
        print(f"SD channel {k + 1}: {row['frame'] + 1} frames numbered, {row['skipped']} skipped")
    print(f"load average after: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
