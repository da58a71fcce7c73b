#!/usr/bin/env python3
"""lumaqc-batch without a cluster: the manifest parser, the result folders and the summary.

A stand-in lumaqc sources its "video" file as a shell script, so each input says what the analysis
writes (log rows, messages) and how it exits.

    batch_unit_test.py PATH/TO/lumaqc-batch
"""

import json
import math
import os
import signal
import subprocess
import sys
import tempfile
import time
import types
import unittest

SCRIPT = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None


def load_batch():
    # The script has no .py ending, so its source is compiled into a fresh module by hand.
    module = types.ModuleType("lumaqc_batch")
    module.__file__ = SCRIPT
    sys.modules["lumaqc_batch"] = module
    with open(SCRIPT, encoding="utf-8") as source:
        exec(compile(source.read(), SCRIPT, "exec"), module.__dict__)
    return module


batch = load_batch()

LOG_HEADER = ("Frame: \tBlockiness: \tSA: \tLetterbox: \tPillarbox: \tBlockloss: \tBlur: \tTA: \t"
              "Blackout: \tFreezing: \tExposure(bri): \tContrast: \tInterlace: \tNoise: \tSlice: \t"
              "Flickering:\n")

# Like lumaqc without options: --help is not understood, the log lands in the working directory.
STAND_IN = """#!/bin/sh
[ "$1" = --help ] && { echo "Not enough parameters"; exit 255; }
. "$1"
"""


def log_row(frame, values):
    return f"{frame:05d} \t" + "".join(f"{v} \t" for v in values[:-1]) + f"{values[-1]}\n"


def plain_values(**changes):
    values = dict(zip(batch.INDICATORS, ["1.00000"] * len(batch.INDICATORS)))
    values.update(blackout="0", freezing="0", exposure="100", flickering="-1.00000")
    values.update(changes)
    return [values[key] for key in batch.INDICATORS]


def recipe(log_rows="", stderr="", status=0, sleep=0):
    """A stand-in input: writes the log rows and stderr text, then exits with the status."""
    lines = []
    if log_rows is not None:
        lines.append(f"printf '%s' '{LOG_HEADER}{log_rows}' > metricsResultsCSV.csv")
    if stderr:
        lines.append(f"printf '%s\\n' '{stderr}' >&2")
    if sleep:
        lines.append(f"sleep {sleep}")
    lines.append(f"exit {status}")
    return "\n".join(lines) + "\n"


class Workspace:
    """A temporary folder with the stand-in lumaqc, input recipes and a manifest."""

    def __init__(self):
        self.temp = tempfile.TemporaryDirectory()
        self.root = self.temp.name
        self.lumaqc = os.path.join(self.root, "lumaqc")
        with open(self.lumaqc, "w") as f:
            f.write(STAND_IN)
        os.chmod(self.lumaqc, 0o755)
        self.outdir = os.path.join(self.root, "out")

    def input(self, name, text):
        with open(os.path.join(self.root, name), "w") as f:
            f.write(text)

    def manifest(self, lines):
        path = os.path.join(self.root, "manifest.tsv")
        with open(path, "w") as f:
            f.write("".join(line + "\n" for line in lines))
        return path

    def batch(self, *args, timeout=60):
        return subprocess.run([sys.executable, SCRIPT, "--lumaqc", self.lumaqc, *args],
                              capture_output=True, text=True, timeout=timeout)

    def summary(self):
        with open(os.path.join(self.outdir, batch.SUMMARY_TSV)) as f:
            header, *rows = [line.split("\t") for line in f.read().splitlines()]
        return {row[0]: dict(zip(header, row)) for row in rows}

    def close(self):
        self.temp.cleanup()


class ManifestTest(unittest.TestCase):
    def parse(self, text, containers=False):
        return batch.parse_manifest(text, "/data", containers, "m.tsv")

    def test_accepted_lines(self):
        text = ("# comment\n"
                "\n"
                "   \t \n"
                "a.yuv\t352\t288\n"
                "  # indented comment\n"
                "/abs/b.yuv\t64\t48\t29.97\t10\t2\r\n"
                "sub/c.yuv \t 16 \t 16 \t .5\t\t\n"
                "d.yuv\t16\t16\t1000\n")
        entries = self.parse(text)
        self.assertEqual([(e.line, e.input, e.args) for e in entries], [
            (4, "/data/a.yuv", ["352", "288"]),
            (6, "/abs/b.yuv", ["64", "48", "29.97", "10", "2"]),
            (7, "/data/sub/c.yuv", ["16", "16", ".5"]),
            (8, "/data/d.yuv", ["16", "16", "1000"]),
        ])
        self.assertEqual([e.fps() for e in entries], [25.0, 29.97, 0.5, 1000.0])

    def test_every_bad_line_is_reported_with_its_number(self):
        cases = [
            ("a.yuv", "WIDTH and HEIGHT are missing"),
            ("a.yuv\t64", "HEIGHT is missing"),
            ("a.yuv\tx\t48", 'WIDTH must be a whole number, got "x"'),
            ("a.yuv\t64\t-48", 'HEIGHT must be a whole number, got "-48"'),
            ("a.yuv\t0\t48", "WIDTH must be at least 1"),
            ("a.yuv\t64\t48\t0.009", "FPS must be a decimal number from 0.01 to 1000"),
            ("a.yuv\t64\t48\t1000.5", "FPS must be a decimal number from 0.01 to 1000"),
            ("a.yuv\t64\t48\t1e3", "FPS must be a decimal number from 0.01 to 1000"),
            ("a.yuv\t64\t48\t25\t1.5", "NumberOfFrames must be a whole number"),
            ("a.yuv\t64\t48\t25\t1\t2\t3", "7 fields; at most 6"),
            ("a.yuv\t\t64\t48", "empty field"),
            ("a.yuv 64 48", "WIDTH and HEIGHT are missing"),
            ("-\t64\t48", "standard input"),
            ("a.yuv\t65536\t32768", "WIDTH x HEIGHT is too large"),
            ("a.yuv\t64\t48\t25\t2147483647\t1", "startFrame + NumberOfFrames is too large"),
        ]
        text = "ok.yuv\t8\t8\n" + "".join(line + "\n" for line, _ in cases)
        with self.assertRaises(batch.ManifestError) as caught:
            self.parse(text)
        reported = str(caught.exception).splitlines()
        self.assertEqual(len(reported), len(cases))
        for number, ((line, expected), message) in enumerate(zip(cases, reported), start=2):
            with self.subTest(line=line):
                self.assertTrue(message.startswith(f"m.tsv:{number}: "), message)
                self.assertIn(expected, message)

    def test_duplicate_line_names_the_first(self):
        with self.assertRaises(batch.ManifestError) as caught:
            self.parse("a.yuv\t8\t8\n#\n/data/a.yuv\t8\t8\n")
        self.assertEqual(str(caught.exception), "m.tsv:3: same input and arguments as line 1")

    def test_compressed_inputs_when_lumaqc_decodes_them(self):
        text = "movie.mp4\nclip.mkv\t--fps\t30\t--frames\t100\nts.ts\t--start\t5\n"
        entries = self.parse(text, containers=True)
        self.assertEqual([(e.input, e.args, e.fps()) for e in entries], [
            ("/data/movie.mp4", [], None),
            ("/data/clip.mkv", ["--fps", "30", "--frames", "100"], 30.0),
            ("/data/ts.ts", ["--start", "5"], None),
        ])
        # lumaqc takes options before the file name.
        self.assertEqual(batch.lumaqc_command("lumaqc", [], entries[1]),
                         ["lumaqc", "--fps", "30", "--frames", "100", "/data/clip.mkv"])
        self.assertEqual(batch.lumaqc_command("lumaqc", ["log", "quiet"], entries[0]),
                         ["lumaqc", "--log", "log.tsv", "--quiet", "/data/movie.mp4"])

        cases = [
            ("m.mp4\t--fps", "--fps needs a value in the next field"),
            ("m.mp4\t--speed\t2", 'unknown option "--speed"'),
            ("m.mp4\t--fps\t0", "--fps must be a decimal number from 0.01 to 1000"),
            ("m.mp4\t--frames\tx", '--frames must be a whole number, got "x"'),
            ("m.mp4\t--start\t1\t--start\t2", "--start given twice"),
        ]
        for line, expected in cases:
            with self.subTest(line=line), self.assertRaises(batch.ManifestError) as caught:
                self.parse(line + "\n", containers=True)
            self.assertIn(expected, str(caught.exception))
        with self.assertRaises(batch.ManifestError) as caught:
            self.parse("m.mp4\t--fps\t30\n")
        self.assertIn("WIDTH and HEIGHT are missing", str(caught.exception))

    def test_folder_names(self):
        entries = self.parse("x/clip.yuv\t8\t8\n"
                             "y/clip.yuv\t8\t8\n"
                             "x/clip.yuv\t16\t16\n"
                             ".hidden.yuv\t8\t8\n"
                             "we ird<&>.yuv\t8\t8\n"
                             "summary.tsv\t8\t8\n"
                             "..\t8\t8\n")
        names = [e.folder for e in entries]
        self.assertEqual(len(set(names)), len(names))
        for name in names[:3]:
            self.assertRegex(name, r"^clip\.yuv-[0-9a-f]{8}$")
        self.assertEqual(names[3:], ["hidden.yuv", "we_ird___.yuv", "summary.tsv_", "input"])
        # The same manifest names the same folders, so a rerun finds them.
        again = self.parse("x/clip.yuv\t8\t8\n"
                           "y/clip.yuv\t8\t8\n"
                           "x/clip.yuv\t16\t16\n")
        self.assertEqual([e.folder for e in again], names[:3])


class JsonlSummaryTest(unittest.TestCase):
    """Folders from a lumaqc that writes JSON Lines: its summary object gives ending and means."""

    def folder(self, root, exit_status, requested, end, stderr="", means=None):
        entry = batch.Entry(1, "/data/in.yuv", ["64", "48", "50"], "in.yuv")
        folder = os.path.join(root, entry.folder)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, batch.RUN_FILE), "w") as f:
            json.dump({"input": entry.input, "args": entry.args, "exit_status": exit_status,
                       "elapsed_s": 0.5}, f)
        with open(os.path.join(folder, batch.STDERR_FILE), "w") as f:
            f.write(stderr)
        with open(os.path.join(folder, batch.LOG_FILE), "w") as f:
            f.write(LOG_HEADER + log_row(0, plain_values(blackout="1")) + log_row(1, plain_values()))
        indicators = {key: {"count": 2, "mean": 0.5} for key in batch.INDICATORS}
        indicators.update(means or {})
        with open(os.path.join(folder, batch.JSONL_FILE), "w") as f:
            f.write(json.dumps({"type": "run", "fps": 50, "requested_frames": requested}) + "\n")
            f.write('{"type":"frame","frame":0}\n')
            f.write(json.dumps({"type": "summary", "frames": 2, "end": end,
                                "indicators": indicators}) + "\n")
        return batch.summarize_entry(root, entry)

    def test_endings(self):
        cases = [  # exit status, requested frames, end, stderr, status, message
            (0, None, "complete", "", "ok", ""),
            (0, None, "end_of_input", "", "ok", ""),
            (0, 5, "end_of_input", "lumaqc: the input ended after frame 1\n", "incomplete",
             "lumaqc: the input ended after frame 1"),
            (0, 5, "incomplete", "lumaqc: frame 2 is incomplete\n", "incomplete",
             "lumaqc: frame 2 is incomplete"),
            (143, None, "interrupted", "", "incomplete", "exit status 143"),
            (2, None, "complete", "lumaqc: 3 frames had decoding errors\n", "incomplete",
             "lumaqc: 3 frames had decoding errors"),
            (255, None, "read_error", "lumaqc: read error\n", "failed",
             "exit status 255: lumaqc: read error"),
            (1, None, "complete", "lumaqc: log.tsv: No space left on device\n", "failed",
             "exit status 1: lumaqc: log.tsv: No space left on device"),
        ]
        for exit_status, requested, end, stderr, status, message in cases:
            with self.subTest(end=end, requested=requested, exit_status=exit_status), \
                    tempfile.TemporaryDirectory() as root:
                row = self.folder(root, exit_status, requested, end, stderr)
                self.assertEqual((row["status"], row["message"]), (status, message))

    def test_means_as_printed_and_fps_from_the_run(self):
        with tempfile.TemporaryDirectory() as root:
            row = self.folder(root, 0, None, "complete",
                              means={"blur": {"count": 2, "mean": 0.1},
                                     "slice": {"count": 0, "mean": None},
                                     "noise": {"count": 2, "mean": 1e-300}})
        self.assertEqual((row["frames"], row["duration_s"], row["blackout_frames"]),
                         ("2", "0.040", "1"))
        self.assertEqual((row["mean_blur"], row["mean_slice"], row["mean_noise"],
                          row["mean_contrast"]), ("0.1", "", "1e-300", "0.5"))


class FolderAndSummaryTest(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace()

    def tearDown(self):
        self.ws.close()

    def test_statuses_counts_and_means(self):
        nan, inf = "-nan", "inf"
        rows = (log_row(0, plain_values(blockiness="2.50000", blackout="1", noise=nan)) +
                log_row(1, plain_values(blockiness="0.50000", blackout="1", freezing="1",
                                        noise=nan)) +
                log_row(2, plain_values(blockiness=inf, noise=nan, flickering="0.25000")))
        ws = self.ws
        ws.input("good.yuv", recipe(rows))
        ws.input("short.yuv", recipe(log_row(0, plain_values()),
                                     "lumaqc: frame 1 is incomplete (7 of 64 luma bytes read)"))
        ws.input("stopped.yuv", recipe(log_row(0, plain_values()), "", 143))
        ws.input("bad.yuv", recipe("", "Error opening file.\t(bad)", 255))
        ws.input("nolog.yuv", recipe(None, "", 255))
        manifest = ws.manifest(["good.yuv\t8\t8\t10", "short.yuv\t8\t8\t25\t2", "stopped.yuv\t8\t8",
                                "bad.yuv\t8\t8", "nolog.yuv\t8\t8"])
        done = ws.batch("--jobs", "2", manifest, ws.outdir)
        self.assertEqual(done.returncode, batch.EXIT_NOT_ALL_OK, done.stderr)
        summary = ws.summary()
        root = ws.root
        self.assertEqual(list(summary), [os.path.join(root, n) for n in
                                         ("good.yuv", "short.yuv", "stopped.yuv", "bad.yuv",
                                          "nolog.yuv")])
        good = summary[os.path.join(root, "good.yuv")]
        self.assertEqual((good["status"], good["message"], good["frames"], good["duration_s"]),
                         ("ok", "", "3", "0.300"))
        self.assertEqual((good["blackout_frames"], good["freezing_frames"]), ("2", "1"))
        # Means leave out NaN and infinity; a column with no finite value has none.
        self.assertEqual(float(good["mean_blockiness"]), 1.5)
        self.assertEqual(good["mean_noise"], "")
        self.assertEqual(float(good["mean_flickering"]), (-1 - 1 + 0.25) / 3)
        self.assertEqual(float(good["mean_exposure"]), 100)
        expected = {
            "short.yuv": ("incomplete", "lumaqc: frame 1 is incomplete (7 of 64 luma bytes read)",
                          "1"),
            "stopped.yuv": ("incomplete", "exit status 143", "1"),
            "bad.yuv": ("failed", "exit status 255: Error opening file. (bad)", "0"),
            "nolog.yuv": ("failed", "exit status 255", "0"),
        }
        for name, want in expected.items():
            row = summary[os.path.join(root, name)]
            self.assertEqual((row["status"], row["message"], row["frames"]), want, name)

        # Every folder holds the outputs, the exit status and how it was made.
        folder = os.path.join(ws.outdir, "bad.yuv")
        self.assertEqual(sorted(os.listdir(folder)), sorted([
            batch.LOG_FILE, batch.STDOUT_FILE, batch.STDERR_FILE, batch.STATUS_FILE,
            batch.RUN_FILE]))
        with open(os.path.join(folder, batch.STATUS_FILE)) as f:
            self.assertEqual(f.read(), "255\n")
        with open(os.path.join(ws.outdir, "good.yuv", batch.LOG_FILE)) as f:
            self.assertEqual(f.read(), LOG_HEADER + rows)

    def test_rerun_skips_complete_folders_and_force_reruns_them(self):
        ws = self.ws
        ws.input("a.yuv", recipe(log_row(0, plain_values())))
        ws.input("b.yuv", recipe("", "Error opening file.", 255))
        manifest = ws.manifest(["a.yuv\t8\t8", "b.yuv\t8\t8"])
        self.assertEqual(ws.batch(manifest, ws.outdir).returncode, 1)
        first = {n: os.stat(os.path.join(ws.outdir, n)).st_ino for n in ("a.yuv", "b.yuv")}

        again = ws.batch(manifest, ws.outdir)
        self.assertIn("2 complete already, 0 to run", again.stdout)
        self.assertEqual({n: os.stat(os.path.join(ws.outdir, n)).st_ino for n in first}, first)

        # A changed line makes its old folder stale: only that input runs again.
        manifest = ws.manifest(["a.yuv\t8\t8\t50", "b.yuv\t8\t8"])
        changed = ws.batch(manifest, ws.outdir)
        self.assertIn("1 complete already, 1 to run", changed.stdout)
        self.assertEqual(ws.summary()[os.path.join(ws.root, "a.yuv")]["duration_s"], "0.020")

        forced = ws.batch("--force", manifest, ws.outdir)
        self.assertIn("0 complete already, 2 to run", forced.stdout)
        self.assertNotEqual(os.stat(os.path.join(ws.outdir, "b.yuv")).st_ino, first["b.yuv"])
        self.assertEqual([n for n in os.listdir(ws.outdir) if n.startswith(".") and
                          n != batch.WORK_DIR], [])

    def test_killed_task_leaves_no_folder_that_looks_complete(self):
        ws = self.ws
        ws.input("slow.yuv", recipe(log_row(0, plain_values()), sleep=30))
        manifest = ws.manifest(["slow.yuv\t8\t8"])
        task = subprocess.Popen([sys.executable, SCRIPT, "--lumaqc", ws.lumaqc, manifest,
                                 ws.outdir], stdout=subprocess.DEVNULL, start_new_session=True)
        try:
            deadline = time.monotonic() + 30
            while not os.path.exists(os.path.join(ws.root, "out")) or not any(
                    n.startswith(batch.PARTIAL_PREFIX) for n in os.listdir(ws.outdir)):
                self.assertLess(time.monotonic(), deadline, "the task never started")
                time.sleep(0.05)
            time.sleep(0.3)  # the stand-in has written its log by now
        finally:
            os.killpg(task.pid, signal.SIGKILL)
            task.wait()
        self.assertFalse(os.path.exists(os.path.join(ws.outdir, "slow.yuv")))
        entries = batch.read_manifest(manifest, False)
        self.assertEqual(batch.summarize_entry(ws.outdir, entries[0])["status"], "not-run")

        ws.input("slow.yuv", recipe(log_row(0, plain_values())))
        done = ws.batch(manifest, ws.outdir)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(ws.summary()[os.path.join(ws.root, "slow.yuv")]["status"], "ok")
        self.assertEqual([n for n in os.listdir(ws.outdir) if n.startswith(".") and
                          n != batch.WORK_DIR], [])

    def test_leftovers_of_one_input_only(self):
        # Folder names may extend one another ("a" and "a.yuv"); only the named input's go.
        names = [".partial-a@host.1", ".stale-a@host.2", ".partial-a.yuv@host.3", ".partial-a-1@h.4",
                 "a"]
        for name in names:
            os.makedirs(os.path.join(self.ws.root, name))
        batch.remove_leftovers(self.ws.root, "a")
        self.assertEqual(sorted(n for n in os.listdir(self.ws.root) if n in names),
                         [".partial-a-1@h.4", ".partial-a.yuv@host.3", "a"])

    def test_bad_manifest_runs_nothing(self):
        ws = self.ws
        ws.input("a.yuv", recipe(log_row(0, plain_values())))
        manifest = ws.manifest(["a.yuv\t8\t8", "# fine", "b.yuv\t8", "c.yuv\t8\tz"])
        done = ws.batch(manifest, ws.outdir)
        self.assertEqual(done.returncode, batch.EXIT_USAGE)
        self.assertIn(f"{manifest}:3: HEIGHT is missing", done.stderr)
        self.assertIn(f"{manifest}:4: HEIGHT must be a whole number", done.stderr)
        self.assertFalse(os.path.exists(ws.outdir))

    def test_html_links_reports_and_escapes_names(self):
        ws = self.ws
        ws.input("<b>.yuv", recipe(log_row(0, plain_values())) + "")
        ws.input("r.yuv", "echo '<html></html>' > report.html\n" +
                 recipe(log_row(0, plain_values())))
        manifest = ws.manifest(["<b>.yuv\t8\t8", "r.yuv\t8\t8"])
        self.assertEqual(ws.batch(manifest, ws.outdir).returncode, 0)
        with open(os.path.join(ws.outdir, batch.SUMMARY_HTML)) as f:
            page = f.read()
        self.assertNotIn("<b>", page)
        self.assertIn("&lt;b&gt;.yuv", page)
        self.assertIn('<a href="r.yuv/report.html">', page)
        self.assertNotIn('href="_b_.yuv/report.html"', page)
        self.assertIn('href="_b_.yuv/log.tsv"', page)


if __name__ == "__main__":
    if SCRIPT is None:
        sys.exit("usage: batch_unit_test.py PATH/TO/lumaqc-batch")
    unittest.main(verbosity=2)
