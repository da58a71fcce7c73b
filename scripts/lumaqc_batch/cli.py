"""The command line of lumaqc-batch: its options, and a batch from the manifest to the summary."""

import argparse
import os
import shutil
import sys

from .engines import EngineError, run_local, run_parallel_ssh
from .folders import is_complete, write_problem
from .layout import EXIT_ALL_OK, EXIT_NOT_ALL_OK, EXIT_USAGE, SUMMARY_DONE, SUMMARY_TSV
from .lock import Busy, lock_outdir
from .lumaqc import argument_checker, probe_features, read_columns
from .manifest import ManifestError, read_manifest
from .packing import pack
from .runs import create_run, summary_main, task_main
from .slurm import cluster_slots, max_array_size, run_slurm, wait_for_job
from .summary import report_rows, summarize_entry, try_write_summary


def parse_options(argv):
    parser = argparse.ArgumentParser(
        prog="lumaqc-batch",
        description="Analyse every input of a manifest with lumaqc, one result folder per input, "
                    "then write OUTDIR/summary.tsv and OUTDIR/summary.html.")
    parser.add_argument("manifest", help="tab-separated file: INPUT WIDTH HEIGHT [FPS] ... per line")
    parser.add_argument("outdir", help="output directory (created when missing)")
    parser.add_argument("--engine", choices=("local", "parallel-ssh", "slurm"), default="local",
                        help="where the inputs run (default: local)")
    parser.add_argument("--jobs", "-j", type=int, metavar="N",
                        help="inputs at once: local (default: the CPU count), per machine with "
                             "parallel-ssh, the array's %% limit with slurm")
    parser.add_argument("--threads", type=int, metavar="N",
                        help="worker threads of each lumaqc (default: lumaqc's own); with slurm "
                             "also the CPUs each task asks for")
    parser.add_argument("--per-task", type=int, metavar="N",
                        help="inputs each task analyses in turn (default: 1, but with slurm "
                             "inputs are packed into tasks of a few minutes by their estimated "
                             "analysis time)")
    parser.add_argument("--force", action="store_true",
                        help="rerun every input, also those whose folder is complete")
    parser.add_argument("--lumaqc", metavar="PATH",
                        help="the lumaqc program (default: the one beside this script)")
    parser.add_argument("--sshloginfile", metavar="FILE",
                        help="parallel-ssh: the machines, in GNU parallel's --sshloginfile format")
    parser.add_argument("--ssh", metavar="CMD", help="parallel-ssh: the ssh command to use")
    parser.add_argument("--wait", action="store_true",
                        help="slurm: block until the summary is written")
    parser.add_argument("--partition", help="slurm: the partition")
    parser.add_argument("--time", help="slurm: the time limit of each task (all its inputs)")
    parser.add_argument("--account", help="slurm: the account to charge")
    options = parser.parse_args(argv)
    if options.jobs is not None and options.jobs < 1:
        parser.error("--jobs must be at least 1")
    if options.threads is not None and options.threads < 1:
        parser.error("--threads must be at least 1")
    if options.per_task is not None and options.per_task < 1:
        parser.error("--per-task must be at least 1")
    if options.engine == "parallel-ssh" and not options.sshloginfile:
        parser.error("--engine parallel-ssh needs --sshloginfile")
    if options.engine != "parallel-ssh" and (options.sshloginfile or options.ssh):
        parser.error("--sshloginfile and --ssh apply to --engine parallel-ssh only")
    if options.engine != "slurm" and (options.wait or options.partition or options.time
                                      or options.account):
        parser.error("--wait, --partition, --time and --account apply to --engine slurm only")
    return options


def find_lumaqc(given, program):
    if given:
        path = given if os.sep in given else (shutil.which(given) or given)
    else:
        path = os.path.join(os.path.dirname(os.path.realpath(program)), "lumaqc")
        if not os.path.exists(path):
            path = shutil.which("lumaqc") or path
    return os.path.abspath(path)


def main(argv, program):
    """Runs one invocation; program is the path of this lumaqc-batch, which the tasks run again."""
    if argv and argv[0] == "_task":
        return task_main(argv[1:])
    if argv and argv[0] == "_summary":
        return summary_main(argv[1:])
    options = parse_options(argv)
    lumaqc = find_lumaqc(options.lumaqc, program)
    if not os.access(lumaqc, os.X_OK) or os.path.isdir(lumaqc):
        print(f"lumaqc-batch: {lumaqc} is not an executable program (see --lumaqc)", file=sys.stderr)
        return EXIT_USAGE
    columns = read_columns(lumaqc)
    if columns is None:
        print(f"lumaqc-batch: {lumaqc} does not list its columns (lumaqc --columns); it is older "
              "than this lumaqc-batch, which needs the lumaqc it came with", file=sys.stderr)
        return EXIT_USAGE
    features = probe_features(lumaqc)
    try:
        entries = read_manifest(options.manifest, "containers" in features,
                                argument_checker(lumaqc, features, options.threads))
    except OSError as e:
        print(f"lumaqc-batch: {options.manifest}: {e.strerror}", file=sys.stderr)
        return EXIT_USAGE
    except ManifestError as e:
        print(e, file=sys.stderr)
        print("lumaqc-batch: nothing was run", file=sys.stderr)
        return EXIT_USAGE
    if not entries:
        print(f"lumaqc-batch: {options.manifest} lists no input", file=sys.stderr)
        return EXIT_USAGE
    if options.engine == "slurm" and not shutil.which("sbatch"):
        print("lumaqc-batch: sbatch is not installed", file=sys.stderr)
        return EXIT_USAGE

    outdir = os.path.abspath(options.outdir)
    try:
        os.makedirs(outdir, exist_ok=True)
        lock = lock_outdir(outdir)
    except Busy as e:
        print(f"lumaqc-batch: {e}", file=sys.stderr)
        return EXIT_USAGE
    except OSError as e:
        print(f"lumaqc-batch: {write_problem(e, outdir)}; nothing was run", file=sys.stderr)
        return EXIT_NOT_ALL_OK
    todo = [e for e in entries if options.force or not is_complete(outdir, e)]
    print(f"lumaqc-batch: {len(entries)} inputs, {len(entries) - len(todo)} complete already, "
          f"{len(todo)} to run", flush=True)
    if not todo:
        return report_rows(outdir, try_write_summary(outdir, entries, columns))

    try:
        if options.engine == "slurm":
            limit = max_array_size()
            tasks = pack(todo, options.per_task, cluster_slots(options) or 1, limit)
            if limit is not None and len(tasks) > limit:
                raise EngineError(f"{len(tasks)} tasks to run, but this cluster's job arrays hold "
                                  f"at most {limit} (MaxArraySize); give a larger --per-task")
        else:
            tasks = pack(todo, options.per_task or 1)
        settings = {"lumaqc": lumaqc, "features": features, "threads": options.threads,
                    "columns": columns}
        try:
            run_dir = create_run(outdir, entries, tasks, settings)
        except OSError as e:
            print(f"lumaqc-batch: {write_problem(e, outdir)}; nothing was run, the complete result "
                  "folders are kept", file=sys.stderr, flush=True)
            return report_rows(outdir, try_write_summary(outdir, entries, columns))
        if options.engine == "local":
            run_local(program, run_dir, len(tasks), options.jobs or os.cpu_count() or 1, lock)
        elif options.engine == "parallel-ssh":
            run_parallel_ssh(program, run_dir, len(tasks), options.jobs, options.sshloginfile,
                             options.ssh, lock)
        else:
            _, summary_job = run_slurm(program, run_dir, len(tasks), len(todo), options)
            summary = os.path.join(outdir, SUMMARY_TSV)
            if not options.wait:
                print(f"lumaqc-batch: the summary job writes {summary} when the array ends")
                return EXIT_ALL_OK
            wait_for_job(summary_job)
            if os.path.exists(os.path.join(run_dir, SUMMARY_DONE)):
                # The summary job has written the summary; report the folders as they are.
                return report_rows(outdir, [summarize_entry(outdir, e, columns) for e in entries])
            print(f"lumaqc-batch: summary job {summary_job} wrote no summary (see "
                  f"{run_dir}/slurm-summary-{summary_job}.out); writing it here", file=sys.stderr)
    except EngineError as e:
        print(f"lumaqc-batch: {e}", file=sys.stderr)
        return EXIT_USAGE
    return report_rows(outdir, try_write_summary(outdir, entries, columns))


def run(argv, program):
    """main(), ended by an interruption or a file that cannot be read or written as every
    invocation ends then; returns the exit status."""
    try:
        return main(argv, program)
    except KeyboardInterrupt:
        # Complete folders stay; running the same command again analyses the rest.
        print("lumaqc-batch: interrupted", file=sys.stderr)
        return 130
    except OSError as e:
        # A file the run needs could not be read or written (its run directory gone, a full disk).
        name = f"{e.filename}: " if e.filename else ""
        print(f"lumaqc-batch: {name}{e.strerror}", file=sys.stderr)
        return EXIT_NOT_ALL_OK
