#!/usr/bin/env python3
"""lumaqc --listen during a run reading a slow pipe, with real clients on loopback only.

- A real Prometheus server (temporary config and storage, a free loopback port, 1 s scrapes) scrapes
  /metrics; its query API must show the frame counter rising, and the events counted by detector
  (a black and a frozen stretch of the piped programme). promtool check metrics accepts the
  exposition.
- Headless Chromium loads the live page twice: it updates by itself, shows later frames the second
  time and logs no console message.
- Hostile clients (idle connections, an endless header line, endless header lines, a request flood)
  do not delay the rows, and the endless header lines are cut before memory grows.

Every process started here is stopped in a finally block.

    serve_live_test.py PATH/TO/lumaqc [PROMETHEUS] [PROMTOOL] [CHROMIUM]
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
import urllib.parse
import urllib.request

if len(sys.argv) < 2:
    sys.exit("usage: serve_live_test.py LUMAQC [PROMETHEUS] [PROMTOOL] [CHROMIUM]")
LUMAQC = os.path.abspath(sys.argv[1])


def program(index, name):
    """A program given on the command line (CMake's NOTFOUND or empty: not installed), else from PATH."""
    if len(sys.argv) > index and sys.argv[index] and not sys.argv[index].endswith("NOTFOUND"):
        return sys.argv[index]
    return None if len(sys.argv) > index else shutil.which(name)


PROMETHEUS = program(2, "prometheus")
PROMTOOL = program(3, "promtool")
CHROMIUM = program(4, "chromium")
del sys.argv[1:5]

W, H = 160, 120
FRAME = W * H * 3 // 2


def frame_bytes(n):
    """A frame whose luma pattern moves with n, so every indicator has something to measure."""
    luma = bytearray(W * H)
    for y in range(H):
        row = y * W
        for x in range(W):
            luma[row + x] = (x * 3 + y * 2 + n * 7 + ((x // 8 + y // 8 + n) % 3) * 20) & 0xFF
    return bytes(luma) + bytes([128]) * (W * H // 2)


FRAMES = [frame_bytes(n) for n in range(16)]
BLACK = bytes([16]) * (W * H) + bytes([128]) * (W * H // 2)


def programme(n):
    """Moving, with a black stretch (frames 20 to 39) and a frozen one (frames 50 to 79)."""
    if 20 <= n < 40:
        return BLACK
    if 50 <= n < 80:
        return FRAMES[0]
    return FRAMES[n % len(FRAMES)]


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop(proc):
    if proc is not None and proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def get(url, timeout=10):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return r.read().decode()


class PacedRun:
    """lumaqc reading standard input at `fps` frames per second for at most `frames` frames, with
    JSON Lines on standard output; the arrival time of every row is recorded."""

    def __init__(self, tmp, fps, frames, name="paced", frame=lambda n: FRAMES[n % len(FRAMES)]):
        self.tmp, self.fps, self.frames, self.frame = tmp, fps, frames, frame
        self.err_path = os.path.join(tmp, name + ".err")
        self.err = open(self.err_path, "wb")
        self.proc = subprocess.Popen(
            [LUMAQC, "-", str(W), str(H), str(fps), "--listen", "127.0.0.1:0", "--name", name, "--no-log",
             "-q", "--jsonl", "-", "--no-progress"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.err)
        self.written = {}  # frame -> monotonic time its last byte was written
        self.arrived = {}  # frame -> monotonic time its row was read
        self.stop_writing = threading.Event()
        self.writer = threading.Thread(target=self._write, daemon=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.port = self._port()
        self.url = "http://127.0.0.1:%d" % self.port
        self.writer.start()
        self.reader.start()

    def _port(self):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            with open(self.err_path, "rb") as f:
                m = re.search(rb"serving http://127\.0\.0\.1:(\d+)/", f.read())
            if m:
                return int(m.group(1))
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError("lumaqc did not say where it listens: " + open(self.err_path).read())

    def _write(self):
        start = self.started = time.monotonic()
        try:
            for n in range(self.frames):
                if self.stop_writing.is_set():
                    break
                delay = start + n / self.fps - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                self.proc.stdin.write(self.frame(n))
                self.proc.stdin.flush()
                self.written[n] = time.monotonic()
        except (BrokenPipeError, ValueError):
            pass
        finally:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass

    def _read(self):
        for line in self.proc.stdout:
            obj = json.loads(line)
            if obj.get("type") == "frame":
                self.arrived[obj["frame"]] = time.monotonic()

    def finish(self, timeout=60):
        self.writer.join(timeout)
        self.proc.wait(timeout)
        self.reader.join(timeout)
        return self.proc.returncode

    def close(self):
        self.stop_writing.set()
        stop(self.proc)
        self.err.close()


class LiveServe(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="lumaqc-serve-")
        self.procs = []
        self.runs = []

    def tearDown(self):
        for run in self.runs:
            run.close()
        for p in self.procs:
            stop(p)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def paced(self, fps, frames, name="paced", **kwargs):
        run = PacedRun(self.tmp, fps, frames, name, **kwargs)
        self.runs.append(run)
        return run

    @unittest.skipUnless(PROMETHEUS and PROMTOOL, "prometheus and promtool are not installed")
    def test_prometheus_scrapes_a_rising_frame_counter(self):
        run = self.paced(10, 600, "scraped", frame=programme)
        exposition = get(run.url + "/metrics")
        check = subprocess.run([PROMTOOL, "check", "metrics"], input=exposition.encode(), capture_output=True,
                               timeout=30)
        self.assertEqual(check.returncode, 0, check.stdout.decode() + check.stderr.decode())

        port = free_port()
        config = os.path.join(self.tmp, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                    "scrape_configs:\n  - job_name: lumaqc\n    static_configs:\n"
                    "      - targets: ['127.0.0.1:%d']\n" % run.port)
        log = open(os.path.join(self.tmp, "prometheus.log"), "wb")
        self.addCleanup(log.close)
        self.procs.append(subprocess.Popen(
            [PROMETHEUS, "--config.file=" + config, "--storage.tsdb.path=" + os.path.join(self.tmp, "tsdb"),
             "--web.listen-address=127.0.0.1:%d" % port, "--log.level=warn"],
            stdout=log, stderr=subprocess.STDOUT, cwd=self.tmp))
        query = "http://127.0.0.1:%d/api/v1/query?query=%s" % (
            port, urllib.parse.quote('lumaqc_frames_analysed_total{channel="scraped"}'))
        seen = []
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not (len(seen) >= 2 and seen[-1] > seen[0]):
            time.sleep(1)
            try:
                body = json.loads(get(query, 5))
            except OSError:
                continue  # Prometheus is still starting
            result = body["data"]["result"]
            if result:
                value = float(result[0]["value"][1])
                if not seen or value != seen[-1]:
                    seen.append(value)
        self.assertGreaterEqual(len(seen), 2, "Prometheus saw %s" % seen)
        self.assertGreater(seen[-1], seen[0])
        # A per-indicator gauge is stored under its JSON Lines name.
        body = json.loads(get("http://127.0.0.1:%d/api/v1/query?query=%s" % (
            port, urllib.parse.quote('lumaqc_indicator_value{indicator="temporal_activity"}')), 5))
        self.assertEqual(body["data"]["result"][0]["metric"]["channel"], "scraped")
        # The black and the frozen stretch are counted once each, by their detectors.
        query = "http://127.0.0.1:%d/api/v1/query?query=%s" % (
            port, urllib.parse.quote('lumaqc_events_total{channel="scraped",detector=~"blackout|freeze"}'))
        counts = {}
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not (counts.get("blackout", 0) >= 1 and counts.get("freeze", 0) >= 1):
            time.sleep(1)
            result = json.loads(get(query, 5))["data"]["result"]
            counts = {r["metric"]["detector"]: float(r["value"][1]) for r in result}
        self.assertEqual(counts, {"blackout": 1.0, "freeze": 1.0})

    @unittest.skipUnless(CHROMIUM, "chromium is not installed")
    def test_live_page_updates_in_headless_chromium(self):
        run = self.paced(10, 600, "watched")
        time.sleep(1)

        def load():
            profile = tempfile.mkdtemp(dir=self.tmp)
            r = subprocess.run(
                ["/usr/bin/timeout", "60", CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
                 "--no-first-run", "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0",
                 "--virtual-time-budget=3500", "--dump-dom", run.url + "/"],
                capture_output=True, timeout=90)
            self.assertEqual(r.returncode, 0, r.stderr.decode()[-2000:])
            dom = r.stdout.decode()
            console = [l for l in r.stderr.decode().splitlines() if re.match(r".*:CONSOLE[:(]", l)]
            self.assertEqual(console, [])
            attrs = {k: int(v) for k, v in re.findall(r'data-(updates|last-frame|rows)="(-?\d+)"', dom)}
            self.assertEqual(dom.count("<canvas"), 15)
            return attrs

        first = load()
        time.sleep(2)
        second = load()
        self.assertGreaterEqual(first["updates"], 2, first)  # it fetched again by itself
        self.assertGreater(first["rows"], 0)
        self.assertGreater(second["last-frame"], first["last-frame"])

    def test_hostile_clients_do_not_delay_rows(self):
        # A flood of requests and an endless header for the whole run; idle connections that fill
        # every worker in its second half.
        fps, frames = 20, 100
        run = self.paced(fps, frames, "hostile")
        done = threading.Event()
        sockets = []
        served = []
        cut = []
        peak = []

        def idle():
            time.sleep(frames / fps / 2)
            for _ in range(100):
                if done.is_set():
                    return
                try:
                    sockets.append(socket.create_connection(("127.0.0.1", run.port), timeout=2))
                except OSError:
                    pass  # the backlog is full: the server is not accepting more

        def endless_header():
            for _ in range(3):
                try:
                    with socket.create_connection(("127.0.0.1", run.port), timeout=5) as s:
                        s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Long: ")
                        for _ in range(2000):  # up to 2 MB, cut short by the server closing
                            s.sendall(b"a" * 1024)
                            if done.is_set():
                                return
                except OSError:
                    pass

        def endless_header_lines():
            # Short header lines without end: the server cuts the connection after a budget of bytes.
            sent = 0
            try:
                with socket.create_connection(("127.0.0.1", run.port), timeout=5) as s:
                    s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n")
                    chunk = b"X-A: b\r\n" * 8192
                    while sent < 256 << 20 and not done.is_set():
                        s.sendall(chunk)
                        sent += len(chunk)
            except OSError:
                cut.append(sent)
                with open("/proc/%d/status" % run.proc.pid) as f:  # the run goes on for seconds
                    peak.append(int(re.search(r"VmHWM:\s+(\d+) kB", f.read()).group(1)))

        def flood():
            for k in range(5000):
                if done.is_set():
                    return
                try:
                    get(run.url + ("/metrics" if k % 2 else "/live.json?since=0"), timeout=5)
                    served.append(k)
                except OSError:
                    pass

        threads = [threading.Thread(target=f, daemon=True) for f in (idle, endless_header, endless_header_lines, flood, flood)]
        for t in threads:
            t.start()
        try:
            self.assertEqual(run.finish(60), 0)
        finally:
            done.set()
            for t in threads:
                t.join(30)
            for s in sockets:
                s.close()
        self.assertEqual(sorted(run.arrived), list(range(frames)))
        # lumaqc read every frame when it was due: a run held up by a client stops reading, and the
        # paced writer falls behind (the pipe holds only about two frames).
        lateness = max(run.written[n] - (run.started + n / fps) for n in range(frames))
        self.assertLess(lateness, 0.5, "a frame was written %.3f s late" % lateness)
        took = run.arrived[frames - 1] - run.started
        self.assertLess(took, frames / fps + 2.0)
        self.assertGreater(len(served), 20)  # the flood did reach the server
        self.assertEqual(len(cut), 1, "endless header lines were not cut")
        self.assertLess(cut[0], 64 << 20)
        self.assertLess(peak[0], 200 * 1024, "lumaqc's memory peaked at %d kB" % peak[0])

if __name__ == "__main__":
    unittest.main(verbosity=2)
