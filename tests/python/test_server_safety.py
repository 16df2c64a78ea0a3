"""The render server left running on a machine: who may connect, which files it opens,
and that no client can starve, flood or exhaust it. Every case drives the real
brightfold process."""

import asyncio
import base64
import os
import socket
import struct
import threading
import time
import zlib
from urllib.parse import quote

import pytest
import websockets

import brightfoldclient
from brightfoldclient import encode_batch
from volumes import write_volume

TOKEN = "correct horse battery staple"


# --------------------------------------------------------------------------------------
# helpers


def listening_addresses(bf):
    """Local addresses the server process listens on at its port: "a.b.c.d" for IPv4,
    "::" for the IPv6 (and dual-stack) any-address."""
    pid = bf.server_pid()
    found = []
    for name in ("tcp", "tcp6"):
        with open(f"/proc/{pid}/net/{name}") as table:
            next(table)
            for row in table:
                fields = row.split()
                local, state = fields[1], fields[3]
                address, port = local.rsplit(":", 1)
                if state != "0A" or int(port, 16) != bf.port:
                    continue
                if name == "tcp":
                    found.append(socket.inet_ntoa(struct.pack("<I", int(address, 16))))
                else:
                    found.append("::" if int(address, 16) == 0 else address)
    return found


def attempt(port, query="", origin=None, timeout=20):
    """Connects, sends an empty batch and returns ("frame", None) or ("closed", code)."""

    async def run():
        headers = {"Origin": origin} if origin else None
        async with websockets.connect(
            f"ws://127.0.0.1:{port}/{query}", extra_headers=headers, max_size=None, open_timeout=timeout
        ) as ws:
            try:
                await ws.send(b"")
                while True:
                    message = await asyncio.wait_for(ws.recv(), timeout)
                    if isinstance(message, bytes):
                        return "frame", None
            except websockets.exceptions.ConnectionClosed as closed:
                return "closed", closed.code

    return asyncio.run(run())


def control_bytes(text):
    """Control characters other than line ends: what a forged or broken line needs."""
    return sorted({c for c in text if (ord(c) < 0x20 and c != "\n") or ord(c) == 0x7F})


class RawClient:
    """A WebSocket client on a bare socket, so a test decides exactly when (or whether)
    anything is read."""

    def __init__(self, port, receive_buffer=4096):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.connect(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(
            (
                f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n"
            ).encode()
        )
        response = b""
        while b"\r\n\r\n" not in response:
            chunk = self.sock.recv(1)
            assert chunk, "server closed during the handshake"
            response += chunk
        assert b" 101 " in response.split(b"\r\n")[0], response

    def send_binary(self, payload):
        mask = os.urandom(4)
        head = bytes([0x82])
        n = len(payload)
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload)) if n < 4096 else _mask_fast(payload, mask)
        self.sock.sendall(head + mask + masked)

    def close(self):
        self.sock.close()


def _mask_fast(payload, mask):
    import numpy as np

    data = np.frombuffer(payload, dtype=np.uint8)
    key = np.resize(np.frombuffer(mask, dtype=np.uint8), data.size)
    return (data ^ key).tobytes()


def header_only_tiff(path, width, height, planes, strip=None):
    """A little-endian TIFF of `planes` 16-bit deflate pages of width x height whose
    pages all point at the same tiny compressed strip: a few kilobytes that declare
    width * height * planes * 2 bytes of samples."""
    strip = strip if strip is not None else zlib.compress(bytes(64 * 1024), 9)
    entries_per_ifd = 9
    ifd_size = 2 + entries_per_ifd * 12 + 4
    first_ifd = 8 + len(strip) + (len(strip) & 1)
    out = bytearray(b"II*\x00" + struct.pack("<I", first_ifd))
    out += strip + (b"\x00" if len(strip) & 1 else b"")
    for i in range(planes):
        offset = first_ifd + i * ifd_size
        next_ifd = offset + ifd_size if i + 1 < planes else 0
        entries = [
            (256, 4, 1, width),
            (257, 4, 1, height),
            (258, 3, 1, 16),
            (259, 3, 1, 8),
            (262, 3, 1, 1),
            (273, 4, 1, 8),
            (277, 3, 1, 1),
            (278, 4, 1, height),
            (279, 4, 1, len(strip)),
        ]
        out += struct.pack("<H", len(entries))
        for tag, kind, count, value in entries:
            out += struct.pack("<HHII", tag, kind, count, value)
        out += struct.pack("<I", next_ifd)
    path.write_bytes(bytes(out))
    return path


# --------------------------------------------------------------------------------------
# who may connect


@pytest.fixture
def token_server(start_server):
    return start_server(config={"token": TOKEN, "host": "127.0.0.1", "origins": ["https://viewer.example"]})


@pytest.mark.parametrize(
    "query, origin, expected",
    [
        ("", None, ("closed", 1008)),
        ("?token=wrong", None, ("closed", 1008)),
        ("?token=" + quote(TOKEN[:-1]), None, ("closed", 1008)),
        ("?token=" + quote(TOKEN), None, ("frame", None)),
        ("?token=" + quote(TOKEN), "https://evil.example", ("closed", 1008)),
        ("?token=" + quote(TOKEN), "https://viewer.example", ("frame", None)),
        ("?token=" + quote(TOKEN), "http://127.0.0.1:{port}", ("frame", None)),
        ("?token=" + quote(TOKEN), "http://127.0.0.1:1", ("closed", 1008)),
    ],
    ids=["no-token", "wrong-token", "token-prefix", "right-token", "foreign-origin", "listed-origin",
         "own-page-origin", "other-port-origin"],
)
def test_connection_is_checked_before_a_render_thread_exists(token_server, query, origin, expected):
    bf = token_server
    threads = bf.thread_count()
    origin = origin.format(port=bf.port) if origin else None
    assert attempt(bf.port, query, origin) == expected
    if expected[0] == "closed":
        # Refused before anything was set up: no render thread came and went.
        assert "Starting thread" not in bf.log_text()
        assert bf.thread_count() <= threads
    # The token never reaches the log.
    assert TOKEN not in bf.log_text()


def test_python_client_and_exported_scripts_take_the_token(token_server, tmp_path, monkeypatch):
    bf = token_server
    with bf.connect(token=TOKEN) as server:
        assert server.render_frame([]).startswith(b"\xff\xd8")
        assert TOKEN not in server.uri
    script = tmp_path / "script.py"
    script.write_text(
        "import brightfoldclient\n"
        "brightfoldclient.brightfoldclient(renderfunc=lambda s: s.render_frame([], output_name='out'))\n"
    )
    import subprocess
    import sys

    env = dict(os.environ, BRIGHTFOLD_HOST="127.0.0.1", BRIGHTFOLD_PORT=str(bf.port))
    env.pop("BRIGHTFOLD_TOKEN", None)
    run = [sys.executable, "-m", "brightfoldclient", str(script)]
    refused = subprocess.run(run, cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)
    assert refused.returncode == 1
    done = subprocess.run(run[:3] + ["--token", TOKEN, str(script)], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "out.jpg").read_bytes().startswith(b"\xff\xd8")


@pytest.mark.parametrize(
    "config, address, message",
    [
        ({}, "127.0.0.1", 'No "token" in the server configuration: listening on loopback (127.0.0.1) only.'),
        ({"host": "0.0.0.0"}, "127.0.0.1", '"host" 0.0.0.0 needs a "token" (or "insecure": true)'),
        ({"token": TOKEN}, "::", None),
        ({"host": "0.0.0.0", "insecure": True}, "0.0.0.0", "INSECURE: listening on 0.0.0.0 without a token"),
    ],
    ids=["default", "host-without-token", "token", "insecure"],
)
def test_listening_address_follows_token_and_insecure(start_server, config, address, message):
    bf = start_server(config=config)
    assert listening_addresses(bf) == [address]
    if message:
        assert any(line.startswith(message) for line in bf.log_lines()), bf.log_lines()


# --------------------------------------------------------------------------------------
# which files it opens


@pytest.fixture
def data_server(start_server, tmp_path):
    work = tmp_path / "files"
    data = work / "data"
    data.mkdir(parents=True)
    write_volume(data / "inside.ome.tif", size=(8, 6, 2), channels=1)
    write_volume(work / "outside.ome.tif", size=(8, 6, 2), channels=1)
    (data / "link.ome.tif").symlink_to(work / "outside.ome.tif")
    os.mkfifo(data / "fifo.ome.tif")
    (data / "folder.ome.tif").mkdir()
    return start_server(config={"data": ["data"]}, subdir="files")


@pytest.mark.parametrize(
    "path, reason",
    [
        ("data/../outside.ome.tif", "outside the server's data folders"),
        ("data/link.ome.tif", "outside the server's data folders"),
        ("{work}/outside.ome.tif", "outside the server's data folders"),
        ("data/inside.ome.tif\x00\x1b[2J\n0000001 | forged [info] - x", "the path contains a NUL byte"),
        ("/proc/self/status", "files under /proc, /sys and /dev are never loaded"),
        ("data/../../../../../../dev/zero", "files under /proc, /sys and /dev are never loaded"),
        ("data/folder.ome.tif", "a directory, not a volume file"),
        ("data/fifo.ome.tif", "not a regular file"),
        ("data/missing.ome.tif", "no such file"),
    ],
    ids=["dotdot", "symlink-out", "absolute-out", "nul", "proc", "dev", "directory", "fifo", "missing"],
)
def test_loads_outside_the_data_folders_are_refused_with_an_error_reply(data_server, path, reason):
    bf = data_server
    path = path.format(work=bf.workdir)
    with bf.connect(timeout=30) as server:
        server.send([("LOAD_OME_TIF", path)])
        server.receive_frame(timeout=30)
        assert [entry["command"] for entry in server.refusals] == ["LOAD_OME_TIF"]
        assert server.refusals[0]["index"] == 0
        assert server.refusals[0]["reason"].startswith(reason), server.refusals
        # The same client still loads what it may.
        server.send([("LOAD_OME_TIF", "data/inside.ome.tif")])
        server.receive_frame(timeout=30)
        assert server.refusals == []
        assert '"x": 8' in server.replies[0]
    log = bf.log_text()
    assert control_bytes(log) == []
    assert not any(line.startswith("0000001 | forged") for line in log.splitlines())


def test_without_data_folders_loopback_loads_anything_but_system_files(start_server, tmp_path):
    bf = start_server()
    write_volume(tmp_path / "anywhere.ome.tif", size=(8, 6, 2), channels=1)
    with bf.connect() as server:
        server.send([("LOAD_OME_TIF", str(tmp_path / "anywhere.ome.tif")), ("LOAD_OME_TIF", "/proc/kmsg")])
        server.receive_frame(timeout=30)
        assert [(e["index"], e["reason"]) for e in server.refusals] == [
            (1, "files under /proc, /sys and /dev are never loaded")
        ]


def test_a_networked_server_defaults_to_the_working_directory(start_server, tmp_path):
    bf = start_server(config={"token": TOKEN}, subdir="net")
    write_volume(bf.workdir / "here.ome.tif", size=(8, 6, 2), channels=1)
    write_volume(tmp_path / "elsewhere.ome.tif", size=(8, 6, 2), channels=1)
    with bf.connect(token=TOKEN) as server:
        server.send([("LOAD_OME_TIF", "here.ome.tif"), ("LOAD_OME_TIF", str(tmp_path / "elsewhere.ome.tif"))])
        server.receive_frame(timeout=30)
        assert [(e["index"], e["reason"]) for e in server.refusals] == [(1, "outside the server's data folders")]


# --------------------------------------------------------------------------------------
# per-client budgets


def test_a_client_that_never_reads_is_closed_within_its_frame_budget(start_server):
    bf = start_server()
    client = RawClient(bf.port)
    try:
        # Large black frames, many of them, and not one byte read back.
        client.send_binary(encode_batch([("SET_RESOLUTION", 2048, 2048)]))
        time.sleep(3)
        # The render target and the first frames exist now; what follows is frames only.
        baseline = bf.rss_kib()
        peak = baseline
        for _ in range(200):
            client.send_binary(b"")
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and "frames sent and not read" not in bf.log_text():
            peak = max(peak, bf.rss_kib())
            time.sleep(0.05)
        assert "frames sent and not read" in bf.log_text()
        assert bf.wait_for_log("socketDisconnected", 30)
        # A few frames of a few tens of kilobytes, not a growing pile. (AddressSanitizer
        # keeps up to 256 MiB of freed frame buffers in quarantine.)
        quarantine = 256 * 1024 if os.environ.get("BRIGHTFOLD_SANITIZED") else 0
        assert peak - baseline < 64 * 1024 + quarantine
    finally:
        client.close()
    with bf.connect() as server:
        assert server.render_frame([]).startswith(b"\xff\xd8")


def test_a_streaming_client_that_never_reads_keeps_only_the_newest_frame(start_server):
    bf = start_server(subdir="stream")
    write_volume(bf.workdir / "v.ome.tif", size=(64, 64, 16), channels=3)
    client = RawClient(bf.port)
    try:
        client.send_binary(encode_batch([("LOAD_OME_TIF", "v.ome.tif"), ("SET_RESOLUTION", 1024, 1024)]))
        time.sleep(3)
        baseline = bf.rss_kib()
        peak = baseline
        # Stream mode refines frame after frame, up to 500 iterations, none of them read.
        client.send_binary(encode_batch([("STREAM_MODE", 1), ("REDRAW",)]))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            peak = max(peak, bf.rss_kib())
            time.sleep(0.1)
        assert "frames sent and not read" not in bf.log_text()
        assert "socketDisconnected" not in bf.log_text()
        quarantine = 256 * 1024 if os.environ.get("BRIGHTFOLD_SANITIZED") else 0
        assert peak - baseline < 64 * 1024 + quarantine
    finally:
        client.close()
    assert bf.wait_for_log("socketDisconnected", 30)


def test_a_16_mib_batch_of_redraws_is_refused_whole(start_server):
    bf = start_server()
    payload = struct.pack(">i", 15) * (4 * 1024 * 1024 - 64)
    with bf.connect() as server:
        started = time.monotonic()
        server.send_raw(payload)
        server.receive_frame(timeout=60)
        assert time.monotonic() - started < 20
        assert [e["command"] for e in server.refusals] == ["batch"]
        assert "more than 10000 commands in one batch" in server.refusals[0]["reason"]
        assert server.render_frame([]).startswith(b"\xff\xd8")


def test_a_16_mib_session_string_adds_a_few_kilobytes_of_log(start_server):
    bf = start_server()
    with bf.connect() as server:
        server.render_frame([])
        before = len(bf.log_text())
        huge = "A" * (16 * 1024 * 1024 - 64) + "\x00\n0000001 | forged"
        server.render_frame([("SESSION", huge)])
        server.render_frame([])
    grown = len(bf.log_text()) - before
    assert grown < 8 * 1024
    assert "bytes)" in bf.log_text()
    assert control_bytes(bf.log_text()) == []


def test_many_commands_write_a_bounded_number_of_log_lines(start_server):
    bf = start_server()
    with bf.connect() as server:
        server.render_frame([])
        before = len(bf.log_lines())
        for _ in range(5):
            server.render_frame([("DENSITY", 1.0)] * 5000)
        time.sleep(1.1)
        server.render_frame([("DENSITY", 1.0)])
    lines = bf.log_lines()[before:]
    density = [line for line in lines if line.startswith("SetDensity")]
    # 64 per batch at most, and the rest summed up.
    assert 0 < len(density) <= 6 * 64
    assert any("log lines of commands from" in line and "not written" in line for line in lines)


def test_idle_clients_are_closed_and_free_their_slots(start_server):
    bf = start_server(config={"idle_timeout_s": 2})
    idle = [bf.connect() for _ in range(4)]
    try:
        for client in idle:
            client.render_frame([])
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and bf.log_text().count("nothing received for more than 2 s") < 4:
            time.sleep(0.1)
        assert bf.log_text().count("nothing received for more than 2 s") == 4
        for client in idle:
            with pytest.raises(brightfoldclient.ConnectionLost, match="1001"):
                client.receive(timeout=10)
        with bf.connect() as fifth:
            assert fifth.render_frame([]).startswith(b"\xff\xd8")
    finally:
        for client in idle:
            client.close()


# --------------------------------------------------------------------------------------
# memory


@pytest.mark.parametrize(
    "name, width, height, planes",
    [("shared-strip-bomb", 2048, 2048, 64), ("single-plane-16384", 16384, 16384, 1)],
)
def test_volumes_beyond_the_memory_budget_are_refused_before_allocating(start_server, name, width, height, planes):
    bf = start_server(config={"memory_mib": 256}, subdir=name)
    path = header_only_tiff(bf.workdir / f"{name}.tif", width, height, planes)
    assert path.stat().st_size < 64 * 1024
    clients = [bf.connect(timeout=60) for _ in range(4)]
    try:
        for client in clients:
            client.render_frame([])
        # Four render threads with their render targets exist now.
        baseline = bf.rss_kib()
        for client in clients:
            client.send([("LOAD_OME_TIF", path.name)])
        for client in clients:
            client.receive_frame(timeout=60)
            assert len(client.refusals) == 1
            assert client.refusals[0]["reason"] in (
                "exceeds the server's memory budget",
                "larger than the largest 3-D texture",
            ), client.refusals
    finally:
        for client in clients:
            client.close()
    assert bf.rss_kib() - baseline < 200 * 1024


def test_a_volume_within_the_budget_loads_and_counts_once_per_client(start_server):
    # 64 x 64 x 32 voxels: 256 KiB of samples and 2 MiB per GPU copy, read by each client.
    bf = start_server(config={"memory_mib": 5})
    write_volume(bf.workdir / "v.ome.tif", size=(64, 64, 32), channels=1)
    with bf.connect() as first, bf.connect() as second, bf.connect() as third:
        first.render_frame([("LOAD_OME_TIF", "v.ome.tif")])
        second.render_frame([("LOAD_OME_TIF", "v.ome.tif")])
        assert first.refusals == [] and second.refusals == []
        third.send([("LOAD_OME_TIF", "v.ome.tif")])
        third.receive_frame(timeout=30)
        assert [e["reason"] for e in third.refusals] == ["exceeds the server's memory budget"]


def test_tiny_headers_cannot_ask_for_unbounded_work(start_server):
    bf = start_server(subdir="tiny")
    # One 4 x 4 page declaring 65,535 planes, and one declaring 65,535 channels.
    import tifffile
    import numpy as np

    planes = bf.workdir / "planes.ome.tif"
    channels = bf.workdir / "channels.tif"
    tifffile.imwrite(str(planes), np.zeros((4, 4), np.uint16), description=(
        '<?xml version="1.0"?><OME><Image><Pixels DimensionOrder="XYZCT" Type="uint16" SizeX="4" SizeY="4" '
        'SizeZ="65535" SizeC="1" SizeT="1"/></Image></OME>'), metadata=None)
    tifffile.imwrite(str(channels), np.zeros((4, 4), np.uint16),
                     description="ImageJ=1.11a\nimages=65535\nchannels=65535\nslices=1\n", metadata=None)
    with bf.connect() as server:
        before = len(bf.log_lines())
        started = time.monotonic()
        server.send([("LOAD_OME_TIF", planes.name)])
        server.receive_frame(timeout=30)
        assert len(bf.log_lines()) - before < 40
        server.send([("LOAD_OME_TIF", channels.name)])
        server.receive_frame(timeout=30)
        assert [e["reason"] for e in server.refusals] == ["more channels than images in the file"]
        assert time.monotonic() - started < 10
        assert sum(len(r) for r in server.replies) < 4096


# --------------------------------------------------------------------------------------
# fairness


def test_a_long_render_does_not_starve_other_clients_or_new_handshakes(start_server):
    bf = start_server(subdir="fair")
    write_volume(bf.workdir / "v.ome.tif", size=(32, 24, 8), channels=3)
    # What a handshake and a small frame take on this machine with nobody else rendering:
    # on a machine shared with other work both can take seconds, and starvation means
    # waiting for the long render (minutes), not being a few times slower than alone.
    started = time.monotonic()
    with bf.connect(timeout=60) as alone:
        alone.render_frame([("LOAD_OME_TIF", "v.ome.tif"), ("SET_RESOLUTION", 64, 64)])
        alone.render_frame([("ORBIT_CAMERA", 10, 0)])
    bound_s = max(5.0, 4.0 * (time.monotonic() - started))
    heavy = bf.connect(timeout=600)
    try:
        heavy.render_frame([("LOAD_OME_TIF", "v.ome.tif"), ("SET_RESOLUTION", 64, 64)])
        heavy.send([("SET_RESOLUTION", 1024, 1024), ("RENDER_ITERATIONS", 1024), ("REDRAW",)])
        time.sleep(1.0)
        with bf.connect(timeout=60) as other:
            other.render_frame([("LOAD_OME_TIF", "v.ome.tif"), ("SET_RESOLUTION", 64, 64)])
            started = time.monotonic()
            other.render_frame([("ORBIT_CAMERA", 10, 0)])
            frame_s = time.monotonic() - started
        started = time.monotonic()
        with bf.connect(timeout=60) as newcomer:
            newcomer.render_frame([("SET_RESOLUTION", 16, 16)])
        handshake_s = time.monotonic() - started
        assert frame_s < bound_s, (frame_s, bound_s)
        assert handshake_s < bound_s, (handshake_s, bound_s)
        # The long frame is still being rendered.
        with pytest.raises(brightfoldclient.ReplyTimeout):
            heavy.receive(timeout=0.1)
    finally:
        heavy.close()
    # Its thread stops at the next iteration, not after the remaining ones.
    assert bf.wait_for_log("socketDisconnected", 10)
