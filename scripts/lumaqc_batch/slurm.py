"""The Slurm engine: one job array for the tasks, a summary job after it, and what squeue says of
them."""

import os
import re
import subprocess
import time

from .engines import EngineError, self_command
from .layout import first_line


SLURM_JOBS_FILE = "slurm-jobs"  # in a run directory: the ids of the jobs it submitted


def write_script(path, command):
    with open(path, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\n" + command + "\n")
    os.chmod(path, 0o755)


def sbatch(args):
    done = subprocess.run(["sbatch", "--parsable"] + args, capture_output=True, text=True)
    if done.returncode != 0:
        raise EngineError("sbatch failed: " + (first_line(done.stderr) or
                                               f"exit status {done.returncode}"))
    return done.stdout.strip().split(";")[0]


def sbatch_path(path):
    """A path as sbatch's --output takes it: '%' starts a replacement there (%j, %u, %x, ...)."""
    return path.replace("%", "%%")


def cluster_slots(options):
    """How many tasks the cluster runs at once for this batch: --jobs, else the partition's CPUs
    over the CPUs a task asks for; None when sinfo does not say."""
    if options.jobs:
        return options.jobs
    cmd = ["sinfo", "-h", "-o", "%C"] + (["-p", options.partition] if options.partition else [])
    try:
        done = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
        cpus = sum(int(line.split("/")[3]) for line in done.stdout.split())
    except (OSError, subprocess.TimeoutExpired, ValueError, IndexError):
        return None
    return max(cpus // (options.threads or 1), 1) if cpus else None


def max_array_size():
    """The cluster's MaxArraySize (array indices stay below it), or None when unknown."""
    try:
        done = subprocess.run(["scontrol", "show", "config"], capture_output=True, text=True,
                              timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    found = re.search(r"^MaxArraySize\s*=\s*(\d+)", done.stdout, re.MULTILINE)
    return int(found.group(1)) if found else None


def run_slurm(program, run_dir, count, inputs, options):
    """Submits one array job (one task per group of inputs) and a summary job that starts after
    it ends."""
    task_script = os.path.join(run_dir, "task.sh")
    summary_script = os.path.join(run_dir, "summary.sh")
    # Each array task analyses the inputs its array index names.
    write_script(task_script, self_command(program, run_dir) + ' "$SLURM_ARRAY_TASK_ID"')
    write_script(summary_script, self_command(program, run_dir, "_summary"))
    common = []
    if options.partition:
        common.append(f"--partition={options.partition}")
    if options.time:
        common.append(f"--time={options.time}")
    if options.account:
        common.append(f"--account={options.account}")
    tasks = [f"--cpus-per-task={options.threads}"] if options.threads else []
    array = f"0-{count - 1}" + (f"%{options.jobs}" if options.jobs else "")
    array_job = sbatch(common + tasks + [
        "--job-name=lumaqc-batch", f"--array={array}",
        f"--output={sbatch_path(run_dir)}/slurm-%A_%a.out", task_script])
    record_job(run_dir, array_job)
    print(f"lumaqc-batch: submitted job array {array_job} ({count} tasks for {inputs} inputs)",
          flush=True)
    summary_job = sbatch(common + [
        "--job-name=lumaqc-batch-summary", f"--dependency=afterany:{array_job}",
        f"--output={sbatch_path(run_dir)}/slurm-summary-%j.out", summary_script])
    record_job(run_dir, summary_job)
    print(f"lumaqc-batch: submitted summary job {summary_job}", flush=True)
    return array_job, summary_job


def record_job(run_dir, job_id):
    """Notes a submitted job, so a later run leaves OUTDIR alone while it is queued or running."""
    with open(os.path.join(run_dir, SLURM_JOBS_FILE), "a", encoding="utf-8") as f:
        f.write(job_id + "\n")


# squeue states of a job that has not ended yet.
ACTIVE_JOB_STATES = {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED", "STOPPED",
                     "REQUEUED", "REQUEUE_HOLD", "REQUEUE_FED", "RESIZING", "SIGNALING",
                     "STAGE_OUT", "RESV_DEL_HOLD"}
MAX_SQUEUE_FAILURES = 30


def job_state(job_id):
    """"active" while the job (any task of an array) has not ended, "ended" once it has or the
    controller has forgotten it, None when squeue fails."""
    try:
        done = subprocess.run(["squeue", "-h", "-j", job_id, "-t", "all", "-o", "%T"],
                              capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if done.returncode == 0:
        return "active" if ACTIVE_JOB_STATES & set(done.stdout.split()) else "ended"
    return "ended" if "Invalid job id" in done.stderr else None


def wait_for_job(job_id):
    """Blocks until the job has ended (or has been purged from the controller).

    Polls squeue, soon at first so short batches end promptly, then every 10 s at most.
    """
    delay, failures = 0.5, 0
    while True:
        state = job_state(job_id)
        if state == "ended":
            return
        failures = failures + 1 if state is None else 0
        if failures >= MAX_SQUEUE_FAILURES:
            raise EngineError(f"squeue keeps failing for job {job_id}")
        time.sleep(delay)
        delay = min(delay * 1.5, 10.0)
