"""Plain HTTP on the render server's port: the page and its files are served, anything
else gets a short 4xx and a closed connection, and none of it disturbs or crowds out
the WebSocket clients."""

import json
import socket
import ssl
import threading
import time

import pytest

import brightfoldclient
from browser import make_tls_files

HEAD_TIMEOUT_S = 10  # the server's bound for a request head to arrive
MAX_HEAD = 8 * 1024


def exchange(port, data, wait_s=HEAD_TIMEOUT_S + 10, wrap=None):
    """Sends data on a fresh connection and reads until the server closes it.
    Returns (status or None, headers dict, body bytes, seconds until closed)."""
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=wait_s) as raw:
        sock = wrap(raw) if wrap else raw
        if data:
            sock.sendall(data)
        chunks = []
        while True:
            try:
                chunk = sock.recv(65536)
            except (ConnectionResetError, ssl.SSLError):
                break
            if not chunk:
                break
            chunks.append(chunk)
    elapsed = time.monotonic() - started
    response = b"".join(chunks)
    if not response:
        return None, {}, b"", elapsed
    head, _, body = response.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, body, elapsed


class Renderer(threading.Thread):
    """A WebSocket client that keeps asking for frames until stopped."""

    def __init__(self, server):
        super().__init__(daemon=True)
        self.client = server.connect(timeout=30)
        self.client.render_frame([("SET_RESOLUTION", 64, 64)])
        self.frames = 0
        self.error = None
        self._halt = threading.Event()

    def run(self):
        try:
            while not self._halt.is_set():
                self.client.render_frame([("REDRAW",)])
                self.frames += 1
        except Exception as error:  # reported by the test
            self.error = error

    def stop(self):
        self._halt.set()
        self.join(60)
        self.client.close()


GET = b"GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n"


def head_of_size(total):
    """A GET / head of exactly `total` bytes, blank line included."""
    start = b"GET / HTTP/1.1\r\nHost: x\r\nX-Fill: "
    end = b"\r\n\r\n"
    return start + b"a" * (total - len(start) - len(end)) + end

# name, request bytes, expected status, check of (headers, body)
CASES = [
    ("page", GET % b"/", 200, lambda h, b: h["content-type"].startswith("text/html") and b"<canvas" in b),
    ("page with a volume link", GET % b"/?volume=/data/cells.ome.tif", 200, lambda h, b: b"<canvas" in b),
    ("module", GET % b"/commands.mjs", 200, lambda h, b: h["content-type"].startswith("text/javascript") and b"encodeBatch" in b),
    ("server description", GET % b"/server.json", 200, lambda h, b: json.loads(b)["maxClients"] == 4),
    ("head of the page", b"HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", 200, lambda h, b: b == b"" and int(h["content-length"]) > 100),
    ("unknown path", GET % b"/nope", 404, lambda h, b: len(b) < 200),
    ("no way out of the page files", GET % b"/../../etc/passwd", 404, lambda h, b: b"root" not in b),
    ("post", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", 405, lambda h, b: "GET" in h["allow"]),
    ("delete", b"DELETE /server.json HTTP/1.1\r\nHost: x\r\n\r\n", 405, lambda h, b: True),
    ("upgrade by post", b"POST / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", 405, lambda h, b: True),
    ("malformed request line", b"HELLO THERE\r\n\r\n", 400, lambda h, b: True),
    ("head of exactly the limit", head_of_size(MAX_HEAD), 200, lambda h, b: b"<canvas" in b),
    ("head one byte over the limit", head_of_size(MAX_HEAD + 1), 431, lambda h, b: True),
    ("bare line feeds", b"GET /server.json HTTP/1.1\nHost: x\n\n", 200, lambda h, b: b"maxClients" in b),
    ("over-long head", b"GET / HTTP/1.1\r\nHost: x\r\nX-Fill: " + b"a" * (MAX_HEAD + 100) + b"\r\n\r\n", 431, lambda h, b: True),
    ("over-long head never ended", b"GET / HTTP/1.1\r\nX-Fill: " + b"a" * (4 * MAX_HEAD), 431, lambda h, b: True),
    ("slow head", b"GET / HTTP/1.1\r\nHost: x\r\n", 408, lambda h, b: True),
]


def test_http_edge_cases_answer_and_close_while_a_client_renders(brightfold_server):
    port = brightfold_server.port
    renderer = Renderer(brightfold_server)
    renderer.start()
    try:
        for name, request, status, check in CASES:
            frames_before = renderer.frames
            got, headers, body, elapsed = exchange(port, request)
            assert got == status, f"{name}: status {got}"
            assert headers.get("connection") == "close", name
            assert check(headers, body), f"{name}: {headers} {body[:200]!r}"
            if name == "slow head":
                assert HEAD_TIMEOUT_S - 1 <= elapsed <= HEAD_TIMEOUT_S + 5, f"closed after {elapsed:.1f} s"
                assert renderer.frames > frames_before, "the rendering client stalled during the slow head"
            else:
                assert elapsed < 5, f"{name}: took {elapsed:.1f} s"
            assert renderer.error is None, f"{name}: {renderer.error}"
        # A head that arrives in small pieces is served once it is complete.
        with socket.create_connection(("127.0.0.1", port), timeout=20) as sock:
            request = GET % b"/style.css"
            for k in range(0, len(request), 7):
                sock.sendall(request[k : k + 7])
                time.sleep(0.02)
            reply = b""
            while chunk := sock.recv(65536):
                reply += chunk
        assert reply.startswith(b"HTTP/1.1 200 OK\r\n") and b"text/css" in reply
        # A connection that sends nothing at all is closed after the same bound.
        got, _, _, elapsed = exchange(port, b"")
        assert got == 408 and elapsed < HEAD_TIMEOUT_S + 5
    finally:
        renderer.stop()
    assert renderer.error is None, renderer.error
    assert renderer.frames > 10
    assert brightfold_server.alive()


def test_http_connections_take_no_client_slot(brightfold_server):
    port = brightfold_server.port
    # Three connections that never finish their head, open the whole time.
    idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(3)]
    for s in idle:
        s.sendall(b"GET / HTTP/1.1\r\n")
    clients = []
    try:
        for _ in range(4):
            client = brightfold_server.connect(timeout=30)
            clients.append(client)
            assert client.render_frame([("SET_RESOLUTION", 32, 32)])[:2] == b"\xff\xd8"
        # With all four slots taken the page and its description are still served ...
        status, _, body, _ = exchange(port, GET % b"/")
        assert status == 200 and b"<canvas" in body
        status, _, body, _ = exchange(port, GET % b"/server.json")
        assert status == 200 and json.loads(body)["clients"] == 4
        # ... and a fifth WebSocket client is refused as before.
        with pytest.raises(brightfoldclient.BrightfoldError):
            with brightfold_server.connect(timeout=10) as fifth:
                fifth.render_frame([])
        for client in clients:
            assert client.render_frame([])[:2] == b"\xff\xd8"
    finally:
        for client in clients:
            client.close()
        for s in idle:
            s.close()


def test_start_up_log_says_where_to_point_a_browser(brightfold_server):
    assert f"Browser page: http://localhost:{brightfold_server.port}/" in brightfold_server.log_text()


def test_with_tls_files_the_page_and_the_protocol_are_served_over_tls(start_server, tmp_path):
    workdir = tmp_path / "tls"
    workdir.mkdir()
    make_tls_files(workdir)
    server = start_server(subdir="tls")
    assert f"Browser page: https://localhost:{server.port}/" in server.log_text()

    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    wrap = lambda raw: context.wrap_socket(raw, server_hostname="localhost")  # noqa: E731
    status, _, body, _ = exchange(server.port, GET % b"/", wrap=wrap)
    assert status == 200 and b"<canvas" in body
    status, _, _, _ = exchange(server.port, GET % b"/nope", wrap=wrap)
    assert status == 404
    # Plain HTTP on a TLS port gets nothing it can read.
    status, _, _, _ = exchange(server.port, GET % b"/")
    assert status is None

    import asyncio

    import websockets

    async def one_frame():
        async with websockets.connect(f"wss://localhost:{server.port}/", ssl=context, max_size=None) as ws:
            await ws.send(brightfoldclient.encode_batch([("SET_RESOLUTION", 48, 32)]))
            return await asyncio.wait_for(ws.recv(), 60)

    frame = asyncio.run(one_frame())
    assert frame[:2] == b"\xff\xd8"
