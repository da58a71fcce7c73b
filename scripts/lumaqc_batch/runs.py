"""A run: the snapshot of the manifest and the settings every task reads, and the two internal
entry points the engines start (a task's inputs, the summary)."""

import json
import os
import sys
import time

from .folders import run_task, write_problem
from .layout import EXIT_NOT_ALL_OK, EXIT_USAGE, SUMMARY_DONE, WORK_DIR
from .manifest import Entry
from .summary import report_rows, try_write_summary


def load_run(run_dir):
    with open(os.path.join(run_dir, "settings.json"), encoding="utf-8") as f:
        settings = json.load(f)
    with open(os.path.join(run_dir, "entries.json"), encoding="utf-8") as f:
        entries = [Entry.from_json(obj) for obj in json.load(f)]
    return settings, entries


def create_run(outdir, entries, tasks, settings):
    """Writes the run directory: settings, every entry (for the summary), the tasks' inputs."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    run_dir = os.path.join(outdir, WORK_DIR, f"run-{stamp}-{os.getpid()}")
    os.makedirs(run_dir)
    with open(os.path.join(run_dir, "settings.json"), "w", encoding="utf-8") as f:
        json.dump(dict(settings, outdir=outdir), f, indent=1)
    with open(os.path.join(run_dir, "entries.json"), "w", encoding="utf-8") as f:
        json.dump([e.to_json() for e in entries], f, indent=1)
    with open(os.path.join(run_dir, "tasks.json"), "w", encoding="utf-8") as f:
        json.dump([[e.to_json() for e in task] for task in tasks], f, indent=1)
    return run_dir


def task_main(argv):
    """Analyses the inputs of one task in turn. A full disk ends the task: the inputs after the
    one it stopped are left for the next run."""
    if len(argv) != 2 or not argv[1].isdigit():
        print("usage: lumaqc-batch _task RUNDIR INDEX", file=sys.stderr)
        return EXIT_USAGE
    run_dir, index = argv[0], int(argv[1])
    settings, _ = load_run(run_dir)
    with open(os.path.join(run_dir, "tasks.json"), encoding="utf-8") as f:
        tasks = json.load(f)
    if index >= len(tasks):
        print(f"lumaqc-batch: task {index} does not exist (the run has {len(tasks)})",
              file=sys.stderr)
        return EXIT_USAGE
    outdir = settings["outdir"]
    entries = [Entry.from_json(obj) for obj in tasks[index]]
    for number, entry in enumerate(entries):
        try:
            status = run_task(outdir, entry, settings["lumaqc"], settings["features"],
                              settings.get("threads"))
        except OSError as e:
            left = len(entries) - number - 1
            print(f"lumaqc-batch: {entry.input}: not analysed: {write_problem(e, outdir)}" +
                  (f" ({left} more inputs of this task not run)" if left else ""),
                  file=sys.stderr, flush=True)
            return EXIT_NOT_ALL_OK
        print(f"lumaqc-batch: {entry.input}: exit status {status}", flush=True)
    return 0


def summary_main(argv):
    if len(argv) != 1:
        print("usage: lumaqc-batch _summary RUNDIR", file=sys.stderr)
        return EXIT_USAGE
    settings, entries = load_run(argv[0])
    report_rows(settings["outdir"],
                try_write_summary(settings["outdir"], entries, settings["columns"]))
    try:
        with open(os.path.join(argv[0], SUMMARY_DONE), "w", encoding="utf-8"):
            pass
    except OSError:
        pass  # no room: the runner that waits writes the summary itself
    return 0  # the summary is written; the statuses of the inputs are in it
