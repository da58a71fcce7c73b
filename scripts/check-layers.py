#!/usr/bin/env python3
"""Checks that the sources include only downwards: a file in src/DIR may include headers of DIR and
of the layers listed before it, never of a layer after it, so no include cycle between layers can
form. The program (the layers from PROGRAM on) is a client of the library: of the library's layers
it includes only the public header and the bottom text layer (the JSON writer, number parsing).
Prints every include that breaks these rules and exits 1; exits 0 when there is none.

Usage: check-layers.py SOURCE_DIR
"""
import pathlib
import re
import sys

# Lowest first. `lumaqc` is the public header (include/lumaqc/), which depends on nothing; `text`
# writes JSON and parses numbers for both the library and the program; `run` holds what the library's pull and push
# halves share; the program (files, page, app, serve, main) stands above the library (api); `page` is
# its HTML report. `main` is src/main.cpp.
LAYERS = ["lumaqc", "text", "tools", "indicators", "analysis", "input", "report", "run", "decoder", "api", "files",
          "page", "app", "serve", "main"]
PROGRAM = "files"
# What the program may include of the layers below it.
PROGRAM_USES = {"lumaqc", "text"}

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"/]+)/[^"]+"', re.M)


def layer_of(src, path):
    rel = path.relative_to(src)
    return "main" if len(rel.parts) == 1 else rel.parts[0]


def violations(root):
    src = root / "src"
    rank = {name: i for i, name in enumerate(LAYERS)}
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        own = layer_of(src, path)
        if own not in rank:
            found.append(f"{path.relative_to(root)}: src/{own} is in no layer (add it to LAYERS)")
            continue
        text = path.read_text(encoding="utf-8")
        for m in INCLUDE.finditer(text):
            target = m.group(1)
            line = text.count("\n", 0, m.start()) + 1
            if target not in rank:
                found.append(f"{path.relative_to(root)}:{line}: includes from {target}/, which is in no layer")
            elif rank[target] > rank[own]:
                found.append(f"{path.relative_to(root)}:{line}: {own} includes {m.group(0).strip()}, "
                             f"a layer above it")
            elif rank[own] >= rank[PROGRAM] and rank[target] < rank[PROGRAM] and target not in PROGRAM_USES:
                found.append(f"{path.relative_to(root)}:{line}: the program includes {m.group(0).strip()}, an "
                             f"internal header of the library (only lumaqc/lumaqc.h and text/ are public to it)")
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    found = violations(pathlib.Path(sys.argv[1]))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) against the layer order (" + " < ".join(LAYERS) +
              f"; the program from {PROGRAM} on uses only " + ", ".join(sorted(PROGRAM_USES)) + ")")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
