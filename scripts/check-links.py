#!/usr/bin/env python3
"""Checks every relative link of every Markdown file under a folder: the file it names exists and,
with a #fragment, that file has a heading of that name (GitHub's anchors).

Usage: check-links.py [ROOT]    (default: the repository this script is in)

Build trees (folders holding a CMakeCache.txt) and hidden folders are skipped. Links inside code
blocks and code spans are not links. Prints one line per broken link; exit status 1 when there is one.
"""
import os
import re
import sys

LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$", re.M)
FENCE = re.compile(r"^([ \t]*)(```|~~~).*?^\1\2[^\n]*$", re.M | re.S)
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1", re.S)
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$", re.M)
ANCHOR = re.compile(r'<a\s+(?:name|id)="([^"]+)"')


def markdown_files(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".")
                         and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.join(folder, name)


def without_code(text):
    text = FENCE.sub(lambda m: "\n" * m.group(0).count("\n"), text)
    # Indented code blocks: four spaces after a blank line.
    text = re.sub(r"(?:^|\n\n)((?: {4}|\t)[^\n]*(?:\n(?: {4}|\t)[^\n]*)*)",
                  lambda m: "\n" * m.group(0).count("\n"), text)
    return CODE_SPAN.sub("", text)


def slug(heading):
    heading = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text
    heading = heading.replace("`", "").strip().lower()
    heading = re.sub(r"[^\w\- ]", "", heading)
    return heading.replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        found, seen = set(), {}
        for m in HEADING.finditer(FENCE.sub("", text)):
            base = slug(m.group(2))
            n = seen.get(base, 0)
            seen[base] = n + 1
            found.add(base if n == 0 else f"{base}-{n}")
        found.update(ANCHOR.findall(text))
        cache[path] = found
    return cache[path]


def check(path):
    with open(path, encoding="utf-8") as f:
        text = without_code(f.read())
    problems = []
    for target in LINK.findall(text) + REFERENCE.findall(text):
        if re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", target):
            continue  # http:, https:, mailto: ... are not checked here
        name, _, fragment = target.partition("#")
        dest = os.path.normpath(os.path.join(os.path.dirname(path), name)) if name else path
        if not os.path.exists(dest):
            problems.append(f"{target}: no such file")
        elif fragment and dest.endswith(".md") and fragment not in anchors(dest):
            problems.append(f"{target}: no heading #{fragment} in {os.path.basename(dest)}")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    broken = 0
    files = 0
    for path in markdown_files(root):
        files += 1
        for problem in check(path):
            print(f"{os.path.relpath(path, root)}: broken link {problem}")
            broken += 1
    print(f"check-links: {files} Markdown files, {broken} broken links")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
