#!/usr/bin/env python3
"""lumaqc-batch without a cluster: the manifest parser, the result folders and the summary.

A stand-in lumaqc sources its "video" file as a shell script, so each input says what the analysis
writes (log rows, messages) and how it exits.

    batch_unit_test.py PATH/TO/lumaqc-batch [PATH/TO/lumaqc]
"""

import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import types
import unittest

SCRIPT = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
# The real lumaqc, for the tests of what it decides (argument values, --columns, --check).
LUMAQC = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None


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

# Indicator keys in log order, as the stand-in's --columns lists them.
COLUMNS = ["blockiness", "spatial_activity", "letterbox", "pillarbox", "block_loss", "blur",
           "temporal_activity", "blackout", "freezing", "exposure", "contrast", "interlace", "noise",
           "slice", "flickering"]

# Like lumaqc without output options: --help is not understood, the log lands in the working
# directory. It lists the columns of columns.json beside it, and --check accepts every line.
STAND_IN = """#!/bin/sh
case "$1" in
--help) echo "Not enough parameters"; exit 255;;
--columns) cat "${0%/*}/columns.json"; exit 0;;
--check) exit 0;;
esac
. "$1"
"""


def log_row(frame, values):
    return f"{frame:05d} \t" + "".join(f"{v} \t" for v in values[:-1]) + f"{values[-1]}\n"


def plain_values(columns=COLUMNS, **changes):
    values = dict(zip(columns, ["1.00000"] * len(columns)))
    values.update(blackout="0", freezing="0", exposure="100", flickering="-1.00000")
    values.update(changes)
    return [values[key] for key in columns]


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


def kill_processes_of(root):
    """Kills every process whose command line names root, with all its descendants."""
    parents, named = {}, []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                parents[int(pid)] = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if root.encode() in f.read() and int(pid) != os.getpid():
                    named.append(int(pid))
        except (OSError, IndexError, ValueError):
            continue
    doomed = set(named)
    while True:
        more = {pid for pid, parent in parents.items() if parent in doomed} - doomed
        if not more:
            break
        doomed |= more
    for pid in doomed:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + 10
    while any(os.path.exists(f"/proc/{pid}") and not zombie(pid) for pid in doomed):
        if time.monotonic() > deadline:
            raise RuntimeError(f"processes of {root} outlive SIGKILL")
        time.sleep(0.05)


def zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


class Workspace:
    """A temporary folder with the stand-in lumaqc, input recipes and a manifest."""

    def __init__(self):
        self.temp = tempfile.TemporaryDirectory()
        self.root = self.temp.name
        self.lumaqc = os.path.join(self.root, "lumaqc")
        with open(self.lumaqc, "w") as f:
            f.write(STAND_IN)
        os.chmod(self.lumaqc, 0o755)
        self.columns(COLUMNS)
        self.outdir = os.path.join(self.root, "out")

    def columns(self, keys):
        with open(os.path.join(self.root, "columns.json"), "w") as f:
            json.dump([{"key": key, "log": key.title()} for key in keys], f)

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

    def summary_of(self, manifest):
        """The status of each input's folder as it is now, by file name."""
        entries = batch.read_manifest(manifest, False)
        return {os.path.basename(e.input): batch.summarize_entry(self.outdir, e, COLUMNS)["status"]
                for e in entries}

    def summary(self):
        with open(os.path.join(self.outdir, batch.SUMMARY_TSV)) as f:
            header, *rows = [line.split("\t") for line in f.read().splitlines()]
        return {row[0]: dict(zip(header, row)) for row in rows}

    def close(self):
        self.temp.cleanup()


class ManifestTest(unittest.TestCase):
    def parse(self, text, containers=False, check=None):
        return batch.parse_manifest(text, "/data", containers, "m.tsv", check)

    def lumaqc_checker(self):
        if LUMAQC is None:
            self.skipTest("needs the real lumaqc: batch_unit_test.py LUMAQC_BATCH LUMAQC")
        return batch.argument_checker(LUMAQC, batch.probe_features(LUMAQC))

    def test_accepted_lines(self):
        text = ("# comment\n"
                "\n"
                "   \t \n"
                "a.yuv\t352\t288\n"
                "  # indented comment\n"
                "/abs/b.yuv\t64\t48\t29.97\t10\t2\r\n"
                "sub/c.yuv \t 16 \t 16 \t .5\t\t\n"
                "d.yuv\t16\t16\t1000\n"
                "sub/c.yuv\t16\t16\t.5\n")
        entries = self.parse(text)
        # The name is kept as written, trailing space and all: "c.yuv " is not "c.yuv".
        self.assertEqual([(e.line, e.input, e.args) for e in entries], [
            (4, "/data/a.yuv", ["352", "288"]),
            (6, "/abs/b.yuv", ["64", "48", "29.97", "10", "2"]),
            (7, "/data/sub/c.yuv ", ["16", "16", ".5"]),
            (8, "/data/d.yuv", ["16", "16", "1000"]),
            (9, "/data/sub/c.yuv", ["16", "16", ".5"]),
        ])
        self.assertEqual([e.fps() for e in entries], [25.0, 29.97, 0.5, 1000.0, 0.5])
        self.assertEqual(entries[2].folder, "c.yuv_")

    def test_every_bad_line_is_reported_with_its_number(self):
        # The manifest's own layout rules, without asking lumaqc.
        cases = [
            ("a.yuv", "WIDTH and HEIGHT are missing"),
            ("a.yuv\t64", "HEIGHT is missing"),
            ("a.yuv\t64\t48\t25\t1\t2\t3", "7 fields; at most 6"),
            ("a.yuv\t\t64\t48", "empty field"),
            ("a.yuv\t64\t \t48", "empty field"),
            ("a.yuv 64 48", "WIDTH and HEIGHT are missing"),
            ("-\t64\t48", "standard input"),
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

    def test_values_are_lumaqcs_to_judge(self):
        # Whatever lumaqc accepts is accepted (an exponent, a sign), and its own message names
        # what it refuses. A missing input is no manifest error: its task records the failure.
        check = self.lumaqc_checker()
        good = ["a.yuv\t64\t48\t2.5e1", "b.yuv\t64\t48\t+25\t+3\t1", "c.yuv\t64\t48\t1e3",
                "m.mp4\t--fps\t2.5e1\t--frames\t+5"]
        entries = self.parse("".join(line + "\n" for line in good), True, check)
        self.assertEqual([e.fps() for e in entries], [25.0, 25.0, 1000.0, 25.0])
        self.assertEqual(entries[1].args, ["64", "48", "+25", "+3", "1"])
        cases = [
            ("a.yuv\tx\t48", "invalid WIDTH 'x'"),
            ("a.yuv\t64\t-48", "invalid HEIGHT '-48'"),
            ("a.yuv\t0\t48", "invalid WIDTH '0'"),
            ("a.yuv\t64\t48\t0.009", "invalid FPS '0.009': expected a decimal number from 0.01"),
            ("a.yuv\t64\t48\t0x10", "invalid FPS '0x10'"),
            ("a.yuv\t64\t48\t25\t1.5", "invalid NumberOfFrames '1.5'"),
            ("a.yuv\t65536\t32768", "frame too large"),
            ("a.yuv\t64\t48\t25\t2147483647\t1", "startFrame + NumberOfFrames must be at most"),
            ("m.mp4\t--fps\t0", "invalid --fps '0'"),
            ("m.mp4\t--frames\tx", "invalid --frames 'x'"),
        ]
        text = "".join(line + "\n" for line, _ in cases)
        with self.assertRaises(batch.ManifestError) as caught:
            self.parse(text, True, check)
        reported = str(caught.exception).splitlines()
        self.assertEqual(len(reported), len(cases), reported)
        for number, ((line, expected), message) in enumerate(zip(cases, reported), start=1):
            with self.subTest(line=line):
                self.assertTrue(message.startswith(f"m.tsv:{number}: "), message)
                self.assertIn(expected, message)
                self.assertNotIn("lumaqc:", message)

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
            ("m.mp4\t--log\tx", 'unknown option "--log"'),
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


class LumaqcQueriesTest(unittest.TestCase):
    """What the batch asks the real lumaqc: its columns, and whether a line would run."""

    def setUp(self):
        if LUMAQC is None:
            self.skipTest("needs the real lumaqc: batch_unit_test.py LUMAQC_BATCH LUMAQC")
        self.temp = tempfile.TemporaryDirectory()
        self.root = self.temp.name
        self.clip = os.path.join(self.root, "clip.yuv")
        with open(self.clip, "wb") as f:
            f.write(bytes((i * 37 + i // 16 * 11) & 255 for i in range(24 * 16 * 3 // 2 * 3)))

    def tearDown(self):
        self.temp.cleanup()

    def lumaqc(self, *args):
        return subprocess.run([LUMAQC, *args], cwd=self.root, capture_output=True, text=True,
                              timeout=60)

    def test_columns_name_the_outputs(self):
        listed = self.lumaqc("--columns")
        self.assertEqual((listed.returncode, listed.stderr), (0, ""))
        columns = json.loads(listed.stdout)
        self.assertEqual(batch.read_columns(LUMAQC), [c["key"] for c in columns])
        run = self.lumaqc("--quiet", "--jsonl", "-", "--log", "log.tsv", self.clip, "24", "16")
        self.assertEqual(run.returncode, 0, run.stderr)
        frame = next(json.loads(line) for line in run.stdout.splitlines()
                     if json.loads(line)["type"] == "frame")
        # The columns, then the extra measures the event detectors read.
        self.assertEqual([c["key"] for c in columns] + ["mean_luma", "field_comb", "grid_steps", "still_change"],
                         list(frame)[3:])
        with open(os.path.join(self.root, "log.tsv")) as f:
            header = [cell.strip().rstrip(":") for cell in f.readline().split("\t")]
        self.assertEqual(["Frame"] + [c["log"] for c in columns], header)
        kinds = {c["key"]: c["kind"] for c in columns}
        self.assertEqual((kinds["blackout"], kinds["freezing"], kinds["blur"]),
                         ("flag", "flag", "real"))
        self.assertTrue(all(c["unit"] and c["worse"] for c in columns))

    def test_check_refuses_what_a_run_refuses_and_writes_nothing(self):
        with open(os.path.join(self.root, "kept.tsv"), "w") as f:
            f.write("an earlier log\n")
        os.mkdir(os.path.join(self.root, "folder"))
        cases = [  # arguments, status, start of the message on standard error
            ([self.clip, "24", "16"], 0, ""),
            (["--fps", "2.5e1", "--log", "kept.tsv", "--jsonl", "j", "--report", "r.html",
              self.clip, "24", "16", "+25"], 255, "lumaqc: --fps and FPS both given"),
            (["--log", "kept.tsv", "--jsonl", "j", "--report", "r.html", self.clip, "24", "16",
              "+25", "2", "1"], 0, ""),
            ([self.clip, "24", "16", "1001"], 255, "lumaqc: invalid FPS '1001'"),
            (["missing.yuv", "24", "16"], 255, "Error opening file. missing.yuv"),
            (["folder", "24", "16"], 255, "lumaqc: folder: is a directory"),
            (["clip.yuv"], 255, "lumaqc: clip.yuv: "),  # raw bytes are no compressed video
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                done = self.lumaqc("--check", *args)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertTrue(done.stderr.startswith(message) and bool(message) ==
                                bool(done.stderr), done.stderr)
                self.assertEqual(sorted(os.listdir(self.root)), ["clip.yuv", "folder", "kept.tsv"])
                with open(os.path.join(self.root, "kept.tsv")) as f:
                    self.assertEqual(f.read(), "an earlier log\n")


class PackingTest(unittest.TestCase):
    def pack(self, costs, **options):
        todo = [batch.Entry(n, f"/in{n}", ["8", "8"]) for n in range(len(costs))]
        estimate = batch.estimate_seconds
        batch.estimate_seconds = lambda entry: costs[entry.line]
        try:
            tasks = batch.pack(todo, **options)
        finally:
            batch.estimate_seconds = estimate
        # Every input once, in manifest order, and no task empty.
        self.assertEqual([e for task in tasks for e in task], todo)
        self.assertTrue(all(tasks))
        return [len(task) for task in tasks]

    def test_tasks_of_a_few_minutes_spread_over_the_slots(self):
        cases = [  # costs in seconds, options, inputs per task (in order for --per-task)
            ([1] * 7, {"per_task": 3}, [3, 3, 1]),
            ([1] * 7, {"per_task": 1}, [1] * 7),
            ([0.4] * 150, {"slots": 2}, [37, 37, 38, 38]),   # 60 s: four tasks over two slots
            ([1] * 400, {"slots": 2}, [100] * 4),            # 400 s: at most 3 min each
            ([10] * 100, {"slots": 2}, [16, 16, 17, 17, 17, 17]),
            ([10] * 100, {"slots": 64}, [1] * 28 + [2] * 36),  # a task per slot
            ([10] * 100, {"slots": 64, "limit": 30}, [3] * 20 + [4] * 10),
            ([0.05] * 3, {"slots": 8}, [1, 1, 1]),
            ([300] + [1] * 9, {"slots": 2}, [1, 9]),         # one long input has a task alone
        ]
        for costs, options, sizes in cases:
            with self.subTest(inputs=len(costs), cost=costs[0], options=options):
                packed = self.pack(costs, **options)
                self.assertEqual(packed if "per_task" in options else sorted(packed), sizes)


    def test_estimates_follow_frames_and_bytes(self):
        with tempfile.TemporaryDirectory() as root:
            def estimate(name, size, args):
                path = os.path.join(root, name)
                with open(path, "wb") as f:
                    f.truncate(size)
                return batch.estimate_seconds(batch.Entry(1, path, args)) - batch.START_SECONDS
            frame = 64 * 48 * 3 // 2
            ten = estimate("ten.yuv", 10 * frame + 5, ["64", "48"])
            self.assertAlmostEqual(ten, 10 * 64 * 48 * batch.RAW_SECONDS_PER_PIXEL)
            self.assertAlmostEqual(estimate("four.yuv", 10 * frame, ["64", "48", "2.5e1", "+4"]),
                                   0.4 * ten)
            self.assertAlmostEqual(estimate("late.yuv", 10 * frame, ["64", "48", "25", "9", "7"]),
                                   0.3 * ten)
            self.assertAlmostEqual(estimate("m.mp4", 10 ** 6, []),
                                   10 ** 6 * batch.COMPRESSED_SECONDS_PER_BYTE)
            self.assertEqual(estimate("m.mp4", 0, ["--fps", "30"]), 0)
            self.assertEqual(batch.estimate_seconds(batch.Entry(1, "/missing", ["8", "8"])),
                             batch.START_SECONDS)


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
        indicators = {key: {"count": 2, "mean": 0.5} for key in COLUMNS}
        indicators.update(means or {})
        with open(os.path.join(folder, batch.JSONL_FILE), "w") as f:
            f.write(json.dumps({"type": "run", "fps": 50, "requested_frames": requested}) + "\n")
            f.write('{"type":"frame","frame":0}\n')
            f.write(json.dumps({"type": "summary", "frames": 2, "end": end,
                                "indicators": indicators}) + "\n")
        return batch.summarize_entry(root, entry, COLUMNS)

    def test_endings(self):
        cases = [  # exit status, requested frames, end, stderr, status, message
            (0, None, "complete", "", "ok", ""),
            (0, None, "end_of_input", "", "ok", ""),
            (0, 5, "end_of_input", "lumaqc: the input ended after frame 1\n", "incomplete",
             "lumaqc: the input ended after frame 1"),
            (0, 5, "incomplete", "lumaqc: frame 2 is incomplete\n", "incomplete",
             "lumaqc: frame 2 is incomplete"),
            (143, None, "interrupted", "", "incomplete", "exit status 143"),
            (129, None, "interrupted", "", "incomplete", "exit status 129"),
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
        # Means leave out NaN, infinity and -1 (not measured); a column with no measured value has none.
        self.assertEqual(float(good["mean_blockiness"]), 1.5)
        self.assertEqual(good["mean_noise"], "")
        self.assertEqual(float(good["mean_flickering"]), 0.25)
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

    def test_names_are_kept_exactly_and_columns_come_from_lumaqc(self):
        # "clip.yuv " (with its space) is analysed, not "clip.yuv". The stand-in lists a column
        # more than today's lumaqc, before blackout: counts and means follow its list.
        ws = self.ws
        columns = COLUMNS[:7] + ["sharpness"] + COLUMNS[7:]
        ws.columns(columns)
        ws.input("clip.yuv", recipe(log_row(0, plain_values(columns))))
        ws.input("clip.yuv ", recipe(log_row(0, plain_values(columns, blackout="1",
                                                            sharpness="3.00000")) +
                                     log_row(1, plain_values(columns, sharpness="5.00000"))))
        done = ws.batch(ws.manifest(["clip.yuv \t8\t8"]), ws.outdir)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        row = ws.summary()[os.path.join(ws.root, "clip.yuv ")]
        self.assertEqual((row["folder"], row["frames"], row["blackout_frames"],
                          row["mean_sharpness"]), ("clip.yuv_", "2", "1", "4.0"))

    def test_packed_tasks_keep_each_inputs_folder(self):
        ws = self.ws
        for name in ("a.yuv", "b.yuv", "c.yuv"):
            ws.input(name, recipe(log_row(0, plain_values())))
        ws.input("bad.yuv", recipe("", "Error opening file.", 255))
        manifest = ws.manifest(["a.yuv\t8\t8", "bad.yuv\t8\t8", "b.yuv\t8\t8", "c.yuv\t8\t8"])
        done = ws.batch("--per-task", "3", manifest, ws.outdir)
        self.assertEqual(done.returncode, batch.EXIT_NOT_ALL_OK, done.stdout + done.stderr)
        self.assertEqual({k: v["status"] for k, v in ws.summary().items()},
                         {os.path.join(ws.root, n): s for n, s in (
                             ("a.yuv", "ok"), ("bad.yuv", "failed"), ("b.yuv", "ok"),
                             ("c.yuv", "ok"))})
        work = os.path.join(ws.outdir, batch.WORK_DIR)
        run_dir = next(os.path.join(work, n) for n in os.listdir(work) if n.startswith("run-"))
        with open(os.path.join(run_dir, "tasks.json")) as f:
            tasks = [[os.path.basename(e["input"]) for e in task] for task in json.load(f)]
        self.assertEqual(tasks, [["a.yuv", "bad.yuv", "b.yuv"], ["c.yuv"]])
        self.assertIn("4 complete already, 0 to run", ws.batch(manifest, ws.outdir).stdout)

    def test_full_disk(self):
        # A disk that fills during the run: one line per input left out, one for the summary,
        # no traceback; complete folders stay, and once there is room a rerun does the rest.
        ws = self.ws
        disk = os.path.join(ws.root, "disk")
        os.mkdir(disk)
        if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs",
                                                disk], capture_output=True).returncode != 0:
            self.skipTest("needs root to mount a small tmpfs")
        try:
            outdir = os.path.join(disk, "out")
            for name in ("a.yuv", "c.yuv"):
                ws.input(name, recipe(log_row(0, plain_values())))
            ws.input("filler.yuv", "head -c 1000000 /dev/zero > ../filler\n" +
                     recipe(log_row(0, plain_values())))
            manifest = ws.manifest(["a.yuv\t8\t8", "filler.yuv\t8\t8", "c.yuv\t8\t8"])
            done = ws.batch("--jobs", "1", manifest, outdir)
            self.assertEqual(done.returncode, batch.EXIT_NOT_ALL_OK, done.stdout)
            self.assertNotIn("Traceback", done.stderr)
            full = f"No space left on device on the disk holding {outdir} (mounted at {disk})"
            lines = done.stderr.splitlines()
            self.assertEqual(len(lines), 3, done.stderr)
            for line, name in zip(lines, ("filler.yuv", "c.yuv")):
                self.assertEqual(line, f"lumaqc-batch: {ws.root}/{name}: not analysed: {full}")
            self.assertEqual(lines[2], f"lumaqc-batch: {full}: the complete result folders are "
                             "kept, the summary is not written; make room and run the same "
                             "command again")
            self.assertIn("3 inputs: 1 ok, 0 failed, 0 incomplete, 2 not-run", done.stdout)
            self.assertEqual(sorted(n for n in os.listdir(outdir) if n != "filler"),
                             [batch.WORK_DIR, "a.yuv"])

            os.unlink(os.path.join(outdir, "filler"))
            ws.input("filler.yuv", recipe(log_row(0, plain_values())))
            again = ws.batch("--jobs", "1", manifest, outdir)
            self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
            self.assertIn("1 complete already, 2 to run", again.stdout)
            with open(os.path.join(outdir, batch.SUMMARY_TSV)) as f:
                self.assertEqual(f.read().count("\tok\t"), 3)
        finally:
            subprocess.run(["umount", disk], check=True)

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

    def test_killed_runner_starts_no_more_tasks_and_locks_out_a_rerun(self):
        # kill -9 of the runner: its engine starts no more tasks, and while a task it started
        # still runs a rerun is refused (it would delete the task's folder under it). xargs, which
        # leaves its running task alone when it ends, shows the lock; GNU parallel stops its task.
        bin_dir = os.path.join(self.ws.root, "bin")
        os.mkdir(bin_dir)
        for tool in ("xargs", "sh", "sleep", "cat"):
            os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
        for engine, env, slow_status in (("xargs", dict(os.environ, PATH=bin_dir), "ok"),
                                         ("parallel", None, "not-run")):
            with self.subTest(engine=engine):
                ws = self.ws
                shutil.rmtree(ws.outdir, ignore_errors=True)
                ws.input("slow.yuv", recipe(log_row(0, plain_values()), sleep=6))
                ws.input("next.yuv", recipe(log_row(0, plain_values())))
                manifest = ws.manifest(["slow.yuv\t8\t8", "next.yuv\t8\t8"])
                runner = subprocess.Popen(
                    [sys.executable, SCRIPT, "--lumaqc", ws.lumaqc, "--jobs", "1", manifest,
                     ws.outdir], stdout=subprocess.DEVNULL, env=env, start_new_session=True)
                try:
                    partial = self.wait_for_partial_folder()
                    runner.kill()
                    runner.wait()
                    if engine == "xargs":
                        refused = ws.batch(manifest, ws.outdir)
                        self.assertEqual(refused.returncode, batch.EXIT_USAGE, refused.stdout)
                        self.assertEqual(refused.stderr.count("\n"), 1, refused.stderr)
                        self.assertIn(f"{ws.outdir} is in use by another lumaqc-batch run",
                                      refused.stderr)
                        self.assertTrue(os.path.isdir(partial))
                    self.wait_for_lock()
                finally:
                    os.killpg(runner.pid, signal.SIGKILL)
                    kill_processes_of(ws.root)
                self.assertEqual(ws.summary_of(manifest),
                                 {"slow.yuv": slow_status, "next.yuv": "not-run"})
                done = ws.batch(manifest, ws.outdir)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual([n for n in os.listdir(ws.outdir) if n.startswith(".") and
                                  n != batch.WORK_DIR], [])

    def wait_for_lock(self):
        """Returns once the engine and every task of the killed runner have ended."""
        with open(os.path.join(self.ws.outdir, batch.WORK_DIR, batch.LOCK_FILE)) as lock:
            deadline = time.monotonic() + 60
            while True:
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    return
                except BlockingIOError:
                    self.assertLess(time.monotonic(), deadline, "the lock is never freed")
                    time.sleep(0.1)

    def wait_for_partial_folder(self):
        deadline = time.monotonic() + 30
        while True:
            names = os.listdir(self.ws.outdir) if os.path.isdir(self.ws.outdir) else []
            partial = [n for n in names if n.startswith(batch.PARTIAL_PREFIX)]
            if partial:
                time.sleep(0.3)  # the stand-in has written its log by now
                return os.path.join(self.ws.outdir, partial[0])
            self.assertLess(time.monotonic(), deadline, "the task never started")
            time.sleep(0.05)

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
        manifest = ws.manifest(["a.yuv\t8\t8", "# fine", "b.yuv\t8", "c.yuv\t8\t\t8"])
        done = ws.batch(manifest, ws.outdir)
        self.assertEqual(done.returncode, batch.EXIT_USAGE)
        self.assertIn(f"{manifest}:3: HEIGHT is missing", done.stderr)
        self.assertIn(f"{manifest}:4: empty field", done.stderr)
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
