"""What the batch asks lumaqc (its optional outputs, its columns, whether a line would run) and the
command that analyses one input."""

import json
import re
import subprocess

from .layout import JSONL_FILE, LOG_FILE, REPORT_FILE, first_line


def probe_features(lumaqc):
    """The optional outputs this lumaqc offers, read from its --help text."""
    try:
        done = subprocess.run([lumaqc, "--help"], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return []
    text = (done.stdout + done.stderr).decode("utf-8", "replace")
    features = []
    for feature, pattern in (("log", r"--log\b"), ("jsonl", r"--jsonl\b"),
                             ("report", r"--report\b"), ("quiet", r"--quiet\b"),
                             ("threads", r"--threads\b"), ("containers", r"--frames\b")):
        if re.search(pattern, text):
            features.append(feature)
    return features


def read_columns(lumaqc):
    """lumaqc's indicator keys in log column order, from `lumaqc --columns`; None without them."""
    try:
        done = subprocess.run([lumaqc, "--columns"], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=30)
        if done.returncode != 0:
            return None
        keys = [column["key"] for column in json.loads(done.stdout)]
    except (OSError, subprocess.TimeoutExpired, ValueError, TypeError, KeyError):
        return None
    return keys if keys and all(isinstance(k, str) for k in keys) else None


def argument_checker(lumaqc, features, threads=None):
    """check(entry) for parse_manifest: lumaqc's own objection to the entry's arguments, or None.

    Asks `lumaqc --check`, which refuses what a run would refuse. An objection to the arguments
    comes with lumaqc's usage lines; a refused input (missing, not a video) does not, and is left to
    the input's task, which records it in the input's folder like any failed analysis.
    """
    def check(entry):
        cmd = lumaqc_command(lumaqc, features, entry, threads, check=True)
        try:
            done = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        except subprocess.TimeoutExpired:
            return None  # an input that blocks (a FIFO with no writer yet): its task tells
        if done.returncode == 0:
            return None
        lines = (done.stderr + done.stdout).decode("utf-8", "replace").splitlines()
        if not any(line.startswith("Usage") for line in lines):
            return None
        problem = first_line(done.stderr.decode("utf-8", "replace")) or first_line(
            done.stdout.decode("utf-8", "replace"))
        return problem[len("lumaqc: "):] if problem.startswith("lumaqc: ") else problem
    return check


def lumaqc_command(lumaqc, features, entry, threads=None, check=False):
    """The command that analyses one entry, run inside its folder so every output lands there.

    With check, the command that only checks its arguments and input (lumaqc --check)."""
    cmd = [lumaqc]
    if check:
        cmd.append("--check")
    if threads and "threads" in features:
        cmd += ["--threads", str(threads)]
    if not check:
        for feature, option in (("log", ["--log", LOG_FILE]), ("jsonl", ["--jsonl", JSONL_FILE]),
                                ("report", ["--report", REPORT_FILE]), ("quiet", ["--quiet"])):
            if feature in features:
                cmd += option
    if entry.compressed():
        return cmd + entry.args + [entry.input]
    return cmd + [entry.input] + entry.args
