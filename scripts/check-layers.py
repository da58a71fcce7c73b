#!/usr/bin/env python3
"""Checks that the sources include only downwards: a file in src/DIR may include headers of DIR and
of the layers listed before it, never of a layer after it, so no include cycle between layers can
form. The program (the layers from PROGRAM on) is a client of the library: of the library's layers
it includes only the public header and the bottom text layer (the JSON writer, number parsing).
The modules of lumaqc-batch (scripts/lumaqc_batch/) likewise import only the modules before them in
the package's LAYERS.
Prints every include and import that breaks these rules and exits 1; exits 0 when there is none.

Usage: check-layers.py SOURCE_DIR
"""
import ast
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


def batch_violations(root):
    """Imports in scripts/lumaqc_batch/ of a module that is not before the importer in LAYERS."""
    package = root / "scripts" / "lumaqc_batch"
    init = package / "__init__.py"
    if not init.is_file():
        return []
    layers = next((ast.literal_eval(node.value) for node in ast.parse(init.read_text()).body
                   if isinstance(node, ast.Assign) and ast.unparse(node.targets[0]) == "LAYERS"), None)
    if layers is None:
        return [f"{init.relative_to(root)}: no LAYERS"]
    rank = {name: i for i, name in enumerate(layers)}
    found = []
    for path in sorted(package.glob("*.py")):
        own = path.stem
        rel = path.relative_to(root)
        if own == "__init__":
            continue
        if own not in rank:
            found.append(f"{rel}: {own} is in no layer (add it to LAYERS)")
            continue
        for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
            targets = []
            if isinstance(node, ast.ImportFrom):
                base = node.module or ""
                if node.level == 1 or base.split(".")[0] == "lumaqc_batch":
                    base = base.removeprefix("lumaqc_batch").lstrip(".")
                    targets = [base.split(".")[0]] if base else [a.name for a in node.names]
            elif isinstance(node, ast.Import):
                targets = [a.name.split(".")[1] for a in node.names
                           if a.name.startswith("lumaqc_batch.")]
            for target in targets:
                if target not in rank:
                    found.append(f"{rel}:{node.lineno}: imports {target}, which is in no layer")
                elif rank[target] >= rank[own]:
                    found.append(f"{rel}:{node.lineno}: {own} imports {target}, which is not "
                                 "below it")
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1])
    found = violations(root)
    imports = batch_violations(root)
    for line in found + imports:
        print(line)
    if imports:
        print(f"{len(imports)} import(s) in scripts/lumaqc_batch against its LAYERS")
    if found:
        print(f"{len(found)} include(s) against the layer order (" + " < ".join(LAYERS) +
              f"; the program from {PROGRAM} on uses only " + ", ".join(sorted(PROGRAM_USES)) + ")")
    return 1 if found or imports else 0


if __name__ == "__main__":
    sys.exit(main())
