"""Fair sharing of the render server while one client renders a long frame.

One client asks for 1024 path-trace iterations at 1024 x 1024; while that frame is
being rendered, another client's 64 x 64 one-iteration frame and a new client's
WebSocket handshake are timed (median of several). Prints "name: value" lines:

  other_client_frame_ms_under_load  request to frame of the other client, median
  handshake_ms_under_load           connect (TCP + WebSocket handshake), median
  long_frame_still_rendering        1 when the long frame was still unfinished at the end

Run through bench/server_fairness.sh, which starts the real server.
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))

import brightfoldclient  # noqa: E402
from volumes import write_volume  # noqa: E402

SAMPLES = 7


def main():
    port = int(sys.argv[1])
    workdir = sys.argv[2]
    volume = os.path.join(workdir, "cells.ome.tif")
    write_volume(volume, size=(128, 128, 32), channels=3)

    heavy = brightfoldclient.connect("127.0.0.1", port, timeout=900)
    heavy.send([("LOAD_OME_TIF", volume), ("SET_RESOLUTION", 64, 64)])
    heavy.receive_frame()
    other = brightfoldclient.connect("127.0.0.1", port, timeout=120)
    other.send([("LOAD_OME_TIF", volume), ("SET_RESOLUTION", 64, 64), ("RENDER_ITERATIONS", 1)])
    other.receive_frame()

    heavy.send([("SET_RESOLUTION", 1024, 1024), ("RENDER_ITERATIONS", 1024), ("REDRAW",)])
    time.sleep(1.0)

    frames = []
    handshakes = []
    for i in range(SAMPLES):
        started = time.perf_counter()
        other.render_frame([("ORBIT_CAMERA", 5, 0)])
        frames.append((time.perf_counter() - started) * 1e3)

        started = time.perf_counter()
        newcomer = brightfoldclient.connect("127.0.0.1", port, timeout=120)
        handshakes.append((time.perf_counter() - started) * 1e3)
        newcomer.close()
        time.sleep(0.2)

    still_rendering = 1
    try:
        heavy.receive(timeout=0.05)
        still_rendering = 0
    except brightfoldclient.ReplyTimeout:
        pass
    heavy.close()
    other.close()

    print(f"other_client_frame_ms_under_load: {statistics.median(frames):.1f}")
    print(f"handshake_ms_under_load: {statistics.median(handshakes):.1f}")
    print(f"long_frame_still_rendering: {still_rendering}")


if __name__ == "__main__":
    main()
