#!/usr/bin/env python3
"""The layer order of the sources holds, and the checker reports an include against it and a
program file that includes an internal header of the library.

Usage: layers_test.py SOURCE_DIR
"""
import pathlib
import subprocess
import sys
import tempfile

CHECKER = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers.py"


def run(root):
    return subprocess.run([sys.executable, str(CHECKER), str(root)], capture_output=True, text=True)


def write(root, rel, text):
    path = root / rel
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def reported(root, expected, what, failures):
    """Runs the checker on `root`, which must fail naming every line of `expected`."""
    result = run(root)
    if result.returncode != 1 or not all(e in result.stdout for e in expected):
        failures.append(f"{what} not reported as expected (status {result.returncode}):\n" + result.stdout)


def main():
    failures = []
    result = run(sys.argv[1])
    if result.returncode != 0:
        failures.append("the sources break the layer order:\n" + result.stdout)

    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        write(root, "src/main.cpp", '#include "app/sink.h"\n#include "lumaqc/lumaqc.h"\n')
        write(root, "src/app/sink.h", '#include "lumaqc/lumaqc.h"\n#include "text/json.h"\n#include "app/other.h"\n')
        write(root, "src/report/events.h", '#include "analysis/row.h"\n#include <vector>\n')
        clean = run(root)
        if clean.returncode != 0 or clean.stdout:
            failures.append("downward includes were reported:\n" + clean.stdout)

        # An upward include (a cycle once the layer above includes back) and a folder in no layer.
        write(root, "src/report/events.cpp", '#include "report/events.h"\n\n#include "app/sink.h"\n')
        write(root, "src/extra/thing.h", "\n")
        reported(root, ["src/report/events.cpp:3: report includes #include \"app/sink.h\"", "src/extra is in no layer"],
                 "upward include", failures)

        # The program reaching past the public header into the library, and its files that stay within it.
        with tempfile.TemporaryDirectory() as tmp2:
            client = pathlib.Path(tmp2)
            write(client, "src/main.cpp", '#include "lumaqc/lumaqc.h"\n')
            write(client, "src/app/sink.cpp", '#include "analysis/row.h"\n')
            write(client, "src/page/htmlReport.cpp", '#include "page/htmlReport.h"\n#include "report/events.h"\n')
            write(client, "src/app/runPlan.cpp", '#include "lumaqc/lumaqc.h"\n#include "text/numbers.h"\n')
            reported(client, ['src/app/sink.cpp:1: the program includes #include "analysis/row.h", an internal header',
                              'src/page/htmlReport.cpp:2: the program includes #include "report/events.h"'],
                     "the program's internal include", failures)
            if "runPlan" in run(client).stdout:
                failures.append("a program file on the public header and the text layer was reported")

        # The batch front end's modules: an import of the module above, of itself, of one in no layer.
        with tempfile.TemporaryDirectory() as tmp3:
            batch = pathlib.Path(tmp3)
            package = "scripts/lumaqc_batch/"
            write(batch, package + "__init__.py", 'LAYERS = ("base", "engine", "cli")\n')
            write(batch, package + "base.py", "import os\n")
            write(batch, package + "engine.py", "from .base import x\nfrom lumaqc_batch import base\n")
            write(batch, package + "cli.py", "import lumaqc_batch.engine\nfrom . import base, engine\n")
            clean = run(batch)
            if clean.returncode != 0 or clean.stdout:
                failures.append("downward imports in the batch package were reported:\n" + clean.stdout)
            write(batch, package + "base.py", "import os\n\nfrom .cli import main\n")
            write(batch, package + "engine.py", "from lumaqc_batch.engine import y\nimport lumaqc_batch.extra\n")
            write(batch, package + "extra.py", "\n")
            reported(batch, ["scripts/lumaqc_batch/base.py:3: base imports cli",
                             "scripts/lumaqc_batch/engine.py:1: engine imports engine",
                             "scripts/lumaqc_batch/engine.py:2: imports extra, which is in no layer",
                             "scripts/lumaqc_batch/extra.py: extra is in no layer"],
                     "an upward import in the batch package", failures)

    for f in failures:
        print(f)
    print(f"{7 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
