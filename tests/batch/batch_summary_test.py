#!/usr/bin/env python3
"""lumaqc-batch's result folders and summary against a stand-in lumaqc: statuses and means, the
JSON Lines summary, reruns, a full disk, a killed runner and its lock, the HTML page.

    batch_summary_test.py PATH/TO/lumaqc-batch [PATH/TO/lumaqc]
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
import unittest

from batch_support import (COLUMNS, LOG_HEADER, SCRIPT, Workspace, batch, kill_processes_of,
                           log_row, main, plain_values, recipe)


class JsonlSummaryTest(unittest.TestCase):
    """Folders from a lumaqc that writes JSON Lines: its summary object gives ending and means."""

    def folder(self, root, exit_status, requested, end, stderr="", means=None):
        entry = batch.manifest.Entry(1, "/data/in.yuv", ["64", "48", "50"], "in.yuv")
        folder = os.path.join(root, entry.folder)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, batch.layout.RUN_FILE), "w") as f:
            json.dump({"input": entry.input, "args": entry.args, "exit_status": exit_status,
                       "elapsed_s": 0.5}, f)
        with open(os.path.join(folder, batch.layout.STDERR_FILE), "w") as f:
            f.write(stderr)
        with open(os.path.join(folder, batch.layout.LOG_FILE), "w") as f:
            f.write(LOG_HEADER + log_row(0, plain_values(blackout="1")) + log_row(1, plain_values()))
        indicators = {key: {"count": 2, "mean": 0.5} for key in COLUMNS}
        indicators.update(means or {})
        with open(os.path.join(folder, batch.layout.JSONL_FILE), "w") as f:
            f.write(json.dumps({"type": "run", "fps": 50, "requested_frames": requested}) + "\n")
            f.write('{"type":"frame","frame":0}\n')
            f.write(json.dumps({"type": "summary", "frames": 2, "end": end,
                                "indicators": indicators}) + "\n")
        return batch.summary.summarize_entry(root, entry, COLUMNS)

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
        self.assertEqual(done.returncode, batch.layout.EXIT_NOT_ALL_OK, done.stderr)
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
            batch.layout.LOG_FILE, batch.layout.STDOUT_FILE, batch.layout.STDERR_FILE,
            batch.layout.STATUS_FILE, batch.layout.RUN_FILE]))
        with open(os.path.join(folder, batch.layout.STATUS_FILE)) as f:
            self.assertEqual(f.read(), "255\n")
        with open(os.path.join(ws.outdir, "good.yuv", batch.layout.LOG_FILE)) as f:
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
        self.assertEqual(done.returncode, batch.layout.EXIT_NOT_ALL_OK, done.stdout + done.stderr)
        self.assertEqual({k: v["status"] for k, v in ws.summary().items()},
                         {os.path.join(ws.root, n): s for n, s in (
                             ("a.yuv", "ok"), ("bad.yuv", "failed"), ("b.yuv", "ok"),
                             ("c.yuv", "ok"))})
        work = os.path.join(ws.outdir, batch.layout.WORK_DIR)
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
            self.assertEqual(done.returncode, batch.layout.EXIT_NOT_ALL_OK, done.stdout)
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
                             [batch.layout.WORK_DIR, "a.yuv"])

            os.unlink(os.path.join(outdir, "filler"))
            ws.input("filler.yuv", recipe(log_row(0, plain_values())))
            again = ws.batch("--jobs", "1", manifest, outdir)
            self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
            self.assertIn("1 complete already, 2 to run", again.stdout)
            with open(os.path.join(outdir, batch.layout.SUMMARY_TSV)) as f:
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
                          n != batch.layout.WORK_DIR], [])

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
                        self.assertEqual(refused.returncode, batch.layout.EXIT_USAGE,
                                         refused.stdout)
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
                                  n != batch.layout.WORK_DIR], [])

    def wait_for_lock(self):
        """Returns once the engine and every task of the killed runner have ended."""
        work = os.path.join(self.ws.outdir, batch.layout.WORK_DIR)
        with open(os.path.join(work, batch.lock.LOCK_FILE)) as lock:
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
            partial = [n for n in names if n.startswith(batch.layout.PARTIAL_PREFIX)]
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
        batch.folders.remove_leftovers(self.ws.root, "a")
        self.assertEqual(sorted(n for n in os.listdir(self.ws.root) if n in names),
                         [".partial-a-1@h.4", ".partial-a.yuv@host.3", "a"])

    def test_bad_manifest_runs_nothing(self):
        ws = self.ws
        ws.input("a.yuv", recipe(log_row(0, plain_values())))
        manifest = ws.manifest(["a.yuv\t8\t8", "# fine", "b.yuv\t8", "c.yuv\t8\t\t8"])
        done = ws.batch(manifest, ws.outdir)
        self.assertEqual(done.returncode, batch.layout.EXIT_USAGE)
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
        with open(os.path.join(ws.outdir, batch.layout.SUMMARY_HTML)) as f:
            page = f.read()
        self.assertNotIn("<b>", page)
        self.assertIn("&lt;b&gt;.yuv", page)
        self.assertIn('<a href="r.yuv/report.html">', page)
        self.assertNotIn('href="_b_.yuv/report.html"', page)
        self.assertIn('href="_b_.yuv/log.tsv"', page)


if __name__ == "__main__":
    main()
