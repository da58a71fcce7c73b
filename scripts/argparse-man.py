#!/usr/bin/env python3
"""Writes the man page of lumaqc-batch from the argument parser the program itself builds.

Usage: argparse-man.py LUMAQC_BATCH OUTPUT

The program is loaded as a module and its parse_options() is called; the parser it builds is caught
at its parse_args() call, so every option it accepts, with its help, lands in the page.
"""
import argparse
import importlib.machinery
import sys
import types


class _Caught(Exception):
    def __init__(self, parser):
        super().__init__()
        self.parser = parser


def catch_parser(path):
    module = types.ModuleType("lumaqc_batch_command")
    module.__file__ = path
    importlib.machinery.SourceFileLoader("lumaqc_batch_command", path).exec_module(module)

    def caught(self, args=None, namespace=None):
        raise _Caught(self)

    original = argparse.ArgumentParser.parse_args
    argparse.ArgumentParser.parse_args = caught
    try:
        module.parse_options([])
    except _Caught as c:
        return c.parser
    finally:
        argparse.ArgumentParser.parse_args = original
    raise SystemExit(f"{path}: parse_options() never parsed its arguments")


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def help_text(action, parser):
    text = action.help or ""
    if "%" in text:
        text = text % {**vars(action), "prog": parser.prog}
    if action.choices:
        text += " (one of: " + ", ".join(action.choices) + ")"
    return text


# What the parser does not say: the manifest, the result folders, the exit statuses.
MANIFEST = (
    "The manifest is a tab\\-separated text file, one input per line followed by the arguments that input "
    "needs: a raw file with WIDTH HEIGHT [FPS] [NumberOfFrames] [startFrame]; a compressed file alone, "
    "or with \\fB\\-\\-fps\\fR \\fIX\\fR, \\fB\\-\\-start\\fR \\fIN\\fR, \\fB\\-\\-frames\\fR \\fIN\\fR "
    "(the option and its value in fields of their own). Lines starting with # and blank lines are "
    "skipped; relative paths are taken from the manifest's folder.")
OUTPUTS = (
    "Each input gets a folder of its own under OUTDIR, complete or absent, with the log, the JSON Lines, "
    "the HTML report, the outputs and the exit status of its run. \\fIOUTDIR/summary.tsv\\fR and "
    "\\fIOUTDIR/summary.html\\fR list every input with its status, frames and mean values. Running the "
    "same command again runs only the inputs whose folder is missing.")
STATUSES = [("0", "every input was analysed completely"),
            ("1", "some inputs are incomplete, failed or did not run"),
            ("2", "nothing ran: bad options or manifest, an engine that is not installed, or a "
                  "refused submission")]


def write_page(parser, out):
    out.write(".\\\" Generated from lumaqc-batch's argument parser by scripts/argparse-man.py.\n")
    out.write(f'.TH {roff(parser.prog.upper())} 1 "" "lumaqc" "User Commands"\n')
    out.write(f".SH NAME\n{roff(parser.prog)} \\- analyse many files with lumaqc, locally, over ssh or on Slurm\n")
    usage = parser.format_usage().strip()
    usage = usage[len("usage: "):] if usage.startswith("usage: ") else usage
    out.write(f".SH SYNOPSIS\n{roff(' '.join(usage.split()))}\n")
    out.write(f".SH DESCRIPTION\n{roff(parser.description or '')}\n.PP\n{MANIFEST}\n.PP\n{OUTPUTS}\n")
    positionals = [a for a in parser._actions if not a.option_strings]
    if positionals:
        out.write(".SH ARGUMENTS\n")
        for a in positionals:
            out.write(f".TP\n.I {roff(a.metavar or a.dest.upper())}\n{roff(help_text(a, parser))}\n")
    out.write(".SH OPTIONS\n")
    for a in parser._actions:
        if not a.option_strings or a.help == argparse.SUPPRESS:
            continue
        names = []
        for name in a.option_strings:
            entry = f"\\fB{roff(name)}\\fR"
            if a.nargs != 0:
                entry += f" \\fI{roff(a.metavar or a.dest.upper())}\\fR"
            names.append(entry)
        out.write(f".TP\n{', '.join(names)}\n{roff(help_text(a, parser))}\n")
    out.write(".SH EXIT STATUS\n")
    for status, text in STATUSES:
        out.write(f".TP\n.B {status}\n{roff(text)}\n")
    out.write(".SH SEE ALSO\n.BR lumaqc (1),\n.BR parallel (1),\n.BR sbatch (1)\n.PP\n"
              "Running many files: \\fIdocs/batch.md\\fR in the source tree.\n")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: argparse-man.py LUMAQC_BATCH OUTPUT")
    parser = catch_parser(sys.argv[1])
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        write_page(parser, out)


if __name__ == "__main__":
    main()
