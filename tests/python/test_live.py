"""lumaqc.watch against the program's --live: one ffmpeg sender feeds both over UDP on loopback, and
the rows and events the module yields equal the program's JSON Lines; a lost signal not regained
raises once the items before it are read; close(), Ctrl-C and refused settings."""

import _thread
import json
import math
import os
import shutil
import socket
import subprocess
import threading
import time

import pytest

import lumaqc

LUMAQC = os.environ.get("LUMAQC_BIN", "lumaqc")
FFMPEG = os.environ.get("FFMPEG_BIN") or shutil.which("ffmpeg")

needs_ffmpeg = pytest.mark.skipif(not FFMPEG, reason="no ffmpeg to send a stream")


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def send(graph, *urls):
    """Sends the lavfi graph in real time to every URL at once (the same packets to each)."""
    targets = "|".join(f"[f=mpegts]{u}?pkt_size=1316" for u in urls)
    subprocess.run([FFMPEG, "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi", "-i", graph,
                    "-map", "0:v", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "25",
                    "-bf", "0", "-f", "tee", targets], check=True)


def same_number(ours, theirs):
    # JSON Lines writes NaN as null; every other value reads back exactly.
    return math.isnan(ours) if theirs is None else ours == theirs and type(theirs) in (int, float)


@needs_ffmpeg
def test_watch_yields_the_programs_live_lines_until_the_signal_is_lost_for_good():
    ours_url, theirs_url = (f"udp://127.0.0.1:{free_udp_port()}" for _ in range(2))
    program = subprocess.Popen([LUMAQC, "--live", theirs_url, "--jsonl", "-", "-q", "--no-log", "--loss-after", "1",
                                "--reconnect-limit", "0"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    w = lumaqc.watch(ours_url, loss_after=1, reconnect_limit=0, threads=2)
    time.sleep(0.4)
    send("testsrc2=s=176x144:r=25:d=1[a];color=c=black:s=176x144:r=25:d=1[b];[a][b]concat=n=2:v=1:a=0,"
         "format=yuv420p", ours_url, theirs_url)
    items = []
    with pytest.raises(lumaqc.Error, match=r"gave up after 1 failed attempt: no packet for 1 s"):
        for item in w:
            items.append(item)
    out, err = program.communicate(timeout=30)
    assert program.returncode == 2, err
    lines = [json.loads(line) for line in out.splitlines()]
    assert lines[0]["type"] == "run" and lines[-1]["type"] == "summary"
    theirs = lines[1:-1]
    assert [(o["type"], o.get("detector"), o.get("state")) for o in items] == \
        [(o["type"], o.get("detector"), o.get("state")) for o in theirs]
    assert any(o.get("detector") == "blackout" for o in items)
    for ours, line in zip(items, theirs):
        timed = ours.get("detector") == "signal_lost" and ours["state"] == "closed"
        if ours["type"] == "frame":  # every column and extra measure of the program's line
            assert set(line) <= set(ours), set(line) - set(ours)
        for key, value in ours.items():
            if key == "wall_time" or (timed and key in ("last_frame", "end_seconds", "duration", "peak")):
                continue
            if isinstance(value, float):
                assert same_number(value, line[key]), (key, value, line[key])
            else:
                assert value == line[key], (key, value, line[key])
    assert w.summary == lines[-1]
    assert [f"lumaqc: {n}" for n in w.notes] == [line.replace(theirs_url, ours_url) for line in err.splitlines()]
    assert list(w) == []


def test_close_and_ctrl_c_end_a_watch_that_waits_and_settings_are_checked():
    w = lumaqc.watch(f"udp://127.0.0.1:{free_udp_port()}")
    started = time.monotonic()
    w.close()
    assert list(w) == []
    assert time.monotonic() - started < 2
    assert w.summary is None  # it never had a first frame
    w = lumaqc.watch(f"udp://127.0.0.1:{free_udp_port()}")
    threading.Timer(0.3, _thread.interrupt_main).start()
    with pytest.raises(KeyboardInterrupt):
        for _ in w:
            pass
    assert list(w) == []
    with pytest.raises(ValueError, match="loss_after must be from 0.1 to 3600 seconds"):
        lumaqc.watch("udp://127.0.0.1:9", loss_after=0)
    with pytest.raises(ValueError, match="the URL is empty"):
        lumaqc.watch("")
    with pytest.raises(TypeError, match="unknown event option 'blur'"):
        lumaqc.watch("udp://127.0.0.1:9", blur=3)
