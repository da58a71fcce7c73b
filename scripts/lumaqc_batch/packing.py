"""Packing the inputs to run into tasks, by a rough estimate of each input's analysis time."""

import math
import os


TASK_SECONDS = 180.0      # a packed task runs about this long at most, by the estimate
MIN_TASK_SECONDS = 20.0   # and no shorter while that leaves every slot a task, so start-up is small
START_SECONDS = 0.05      # starting lumaqc and writing a folder
RAW_SECONDS_PER_PIXEL = 4e-9          # one core, reading included
COMPRESSED_SECONDS_PER_BYTE = 0.4e-6  # decoding and analysing, a usual bit rate


def estimate_seconds(entry):
    """A rough time to analyse the entry on one core: from the frame size and count of a raw
    input, from the file size of a compressed one. Used only to pack inputs into tasks."""
    try:
        size = os.path.getsize(entry.input)
    except OSError:
        return START_SECONDS
    if entry.compressed():
        return START_SECONDS + size * COMPRESSED_SECONDS_PER_BYTE
    try:
        width, height = int(entry.args[0]), int(entry.args[1])
        frames = size // (width * height + 2 * ((width + 1) // 2) * ((height + 1) // 2))
        if len(entry.args) >= 5:
            frames = max(frames - int(entry.args[4]), 0)  # startFrame
        if len(entry.args) >= 4:
            frames = min(frames, int(entry.args[3]))  # NumberOfFrames
    except (ValueError, ZeroDivisionError):
        return START_SECONDS
    return START_SECONDS + frames * width * height * RAW_SECONDS_PER_PIXEL


def pack(todo, per_task=None, slots=1, limit=None):
    """Splits the inputs to run into tasks, keeping manifest order: per_task inputs each when
    given, else tasks of about equal estimated length, no longer than TASK_SECONDS, at least two
    per slot where that keeps them MIN_TASK_SECONDS long, and at most limit of them."""
    if per_task:
        return [todo[i:i + per_task] for i in range(0, len(todo), per_task)]
    costs = [estimate_seconds(entry) for entry in todo]
    total = sum(costs)
    count = math.ceil(total / TASK_SECONDS)
    balanced = min(2 * slots, math.ceil(total / MIN_TASK_SECONDS))
    count = max(count, math.ceil(balanced / slots) * slots, 1)
    count = min(count, len(todo), limit or len(todo))
    tasks, done = [[] for _ in range(count)], 0.0
    for entry, cost in zip(todo, costs):
        # The task whose share of the total this input's midpoint falls in.
        index = min(int((done + cost / 2) / total * count), count - 1) if total else 0
        tasks[index].append(entry)
        done += cost
    return [task for task in tasks if task]
