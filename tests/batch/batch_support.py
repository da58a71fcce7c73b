"""What the unit tests of lumaqc-batch share: the program under test, loaded from the command line's
path, and a workspace with a stand-in lumaqc.

A stand-in lumaqc sources its "video" file as a shell script, so each input says what the analysis
writes (log rows, messages) and how it exits.

Each test file is run as

    batch_*_test.py PATH/TO/lumaqc-batch [PATH/TO/lumaqc]
"""

import json
import os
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
    """Runs the program's file as a module and returns the package of modules it loaded, the one
    beside the file (the build tree's copy, when the tests are given the built program)."""
    # The file has no .py ending, so its source is compiled into a fresh module by hand.
    module = types.ModuleType("lumaqc_batch_command")
    module.__file__ = SCRIPT
    with open(SCRIPT, encoding="utf-8") as source:
        exec(compile(source.read(), SCRIPT, "exec"), module.__dict__)
    package = sys.modules["lumaqc_batch"]
    beside = os.path.join(os.path.dirname(os.path.realpath(SCRIPT)), "lumaqc_batch")
    if os.path.dirname(package.__file__) != beside:
        raise RuntimeError(f"{SCRIPT} loaded the modules of {package.__file__}, not {beside}")
    return package


batch = load_batch() if SCRIPT else None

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
        entries = batch.manifest.read_manifest(manifest, False)
        return {os.path.basename(e.input):
                batch.summary.summarize_entry(self.outdir, e, COLUMNS)["status"] for e in entries}

    def summary(self):
        with open(os.path.join(self.outdir, batch.layout.SUMMARY_TSV)) as f:
            header, *rows = [line.split("\t") for line in f.read().splitlines()]
        return {row[0]: dict(zip(header, row)) for row in rows}

    def close(self):
        self.temp.cleanup()


def main():
    """Runs the tests of the calling file."""
    if SCRIPT is None:
        sys.exit(f"usage: {os.path.basename(sys.argv[0])} PATH/TO/lumaqc-batch [PATH/TO/lumaqc]")
    unittest.main(module="__main__", verbosity=2)
