"""Four clients on one preloaded volume: their first-frame times and the server's
resident memory. Prints `name: value` lines, names ending in the given tag.

    preload_clients.py BINARY VOLUME TAG [--headless]

Each client loads the preloaded volume by its absolute path and asks for one 512 x 512
frame of one iteration; clients come one after another and stay connected.
"""

import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
import brightfoldclient  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_mib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024.0
    return 0.0


def main():
    binary, volume, tag = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    headless = "--headless" in sys.argv
    work = Path(tempfile.mkdtemp())
    port = free_port()
    (work / "setup.cfg").write_text(json.dumps({"port": port, "preload": [volume]}))
    env = dict(os.environ)
    command = [binary, "--server"]
    if headless:
        env.pop("DISPLAY", None)
    elif not env.get("DISPLAY"):
        command = ["xvfb-run", "-a", "-s", "-noreset -screen 0 640x480x24"] + command
    proc = subprocess.Popen(command, cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = time.monotonic() + 300
        server_pid = None
        while time.monotonic() < deadline and server_pid is None:
            out = subprocess.run(["pgrep", "-s", str(proc.pid), "-x", "brightfold"], capture_output=True, text=True).stdout.split()
            server_pid = int(out[0]) if out else None
            time.sleep(0.2)
        # The event loop, hence the first answer, starts once the preload is done.
        while True:
            try:
                with brightfoldclient.connect("127.0.0.1", port, timeout=300) as probe:
                    probe.render_frame([("SET_RESOLUTION", 8, 8)])
                break
            except Exception:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.5)
        time.sleep(1.0)
        preloaded = rss_mib(server_pid)
        clients = []
        first = []
        for _ in range(4):
            client = brightfoldclient.connect("127.0.0.1", port, timeout=300)
            clients.append(client)
            t0 = time.perf_counter()
            client.send([("LOAD_OME_TIF", volume), ("SET_RESOLUTION", 512, 512), ("RENDER_ITERATIONS", 1), ("REDRAW",)])
            client.receive_frame(timeout=300)
            first.append((time.perf_counter() - t0) * 1000.0)
        time.sleep(1.0)
        four = rss_mib(server_pid)
        for c in clients:
            c.close()
        print(f"preload_rss_after_preload_mib_{tag}: {preloaded:.0f}")
        print(f"preload_rss_four_clients_mib_{tag}: {four:.0f}")
        print(f"preload_rss_per_client_mib_{tag}: {(four - preloaded) / 4:.0f}")
        print(f"preload_first_frame_ms_median_{tag}: {statistics.median(first):.0f}")
        print(f"preload_first_frame_ms_max_{tag}: {max(first):.0f}")
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(30)


if __name__ == "__main__":
    main()
