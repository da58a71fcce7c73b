#!/usr/bin/env python3
"""The documentation's own checks: the link checker finds broken links (and only those), every
command of the README's quick start runs, on generated clips, with the programs of the build tree, and
the kernel table of docs/design.md is the one src/tools/dsp.h and dsp.cpp define.

Usage: docs_test.py SOURCE_DIR BIN_DIR CLIPGEN FFMPEG
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE, BIN_DIR, CLIPGEN, FFMPEG, CMAKE = sys.argv[1:6]
CHECK_LINKS = os.path.join(SOURCE, "scripts", "check-links.py")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class CheckLinks(unittest.TestCase):
    def test_reports_missing_files_and_headings_but_not_code(self):
        with tempfile.TemporaryDirectory() as root:
            write(os.path.join(root, "a.md"),
                  "# Top\n\n## A heading, with `code`!\n\n"
                  "[ok](sub/b.md#b-page) [gone](nope.md) [here](#a-heading-with-code) [nowhere](#missing)\n"
                  "[twice](#top-1) ![picture](pic.png) <https://example.invalid/x>\n\n"
                  "```\n[fenced](fence.md)\n```\n\n    [indented](code.md)\n\n`[span](span.md)`\n\n"
                  "[ref]: sub/gone.md\n\n## After the code\n\n```sh\n# not a heading\n```\n\n"
                  "[after](#after-the-code) [comment](#not-a-heading)\n")
            write(os.path.join(root, "sub", "b.md"), "# B page\n\n[up](../a.md#top)\n")
            # A build tree's Markdown is not the repository's.
            write(os.path.join(root, "build", "CMakeCache.txt"), "")
            write(os.path.join(root, "build", "x.md"), "[bad](missing.md)\n")
            r = subprocess.run([sys.executable, CHECK_LINKS, root], capture_output=True, text=True)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(sorted(r.stdout.splitlines()[:-1]), sorted([
                "a.md: broken link nope.md: no such file",
                "a.md: broken link #missing: no heading #missing in a.md",
                "a.md: broken link #not-a-heading: no heading #not-a-heading in a.md",
                "a.md: broken link #top-1: no heading #top-1 in a.md",
                "a.md: broken link pic.png: no such file",
                "a.md: broken link sub/gone.md: no such file",
            ]))
            self.assertEqual(r.stdout.splitlines()[-1], "check-links: 2 Markdown files, 6 broken links")


def quick_start_commands():
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    section = readme.split("\n## Quick start\n", 1)[1].split("\n## ", 1)[0]
    block = re.search(r"```sh\n(.*?)```", section, re.S).group(1)
    return [line for line in block.splitlines() if line.strip() and not line.lstrip().startswith("#")]


class QuickStart(unittest.TestCase):
    def test_every_command_of_the_readme_runs(self):
        commands = quick_start_commands()
        self.assertGreaterEqual(len(commands), 5)
        with tempfile.TemporaryDirectory() as work:
            def run(*args):
                subprocess.run(args, cwd=work, check=True, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL)

            # The files the commands name: a raw 1080p clip, the same in MP4 and MKV, a folder of MP4s.
            run(CLIPGEN, "clip.yuv", "1920", "1080", "10")
            raw = ["-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "1920x1080", "-r", "25", "-i", "clip.yuv"]
            run(FFMPEG, "-v", "error", "-y", *raw, "-c:v", "libx264", "-preset", "ultrafast", "movie.mp4")
            run(FFMPEG, "-v", "error", "-y", *raw, "-c:v", "libx264", "-preset", "ultrafast", "movie.mkv")
            run(CLIPGEN, "small.yuv", "176", "144", "12")
            os.mkdir(os.path.join(work, "archive"))
            for name in ("a.mp4", "b.mp4"):
                run(FFMPEG, "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "176x144",
                    "-i", "small.yuv", "-c:v", "libx264", "-preset", "ultrafast", "archive/" + name)
            env = dict(os.environ, PATH=BIN_DIR + os.pathsep + os.environ.get("PATH", ""))
            for command in commands:
                with self.subTest(command=command):
                    r = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=work, env=env,
                                       stdin=subprocess.DEVNULL, capture_output=True, text=True)
                    self.assertEqual(r.returncode, 0, r.stderr)
            # What the quick start says comes out.
            for name in ("metricsResultsCSV.csv", "movie.tsv", "report.html", "results/summary.tsv",
                         "results/summary.html"):
                self.assertTrue(os.path.isfile(os.path.join(work, name)), name)
            with open(os.path.join(work, "movie.tsv")) as f:
                self.assertEqual(sum(1 for line in f if line[:1].isdigit()), 10)
            with open(os.path.join(work, "results", "summary.tsv")) as f:
                rows = [line.split("\t") for line in f.read().splitlines()]
            status = rows[0].index("status")
            self.assertEqual([row[status] for row in rows[1:]], ["ok", "ok"])


def read(*parts):
    with open(os.path.join(SOURCE, *parts), encoding="utf-8") as f:
        return f.read()


class KernelTable(unittest.TestCase):
    def test_design_lists_every_kernel_with_the_versions_the_table_picks(self):
        header = read("src", "tools", "dsp.h")
        members = re.findall(r"\(\*(\w+)\)\(", header.split("struct DspTable {", 1)[1].split("};", 1)[0])
        self.assertGreater(len(members), 20)
        # dspTableFor starts every member at its plain version and replaces it level by level.
        versions = {m: ["c"] for m in members}
        for member, level in re.findall(r"\bt\.(\w+) = \1_(\w+);", read("src", "tools", "dsp.cpp")):
            versions[member].append(level)
        rows = re.findall(r"^\| `(\w+)` \| ([\w, ]+) \|", read("docs", "design.md"), re.M)
        self.assertEqual([(m, ", ".join(versions[m])) for m in members], rows)


class Install(unittest.TestCase):
    def test_man_pages_and_completions_are_installed(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run([CMAKE, "--install", BIN_DIR, "--prefix", prefix], check=True,
                           stdout=subprocess.DEVNULL)
            env = dict(os.environ, MANPATH=os.path.join(prefix, "share", "man"), MANPAGER="cat",
                       MANWIDTH="80")
            for page, option in (("lumaqc", "--blur-above"), ("lumaqc-batch", "--engine")):
                with self.subTest(page=page):
                    r = subprocess.run(["man", page], env=env, capture_output=True, text=True)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertIn(option, r.stdout.replace("\u2010", "-"))
            completion = os.path.join(prefix, "share", "bash-completion", "completions", "lumaqc")
            r = subprocess.run(["bash", "-c", f"source '{completion}'; COMP_WORDS=(lumaqc --no-p); "
                                "COMP_CWORD=1; _lumaqc; echo \"${COMPREPLY[*]}\""],
                               capture_output=True, text=True)
            self.assertEqual(r.stdout.split(), ["--no-progress"])
            self.assertTrue(os.path.isfile(os.path.join(prefix, "share", "zsh", "site-functions", "_lumaqc")))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
