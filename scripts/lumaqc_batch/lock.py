"""The lock on OUTDIR: one runner at a time, and none while a killed runner's tasks still run."""

import fcntl
import os
import shutil

from .layout import SUMMARY_DONE, WORK_DIR, read_text
from .slurm import SLURM_JOBS_FILE, job_state


LOCK_FILE = "lock"


class Busy(Exception):
    pass


def lock_outdir(outdir):
    """Takes the lock of OUTDIR and returns its descriptor; raises Busy when another holds it.

    The descriptor is inherited by the engine and every task it starts, so the lock is held until
    the last of them ends, even when this runner is killed first. Slurm tasks run elsewhere:
    instead, the jobs of an earlier run that are still queued or running hold OUTDIR.
    """
    work = os.path.join(outdir, WORK_DIR)
    os.makedirs(work, exist_ok=True)
    fd = os.open(os.path.join(work, LOCK_FILE), os.O_RDWR | os.O_CREAT, 0o644)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        os.close(fd)
        raise Busy(f"{outdir} is in use by another lumaqc-batch run, or by the tasks of one that "
                   "was stopped and are still running; nothing was run (run the same command "
                   "again once they have ended)") from None
    jobs = active_slurm_jobs(work)
    if jobs:
        os.close(fd)
        raise Busy(f"{outdir} is being written by Slurm job {', '.join(jobs)} of an earlier run; "
                   "nothing was run (wait for it to end, or scancel it)")
    os.set_inheritable(fd, True)
    return fd


def active_slurm_jobs(work):
    """The jobs that earlier runs under this work folder submitted and that have not ended."""
    if not shutil.which("squeue"):
        return []
    active = []
    for name in sorted(os.listdir(work)):
        run_dir = os.path.join(work, name)
        if os.path.exists(os.path.join(run_dir, SUMMARY_DONE)):
            continue
        for job in (read_text(os.path.join(run_dir, SLURM_JOBS_FILE)) or "").split():
            if job_state(job) == "active":
                active.append(job)
    return active
