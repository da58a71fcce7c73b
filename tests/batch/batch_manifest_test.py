#!/usr/bin/env python3
"""lumaqc-batch's manifest: the lines it accepts, what it refuses itself and what it leaves to
lumaqc to judge, the folder names; and what it asks the real lumaqc (--columns, --check).

    batch_manifest_test.py PATH/TO/lumaqc-batch [PATH/TO/lumaqc]
"""

import json
import os
import subprocess
import tempfile
import unittest

from batch_support import LUMAQC, batch, main


class ManifestTest(unittest.TestCase):
    def parse(self, text, containers=False, check=None):
        return batch.manifest.parse_manifest(text, "/data", containers, "m.tsv", check)

    def lumaqc_checker(self):
        if LUMAQC is None:
            self.skipTest("needs the real lumaqc: batch_manifest_test.py LUMAQC_BATCH LUMAQC")
        return batch.lumaqc.argument_checker(LUMAQC, batch.lumaqc.probe_features(LUMAQC))

    def test_accepted_lines(self):
        text = ("# comment\n"
                "\n"
                "   \t \n"
                "a.yuv\t352\t288\n"
                "  # indented comment\n"
                "/abs/b.yuv\t64\t48\t29.97\t10\t2\r\n"
                "sub/c.yuv \t 16 \t 16 \t .5\t\t\n"
                "d.yuv\t16\t16\t1000\n"
                "sub/c.yuv\t16\t16\t.5\n")
        entries = self.parse(text)
        # The name is kept as written, trailing space and all: "c.yuv " is not "c.yuv".
        self.assertEqual([(e.line, e.input, e.args) for e in entries], [
            (4, "/data/a.yuv", ["352", "288"]),
            (6, "/abs/b.yuv", ["64", "48", "29.97", "10", "2"]),
            (7, "/data/sub/c.yuv ", ["16", "16", ".5"]),
            (8, "/data/d.yuv", ["16", "16", "1000"]),
            (9, "/data/sub/c.yuv", ["16", "16", ".5"]),
        ])
        self.assertEqual([e.fps() for e in entries], [25.0, 29.97, 0.5, 1000.0, 0.5])
        self.assertEqual(entries[2].folder, "c.yuv_")

    def test_every_bad_line_is_reported_with_its_number(self):
        # The manifest's own layout rules, without asking lumaqc.
        cases = [
            ("a.yuv", "WIDTH and HEIGHT are missing"),
            ("a.yuv\t64", "HEIGHT is missing"),
            ("a.yuv\t64\t48\t25\t1\t2\t3", "7 fields; at most 6"),
            ("a.yuv\t\t64\t48", "empty field"),
            ("a.yuv\t64\t \t48", "empty field"),
            ("a.yuv 64 48", "WIDTH and HEIGHT are missing"),
            ("-\t64\t48", "standard input"),
        ]
        text = "ok.yuv\t8\t8\n" + "".join(line + "\n" for line, _ in cases)
        with self.assertRaises(batch.manifest.ManifestError) as caught:
            self.parse(text)
        reported = str(caught.exception).splitlines()
        self.assertEqual(len(reported), len(cases))
        for number, ((line, expected), message) in enumerate(zip(cases, reported), start=2):
            with self.subTest(line=line):
                self.assertTrue(message.startswith(f"m.tsv:{number}: "), message)
                self.assertIn(expected, message)

    def test_values_are_lumaqcs_to_judge(self):
        # Whatever lumaqc accepts is accepted (an exponent, a sign), and its own message names
        # what it refuses. A missing input is no manifest error: its task records the failure.
        check = self.lumaqc_checker()
        good = ["a.yuv\t64\t48\t2.5e1", "b.yuv\t64\t48\t+25\t+3\t1", "c.yuv\t64\t48\t1e3",
                "m.mp4\t--fps\t2.5e1\t--frames\t+5"]
        entries = self.parse("".join(line + "\n" for line in good), True, check)
        self.assertEqual([e.fps() for e in entries], [25.0, 25.0, 1000.0, 25.0])
        self.assertEqual(entries[1].args, ["64", "48", "+25", "+3", "1"])
        cases = [
            ("a.yuv\tx\t48", "invalid WIDTH 'x'"),
            ("a.yuv\t64\t-48", "invalid HEIGHT '-48'"),
            ("a.yuv\t0\t48", "invalid WIDTH '0'"),
            ("a.yuv\t64\t48\t0.009", "invalid FPS '0.009': expected a decimal number from 0.01"),
            ("a.yuv\t64\t48\t0x10", "invalid FPS '0x10'"),
            ("a.yuv\t64\t48\t25\t1.5", "invalid NumberOfFrames '1.5'"),
            ("a.yuv\t65536\t32768", "frame too large"),
            ("a.yuv\t64\t48\t25\t2147483647\t1", "startFrame + NumberOfFrames must be at most"),
            ("m.mp4\t--fps\t0", "invalid --fps '0'"),
            ("m.mp4\t--frames\tx", "invalid --frames 'x'"),
        ]
        text = "".join(line + "\n" for line, _ in cases)
        with self.assertRaises(batch.manifest.ManifestError) as caught:
            self.parse(text, True, check)
        reported = str(caught.exception).splitlines()
        self.assertEqual(len(reported), len(cases), reported)
        for number, ((line, expected), message) in enumerate(zip(cases, reported), start=1):
            with self.subTest(line=line):
                self.assertTrue(message.startswith(f"m.tsv:{number}: "), message)
                self.assertIn(expected, message)
                self.assertNotIn("lumaqc:", message)

    def test_duplicate_line_names_the_first(self):
        with self.assertRaises(batch.manifest.ManifestError) as caught:
            self.parse("a.yuv\t8\t8\n#\n/data/a.yuv\t8\t8\n")
        self.assertEqual(str(caught.exception), "m.tsv:3: same input and arguments as line 1")

    def test_compressed_inputs_when_lumaqc_decodes_them(self):
        text = "movie.mp4\nclip.mkv\t--fps\t30\t--frames\t100\nts.ts\t--start\t5\n"
        entries = self.parse(text, containers=True)
        self.assertEqual([(e.input, e.args, e.fps()) for e in entries], [
            ("/data/movie.mp4", [], None),
            ("/data/clip.mkv", ["--fps", "30", "--frames", "100"], 30.0),
            ("/data/ts.ts", ["--start", "5"], None),
        ])
        # lumaqc takes options before the file name.
        self.assertEqual(batch.lumaqc.lumaqc_command("lumaqc", [], entries[1]),
                         ["lumaqc", "--fps", "30", "--frames", "100", "/data/clip.mkv"])
        self.assertEqual(batch.lumaqc.lumaqc_command("lumaqc", ["log", "quiet"], entries[0]),
                         ["lumaqc", "--log", "log.tsv", "--quiet", "/data/movie.mp4"])

        cases = [
            ("m.mp4\t--fps", "--fps needs a value in the next field"),
            ("m.mp4\t--speed\t2", 'unknown option "--speed"'),
            ("m.mp4\t--log\tx", 'unknown option "--log"'),
            ("m.mp4\t--start\t1\t--start\t2", "--start given twice"),
        ]
        for line, expected in cases:
            with self.subTest(line=line), self.assertRaises(batch.manifest.ManifestError) as caught:
                self.parse(line + "\n", containers=True)
            self.assertIn(expected, str(caught.exception))
        with self.assertRaises(batch.manifest.ManifestError) as caught:
            self.parse("m.mp4\t--fps\t30\n")
        self.assertIn("WIDTH and HEIGHT are missing", str(caught.exception))

    def test_folder_names(self):
        entries = self.parse("x/clip.yuv\t8\t8\n"
                             "y/clip.yuv\t8\t8\n"
                             "x/clip.yuv\t16\t16\n"
                             ".hidden.yuv\t8\t8\n"
                             "we ird<&>.yuv\t8\t8\n"
                             "summary.tsv\t8\t8\n"
                             "..\t8\t8\n")
        names = [e.folder for e in entries]
        self.assertEqual(len(set(names)), len(names))
        for name in names[:3]:
            self.assertRegex(name, r"^clip\.yuv-[0-9a-f]{8}$")
        self.assertEqual(names[3:], ["hidden.yuv", "we_ird___.yuv", "summary.tsv_", "input"])
        # The same manifest names the same folders, so a rerun finds them.
        again = self.parse("x/clip.yuv\t8\t8\n"
                           "y/clip.yuv\t8\t8\n"
                           "x/clip.yuv\t16\t16\n")
        self.assertEqual([e.folder for e in again], names[:3])


class LumaqcQueriesTest(unittest.TestCase):
    """What the batch asks the real lumaqc: its columns, and whether a line would run."""

    def setUp(self):
        if LUMAQC is None:
            self.skipTest("needs the real lumaqc: batch_manifest_test.py LUMAQC_BATCH LUMAQC")
        self.temp = tempfile.TemporaryDirectory()
        self.root = self.temp.name
        self.clip = os.path.join(self.root, "clip.yuv")
        with open(self.clip, "wb") as f:
            f.write(bytes((i * 37 + i // 16 * 11) & 255 for i in range(24 * 16 * 3 // 2 * 3)))

    def tearDown(self):
        self.temp.cleanup()

    def lumaqc(self, *args):
        return subprocess.run([LUMAQC, *args], cwd=self.root, capture_output=True, text=True,
                              timeout=60)

    def test_columns_name_the_outputs(self):
        listed = self.lumaqc("--columns")
        self.assertEqual((listed.returncode, listed.stderr), (0, ""))
        columns = json.loads(listed.stdout)
        self.assertEqual(batch.lumaqc.read_columns(LUMAQC), [c["key"] for c in columns])
        run = self.lumaqc("--quiet", "--jsonl", "-", "--log", "log.tsv", self.clip, "24", "16")
        self.assertEqual(run.returncode, 0, run.stderr)
        frame = next(json.loads(line) for line in run.stdout.splitlines()
                     if json.loads(line)["type"] == "frame")
        # The columns, then the extra measures the event detectors read.
        self.assertEqual([c["key"] for c in columns] + ["mean_luma", "field_comb", "grid_steps", "still_change"], list(frame)[3:])
        with open(os.path.join(self.root, "log.tsv")) as f:
            header = [cell.strip().rstrip(":") for cell in f.readline().split("\t")]
        self.assertEqual(["Frame"] + [c["log"] for c in columns], header)
        kinds = {c["key"]: c["kind"] for c in columns}
        self.assertEqual((kinds["blackout"], kinds["freezing"], kinds["blur"]),
                         ("flag", "flag", "real"))
        self.assertTrue(all(c["unit"] and c["worse"] for c in columns))

    def test_check_refuses_what_a_run_refuses_and_writes_nothing(self):
        with open(os.path.join(self.root, "kept.tsv"), "w") as f:
            f.write("an earlier log\n")
        os.mkdir(os.path.join(self.root, "folder"))
        cases = [  # arguments, status, start of the message on standard error
            ([self.clip, "24", "16"], 0, ""),
            (["--fps", "2.5e1", "--log", "kept.tsv", "--jsonl", "j", "--report", "r.html",
              self.clip, "24", "16", "+25"], 255, "lumaqc: --fps and FPS both given"),
            (["--log", "kept.tsv", "--jsonl", "j", "--report", "r.html", self.clip, "24", "16",
              "+25", "2", "1"], 0, ""),
            ([self.clip, "24", "16", "1001"], 255, "lumaqc: invalid FPS '1001'"),
            (["missing.yuv", "24", "16"], 255, "Error opening file. missing.yuv"),
            (["folder", "24", "16"], 255, "lumaqc: folder: is a directory"),
            (["clip.yuv"], 255, "lumaqc: clip.yuv: "),  # raw bytes are no compressed video
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                done = self.lumaqc("--check", *args)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertTrue(done.stderr.startswith(message) and bool(message) ==
                                bool(done.stderr), done.stderr)
                self.assertEqual(sorted(os.listdir(self.root)), ["clip.yuv", "folder", "kept.tsv"])
                with open(os.path.join(self.root, "kept.tsv")) as f:
                    self.assertEqual(f.read(), "an earlier log\n")


if __name__ == "__main__":
    main()
