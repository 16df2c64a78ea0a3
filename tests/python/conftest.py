"""Fixtures for the Python tests.

fake_server   an in-process WebSocket server that records what a client sends and
              answers in a chosen way (client tests need no render server).
start_server  factory that starts the real brightfold binary in server mode, in a
              temporary working directory with its own setup.cfg on a free loopback
              port, waits until it accepts connections and stops it by its PID at the
              end of the test (failing the test if it crashed or a sanitizer spoke).
brightfold_server  one real server started with the default configuration.
"""

import asyncio
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "python"))

import brightfoldclient  # noqa: E402

# A complete, tiny JPEG file is not needed by the client: it only checks the start
# of image marker, so the fake frames are the marker plus a payload and the end marker.
FAKE_FRAME = b"\xff\xd8" + b"fake frame" + b"\xff\xd9"

SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "SUMMARY: UndefinedBehaviorSanitizer")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_is_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        try:
            s.bind(("0.0.0.0", port))
        except OSError:
            return False
        return True


# --------------------------------------------------------------------------------------
# Fake server


class FakeServer:
    """Answers every binary message with the replies of `mode`:

    "frame"   the texts in self.texts, then FAKE_FRAME
    "silent"  nothing
    "close"   closes the connection as soon as a client connects
    "garbage" a binary message that is not a JPEG
    """

    def __init__(self):
        import websockets

        self._websockets = websockets
        self.mode = "frame"
        self.texts = []
        self.received = []
        self.connections = 0
        self.port = None
        self._loop = asyncio.new_event_loop()
        self._ready = threading.Event()
        self._thread = threading.Thread(target=self._main, daemon=True)
        self._thread.start()
        assert self._ready.wait(10), "fake server did not start"

    def _main(self):
        asyncio.set_event_loop(self._loop)

        async def start():
            self._server = await self._websockets.serve(self._handle, "127.0.0.1", 0, max_size=None)
            self.port = self._server.sockets[0].getsockname()[1]

        self._loop.run_until_complete(start())
        self._ready.set()
        self._loop.run_forever()

    async def _handle(self, ws, path=None):
        self.connections += 1
        if self.mode == "close":
            await ws.close(1008, "go away")
            return
        async for message in ws:
            self.received.append(message)
            if isinstance(message, str) or self.mode == "silent":
                continue
            if self.mode == "garbage":
                await ws.send(b"not a jpeg")
                continue
            for text in self.texts:
                await ws.send(text)
            await ws.send(FAKE_FRAME)

    def stop(self):
        async def shutdown():
            self._server.close()
            await self._server.wait_closed()

        asyncio.run_coroutine_threadsafe(shutdown(), self._loop).result(10)
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(10)


@pytest.fixture
def fake_server():
    server = FakeServer()
    yield server
    server.stop()


# --------------------------------------------------------------------------------------
# Real server


def binary_dir():
    return Path(os.environ.get("BRIGHTFOLD_BINARY_DIR", REPO / "build"))


def shared_data():
    return Path(os.environ.get("BRIGHTFOLD_SHARED_DATA", REPO.parent / "shared" / "data"))


_display_connection = None


def _hold_display():
    """Keeps one X connection open for the whole test session.

    An X server started without -noreset (as xvfb-run does by default) restarts when
    its last client leaves, and a client connecting during that restart fails; the
    server's own start-up opens and closes a probe connection, which can be exactly
    that last client.
    """
    global _display_connection
    if _display_connection is not None:
        return
    try:
        import ctypes

        xlib = ctypes.CDLL("libX11.so.6")
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        _display_connection = xlib.XOpenDisplay(None) or False
    except OSError:
        _display_connection = False


class BrightfoldServer:
    """A running `brightfold --server` process."""

    def __init__(self, workdir, port, config, env=None, startup_timeout=90.0, headless=False):
        self.workdir = Path(workdir)
        # headless: no X display at all, so the server renders on EGL's surfaceless platform.
        self.headless = headless
        self.workdir.mkdir(parents=True, exist_ok=True)
        self.host = "127.0.0.1"
        self.port = port
        self.log_path = self.workdir / "logfile.log"
        self._stdout_path = self.workdir / "server.stdout"
        self._stderr_path = self.workdir / "server.stderr"
        if config is not None:
            text = config if isinstance(config, str) else json.dumps(config, indent=2)
            (self.workdir / "setup.cfg").write_text(text)

        binary = binary_dir() / "bin" / "brightfold"
        if not binary.exists():
            pytest.skip(f"no brightfold binary at {binary}")
        command = [str(binary), "--server"]
        if headless:
            pass
        elif not os.environ.get("DISPLAY"):
            # -noreset: Xvfb otherwise restarts whenever its last client disconnects, and
            # a connection attempt during that restart fails.
            command = ["xvfb-run", "-a", "-s", "-noreset -screen 0 640x480x24"] + command
        else:
            _hold_display()
        full_env = dict(os.environ)
        full_env.update(env or {})
        if headless:
            for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
                full_env.pop(name, None)
        self._stopped = False
        self._stdout = open(self._stdout_path, "wb")
        self._stderr = open(self._stderr_path, "wb")
        # Its own session, so xvfb-run, Xvfb and the server can be stopped together by
        # the PID of the process started here.
        self.proc = subprocess.Popen(
            command,
            cwd=self.workdir,
            env=full_env,
            stdout=self._stdout,
            stderr=self._stderr,
            stdin=subprocess.DEVNULL,
            start_new_session=True,
        )
        self._wait_ready(startup_timeout)

    def _wait_ready(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                pytest.fail(f"server exited with {self.proc.returncode} during start-up:\n{self.stderr_text()[-3000:]}")
            if "Server initialization done." in self.log_text():
                if self.port is None:
                    return
                try:
                    with socket.create_connection((self.host, self.port), timeout=1):
                        return
                except OSError:
                    pass
            time.sleep(0.05)
        self.stop(check=False)
        pytest.fail(f"server not ready within {timeout:g} s:\n{self.log_text()[-3000:]}")

    def connect(self, **kwargs):
        kwargs.setdefault("timeout", 60)
        return brightfoldclient.connect(self.host, self.port, **kwargs)

    def log_text(self):
        try:
            return self.log_path.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def log_lines(self):
        """Message texts of the log, without line number and time stamp."""
        out = []
        for line in self.log_text().splitlines():
            head, sep, message = line.partition("] - ")
            out.append(message if sep else line)
        return out

    def wait_for_log(self, text, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.log_text():
                return True
            time.sleep(0.05)
        return False

    def stderr_text(self):
        self._stderr.flush()
        return self._stderr_path.read_text(errors="replace")

    def alive(self):
        return self.proc.poll() is None

    def rss_kib(self):
        """Resident memory of the server process (not of xvfb-run)."""
        pid = self.server_pid()
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise RuntimeError("no VmRSS")

    def thread_count(self):
        """Threads of the server process: each client's render thread is one."""
        with open(f"/proc/{self.server_pid()}/status") as f:
            for line in f:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
        raise RuntimeError("no Threads")

    def wait_for_threads(self, count, timeout=30.0):
        """Waits until the server runs at most `count` threads."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.thread_count() <= count:
                return True
            time.sleep(0.05)
        return False

    def server_pid(self):
        if self.headless or os.environ.get("DISPLAY"):
            return self.proc.pid
        # Under xvfb-run the server is a descendant of the process started here.
        out = subprocess.run(["pgrep", "-s", str(self.proc.pid), "-x", "brightfold"], capture_output=True, text=True)
        return int(out.stdout.split()[0])

    def stop(self, check=True):
        if self._stopped:
            return
        self._stopped = True
        crashed = self.proc.poll() is not None
        if not crashed:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(10)
        self._stdout.close()
        self._stderr.close()
        if check:
            err = self._stderr_path.read_text(errors="replace")
            for marker in SANITIZER_MARKERS:
                assert marker not in err, f"sanitizer report from the server:\n{err[-5000:]}"
            assert not crashed, f"server ended by itself with {self.proc.returncode}:\n{err[-3000:]}"


@pytest.fixture
def start_server(tmp_path):
    """start_server(config=None, port=None, env=None, subdir="server", headless=False) -> BrightfoldServer.

    config: a dict (written as JSON; "port" is added when missing), a str (written
    unchanged; pass port= for the port it names, or port=None to skip the connect
    check) or the string "none" for no setup.cfg at all.
    """
    started = []

    def start(config=None, port="auto", env=None, subdir=None, headless=False):
        workdir = tmp_path / (subdir or f"server{len(started)}")
        if config == "none":
            config_value = None
        elif isinstance(config, str):
            config_value = config
        else:
            config_value = dict(config or {})
            if port == "auto":
                port = config_value.setdefault("port", free_port())
        if port == "auto":
            port = None
        server = BrightfoldServer(workdir, port, config_value, env, headless=headless)
        started.append(server)
        return server

    yield start
    errors = []
    for server in started:
        try:
            server.stop()
        except AssertionError as error:
            errors.append(str(error))
    if errors:
        pytest.fail("\n".join(errors))


@pytest.fixture
def brightfold_server(start_server):
    return start_server()
