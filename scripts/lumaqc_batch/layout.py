"""What every part of the batch shares: the names of the files and folders a run writes, the exit
statuses of lumaqc-batch, and reading a file back as text."""

# Files of a result folder.
LOG_FILE = "log.tsv"
JSONL_FILE = "frames.jsonl"
REPORT_FILE = "report.html"
STDOUT_FILE = "stdout.txt"
STDERR_FILE = "stderr.txt"
STATUS_FILE = "exit-status"
RUN_FILE = "run.json"
CLASSIC_LOG = "metricsResultsCSV.csv"  # where lumaqc writes its log when it has no --log option

# Hidden names under OUTDIR: run directories, folders being written, folders being replaced.
WORK_DIR = ".lumaqc-batch"
PARTIAL_PREFIX = ".partial-"
STALE_PREFIX = ".stale-"
SUMMARY_TSV = "summary.tsv"
SUMMARY_HTML = "summary.html"
RESERVED_NAMES = {SUMMARY_TSV, SUMMARY_HTML}
SUMMARY_DONE = "summary.done"  # in the run directory, once the summary job has written the summary

# Exit statuses of lumaqc-batch itself.
EXIT_ALL_OK = 0
EXIT_NOT_ALL_OK = 1   # some input failed, is incomplete or has no result
EXIT_USAGE = 2        # bad options or manifest, engine unavailable; nothing ran


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return None


def first_line(text):
    for line in (text or "").splitlines():
        line = line.strip()
        if line:
            return line
    return ""
