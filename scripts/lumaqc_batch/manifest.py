"""The manifest: one input per line with its arguments, checked line by line, and the result folder
each input gets."""

import hashlib
import os
import re

from .layout import RESERVED_NAMES


DEFAULT_FPS = 25.0
MAX_RAW_FIELDS = 6  # INPUT WIDTH HEIGHT [FPS] [NumberOfFrames] [startFrame]


class ManifestError(Exception):
    pass


class Entry:
    """One manifest line: the input, the arguments that follow it and the folder it gets."""

    def __init__(self, line, input_path, args, folder=""):
        self.line = line
        self.input = input_path
        self.args = list(args)
        self.folder = folder

    def to_json(self):
        return {"line": self.line, "input": self.input, "args": self.args, "folder": self.folder}

    @staticmethod
    def from_json(obj):
        return Entry(obj["line"], obj["input"], obj["args"], obj["folder"])

    def key(self):
        return "\t".join([self.input] + self.args)

    def compressed(self):
        """A compressed file: no WIDTH and HEIGHT, only options (or nothing) after it."""
        return not self.args or self.args[0].startswith("--")

    def fps(self):
        """The rate the line gives, or the default rate of a raw file; None: the stream's rate."""
        if self.compressed():
            options = dict(zip(self.args[::2], self.args[1::2]))
            return float(options["--fps"]) if "--fps" in options else None
        return float(self.args[2]) if len(self.args) >= 3 else DEFAULT_FPS


# Options a compressed input may have on its line, each followed by its value in the next field.
FRAME_OPTIONS = ("--fps", "--start", "--frames")


def check_compressed_fields(args):
    """Returns what is wrong with the layout of a compressed input's option fields, or None.

    Their values are lumaqc's to judge (see check_arguments)."""
    if len(args) % 2:
        return f"{args[-1]} needs a value in the next field"
    seen = set()
    for name in args[::2]:
        if name not in FRAME_OPTIONS:
            return f'unknown option "{name}" (a compressed file takes --fps, --start, --frames)'
        if name in seen:
            return f"{name} given twice"
        seen.add(name)
    return None


def folder_name(path):
    """A readable folder name from the input's file name: safe characters only, never hidden."""
    name = re.sub(r"[^A-Za-z0-9._+-]", "_", os.path.basename(path)).lstrip(".")
    if not name:
        name = "input"
    if name in RESERVED_NAMES:
        name += "_"
    return name


def parse_manifest(text, base_dir, containers=False, source="manifest", check=None):
    """Parses manifest text into entries; raises ManifestError listing every bad line.

    One input per line, fields separated by tabs: a raw file with WIDTH HEIGHT [FPS]
    [NumberOfFrames] [startFrame], or (when lumaqc decodes containers) a compressed file alone or
    with --fps X, --start N, --frames N (name and value in fields of their own). Blank lines and
    lines starting with '#' are skipped. Relative paths are taken from base_dir. The file name is
    kept exactly as written, spaces included; spaces around the other fields are layout.

    check(entry), when given, returns lumaqc's objection to the entry's arguments or None; it is
    asked once per distinct argument list.
    """
    entries, errors, seen = [], [], {}
    for number, raw in enumerate(text.split("\n"), start=1):
        line = raw.rstrip("\r")
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        name, *args = line.split("\t")
        fields = [name] + [field.strip(" ") for field in args]
        while len(fields) > 1 and fields[-1] == "":
            fields.pop()  # trailing tabs
        problem = None
        if "" in fields:
            problem = "empty field (fields are separated by one tab)"
        elif fields[0] == "-":
            problem = "standard input cannot be a batch input"
        elif (len(fields) == 1 or fields[1].startswith("--")) and not containers:
            problem = "WIDTH and HEIGHT are missing (this lumaqc reads raw YUV files only)"
        elif len(fields) > 1 and fields[1].startswith("--"):
            problem = check_compressed_fields(fields[1:])
        elif len(fields) == 2:
            problem = "HEIGHT is missing"
        elif len(fields) > MAX_RAW_FIELDS:
            problem = (f"{len(fields)} fields; at most {MAX_RAW_FIELDS}: "
                       "INPUT WIDTH HEIGHT [FPS] [NumberOfFrames] [startFrame]")
        if problem is None:
            entry = Entry(number, os.path.abspath(os.path.join(base_dir, fields[0])), fields[1:])
            if entry.key() in seen:
                problem = f"same input and arguments as line {seen[entry.key()]}"
            else:
                seen[entry.key()] = number
                entries.append(entry)
        if problem is not None:
            errors.append((number, problem))
    if check is not None:
        verdicts = {}
        for entry in entries:
            arguments = (entry.compressed(), tuple(entry.args))
            if arguments not in verdicts:
                verdicts[arguments] = check(entry)
            if verdicts[arguments] is not None:
                errors.append((entry.line, verdicts[arguments]))
    if errors:
        raise ManifestError("\n".join(f"{source}:{n}: {p}" for n, p in sorted(errors)))
    assign_folders(entries)
    return entries


def assign_folders(entries):
    """Names each entry's folder after its file; names shared by several inputs get a hash suffix."""
    bases = {}
    for entry in entries:
        bases.setdefault(folder_name(entry.input), []).append(entry)
    for base, group in bases.items():
        for entry in group:
            if len(group) == 1:
                entry.folder = base
            else:
                digest = hashlib.sha1(entry.key().encode("utf-8", "surrogateescape")).hexdigest()
                entry.folder = f"{base}-{digest[:8]}"
    names = [entry.folder for entry in entries]
    if len(set(names)) != len(names):
        raise ManifestError("two inputs would share one result folder; rename one of them")


def read_manifest(path, containers, check=None):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", "surrogateescape")
    return parse_manifest(text, os.path.dirname(os.path.abspath(path)), containers, path, check)
