"""The Python module against the program: the same values as its JSON Lines, bit for bit, for raw and
compressed clips; pushed frames against an opened file; strided and non-contiguous arrays; bad
arrays refused with a clear message; Ctrl-C during a run leaving the module usable."""

import _thread
import json
import math
import os
import shutil
import subprocess
import threading
import time

import numpy as np
import pytest

import lumaqc

LUMAQC = os.environ.get("LUMAQC_BIN", "lumaqc")
CLIPGEN = os.environ.get("CLIPGEN_BIN", "clipgen")
FFMPEG = os.environ.get("FFMPEG_BIN") or shutil.which("ffmpeg")

W, H, N = 272, 256, 24


@pytest.fixture(scope="module")
def clips(tmp_path_factory):
    d = tmp_path_factory.mktemp("clips")
    raw = d / "clip.yuv"
    subprocess.run([CLIPGEN, str(raw), str(W), str(H), str(N)], check=True, capture_output=True)
    out = {"dir": d, "raw": raw}
    if FFMPEG:
        out["mp4"] = d / "clip.mp4"
        subprocess.run([FFMPEG, "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "rawvideo", "-pix_fmt",
                        "yuv420p", "-s", f"{W}x{H}", "-r", "30", "-i", str(raw), "-c:v", "mpeg4", "-q:v", "4",
                        str(out["mp4"])], check=True)
    return out


def program_jsonl(*args):
    done = subprocess.run([LUMAQC, "--quiet", "--no-log", "--jsonl", "-", *map(str, args)], capture_output=True,
                          check=True)
    return [json.loads(line) for line in done.stdout.decode().splitlines()]


def luma_planes(path):
    frame = W * H * 3 // 2
    data = np.fromfile(path, dtype=np.uint8)
    return [data[k * frame:k * frame + W * H].reshape(H, W) for k in range(len(data) // frame)]


def assert_matches_program(result, lines):
    frames = [line for line in lines if line["type"] == "frame"]
    assert len(result.rows) == len(frames) == len(result.measures)
    for row, extra, line in zip(result.rows, result.measures, frames):
        assert row["frame"] == extra["frame"] == line["frame"]
        assert row["time"] == line["time"]
        for c in lumaqc.COLUMNS:
            # JSON Lines writes NaN and infinity as null; every other value reads back exactly.
            if line[c] is None:
                assert not math.isfinite(row[c]), c
            else:
                assert row[c] == line[c], (c, row["frame"])
        # The extra measures: the program's members exactly, null read as NaN.
        assert set(line) >= set(lumaqc.MEASURES)
        for m in lumaqc.MEASURES:
            if line[m] is None:
                assert math.isnan(extra[m]), (m, row["frame"])
            else:
                assert extra[m] == line[m], (m, row["frame"])
    assert result.summary == lines[-1]
    assert result.events == lines[-1]["events"]

def same_rows(a, b):
    return (a.rows.tobytes() == b.rows.tobytes() and a.states.tobytes() == b.states.tobytes()
            and a.measures.tobytes() == b.measures.tobytes())


def test_raw_clip_equals_the_programs_json_lines(clips):
    result = lumaqc.analyse(clips["raw"], W, H, threads=2, blur_above=3, event_frames=2)
    assert_matches_program(result, program_jsonl("--blur-above", 3, "--event-frames", 2, clips["raw"], W, H))
    assert result.events, "the clip has events to compare"
    assert all(0 < e["confidence"] <= 1 for e in result.events)
    frames = lumaqc.analyse(clips["raw"], W, H, fps=50, frames=5, start=3)
    assert_matches_program(frames, program_jsonl(clips["raw"], W, H, 50, 5, 3))
    assert list(frames.rows["frame"]) == [3, 4, 5, 6, 7]


def test_options_set_by_name_equal_the_programs_and_apply_to_pushed_frames(clips):
    named = dict(baseline_frames=0, event_gap=0, freeze_ratio=None, baseline_margin=2.5, flicker_mean_swing="off")
    result = lumaqc.analyse(clips["raw"], W, H, **named)
    assert_matches_program(result, program_jsonl("--baseline-frames", 0, "--event-gap", 0, "--freeze-ratio", "off",
                                                 "--baseline-margin", 2.5, "--flicker-mean-swing", "off",
                                                 clips["raw"], W, H))
    assert result.summary != lumaqc.analyse(clips["raw"], W, H).summary, "the options change the events"
    with lumaqc.Analyser(W, H, **named) as a:
        for luma in luma_planes(clips["raw"]):
            a.push(luma)
        assert a.finish().summary == result.summary
    with pytest.raises(ValueError, match="invalid --event-gap '-1'"):
        lumaqc.analyse(clips["raw"], W, H, event_gap=-1)
    with pytest.raises(ValueError, match="invalid --baseline-margin '-0.5'"):
        lumaqc.Analyser(W, H, baseline_margin=-0.5)
    with pytest.raises(ValueError, match="baseline_frames must be a number"):
        lumaqc.Analyser(W, H, baseline_frames="10")


def test_an_input_shorter_than_asked_is_noted_as_the_program_notes_it(clips):
    result = lumaqc.analyse(clips["raw"], W, H, frames=N + 6, start=2)
    done = subprocess.run([LUMAQC, "--quiet", "--no-log", "--jsonl", "-", str(clips["raw"]), str(W), str(H), "25",
                           str(N + 6), "2"], capture_output=True, check=True)
    assert result.summary == json.loads(done.stdout.decode().splitlines()[-1])
    assert result.summary["end"] == "end_of_input"
    assert result.notes == [f"the input ended after frame {N - 1}; analysis stops here"]
    assert done.stderr.decode() == f"lumaqc: {result.notes[0]}\n"


@pytest.mark.skipif(not FFMPEG, reason="needs the ffmpeg program")
def test_compressed_clip_equals_the_programs_json_lines(clips):
    result = lumaqc.analyse(clips["mp4"])
    assert_matches_program(result, program_jsonl(clips["mp4"]))
    assert result.rows["time"][1] == 1 / 30


@pytest.mark.parametrize("kind", ["raw", "mp4"])
@pytest.mark.parametrize("threads", [1, 3])
def test_extra_measures_equal_the_programs_json_lines_whatever_the_threads(clips, kind, threads):
    if kind not in clips:
        pytest.skip("needs the ffmpeg program")
    size = (W, H) if kind == "raw" else ()
    result = lumaqc.analyse(clips[kind], *size, threads=threads)
    assert_matches_program(result, program_jsonl("--threads", threads, clips[kind], *size))
    # The clip reaches both sides of null: the first frame has no still_change, later ones have.
    assert math.isnan(result.measures["still_change"][0])
    assert np.isfinite(result.measures["still_change"][1:]).any()
    assert np.isfinite(result.measures["mean_luma"]).all()


def test_pushed_frames_equal_the_opened_file_whatever_the_threads(clips):
    pulled = lumaqc.analyse(clips["raw"], W, H)
    for threads in (1, 3):
        a = lumaqc.Analyser(W, H, threads=threads)
        completed = [a.push(plane, measures=True) for plane in luma_planes(clips["raw"])]
        result = a.finish()
        assert same_rows(result, pulled)
        assert result.summary == pulled.summary and result.events == pulled.events
        # What push returned along the way is the start of the same rows and measures, in order.
        early = np.concatenate([rows for rows, _ in completed])
        extra = np.concatenate([measures for _, measures in completed])
        assert len(early) == len(extra) > 0
        assert early.tobytes() == pulled.rows[:len(early)].tobytes()
        assert extra.tobytes() == pulled.measures[:len(extra)].tobytes()
    # Without the keyword push gives the rows alone, as it always has.
    a = lumaqc.Analyser(W, H)
    rows = [a.push(plane) for plane in luma_planes(clips["raw"])]
    assert all(isinstance(r, np.ndarray) and r.dtype == lumaqc.ROW_DTYPE for r in rows)


def test_large_pushed_frames_equal_the_programs_json_lines_whatever_the_threads(tmp_path):
    # Frames this large are each read by the worker that analyses them, from the file or the pushed plane.
    w, h, n = 400, 352, 12
    raw = tmp_path / "large.yuv"
    subprocess.run([CLIPGEN, str(raw), str(w), str(h), str(n)], check=True, capture_output=True)
    frame = w * h * 3 // 2
    data = np.fromfile(raw, dtype=np.uint8)
    lines = program_jsonl("--threads", 3, raw, w, h)
    for threads in (1, 2, 3, 4):
        a = lumaqc.Analyser(w, h, threads=threads)
        for k in range(n):
            a.push(data[k * frame:k * frame + w * h].reshape(h, w))
        assert_matches_program(a.finish(), lines)


def test_strided_and_non_contiguous_arrays(clips):
    planes = luma_planes(clips["raw"])
    pulled = lumaqc.analyse(clips["raw"], W, H)
    wide = np.zeros((H, W + 40), dtype=np.uint8)
    a = lumaqc.Analyser(W, H, threads=2)
    b = lumaqc.Analyser(W, H, threads=2)
    for plane in planes:
        wide[:, 17:17 + W] = plane
        strided = wide[:, 17:17 + W]  # rows 40 bytes apart beyond their width: read in place
        assert not strided.flags.c_contiguous
        a.push(strided)
        fortran = np.asfortranarray(plane)  # columns contiguous: copied first
        assert not fortran.flags.c_contiguous
        b.push(fortran)
    assert same_rows(a.finish(), pulled)
    assert same_rows(b.finish(), pulled)


@pytest.mark.skipif(not FFMPEG, reason="needs the ffmpeg program")
def test_ten_bit_planes_are_converted_as_the_decoder_converts_them(clips):
    d = clips["dir"]
    mkv, raw10 = d / "clip10.mkv", d / "clip10.yuv"
    common = [FFMPEG, "-hide_banner", "-loglevel", "error", "-nostdin", "-y"]
    subprocess.run(common + ["-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", f"{W}x{H}", "-i", str(clips["raw"]),
                             "-vf", "format=yuv420p10le,lutyuv=y=val*1.013", "-c:v", "ffv1", str(mkv)], check=True)
    subprocess.run(common + ["-i", str(mkv), "-f", "rawvideo", "-pix_fmt", "yuv420p10le", str(raw10)], check=True)
    frame = W * H * 3 // 2
    samples = np.fromfile(raw10, dtype=np.uint16)
    a = lumaqc.Analyser(W, H, threads=2)
    for k in range(len(samples) // frame):
        a.push(samples[k * frame:k * frame + W * H].reshape(H, W), bit_depth=10)
    result = a.finish()
    assert_matches_program(lumaqc.analyse(mkv), program_jsonl(mkv))
    assert same_rows(result, lumaqc.analyse(mkv))


@pytest.mark.parametrize("luma, options, error, text", [
    (np.zeros((H, W, 3), np.uint8), {}, ValueError, "2-D array"),
    (np.zeros(W * H, np.uint8), {}, ValueError, "2-D array"),
    (np.zeros((W, H), np.uint8), {}, ValueError, f"is {H}x{W} (width x height); the analyser takes {W}x{H}"),
    (np.zeros((H, W), np.float32), {}, TypeError, "dtype float32"),
    (np.zeros((H, W), np.int16), {}, TypeError, "dtype int16"),
    (np.zeros((H, W), np.uint16), {}, ValueError, "needs bit_depth 9, 10, 12, 14 or 16"),
    (np.zeros((H, W), np.uint16), {"bit_depth": 11}, ValueError, "bit depth 11 is not supported"),
    (np.zeros((H, W), np.uint8), {"bit_depth": 10}, ValueError, "needs uint16"),
    (np.zeros((H, W), ">u2"), {"bit_depth": 10}, TypeError, "native byte order"),
    ([[0] * W] * H, {}, TypeError, "numpy array"),
])
def test_bad_arrays_are_refused_with_a_clear_message(luma, options, error, text):
    a = lumaqc.Analyser(W, H)
    with pytest.raises(error, match=text.replace("(", r"\(").replace(")", r"\)")):
        a.push(luma, **options)
    # The analyser is still usable.
    a.push(np.zeros((H, W), np.uint8))
    assert len(a.finish().rows) == 1


def test_errors_carry_the_librarys_message(tmp_path):
    with pytest.raises(lumaqc.Error, match="No such file or directory"):
        lumaqc.analyse(tmp_path / "missing.yuv", W, H)
    with pytest.raises(ValueError, match="max_pixels"):
        lumaqc.Analyser(W, H, max_pixels=1000)
    with pytest.raises(ValueError, match="event_frames is 0"):
        lumaqc.Analyser(W, H, event_frames=0)
    with pytest.raises(TypeError, match="unknown event option 'blur_over'"):
        lumaqc.analyse(tmp_path / "missing.yuv", W, H, blur_over=3)
    a = lumaqc.Analyser(W, H)
    a.finish()
    with pytest.raises(lumaqc.Error, match="after the run ended"):
        a.push(np.zeros((H, W), np.uint8))


def test_keyboard_interrupt_stops_a_run_and_leaves_the_module_usable(clips):
    planes = luma_planes(clips["raw"])
    frame = np.concatenate([planes[0].ravel(), np.full(W * H // 2, 128, np.uint8)]).tobytes()
    read_fd, write_fd = os.pipe()
    stop = threading.Event()

    def feed():
        try:
            while not stop.is_set():
                os.write(write_fd, frame)
        except OSError:
            pass
        finally:
            os.close(write_fd)

    writer = threading.Thread(target=feed)
    writer.start()
    threading.Timer(0.5, _thread.interrupt_main).start()
    started = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            lumaqc.analyse(f"/dev/fd/{read_fd}", W, H, threads=2)
    finally:
        stop.set()
        os.close(read_fd)
        writer.join()
    assert time.monotonic() - started < 10
    # Nothing is left broken: the next runs give the usual rows.
    assert same_rows(lumaqc.analyse(clips["raw"], W, H), lumaqc.analyse(clips["raw"], W, H, threads=1))


def test_result_to_pandas(clips):
    pd = pytest.importorskip("pandas")
    result = lumaqc.analyse(clips["raw"], W, H)
    frame = result.to_pandas()
    assert isinstance(frame, pd.DataFrame)
    assert list(frame.index) == list(range(N))
    assert list(frame.columns) == ["time", *lumaqc.COLUMNS]
    assert frame["blur"].to_numpy().tobytes() == result.rows["blur"].tobytes()
    assert result.states.shape == (N, len(lumaqc.COLUMNS))
    joined = result.to_pandas(measures=True)
    assert list(joined.columns) == ["time", *lumaqc.COLUMNS, *lumaqc.MEASURES]
    assert joined[list(frame.columns)].equals(frame)
    for m in lumaqc.MEASURES:
        assert joined[m].to_numpy().tobytes() == result.measures[m].tobytes(), m
