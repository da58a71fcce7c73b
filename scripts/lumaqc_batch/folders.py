"""One input's result folder: written under a hidden name by one run of lumaqc and renamed into
place once everything is in, so a folder is complete or absent."""

import errno
import json
import os
import shutil
import socket
import subprocess
import time

from .layout import (CLASSIC_LOG, LOG_FILE, PARTIAL_PREFIX, RUN_FILE, STALE_PREFIX, STATUS_FILE,
                     STDERR_FILE, STDOUT_FILE)
from .lumaqc import lumaqc_command


def is_complete(outdir, entry):
    """A folder is complete when it exists under its final name and was made from the same line."""
    try:
        with open(os.path.join(outdir, entry.folder, RUN_FILE), encoding="utf-8") as f:
            run = json.load(f)
    except (OSError, ValueError):
        return False
    return run.get("input") == entry.input and run.get("args") == entry.args


def sync_tree(path):
    for name in os.listdir(path):
        fd = os.open(os.path.join(path, name), os.O_RDONLY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def remove_leftovers(outdir, folder):
    """Removes hidden folders that earlier, killed attempts at this input left behind."""
    for name in os.listdir(outdir):
        for prefix in (PARTIAL_PREFIX, STALE_PREFIX):
            if name.startswith(prefix + folder + "@"):
                shutil.rmtree(os.path.join(outdir, name), ignore_errors=True)


def run_task(outdir, entry, lumaqc, features, threads=None):
    """Runs lumaqc on one entry in a hidden folder and renames it into place when everything is in.

    A task killed at any point leaves only a hidden folder, never one under the final name. When
    a write fails (a full disk), the hidden folder is removed and the OSError raised.
    """
    remove_leftovers(outdir, entry.folder)
    # '@' never occurs in a folder name, so one input's leftovers are told apart from another's.
    tag = f"{entry.folder}@{socket.gethostname()}.{os.getpid()}"
    partial = os.path.join(outdir, PARTIAL_PREFIX + tag)
    os.mkdir(partial)
    try:
        return fill_folder(outdir, entry, lumaqc, features, threads, tag, partial)
    except OSError:
        shutil.rmtree(partial, ignore_errors=True)
        raise


def fill_folder(outdir, entry, lumaqc, features, threads, tag, partial):
    cmd = lumaqc_command(lumaqc, features, entry, threads)
    started = time.time()
    clock = time.monotonic()
    with open(os.path.join(partial, STDOUT_FILE), "wb") as out, \
            open(os.path.join(partial, STDERR_FILE), "wb") as err:
        try:
            status = subprocess.run(cmd, cwd=partial, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=err).returncode
        except OSError as e:
            err.write(f"lumaqc-batch: cannot run {lumaqc}: {e.strerror}\n".encode())
            status = 127
    elapsed = time.monotonic() - clock
    if status < 0:
        status = 128 - status  # killed by a signal: the shell's convention
    classic_log = os.path.join(partial, CLASSIC_LOG)
    if "log" not in features and os.path.exists(classic_log):
        os.rename(classic_log, os.path.join(partial, LOG_FILE))
    with open(os.path.join(partial, STATUS_FILE), "w", encoding="utf-8") as f:
        f.write(f"{status}\n")
    run = {"input": entry.input, "args": entry.args, "line": entry.line, "command": cmd,
           "exit_status": status, "started": time.strftime("%Y-%m-%dT%H:%M:%S%z",
                                                           time.localtime(started)),
           "elapsed_s": round(elapsed, 3), "host": socket.gethostname()}
    with open(os.path.join(partial, RUN_FILE), "w", encoding="utf-8") as f:
        json.dump(run, f, indent=1)
        f.write("\n")
    sync_tree(partial)

    final = os.path.join(outdir, entry.folder)
    stale = None
    if os.path.lexists(final):
        stale = os.path.join(outdir, STALE_PREFIX + tag)
        os.rename(final, stale)
    os.rename(partial, final)
    if stale:
        shutil.rmtree(stale, ignore_errors=True)
    return status


def mount_point(path):
    path = os.path.realpath(path)
    while not os.path.ismount(path):
        path = os.path.dirname(path)
    return path


def write_problem(error, outdir):
    """What a failed write under OUTDIR means, naming the disk when it is full."""
    if error.errno in (errno.ENOSPC, errno.EDQUOT):
        return (f"{error.strerror} on the disk holding {outdir} (mounted at "
                f"{mount_point(outdir)})")
    where = f" ({error.filename})" if error.filename else ""
    return f"cannot write in {outdir}{where}: {error.strerror}"
