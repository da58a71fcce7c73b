"""The summary: one row per input from its folder, written as OUTDIR/summary.tsv and
OUTDIR/summary.html, and the totals the runner prints."""

import html
import json
import math
import os
import re
import socket
import sys

from .folders import is_complete, write_problem
from .layout import (EXIT_ALL_OK, EXIT_NOT_ALL_OK, JSONL_FILE, LOG_FILE, REPORT_FILE, RUN_FILE,
                     STDERR_FILE, STDOUT_FILE, SUMMARY_HTML, SUMMARY_TSV, first_line, read_text)


# lumaqc exits with these when it analysed what it could and kept every row: a compressed video
# damaged or cut short (2), one whose frame size changed (3), a signal after a whole row (129, 130, 143).
PARTIAL_STATUSES = {2, 3, 129, 130, 143}

SUMMARY_FIXED = ["input", "folder", "status", "message", "frames", "duration_s", "elapsed_s",
                 "blackout_frames", "freezing_frames"]


def summary_columns(columns):
    """The summary's columns for lumaqc's indicator keys (in log order)."""
    return SUMMARY_FIXED + ["mean_" + key for key in columns]


def log_rows(text, count):
    """The value rows of a log with count indicator columns: (frame, [floats]) per whole row."""
    rows = []
    for line in (text or "").split("\n"):
        fields = line.split()
        if len(fields) != 1 + count or not fields[0].isdigit():
            continue
        try:
            rows.append((int(fields[0]), [float(v) for v in fields[1:]]))
        except ValueError:
            continue
    return rows


def format_number(value):
    return "" if value is None else repr(value)


def finite_mean(values):
    """The mean of the measured values, as lumaqc's summary takes it: -1 and NaN mean not measured."""
    finite = [v for v in values if math.isfinite(v) and v != -1]
    return math.fsum(finite) / len(finite) if finite else None


def read_jsonl_run(path):
    """The run and summary objects of a JSON Lines output, numbers kept as lumaqc printed them."""
    run = summary = None
    text = read_text(path)
    for line in (text or "").splitlines():
        try:
            obj = json.loads(line, parse_float=str, parse_int=str)
        except ValueError:
            continue  # a line cut short by a killed run
        if not isinstance(obj, dict):
            continue
        if obj.get("type") == "run":
            run = obj
        elif obj.get("type") == "summary":
            summary = obj
    return run, summary


# How the run ended, from the JSON Lines summary, and the batch status it gives.
ENDINGS = {"complete": "ok", "incomplete": "incomplete", "interrupted": "incomplete",
           "output_closed": "incomplete", "read_error": "failed"}


def ending_status(end, run):
    if end == "end_of_input":
        # Reading to the end is what was asked unless a frame count was given.
        return "ok" if run is None or run.get("requested_frames") is None else "incomplete"
    return ENDINGS.get(end, "failed")


def summarize_entry(outdir, entry, columns):
    """One summary row (a dict keyed by summary_columns(columns)) from the entry's folder.

    Frames, ending and means come from lumaqc's JSON Lines summary when there is one, otherwise from
    the log and the exit status; the blackout and freezing counts always from the log.
    """
    row = dict.fromkeys(summary_columns(columns), "")
    row["input"] = entry.input
    row["folder"] = entry.folder
    folder = os.path.join(outdir, entry.folder)
    if not is_complete(outdir, entry):
        row["status"] = "not-run"
        row["message"] = "no complete result folder"
        return row
    run = json.loads(read_text(os.path.join(folder, RUN_FILE)))
    exit_status = int(run["exit_status"])
    stderr = read_text(os.path.join(folder, STDERR_FILE))
    rows = log_rows(read_text(os.path.join(folder, LOG_FILE)), len(columns))
    jsonl_run, jsonl_summary = read_jsonl_run(os.path.join(folder, JSONL_FILE))

    if exit_status in PARTIAL_STATUSES:
        status = "incomplete"
    elif exit_status != 0:
        status = "failed"
    elif jsonl_summary is not None:
        status = ending_status(jsonl_summary.get("end"), jsonl_run)
    else:
        # Without JSON Lines, a message with status 0 tells of an early end (a partial last frame).
        status = "incomplete" if first_line(stderr) else "ok"
    row["status"] = status
    message = first_line(stderr)
    if status == "failed":
        message = message or first_line(read_text(os.path.join(folder, STDOUT_FILE)))
        row["message"] = f"exit status {exit_status}" + (f": {message}" if message else "")
    elif status == "incomplete":
        row["message"] = message or (f"exit status {exit_status}" if exit_status
                                     else f"ended: {jsonl_summary.get('end')}")

    fps = float(jsonl_run["fps"]) if jsonl_run and jsonl_run.get("fps") else entry.fps()
    if jsonl_summary is not None:
        frames = int(jsonl_summary.get("frames", 0))
        indicators = jsonl_summary.get("indicators") or {}
        for key in columns:
            mean = (indicators.get(key) or {}).get("mean")
            row["mean_" + key] = "" if mean is None else mean
    else:
        frames = len(rows)
        for index, key in enumerate(columns):
            row["mean_" + key] = format_number(finite_mean([v[index] for _, v in rows]))
    row["frames"] = str(frames)
    row["duration_s"] = f"{frames / fps:.3f}" if fps else ""
    row["elapsed_s"] = f"{float(run['elapsed_s']):.3f}"
    for flag in ("blackout", "freezing"):
        if flag in columns:
            index = columns.index(flag)
            row[flag + "_frames"] = str(sum(1 for _, v in rows if v[index] == 1))
    return row


def tsv_field(text):
    return re.sub(r"[\t\r\n]+", " ", text)


def summary_tsv(rows):
    names = list(rows[0])
    lines = ["\t".join(names)]
    for row in rows:
        lines.append("\t".join(tsv_field(row[c]) for c in names))
    return "\n".join(lines) + "\n"


def summary_html(rows, outdir):
    esc = html.escape
    counts = {}
    for row in rows:
        counts[row["status"]] = counts.get(row["status"], 0) + 1
    names = list(rows[0])[2:]
    head = "".join(f"<th>{esc(c)}</th>" for c in names)
    body = []
    for row in rows:
        folder = row["folder"]
        links = []
        for name in (REPORT_FILE, LOG_FILE, STDOUT_FILE, STDERR_FILE):
            if os.path.exists(os.path.join(outdir, folder, name)):
                href = esc(f"{folder}/{name}", quote=True)
                links.append(f'<a href="{href}">{esc(name.split(".")[0])}</a>')
        name_html = esc(row["input"])
        if os.path.exists(os.path.join(outdir, folder, REPORT_FILE)):
            name_html = f'<a href="{esc(folder + "/" + REPORT_FILE, quote=True)}">{name_html}</a>'
        cells = "".join(f"<td>{esc(row[c])}</td>" for c in names)
        body.append(f'<tr class="{esc(row["status"], quote=True)}"><td>{name_html}</td>'
                    f"<td>{' '.join(links)}</td>{cells}</tr>")
    totals = ", ".join(f"{n} {esc(s)}" for s, n in sorted(counts.items()))
    return f"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>lumaqc batch summary</title>
<style>
body {{ font: 14px sans-serif; margin: 1em; }}
table {{ border-collapse: collapse; }}
th, td {{ border: 1px solid #ccc; padding: 2px 6px; text-align: left; white-space: nowrap; }}
tr.ok td:nth-child(3) {{ color: #060; }}
tr.failed td:nth-child(3), tr.not-run td:nth-child(3) {{ color: #a00; font-weight: bold; }}
tr.incomplete td:nth-child(3) {{ color: #a60; font-weight: bold; }}
</style></head><body>
<h1>lumaqc batch summary</h1>
<p>{len(rows)} inputs: {totals}.</p>
<table><thead><tr><th>input</th><th>files</th>{head}</tr></thead>
<tbody>
{chr(10).join(body)}
</tbody></table></body></html>
"""


def write_atomically(path, text):
    temp = f"{path}.{socket.gethostname()}.{os.getpid()}.tmp"
    try:
        with open(temp, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.rename(temp, path)
    except OSError:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def write_summary(outdir, entries, columns):
    rows = [summarize_entry(outdir, entry, columns) for entry in entries]
    write_atomically(os.path.join(outdir, SUMMARY_TSV), summary_tsv(rows))
    write_atomically(os.path.join(outdir, SUMMARY_HTML), summary_html(rows, outdir))
    return rows


def status_counts(rows):
    counts = {"ok": 0, "failed": 0, "incomplete": 0, "not-run": 0}
    for row in rows:
        counts[row["status"]] += 1
    return counts


def report_rows(outdir, rows):
    counts = status_counts(rows)
    print(f"lumaqc-batch: {len(rows)} inputs: " +
          ", ".join(f"{n} {s}" for s, n in counts.items()) +
          f"; summary in {os.path.join(outdir, SUMMARY_TSV)}")
    for row in rows:
        if row["status"] != "ok":
            print(f"  {row['status']}: {row['input']}: {row['message']}")
    return EXIT_ALL_OK if counts["ok"] == len(rows) else EXIT_NOT_ALL_OK


def try_write_summary(outdir, entries, columns):
    """Writes the summary; when it cannot, says so in one line. Returns the rows either way."""
    try:
        return write_summary(outdir, entries, columns)
    except OSError as e:
        print(f"lumaqc-batch: {write_problem(e, outdir)}: the complete result folders are kept, "
              "the summary is not written; make room and run the same command again",
              file=sys.stderr, flush=True)
        return [summarize_entry(outdir, entry, columns) for entry in entries]
