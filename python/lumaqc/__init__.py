"""lumaqc: fifteen no-reference quality indicators on the luma plane of every frame.

    result = lumaqc.analyse("clip.mp4")                # a compressed video
    result = lumaqc.analyse("clip.yuv", 352, 288)       # raw planar 4:2:0 (a pipe or "-" too)
    with lumaqc.Analyser(1920, 1080, fps=50) as a:      # frames you hold, as 2-D numpy arrays
        for luma in frames:
            a.push(luma)
        result = a.finish()
    result.rows["blur"], result.measures["mean_luma"], result.events, result.summary, result.to_pandas()
    for item in lumaqc.watch("udp://@127.0.0.1:1234"):  # a live stream: rows and events as dicts
        ...

Values equal those of the lumaqc program (its JSON Lines) bit for bit, whatever the threads.
Event options are the program's detector options with underscores (freeze_tolerance=0.03,
freeze_ratio=0.3, blur_above=20, interlace_above=0.1, baseline_frames=125, event_gap=6, ...); None or
"off" switches a threshold's detector off.
"""

import json
import math
import os

import numpy as np

from . import _lumaqc
from ._lumaqc import Error

__all__ = ["analyse", "Analyser", "Result", "watch", "Watch", "Error", "COLUMNS", "ROW_DTYPE", "MEASURES",
           "MEASURE_DTYPE", "MEASURED", "KEPT", "NOT_MEASURED", "__version__"]

__version__ = _lumaqc.version()

# The fifteen columns, named as in JSON Lines, in report order.
COLUMNS = tuple(_lumaqc.columns())
# A row: the frame index, its time in seconds (frame / fps) and the fifteen values.
ROW_DTYPE = np.dtype([("frame", "<i4"), ("time", "<f8")] + [(c, "<f8") for c in COLUMNS])
assert ROW_DTYPE.itemsize == _lumaqc.RECORD_BYTES
# The extra measures of every row beyond the fifteen columns, named as in JSON Lines.
MEASURES = tuple(_lumaqc.measures())
# The extra measures of a row: its frame index and one value per measure, NaN where JSON Lines writes null.
MEASURE_DTYPE = np.dtype([("frame", "<i4")] + [(m, "<f8") for m in MEASURES])
assert MEASURE_DTYPE.itemsize == _lumaqc.MEASURE_RECORD_BYTES

# Result.states: how each value came about.
MEASURED, KEPT, NOT_MEASURED = 0, 1, 2

_THRESHOLDS = ("freeze_tolerance", "flicker_swing", "blockiness_below", "blur_above", "interlace_above",
               "noise_above", "block_loss_above", "slice_above")
_COUNTS = ("freeze_frames", "flicker_reversals", "flicker_gap", "event_frames")
# Set by name in the library, with the value as the program's command line takes it.
_NAMED = ("freeze_ratio", "flicker_mean_swing", "baseline_frames", "baseline_margin", "event_gap")


def _events(options):
    out = {}
    for name, value in options.items():
        if name in _THRESHOLDS:
            out[name] = math.nan if value is None or value == "off" else float(value)
        elif name in _NAMED:
            if value is None or value == "off":
                out[name] = "off"
            elif isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
                raise ValueError(f"{name} must be a number, got {value!r}")
            else:
                out[name] = str(value) if isinstance(value, (int, np.integer)) else np.format_float_positional(value)
        elif name in _COUNTS:
            if isinstance(value, bool) or int(value) != value:
                raise ValueError(f"{name} must be a whole number, got {value!r}")
            out[name] = int(value)
        else:
            raise TypeError(f"unknown event option '{name}'")
    return out


def _rows(records, states):
    rows = np.frombuffer(records, dtype=ROW_DTYPE).copy()
    return rows, np.frombuffer(states, dtype=np.uint8).reshape(len(rows), len(COLUMNS)).copy()


class Result:
    """The rows of a run (`rows`, numpy structured array of ROW_DTYPE; `states`, uint8 per value), the
    extra measures of the same rows (`measures`, numpy structured array of MEASURE_DTYPE, row for row),
    its events (list of dicts with the JSON Lines event fields), its JSON Lines summary (`summary`, a
    dict) and the notes on an input that ended short of what was asked (`notes`, list of str)."""

    def __init__(self, records, states, measures, summary, notes):
        self.rows, self.states = _rows(records, states)
        self.measures = np.frombuffer(measures, dtype=MEASURE_DTYPE).copy()
        self.summary = json.loads(summary)
        self.events = self.summary["events"]
        self.notes = [line for line in notes.split("\n") if line]

    def __len__(self):
        return len(self.rows)

    def __repr__(self):
        return f"<lumaqc.Result: {len(self.rows)} frames, {len(self.events)} events>"

    def to_pandas(self, measures=False):
        """The rows as a pandas DataFrame indexed by frame: time and the fifteen columns, then with
        measures=True the extra measures."""
        import pandas as pd

        frame = pd.DataFrame(self.rows).set_index("frame")
        if measures:
            frame = frame.join(pd.DataFrame(self.measures).set_index("frame"))
        return frame


def _max_pixels(value):
    """None keeps the library's limit (40,000,000 pixels, as the program's --max-pixels); 0 lifts it."""
    return -1 if value is None else int(value)


def analyse(path, width=None, height=None, fps=None, frames=None, start=0, threads=0, max_pixels=None,
            **event_options):
    """Analyses a raw planar 4:2:0 file, pipe or "-" (give width and height), or a compressed video
    (without them), and returns its Result."""
    if (width is None) != (height is None):
        raise ValueError("give both width and height (raw input) or neither (compressed video)")
    return Result(*_lumaqc.analyse(os.fspath(path), width or 0, height or 0, 0.0 if fps is None else float(fps),
                                   -1 if frames is None else int(frames), int(start), int(threads), _max_pixels(max_pixels),
                                   _events(event_options)))


class Analyser:
    """Frames pushed one by one as 2-D numpy arrays (height, width): uint8, or uint16 with bit_depth
    (9, 10, 12, 14 or 16) converted as the program converts decoded video of that depth."""

    def __init__(self, width, height, fps=25.0, threads=0, max_pixels=None, **event_options):
        self._a = _lumaqc.Analyser(int(width), int(height), float(fps), int(threads), _max_pixels(max_pixels),
                                   _events(event_options))
        self.width, self.height, self.fps = int(width), int(height), float(fps)
        self._records, self._states, self._measures = [], [], []

    def push(self, luma, bit_depth=None, measures=False):
        """Analyses one frame (read in place when its rows are contiguous); returns the rows
        completed since the previous push, as an array of ROW_DTYPE, or with measures=True the pair
        (those rows, their extra measures as an array of MEASURE_DTYPE)."""
        if not isinstance(luma, np.ndarray):
            raise TypeError(f"a luma plane is a numpy array, got {type(luma).__name__}")
        records, states, extra = self._a.push(luma, 0 if bit_depth is None else int(bit_depth))
        self._records.append(records)
        self._states.append(states)
        self._measures.append(extra)
        rows = np.frombuffer(records, dtype=ROW_DTYPE).copy()
        return (rows, np.frombuffer(extra, dtype=MEASURE_DTYPE).copy()) if measures else rows

    def finish(self):
        """Ends the input, and returns the Result of every frame pushed."""
        records, states, extra, summary, notes = self._a.finish()
        return Result(b"".join(self._records) + records, b"".join(self._states) + states,
                      b"".join(self._measures) + extra, summary, notes)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


def watch(url, fps=None, frames=None, threads=0, loss_after=2.0, reconnect_limit=None, max_pixels=None,
          **event_options):
    """Watches a network stream (udp://, rtp://, srt://, rtmp://, http(s):// for HLS and DASH) or a
    transport stream on standard input ("-") as it arrives, as the program's --live does; returns a
    Watch that yields its rows and events as they come."""
    return Watch(url, fps, frames, threads, loss_after, reconnect_limit, max_pixels, **event_options)


class Watch:
    """The rows and events of a live watch, as dicts with the members of the program's JSON Lines
    (type "frame" with stream_time, wall_time and skipped; type "event" with state "open" or
    "closed", among them signal_lost, new_segment and frames_skipped). Iteration ends when the stream
    ends, the frames asked for have come, or after close(); a lost signal not regained within
    reconnect_limit attempts raises Error once the items before it have been read. Ctrl-C while
    waiting stops the watch. Reception goes on in the background: a reader that falls behind makes
    frames be skipped."""

    def __init__(self, url, fps=None, frames=None, threads=0, loss_after=2.0, reconnect_limit=None, max_pixels=None,
                 **event_options):
        self._w = _lumaqc.Watch(os.fspath(url), 0.0 if fps is None else float(fps),
                                -1 if frames is None else int(frames), int(threads), _max_pixels(max_pixels),
                                float(loss_after), -1 if reconnect_limit is None else int(reconnect_limit),
                                _events(event_options))

    def __iter__(self):
        return self

    def __next__(self):
        return self._w.next()

    def close(self):
        """Stops the watch after the frame in hand; what came before can still be read."""
        self._w.close()

    @property
    def notes(self):
        """What the program would print on standard error about the input, so far."""
        return self._w.notes()

    @property
    def summary(self):
        """The JSON Lines summary as a dict once the watch has ended, else None."""
        text = self._w.summary()
        return json.loads(text) if text else None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
