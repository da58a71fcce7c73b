#!/usr/bin/env python3
"""Writes the column tables of README.md and docs/columns.md from `lumaqc --columns`, so that a new
indicator reaches them with no edit by hand. With --check it changes nothing, prints how each table
differs from what it would write and exits 1 when one does.

Usage: column-tables.py [--check] LUMAQC SOURCE_DIR
"""
import difflib
import json
import pathlib
import subprocess
import sys

# The file and the heading of the section whose table is written.
TABLES = [("README.md", "## The columns"), ("docs/columns.md", "## The fifteen columns")]
NOTE = "<!-- This table is written by scripts/column-tables.py from `lumaqc --columns`. -->"
HEADER = ["| # | Column | JSON key | What it measures | Worse when |", "|---|---|---|---|---|"]
FRAME_ROW = "| 1 | Frame | `frame` | index of the frame in the input (not counted from startFrame) | — |"


def cell(text):
    return text.replace("|", "\\|")


def table(columns):
    rows = [NOTE, *HEADER, FRAME_ROW]
    for number, c in enumerate(columns, start=2):
        rows.append(f"| {number} | {cell(c['console'])} | `{c['key']}` | {cell(c['unit'])} | {cell(c['worse'])} |")
    return rows


def rewrite(text, heading, rows):
    """The text with the first table of the section (and the note above it) replaced by rows."""
    lines = text.split("\n")
    try:
        start = lines.index(heading)
    except ValueError:
        raise SystemExit(f"column-tables: no heading {heading!r}")
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
    first = next((i for i in range(start + 1, end) if lines[i].startswith("|") or lines[i] == NOTE), None)
    if first is None:
        raise SystemExit(f"column-tables: no table under {heading!r}")
    last = first
    while last + 1 < end and lines[last + 1].startswith("|"):
        last += 1
    return "\n".join(lines[:first] + rows + lines[last + 1:])


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    if len(args) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    lumaqc, root = args[0], pathlib.Path(args[1])
    listed = subprocess.run([lumaqc, "--columns"], capture_output=True, text=True, check=True)
    rows = table(json.loads(listed.stdout))
    differs = False
    for name, heading in TABLES:
        path = root / name
        old = path.read_text(encoding="utf-8")
        new = rewrite(old, heading, rows)
        if new == old:
            continue
        if check:
            differs = True
            sys.stdout.writelines(difflib.unified_diff(old.splitlines(True), new.splitlines(True), name,
                                                       name + " (from lumaqc --columns)"))
        else:
            path.write_text(new, encoding="utf-8")
            print(f"column-tables: wrote {name}")
    if differs:
        print("column-tables: the tables differ from lumaqc --columns; run scripts/column-tables.py LUMAQC .")
    return 1 if differs else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
