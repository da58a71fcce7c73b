#!/usr/bin/env python3
"""lumaqc-batch's Slurm engine without a cluster: what it submits to sbatch, and that the job scripts
it writes run the same command on the run's tasks and summary.

    batch_engine_scripts_test.py PATH/TO/lumaqc-batch
"""

import json
import os
import shlex
import subprocess
import sys
import unittest

from batch_support import SCRIPT, Workspace, batch, log_row, main, plain_values, recipe

# Stand-ins for the Slurm commands: sbatch notes its arguments and answers job ids 7, 8, ...; squeue
# knows no job (every job has ended), sinfo tells of 4 CPUs, scontrol of arrays up to 100 tasks.
SBATCH = f"""#!{sys.executable}
import json, os, sys
log = os.path.join(os.path.dirname(sys.argv[0]), "sbatch.jsonl")
with open(log, "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\\n")
with open(log) as f:
    print(6 + len(f.readlines()))
"""
STAND_INS = {"sbatch": SBATCH, "squeue": "#!/bin/sh\nexit 0\n",
             "sinfo": "#!/bin/sh\necho 0/4/0/4\n",
             "scontrol": "#!/bin/sh\necho 'MaxArraySize            = 100'\n"}


class SlurmScriptsTest(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace()
        self.bin = os.path.join(self.ws.root, "bin")
        os.mkdir(self.bin)
        for name, text in STAND_INS.items():
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)

    def tearDown(self):
        self.ws.close()

    def test_array_and_summary_jobs(self):
        ws = self.ws
        for name in ("a.yuv", "b.yuv", "c.yuv"):
            ws.input(name, recipe(log_row(0, plain_values())))
        manifest = ws.manifest(["a.yuv\t8\t8", "b.yuv\t8\t8", "c.yuv\t8\t8"])
        # '%' in OUTDIR is part of its name: sbatch's --output must not read it as a replacement.
        outdir = os.path.join(ws.root, "out%x")
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"])
        done = subprocess.run([sys.executable, SCRIPT, "--lumaqc", ws.lumaqc, "--engine", "slurm",
                               "--jobs", "3", "--threads", "2", "--partition", "p", "--time", "5",
                               "--account", "acc", manifest, outdir],
                              capture_output=True, text=True, env=env, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.splitlines()[1:], [
            "lumaqc-batch: submitted job array 7 (3 tasks for 3 inputs)",
            "lumaqc-batch: submitted summary job 8",
            f"lumaqc-batch: the summary job writes {outdir}/summary.tsv when the array ends"])

        work = os.path.join(outdir, batch.layout.WORK_DIR)
        run_dir = os.path.join(work, next(n for n in os.listdir(work) if n.startswith("run-")))
        output = run_dir.replace("%", "%%")
        task_sh, summary_sh = (os.path.join(run_dir, n) for n in ("task.sh", "summary.sh"))
        with open(os.path.join(self.bin, "sbatch.jsonl")) as f:
            calls = [json.loads(line) for line in f]
        self.assertEqual(calls, [
            ["--parsable", "--partition=p", "--time=5", "--account=acc", "--cpus-per-task=2",
             "--job-name=lumaqc-batch", "--array=0-2%3", f"--output={output}/slurm-%A_%a.out",
             task_sh],
            ["--parsable", "--partition=p", "--time=5", "--account=acc",
             "--job-name=lumaqc-batch-summary", "--dependency=afterany:7",
             f"--output={output}/slurm-summary-%j.out", summary_sh]])
        with open(os.path.join(run_dir, "slurm-jobs")) as f:
            self.assertEqual(f.read(), "7\n8\n")

        # The scripts run this very command, as the array's tasks and then the summary job would.
        for script, action in ((task_sh, "_task"), (summary_sh, "_summary")):
            with open(script) as f:
                self.assertIn(shlex.join([SCRIPT, action, run_dir]), f.read())
        for index in range(3):
            ran = subprocess.run([task_sh], env=dict(env, SLURM_ARRAY_TASK_ID=str(index)),
                                 capture_output=True, text=True, timeout=60)
            self.assertEqual(ran.returncode, 0, ran.stderr)
        ran = subprocess.run([summary_sh], capture_output=True, text=True, timeout=60)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertTrue(os.path.exists(os.path.join(run_dir, batch.layout.SUMMARY_DONE)))
        with open(os.path.join(outdir, batch.layout.SUMMARY_TSV)) as f:
            statuses = [line.split("\t")[2] for line in f.read().splitlines()[1:]]
        self.assertEqual(statuses, ["ok"] * 3)


if __name__ == "__main__":
    main()
