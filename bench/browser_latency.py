"""Browser page against the Python client on one render server, at 512 x 512:

  browser_request_to_paint_ms   median time from sending a batch to its frame painted
                                on the page's canvas (decode and draw included)
  python_request_to_frame_ms    median time from sending the same batch to its JPEG
                                received by brightfoldclient
  browser_vs_python_latency     the ratio of the two (target <= 1.2)
  browser_drag_fps              frames painted per second during a mouse drag

Run through bench/browser.sh, which builds nothing and starts the server itself.
"""

import argparse
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(ROOT / "tests" / "python"))

import brightfoldclient  # noqa: E402
from browser import open_browser, wait_js  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_server(binary, workdir, port):
    (workdir / "setup.cfg").write_text(json.dumps({"port": port}))
    command = [str(binary), "--server"]
    if not os.environ.get("DISPLAY"):
        command = ["xvfb-run", "-a", "-s", "-noreset -screen 0 640x480x24"] + command
    proc = subprocess.Popen(
        command, cwd=workdir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True
    )
    deadline = time.monotonic() + 90
    while time.monotonic() < deadline:
        log = workdir / "logfile.log"
        if log.exists() and "Server initialization done." in log.read_text(errors="replace"):
            return proc
        time.sleep(0.1)
    raise SystemExit("server did not start")


def orbit_eye(k):
    # Small steps around a circle so every request re-renders a different view.
    import math

    a = 0.05 * k
    return ["EYE", 0.5 + 1.9 * math.sin(a), 0.5, 0.5 + 1.9 * math.cos(a)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("volume")
    parser.add_argument("--binary", default=str(ROOT / "build" / "bin" / "brightfold"))
    parser.add_argument("--frames", type=int, default=40)
    parser.add_argument("--drag-seconds", type=float, default=4.0)
    args = parser.parse_args()

    workdir = Path(tempfile.mkdtemp(prefix="bench_browser_"))
    port = free_port()
    proc = start_server(Path(args.binary), workdir, port)
    driver = None
    try:
        setup = [["STREAM_MODE", 0], ["SET_RESOLUTION", 512, 512]]

        # Python client: one connection, same batches, stream mode off.
        with brightfoldclient.connect("127.0.0.1", port, timeout=120) as client:
            client.render_frame([("LOAD_OME_TIF", args.volume)] + [tuple(c) for c in setup])
            for k in range(3):
                client.render_frame([tuple(orbit_eye(k))])
            python_ms = []
            for k in range(args.frames):
                started = time.perf_counter()
                client.render_frame([tuple(orbit_eye(k))])
                python_ms.append((time.perf_counter() - started) * 1000)

        driver = open_browser(width=900, height=700)
        driver.get(f"http://127.0.0.1:{port}/?volume={args.volume}")
        wait_js(driver, "window.brightfold.state.reply !== null", 120)
        # The panel fills in and the canvas takes its final size (and the page its
        # resolution); only then is the resolution set to the benchmark's.
        time.sleep(2.0)
        driver.execute_async_script(
            "window.brightfold.requestFrame(arguments[0]).then(arguments[arguments.length - 1]);", setup
        )
        time.sleep(1.0)  # stream frames still on their way are painted and gone
        browser_ms = []
        for k in range(args.frames + 3):
            latency = driver.execute_async_script(
                "window.brightfold.requestFrame([arguments[0]]).then(arguments[arguments.length - 1]);", orbit_eye(k)
            )
            if k >= 3:
                browser_ms.append(latency)
        size = driver.execute_script("return window.brightfold.stats.lastFrameSize;")
        assert size == [512, 512], size

        # A mouse drag through the browser's own input pipeline.
        rect = driver.execute_script(
            "const r = document.getElementById('frame').getBoundingClientRect(); return [r.left, r.top, r.width, r.height];"
        )
        x0, y0 = rect[0] + rect[2] / 2, rect[1] + rect[3] / 2
        mouse = lambda kind, x, y, buttons: driver.execute_cdp_cmd(  # noqa: E731
            "Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left", "buttons": buttons, "clickCount": 1}
        )
        mouse("mousePressed", x0, y0, 1)
        painted_before = driver.execute_script("return window.brightfold.stats.framesPainted;")
        started = time.monotonic()
        k = 0
        while time.monotonic() - started < args.drag_seconds:
            k += 1
            mouse("mouseMoved", x0 + 80 * ((k % 40) / 40 - 0.5), y0, 1)
            time.sleep(0.008)
        painted = driver.execute_script("return window.brightfold.stats.framesPainted;") - painted_before
        elapsed = time.monotonic() - started
        mouse("mouseReleased", x0, y0, 0)
        drag_size = driver.execute_script("return window.brightfold.stats.lastFrameSize;")

        browser = statistics.median(browser_ms)
        python = statistics.median(python_ms)
        print(f"python_request_to_frame_ms: {python:.1f}")
        print(f"browser_request_to_paint_ms: {browser:.1f}")
        print(f"browser_vs_python_latency: {browser / python:.2f}")
        print(f"browser_drag_fps: {painted / elapsed:.1f}")
        print(f"browser_drag_frame_size: {drag_size[0]}x{drag_size[1]}")
        print(f"browser_drag_pointer_moves: {k}")
    finally:
        if driver is not None:
            driver.quit()
        os.killpg(proc.pid, 15)
        proc.wait(20)


if __name__ == "__main__":
    main()
