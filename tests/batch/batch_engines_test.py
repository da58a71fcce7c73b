#!/usr/bin/env python3
"""lumaqc-batch through its real engines on small generated clips.

Starts a one-node Slurm cluster on this machine (munged, slurmctld, slurmd with their own key,
configuration, state, ports and pid files in a temporary folder), runs the batch with
--engine slurm --wait, with --engine local (GNU parallel, then xargs) and with --engine parallel-ssh
(GNU parallel over a stand-in ssh that runs the remote command here), and stops the daemons it
started by their pid files. Needs root, slurm-wlm, munge and parallel (scripts/deps.sh test).

    batch_engines_test.py PATH/TO/lumaqc-batch PATH/TO/lumaqc PATH/TO/clipgen
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from slurm_cluster import Cluster, missing_prerequisites

if len(sys.argv) < 4:
    sys.exit("usage: batch_engines_test.py LUMAQC_BATCH LUMAQC CLIPGEN")
BATCH, LUMAQC, CLIPGEN = (os.path.abspath(p) for p in sys.argv[1:4])
del sys.argv[1:4]

# Inputs (path relative to the manifest, arguments) and the status each must end with.
CLIPS = [  # file, width, height, frames written by clipgen
    ("a/clip.yuv", 176, 144, 20),
    ("b/clip.yuv", 64, 48, 30),
    ("cif.yuv", 352, 288, 10),
]
MANIFEST = [
    (["a/clip.yuv", "176", "144"], "ok"),
    (["b/clip.yuv", "64", "48", "30"], "ok"),
    (["cif.yuv", "352", "288", "25", "6", "3"], "ok"),
    (["cif.yuv", "352", "288", "25", "20"], "incomplete"),  # asks for frames past the end
    (["missing.yuv", "64", "48"], "failed"),
]
def tsv_rows(path):
    with open(path) as f:
        header, *rows = [line.split("\t") for line in f.read().splitlines()]
    return [dict(zip(header, row)) for row in rows]


class EnginesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        problems = missing_prerequisites()
        if problems:
            raise RuntimeError("cannot test the batch engines: " + "; ".join(problems) +
                               " (scripts/deps.sh test installs the packages as root)")
        cls.temp = tempfile.TemporaryDirectory()
        cls.root = cls.temp.name
        os.chmod(cls.root, 0o755)
        data = os.path.join(cls.root, "data")
        for name, width, height, frames in CLIPS:
            os.makedirs(os.path.dirname(os.path.join(data, name)), exist_ok=True)
            subprocess.run([CLIPGEN, os.path.join(data, name), str(width), str(height),
                            str(frames)], check=True, capture_output=True)
        cls.inputs = list(MANIFEST)
        help_text = subprocess.run([LUMAQC, "--help"], capture_output=True, text=True).stdout
        cls.reports = "--report" in help_text
        if "--frames" in help_text:
            # This lumaqc decodes compressed files: two lines with a clip ffmpeg encodes.
            subprocess.run(["ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                            "-s", "176x144", "-r", "25", "-i", os.path.join(data, "a/clip.yuv"),
                            "-c:v", "mpeg4", "-q:v", "5", os.path.join(data, "movie.mp4")],
                           check=True)
            cls.inputs += [(["movie.mp4"], "ok"),
                           (["movie.mp4", "--frames", "5", "--start", "2"], "ok")]
        cls.manifest = os.path.join(data, "manifest.tsv")
        with open(cls.manifest, "w") as f:
            f.write("# generated clips\n\n")
            f.writelines("\t".join(fields) + "\n" for fields, _ in cls.inputs)
        # The log of a direct run of each input, in a working directory of its own.
        cls.direct = []
        for fields, _ in cls.inputs:
            cwd = tempfile.mkdtemp(dir=cls.root)
            path = os.path.join(data, fields[0])
            args = fields[1:] + [path] if fields[1:2] == ["--frames"] else [path] + fields[1:]
            subprocess.run([LUMAQC] + args, cwd=cwd, capture_output=True)
            with open(os.path.join(cwd, "metricsResultsCSV.csv"), "rb") as f:
                cls.direct.append(f.read())
        cls.cluster = Cluster(os.path.join(cls.root, "slurm"))
        os.mkdir(cls.cluster.root)
        try:
            cls.cluster.start()
        except BaseException:
            cls.cluster.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.cluster.stop()
        cls.temp.cleanup()

    def batch(self, *args, env=None):
        return subprocess.run([sys.executable, BATCH, "--lumaqc", LUMAQC, *args],
                              capture_output=True, text=True, env=env, timeout=240)

    def check_results(self, outdir, done):
        """Every input has the status it should; each log equals the direct run's."""
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        rows = tsv_rows(os.path.join(outdir, "summary.tsv"))
        self.assertEqual(len(rows), len(self.inputs))
        for row, (fields, status), direct in zip(rows, self.inputs, self.direct):
            with self.subTest(input=fields):
                self.assertEqual(row["input"], os.path.join(self.root, "data", fields[0]))
                self.assertEqual(row["status"], status, row["message"])
                with open(os.path.join(outdir, row["folder"], "log.tsv"), "rb") as f:
                    self.assertEqual(f.read(), direct)
        self.assertEqual(rows[0]["frames"], "20")
        self.assertEqual(rows[2]["frames"], "6")
        self.assertEqual(rows[3]["frames"], "10")
        self.assertTrue(rows[4]["message"].startswith("exit status 255"), rows[4]["message"])
        with open(os.path.join(outdir, "summary.html")) as f:
            page = f.read()
        if self.reports:
            # Each analysed input has its report, and the summary page links it.
            for row in rows[:4]:
                self.assertTrue(os.path.exists(os.path.join(outdir, row["folder"], "report.html")))
                self.assertIn(f'<a href="{row["folder"]}/report.html">', page)

    def check_rerun_does_nothing(self, outdir, *args):
        before = {name: os.stat(os.path.join(outdir, name)).st_mtime_ns
                  for name in os.listdir(outdir)}
        again = self.batch(*args, self.manifest, outdir)
        self.assertIn(f"{len(self.inputs)} complete already, 0 to run", again.stdout)
        self.assertNotIn("submitted", again.stdout)
        for name, mtime in before.items():
            if name not in ("summary.tsv", "summary.html"):
                self.assertEqual(os.stat(os.path.join(outdir, name)).st_mtime_ns, mtime, name)

    def test_slurm(self):
        # '%' in OUTDIR is a character of its name, not a replacement sbatch makes (%x, %u).
        outdir = os.path.join(self.root, "out%x-slurm%u")
        done = self.batch("--engine", "slurm", "--wait", "--jobs", "2", "--threads", "1",
                          "--time", "5", "--partition", "batchtest", self.manifest, outdir)
        # The small inputs are packed into one task per slot.
        self.assertIn(f"(2 tasks for {len(self.inputs)} inputs)", done.stdout, done.stderr)
        self.check_results(outdir, done)
        self.check_rerun_does_nothing(outdir, "--engine", "slurm", "--wait")

        # More tasks than one array may hold (MaxArraySize, 1001 by default): nothing is submitted.
        big = os.path.join(self.root, "big.tsv")
        with open(big, "w") as f:
            f.writelines(f"in{i}.yuv\t8\t8\n" for i in range(1002))
        refused = self.batch("--engine", "slurm", "--per-task", "1", big,
                             os.path.join(self.root, "out-big"))
        self.assertEqual(refused.returncode, 2, refused.stdout)
        self.assertIn("1002 tasks to run, but this cluster's job arrays hold at most 1001 "
                      "(MaxArraySize); give a larger --per-task", refused.stderr)
        self.assertNotIn("submitted", refused.stdout)

    def test_slurm_jobs_of_an_earlier_run_hold_outdir(self):
        # A run that returns once its jobs are queued: a second run must not touch OUTDIR while
        # they are queued or running, and may once they have ended.
        slow = os.path.join(self.root, "slow-lumaqc")
        with open(slow, "w") as f:
            f.write('#!/bin/sh\ncase "$1" in --check|--columns|--help) ;; *) sleep 4;; esac\n'
                    f'exec {LUMAQC} "$@"\n')
        os.chmod(slow, 0o755)
        manifest = os.path.join(self.root, "one.tsv")
        with open(manifest, "w") as f:
            f.write("\t".join(self.inputs[0][0]) + "\n")
        outdir = os.path.join(self.root, "out-held")
        args = ["--lumaqc", slow, "--engine", "slurm", manifest, outdir]
        first = self.batch(*args)
        self.assertEqual(first.returncode, 0, first.stderr)
        array_job = first.stdout.split("submitted job array ")[1].split()[0]
        held = self.batch(*args)
        self.assertEqual(held.returncode, 2, held.stdout)
        self.assertIn(f"{outdir} is being written by Slurm job {array_job}", held.stderr)
        work = os.path.join(outdir, ".lumaqc-batch")
        run_dir = next(name for name in os.listdir(work) if name.startswith("run-"))
        done = os.path.join(work, run_dir, "summary.done")
        deadline = time.monotonic() + 120
        while not os.path.exists(done):
            self.assertLess(time.monotonic(), deadline, "the jobs never ended")
            time.sleep(0.5)
        later = self.batch(*args)
        self.assertIn("1 complete already, 0 to run", later.stdout, later.stderr)

    def test_local_with_parallel_and_with_xargs(self):
        outdir = os.path.join(self.root, "out-local")
        self.check_results(outdir, self.batch("--jobs", "2", self.manifest, outdir))
        self.check_rerun_does_nothing(outdir, "--engine", "local")

        # Without GNU parallel on the PATH the tasks run through xargs -P.
        bin_dir = tempfile.mkdtemp(dir=self.root)
        os.symlink(shutil.which("xargs"), os.path.join(bin_dir, "xargs"))
        env = dict(os.environ, PATH=bin_dir)
        outdir = os.path.join(self.root, "out-xargs")
        self.check_results(outdir, self.batch("--jobs", "2", self.manifest, outdir, env=env))

    def test_parallel_over_ssh(self):
        # Two "machines" reached through a stand-in ssh that runs the command here.
        ssh = os.path.join(self.root, "ssh-here")
        with open(ssh, "w") as f:
            f.write('#!/bin/sh\n'
                    'while [ $# -gt 0 ]; do case "$1" in -l|-p|-o|-i) shift 2;; -*) shift;; '
                    '*) break;; esac; done\n'
                    f'echo "$1" >> {self.root}/ssh-hosts\n'
                    'shift; [ "$1" = "--" ] && shift\n'
                    'exec sh -c "$*"\n')
        os.chmod(ssh, 0o755)
        logins = os.path.join(self.root, "sshlogins")
        with open(logins, "w") as f:
            f.write("1/node-a\n1/node-b\n")
        # No $SHELL, as under cron or a bare CI runner: GNU parallel then runs nothing over ssh
        # unless the batch names a shell for it.
        env = {k: v for k, v in os.environ.items() if k != "SHELL"}
        outdir = os.path.join(self.root, "out-ssh")
        self.check_results(outdir, self.batch("--engine", "parallel-ssh", "--sshloginfile", logins,
                                              "--ssh", ssh, self.manifest, outdir, env=env))
        with open(os.path.join(self.root, "ssh-hosts")) as f:
            self.assertEqual(set(f.read().split()), {"node-a", "node-b"})


def stop_on_signal(signum, frame):
    raise SystemExit(128 + signum)  # unwinds through tearDownClass, which stops the daemons


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGINT, stop_on_signal)
    unittest.main(verbosity=2)
