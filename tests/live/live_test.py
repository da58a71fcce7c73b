#!/usr/bin/env python3
"""lumaqc --live against real senders on loopback: ffmpeg streams a generated programme with known
black, frozen and flickering sections in real time (-re) over UDP, SRT, RTMP and HLS; the events must
open on time with the right timecodes, a killed sender must open signal_lost and its return close it,
a sender that changes resolution must start a new segment, an hour of stream time piped in faster
than real time must keep the memory flat, and rotation and SIGHUP must leave whole files.

usage: live_test.py LUMAQC FFMPEG
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

LUMAQC = FFMPEG = None
FPS = 25
BLACKOUT_MIN_FRAMES = 1


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def programme(sections, size="176x144"):
    """A lavfi graph of sections (kind, seconds) played one after the other: 'moving' (a test pattern
    that changes every frame), 'black', 'frozen' (one picture repeated), 'flicker' (the pattern dimmed
    on every other frame)."""
    parts = []
    for i, (kind, seconds) in enumerate(sections):
        frames = int(seconds * FPS)
        if kind == "moving":
            parts.append(f"testsrc2=s={size}:r={FPS}:d={seconds}[v{i}]")
        elif kind == "black":
            parts.append(f"color=c=black:s={size}:r={FPS}:d={seconds}[v{i}]")
        elif kind == "flicker":
            parts.append(f"testsrc2=s={size}:r={FPS}:d={seconds},geq=lum='p(X,Y)*(0.6+0.4*mod(N,2))':cb=128:cr=128"
                         f"[v{i}]")
        elif kind == "frozen":
            parts.append(f"testsrc2=s={size}:r={FPS}:d=1,trim=end_frame=1,loop=loop={frames - 1}:size=1:start=0,"
                         f"setpts=N/{FPS}/TB[v{i}]")
    labels = "".join(f"[v{i}]" for i in range(len(sections)))
    parts.append(f"{labels}concat=n={len(sections)}:v=1:a=0,format=yuv420p[out0]")
    return ";".join(parts)


def sender(graph, target, fmt="mpegts", realtime=True, extra=()):
    args = [FFMPEG, "-hide_banner", "-loglevel", "error", "-nostdin"]
    if realtime:
        args.append("-re")
    args += ["-f", "lavfi", "-i", graph, "-c:v", "libx264", "-preset", "ultrafast",
             "-tune", "zerolatency", "-g", str(FPS), "-bf", "0", *extra, "-f", fmt, target]
    return subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Watcher:
    """lumaqc --live URL --jsonl - -q, its lines collected with the time each was read."""

    def __init__(self, url, *options, stdin=None):
        self.lines = []
        self.proc = subprocess.Popen([LUMAQC, "--live", url, "--jsonl", "-", "-q", "--no-log", *options],
                                     stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.stderr = ""

    def _read(self):
        for line in self.proc.stdout:
            obj = json.loads(line)
            with self.cond:
                self.lines.append((time.time(), obj))
                self.cond.notify_all()

    def wait_for(self, match, timeout):
        """The first line (read time, object) that matches, waiting up to `timeout` seconds."""
        deadline = time.time() + timeout
        with self.cond:
            while True:
                for when, obj in self.lines:
                    if match(obj):
                        return when, obj
                left = deadline - time.time()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(timeout=5)
        self.stderr = self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode

    def objects(self, kind):
        with self.cond:
            return [obj for _, obj in self.lines if obj["type"] == kind]


def event(detector, state):
    return lambda o: o["type"] == "event" and o["detector"] == detector and o["state"] == state


class LiveTest(unittest.TestCase):
    def setUp(self):
        self.procs = []
        self.dir = tempfile.mkdtemp(prefix="lumaqc-live-")

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, proc):
        self.procs.append(proc)
        return proc

    def watch(self, url, *options, **kwargs):
        w = Watcher(url, *options, **kwargs)
        self.procs.append(w.proc)
        return w

    def check_black_on_time(self, w, black_start):
        """The blackout event opens within a second (plus its minimum length) of the first black
        frame's arrival, with the section's timecode (frames counted from the first received)."""
        found = w.wait_for(event("blackout", "open"), 20)
        self.assertIsNotNone(found, "no blackout event opened")
        _, opened = found
        rows = {o["frame"]: o for o in w.objects("frame")}
        arrival = rows[opened["first_frame"]]["wall_time"]
        self.assertLessEqual(opened["wall_time"] - arrival, 1.0 + BLACKOUT_MIN_FRAMES / FPS)
        self.assertAlmostEqual(opened["start_seconds"], black_start, delta=0.25)
        closed = w.wait_for(event("blackout", "closed"), 20)
        self.assertIsNotNone(closed, "the blackout event never closed")
        self.assertEqual(closed[1]["first_frame"], opened["first_frame"])
        self.assertAlmostEqual(closed[1]["duration"], 2.0, delta=0.25)

    def test_udp_events_open_on_time(self):
        port = free_port(socket.SOCK_DGRAM)
        url = f"udp://127.0.0.1:{port}"
        w = self.watch(url)
        time.sleep(0.5)
        self.start(sender(programme([("moving", 2), ("black", 2), ("frozen", 2), ("flicker", 2), ("moving", 1)]),
                          url + "?pkt_size=1316"))
        self.check_black_on_time(w, 2.0)
        rows = lambda: {o["frame"]: o for o in w.objects("frame")}
        for detector, start in (("freeze", 4.0), ("flicker", 6.0)):
            opened = w.wait_for(event(detector, "open"), 20)
            self.assertIsNotNone(opened, f"no {detector} event")
            self.assertAlmostEqual(opened[1]["start_seconds"], start, delta=0.25)
            # Certain once its minimum length has arrived: within a second of that frame's arrival.
            arrival = rows()[opened[1]["last_frame"]]["wall_time"]
            self.assertLessEqual(opened[1]["wall_time"] - arrival, 1.0)
            self.assertIsNotNone(w.wait_for(event(detector, "closed"), 20), f"{detector} never closed")
        self.assertEqual(w.stop(), 130)
        rows = w.objects("frame")
        self.assertTrue(all("stream_time" in r and "wall_time" in r and "skipped" in r for r in rows))
        self.assertEqual(w.objects("summary")[0]["end"], "interrupted")

    def test_signal_lost_and_regained_then_new_segment(self):
        port = free_port(socket.SOCK_DGRAM)
        url = f"udp://127.0.0.1:{port}"
        w = self.watch(url, "--loss-after", "1")
        time.sleep(1.0)
        first = self.start(sender(programme([("moving", 60)]), url + "?pkt_size=1316"))
        if w.wait_for(lambda o: o["type"] == "frame" and o["frame"] >= 25, 40) is None:
            w.stop()
            self.fail(f"no frames; lumaqc said: {w.stderr}")
        first.kill()
        killed = time.time()
        first.wait()
        found = w.wait_for(event("signal_lost", "open"), 10)
        self.assertIsNotNone(found, "no signal_lost event")
        self.assertLessEqual(found[0] - killed, 1.0 + 1.0)
        # The sender comes back at another size: the signal returns, in a new segment.
        self.start(sender(programme([("moving", 60)], size="160x120"), url + "?pkt_size=1316"))
        closed = w.wait_for(event("signal_lost", "closed"), 20)
        self.assertIsNotNone(closed, "signal_lost never closed")
        segment = w.wait_for(event("new_segment", "open"), 10)
        self.assertIsNotNone(segment, "no new segment")
        resumed = w.wait_for(lambda o: o["type"] == "frame" and o["frame"] > closed[1]["last_frame"] + 10, 10)
        self.assertIsNotNone(resumed, "analysis did not resume")
        self.assertEqual(w.stop(), 130)
        self.assertIn("signal lost", w.stderr)
        self.assertIn("new segment", w.stderr)
        self.assertIn("160x120", w.stderr)

    def test_a_stream_not_regained_ends_the_run_with_status_2(self):
        port = free_port(socket.SOCK_DGRAM)
        url = f"udp://127.0.0.1:{port}"
        # The sender is running before lumaqc listens, so the first open cannot run out of attempts (a
        # run that never gets a frame is refused, status 255); joining mid-stream costs at most a GOP.
        self.start(sender(programme([("moving", 3)]), url + "?pkt_size=1316"))
        time.sleep(0.3)
        w = self.watch(url, "--loss-after", "0.5", "--reconnect-limit", "1")
        w.proc.wait(timeout=30)
        self.assertEqual(w.stop(), 2)
        self.assertIn("gave up after 2 failed attempts", w.stderr)
        states = [(o["detector"], o["state"]) for o in w.objects("event") if o["detector"] == "signal_lost"]
        self.assertEqual(states, [("signal_lost", "open"), ("signal_lost", "closed")])
        self.assertEqual(len(w.objects("summary")), 1)

    def test_refusals(self):
        port = free_port(socket.SOCK_DGRAM)
        url = f"udp://127.0.0.1:{port}"
        cases = [
            (["--live", url, "--loss-after", "0.3", "--reconnect-limit", "0"],
             f"lumaqc: {url}: gave up after 1 failed attempt: cannot open: no packet for 0.3 s\n"),
            (["--live", url, "clip.yuv"], "lumaqc: --live takes the input from its URL; 'clip.yuv' is one too many\n"),
            (["--live", url, "--window", "1h"], "lumaqc: --window needs --report\n"),
            (["--window", "1h", "--report", "r.html", "clip.yuv", "64", "48"], "lumaqc: --window needs --live\n"),
            (["--live", url, "--report", "r.html", "--window", "512M"],
             "lumaqc: invalid --window '512M': expected an age (30s, 10min, 1h, 1d)\n"),
            (["--live", url, "--report", "w.tsv", "--log", "w.tsv"], "lumaqc: --report w.tsv is the log file\n"),
            (["--rotate", "1h", "clip.yuv", "64", "48"], "lumaqc: --rotate needs --live\n"),
            (["--live", url, "--rotate", "5m"], "lumaqc: invalid --rotate '5m': expected a size (100K, 512M, 2G) "
                                                "or an age (30s, 10min, 1h, 1d)\n"),
            (["--live", url, "--loss-after", "0"], "lumaqc: invalid --loss-after '0': expected seconds from 0.1 to "
                                                   "3600\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = subprocess.run([LUMAQC, "-q", "--no-log", *args], cwd=self.dir, capture_output=True, text=True,
                                      timeout=20)
                self.assertEqual(done.returncode, 255)
                self.assertEqual(done.stderr.splitlines(True)[0], message)

    def test_srt(self):
        port = free_port(socket.SOCK_DGRAM)
        w = self.watch(f"srt://127.0.0.1:{port}?mode=listener")
        time.sleep(0.5)
        self.start(sender(programme([("moving", 2), ("black", 2), ("moving", 1)]),
                          f"srt://127.0.0.1:{port}?mode=caller&latency=50000"))
        self.check_black_on_time(w, 2.0)
        w.stop()

    def test_rtmp_with_a_silence_shorter_than_the_probing(self):
        # ffmpeg serves the stream (-listen) and lumaqc connects as a client; a --loss-after shorter
        # than the second the stream's format is probed for must not lose the signal meanwhile.
        port = free_port(socket.SOCK_STREAM)
        self.start(sender(programme([("moving", 3)]), f"rtmp://127.0.0.1:{port}/live/x", fmt="flv",
                          extra=("-listen", "1")))
        time.sleep(0.5)
        # A few attempts, in case the server is not listening yet on a loaded machine.
        w = self.watch(f"rtmp://127.0.0.1:{port}/live/x", "--loss-after", "0.5", "--reconnect-limit", "3")
        w.proc.wait(timeout=30)
        # The server closes when its programme ends: lost, and once the attempts fail, status 2.
        self.assertEqual(w.stop(), 2)
        self.assertEqual([o["frame"] for o in w.objects("frame")], list(range(3 * FPS)))

    def test_hls(self):
        # The sender writes a live playlist of one-second segments; a local HTTP server serves it.
        port = free_port(socket.SOCK_STREAM)
        self.start(sender(programme([("moving", 4), ("black", 2), ("moving", 6)]),
                          os.path.join(self.dir, "live.m3u8"), fmt="hls",
                          extra=("-hls_time", "1", "-hls_list_size", "0")))
        server = self.start(subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1", str(port)],
                                             cwd=self.dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        deadline = time.time() + 10
        while not os.path.exists(os.path.join(self.dir, "live.m3u8")) and time.time() < deadline:
            time.sleep(0.1)
        time.sleep(0.5)
        w = self.watch(f"http://127.0.0.1:{port}/live.m3u8", "--loss-after", "5")
        found = w.wait_for(event("blackout", "open"), 30)
        self.assertIsNotNone(found, "no blackout event over HLS")
        self.assertAlmostEqual(found[1]["start_seconds"], 4.0, delta=0.25)
        w.stop()
        server.terminate()

    def test_hour_from_a_pipe_keeps_memory_flat(self):
        # An hour at 5 frames a second, QCIF, fed as fast as it is made.
        rate = 5
        graph = f"testsrc2=s=176x144:r={rate}:d=3600,format=yuv420p"
        feed = self.start(subprocess.Popen(
            [FFMPEG, "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i", graph,
             "-c:v", "mpeg2video", "-q:v", "8", "-f", "mpegts", "-"], stdout=subprocess.PIPE))
        started = time.time()
        w = self.watch("-", stdin=feed.stdout)
        feed.stdout.close()
        samples = []
        while w.proc.poll() is None:
            with w.cond:
                last = w.lines[-1][1] if w.lines else None
            if last is not None and last["type"] == "frame" and last["time"] >= 300:
                try:
                    with open(f"/proc/{w.proc.pid}/status") as status:
                        rss = next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
                    samples.append(rss)
                except (OSError, StopIteration):
                    pass
            time.sleep(0.2)
        self.assertEqual(w.stop(), 0)
        self.assertLess(time.time() - started, 60)
        rows = w.objects("frame")
        self.assertEqual(len(rows), 3600 * rate)
        self.assertGreater(len(samples), 5)
        self.assertLessEqual(max(samples), min(samples) * 1.10, samples)
        self.assertIn("the stream ended after 18000 frames", w.stderr)

    def test_report_after_sigint_covers_the_last_window(self):
        # 1600 s of tiny frames piped as fast as they are made, with a black second long before the
        # last five minutes and one inside them; SIGINT once 1200 s have been analysed. The report
        # then holds the last five minutes' rows and events only, and the rows before it are not kept.
        size = "64x48"
        graph = (f"testsrc2=s={size}:r={FPS}:d=100[a];color=c=black:s={size}:r={FPS}:d=5[b];"
                 f"testsrc2=s={size}:r={FPS}:d=1075[c];color=c=black:s={size}:r={FPS}:d=5[d];"
                 f"testsrc2=s={size}:r={FPS}:d=415[e];[a][b][c][d][e]concat=n=5:v=1:a=0,format=yuv420p")
        feed = self.start(subprocess.Popen(
            [FFMPEG, "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i", graph,
             "-c:v", "mpeg2video", "-q:v", "8", "-f", "mpegts", "-"], stdout=subprocess.PIPE))
        report = os.path.join(self.dir, "window.html")
        w = self.watch("-", "--report", report, "--window", "5min", stdin=feed.stdout)
        feed.stdout.close()
        samples = []
        deadline = time.time() + 90
        while time.time() < deadline:
            with w.cond:
                last = w.lines[-1][1] if w.lines else None
            if last is not None and last["type"] == "frame":
                if last["frame"] >= 1200 * FPS:
                    break
                if last["frame"] >= 400 * FPS:
                    try:
                        with open(f"/proc/{w.proc.pid}/status") as status:
                            samples.append(next(int(line.split()[1]) for line in status if line.startswith("VmRSS:")))
                    except (OSError, StopIteration):
                        pass
            time.sleep(0.2)
        self.assertEqual(w.stop(), 128 + signal.SIGINT, w.stderr)
        frames = [o["frame"] for o in w.objects("frame")]
        self.assertGreaterEqual(frames[-1], 1200 * FPS)
        with open(report) as f:
            html = f.read()
        self.assertIn(f"(frames {frames[-1] - 300 * FPS + 1} to {frames[-1]})", html)
        listed = [(m.group(1), int(m.group(2))) for m in re.finditer(
            r'<tr class="event" data-detector="([a-z_]+)">.*?<td class="n">(\d+)</td>', html)]
        self.assertIn(("blackout", 1180 * FPS), listed)
        self.assertNotIn(("blackout", 100 * FPS), listed)
        self.assertFalse([n for n in os.listdir(self.dir) if n != "window.html"], "a temporary file was left")
        # Memory flat once the window is full: keeping every row would add about 2.5 MB (128 bytes a
        # frame) between the first sample and the last.
        self.assertGreater(len(samples), 5)
        self.assertLess(samples[-1] - min(samples), 1024, samples)

    def test_rotation_and_sighup_leave_whole_files(self):
        # Forty seconds of QCIF piped in two halves: rotated every 100 KiB, and between the halves the
        # log is moved away and SIGHUP makes lumaqc start a new one under its name.
        ts = os.path.join(self.dir, "in.ts")
        subprocess.run([FFMPEG, "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                        f"testsrc2=s=176x144:r={FPS}:d=40", "-c:v", "mpeg2video", "-f", "mpegts", ts], check=True)
        with open(ts, "rb") as f:
            data = f.read()
        half = (len(data) // 2) // 188 * 188
        lumaqc = self.start(subprocess.Popen(
            [LUMAQC, "--live", "-", "-q", "--rotate", "100K", "--log", "w.tsv", "--jsonl", "w.jsonl"],
            cwd=self.dir, stdin=subprocess.PIPE, stderr=subprocess.PIPE))
        lumaqc.stdin.write(data[:half])
        lumaqc.stdin.flush()
        deadline = time.time() + 20
        while time.time() < deadline and not any(n.startswith("w-") and n.endswith(".tsv") for n in os.listdir(self.dir)):
            time.sleep(0.1)
        time.sleep(1.0)
        os.rename(os.path.join(self.dir, "w.tsv"), os.path.join(self.dir, "moved.tsv"))
        lumaqc.send_signal(signal.SIGHUP)
        time.sleep(0.5)
        lumaqc.stdin.write(data[half:])
        lumaqc.stdin.close()
        self.assertEqual(lumaqc.wait(timeout=30), 0)
        names = sorted(os.listdir(self.dir))
        jsonl_parts = sorted(n for n in names if n.startswith("w-") and n.endswith(".jsonl")) + ["w.jsonl"]
        log_parts = sorted(n for n in names if n.startswith("w-") and n.endswith(".tsv")) + ["moved.tsv", "w.tsv"]
        self.assertGreater(len(jsonl_parts), 3, names)
        frames = []
        for name in jsonl_parts:
            with open(os.path.join(self.dir, name)) as f:
                text = f.read()
            self.assertTrue(text.endswith("\n"), name)
            frames += [o["frame"] for o in map(json.loads, text.splitlines()) if o["type"] == "frame"]
        # Every frame once, in order (the pause between the halves may count as a lost signal, which
        # advances the frame numbers by its length).
        self.assertEqual(len(frames), 40 * FPS)
        self.assertEqual(frames, sorted(set(frames)))
        rows = []
        for name in log_parts:
            with open(os.path.join(self.dir, name)) as f:
                text = f.read()
            self.assertTrue(text.startswith("Frame:"), name)
            self.assertTrue(text.endswith("\n"), name)
            rows += [int(line.split()[0]) for line in text.splitlines()[1:]]
        self.assertEqual(rows, frames)
        lumaqc.stderr.close()


if __name__ == "__main__":
    LUMAQC, FFMPEG = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
