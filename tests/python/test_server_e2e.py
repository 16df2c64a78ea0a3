"""The render server as a client sees it: the real brightfold process on a free
loopback port, driven through the brightfoldclient module."""

import io
import json
import os
import shutil
import struct
import subprocess
import time

import pytest
from PIL import Image

import brightfoldclient
from brightfoldclient import BrightfoldError, encode_batch
from conftest import free_port, port_is_free
from volumes import write_volume


def jpeg_size(frame):
    image = Image.open(io.BytesIO(frame))
    assert image.format == "JPEG"
    return image.size


def assert_quiet(server, seconds=0.5):
    """No further message arrives within the given time."""
    with pytest.raises(brightfoldclient.ReplyTimeout):
        message = server.receive(timeout=seconds)
        pytest.fail(f"unexpected message: {message[:80]!r}")


def render_threads(bf):
    """Names of the server's render threads that are alive."""
    pid = bf.server_pid()
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                name = f.read().strip()
        except (FileNotFoundError, ProcessLookupError):
            # The thread ended between the listing and the read.
            continue
        if name.startswith("Thread "):
            names.append(name)
    return sorted(names)


def wait_until(predicate, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def test_empty_message_gives_one_1024_frame(brightfold_server):
    with brightfold_server.connect() as server:
        server.send_raw(b"")
        frame = server.receive()
        assert isinstance(frame, bytes)
        assert jpeg_size(frame) == (1024, 1024)
        assert_quiet(server)


def test_resolution_sets_the_frame_size(brightfold_server):
    with brightfold_server.connect() as server:
        assert jpeg_size(server.render_frame([("SET_RESOLUTION", 320, 240)])) == (320, 240)
        assert jpeg_size(server.render_frame([])) == (320, 240)
        # A size beyond what the server renders is refused; the target keeps its size.
        assert jpeg_size(server.render_frame([("SET_RESOLUTION", 100000, 240)])) == (320, 240)
        assert jpeg_size(server.render_frame([("SET_RESOLUTION", 0, -5)])) == (320, 240)


def test_load_replies_before_its_frame(brightfold_server, tmp_path):
    path = tmp_path / "cells.ome.tif"
    expected = write_volume(path, size=(32, 24, 8), channels=3, names=["nuclei", "membrane", "spots"])
    with brightfold_server.connect() as server:
        server.send([("SET_RESOLUTION", 64, 48), ("LOAD_OME_TIF", str(path))])
        first = server.receive()
        second = server.receive()
        assert isinstance(first, str), "the JSON reply must come before the frame"
        assert isinstance(second, bytes)
        assert jpeg_size(second) == (64, 48)
        reply = json.loads(first)
        assert reply.pop("commandId") == 2
        for key in ("pixel_size_x", "pixel_size_y", "pixel_size_z"):
            assert reply.pop(key) == pytest.approx(expected.pop(key))
        assert reply == expected
        assert_quiet(server)


def test_refused_commands_get_one_error_reply_before_the_frame(brightfold_server, tmp_path):
    missing = str(tmp_path / "nothing.ome.tif")
    not_tiff = tmp_path / "notes.txt"
    not_tiff.write_text("not a tiff")
    with brightfold_server.connect() as server:
        server.send(
            [
                ("SET_RESOLUTION", 40, 30),
                ("LOAD_OME_TIF", missing),
                ("DENSITY", -1),
                ("LOAD_OME_TIF", str(not_tiff)),
                ("LOAD_OME_TIF", "relative/cells.ome.tif"),
            ]
        )
        text = server.receive()
        frame = server.receive()
        assert isinstance(text, str), "the error reply must come before the frame"
        assert jpeg_size(frame) == (40, 30)
        assert_quiet(server)
        errors = json.loads(text)["errors"]
        assert [(e["command"], e["index"]) for e in errors] == [
            ("LOAD_OME_TIF", 1),
            ("DENSITY", 2),
            ("LOAD_OME_TIF", 3),
            ("LOAD_OME_TIF", 4),
        ]
        assert errors[0]["reason"] == "no such file" and errors[0]["path"] == missing
        assert errors[2]["reason"] == "not a TIFF file, or it cannot be read"
        assert errors[3]["reason"].startswith("no such file (a relative path")
        # A batch without refusals gets its frame only.
        assert jpeg_size(server.render_frame([("SET_RESOLUTION", 20, 10)])) == (20, 10)
        assert server.replies == []
    lines = brightfold_server.log_lines()
    assert f"LoadOmeTifCommand refused: no such file: '{missing}'" in lines


@pytest.mark.parametrize(
    "tail,warning",
    [
        (struct.pack(">i", 99), "Unrecognized command index: 99"),
        (struct.pack(">i", -3), "Unrecognized command index: -3"),
        (struct.pack(">i", 17) + b"\x00\x00", "Previous parsed command :16"),  # truncated float
        (struct.pack(">ii", 2, -5) + b"abc", "Exception thrown when parsing command index: 2"),  # negative length
        (struct.pack(">ii", 2, 1000) + b"abc", "Previous parsed command :16"),  # string cut short
        (b"\x00\x00", "Previous parsed command :16"),  # a partial command id
    ],
)
def test_malformed_batch_still_gets_one_frame(brightfold_server, tail, warning):
    with brightfold_server.connect() as server:
        # The commands before the bad one run: the frame has the new size.
        server.send_raw(encode_batch([("SET_RESOLUTION", 48, 32)]) + tail)
        frame = server.receive()
        assert jpeg_size(frame) == (48, 32)
        assert_quiet(server)
        # The server keeps serving this client.
        assert jpeg_size(server.render_frame([("SET_RESOLUTION", 24, 16)])) == (24, 16)
    assert brightfold_server.wait_for_log(warning, 5), warning
    assert "No further commands will be parsed for this batch." in brightfold_server.log_text()


def test_text_messages_are_ignored(brightfold_server):
    with brightfold_server.connect() as server:
        server.send_raw("please render")
        server.send_raw(b"")
        assert isinstance(server.receive(), bytes)
        assert_quiet(server)
    assert "please render" not in brightfold_server.log_text()


def test_stream_mode_refines_until_500_iterations(brightfold_server, tmp_path):
    path = tmp_path / "v.ome.tif"
    write_volume(path, size=(16, 16, 8))
    with brightfold_server.connect() as server:
        frames = [
            server.render_frame(
                [("LOAD_OME_TIF", str(path)), ("SET_RESOLUTION", 32, 32), ("RENDER_ITERATIONS", 25), ("STREAM_MODE", 1)]
            )
        ]
        while True:
            try:
                frames.append(server.receive_frame(timeout=3))
            except brightfoldclient.ReplyTimeout:
                break
            assert len(frames) < 100, "stream mode did not stop"
        # 25 iterations per frame: the frames reach 25, 50, ... 500 and then stop.
        assert len(frames) == 20
        # A new request in stream mode restarts nothing by itself but is answered again.
        frames = [server.render_frame([("DENSITY", 20)])]
        frames.append(server.receive_frame(timeout=10))


def test_four_clients_and_a_refused_fifth(brightfold_server):
    clients = [brightfold_server.connect() for _ in range(4)]
    try:
        for i, client in enumerate(clients):
            assert jpeg_size(client.render_frame([("SET_RESOLUTION", 20 + i, 10)])) == (20 + i, 10)
        assert wait_until(lambda: len(render_threads(brightfold_server)) == 4)

        started = time.monotonic()
        # The fifth is told why: a close frame with the reason, which the client reports.
        with pytest.raises(BrightfoldError, match="server full: 4 clients connected"):
            with brightfold_server.connect(timeout=10) as fifth:
                fifth.render_frame([])
        assert time.monotonic() - started < 5
        assert brightfold_server.wait_for_log("TOO MANY CONNECTIONS.", 5)
        assert "[info] - TOO MANY CONNECTIONS. Closing " in brightfold_server.log_text()

        # Each client still has its own state.
        for i, client in enumerate(clients):
            assert jpeg_size(client.render_frame([])) == (20 + i, 10)

        clients.pop(0).close()
        assert wait_until(lambda: len(render_threads(brightfold_server)) == 3)
        clients.append(brightfold_server.connect())
        assert jpeg_size(clients[-1].render_frame([("SET_RESOLUTION", 30, 30)])) == (30, 30)
    finally:
        for client in clients:
            client.close()
    assert wait_until(lambda: render_threads(brightfold_server) == [])


def test_client_leaving_mid_stream_does_not_disturb_others(brightfold_server, tmp_path):
    path = tmp_path / "v.ome.tif"
    write_volume(path, size=(32, 32, 16))
    streaming = brightfold_server.connect()
    steady = brightfold_server.connect()
    with steady:
        streaming.render_frame([("LOAD_OME_TIF", str(path)), ("SET_RESOLUTION", 128, 128), ("STREAM_MODE", 1)])
        streaming.receive_frame()
        steady.render_frame([("LOAD_OME_TIF", str(path)), ("SET_RESOLUTION", 50, 40)])
        streaming.close()  # while its thread keeps refining
        for _ in range(10):
            assert jpeg_size(steady.render_frame([("ORBIT_CAMERA", 5, 0)])) == (50, 40)
        assert wait_until(lambda: len(render_threads(brightfold_server)) == 1)
    assert brightfold_server.wait_for_log("socketDisconnected: ", 5)


@pytest.mark.parametrize(
    "config,log_lines,listen_port",
    [
        ("none", ["No server config file found openable at setup.cfg . Using defaults: port 1235, nothing preloaded."], 1235),
        ("", ["Invalid server config file format. Make sure it is json. setup.cfg: "], 1235),
        ('{"port": "8080"}', ['Server config file setup.cfg: "port" is not a whole number; using port 1235.'], 1235),
        ('[{"port": 8080}]', ["Server config file setup.cfg is not a JSON object. Using defaults: port 1235, nothing preloaded."], 1235),
        ('{"port": 70000}', [], 4464),
        ('{"port": 8080, "preload": ["missing.ome.tif"]}', ["Could not load missing.ome.tif"], 8080),
    ],
)
def test_configuration_cases(start_server, config, log_lines, listen_port):
    bf = start_server(config=config, port=listen_port if port_is_free(listen_port) else None)
    # The preload's lines follow "Server initialization done.", so wait for them.
    for text in log_lines:
        assert bf.wait_for_log(text, 10), text
    lines = bf.log_lines()
    raw = bf.log_text().splitlines()
    for text in log_lines:
        matching = [line for line in raw if "] - " + text in line]
        assert matching, text
        if not text.startswith("Could not load"):
            assert "[warning]" in matching[0], matching[0]
    assert f"Server is starting up with4 max threads, listening on port{listen_port}..." in lines
    created = [i for i, line in enumerate(lines) if line.startswith("Created server at working directory:")]
    assert len(created) == 1
    assert lines[created[0]] == f"Created server at working directory:{bf.workdir}"
    assert "Server initialization done." in lines
    # Configuration messages come before the server exists.
    for text in log_lines:
        if not text.startswith("Could not load"):
            at = next(i for i, line in enumerate(lines) if line.startswith(text))
            assert at < created[0]
    if bf.port is not None:
        with bf.connect() as server:
            assert isinstance(server.render_frame([]), bytes)


def test_preloaded_volume_is_served_from_the_cache_by_absolute_path(start_server, tmp_path):
    workdir = tmp_path / "work"
    workdir.mkdir()
    original = write_volume(workdir / "pre.ome.tif", size=(16, 12, 4), channels=2)
    bf = start_server(config={"preload": ["pre.ome.tif"]}, subdir="work")
    absolute = str(workdir / "pre.ome.tif")
    with bf.connect() as server:
        # The listening socket opens before the preload runs; the first answered frame
        # comes from the event loop, which starts only after the preload has finished.
        server.render_frame([])
        # Replace the file: a read from disk would now see other sizes.
        changed = write_volume(workdir / "pre.ome.tif", size=(20, 10, 6), channels=4)
        server.render_frame([("LOAD_OME_TIF", absolute)])
        assert json.loads(server.replies[0])["x"] == original["x"]
        assert json.loads(server.replies[0])["c"] == original["c"]
        # The relative spelling misses the cache and reads the file again.
        server.render_frame([("LOAD_OME_TIF", "pre.ome.tif")])
        assert json.loads(server.replies[0])["x"] == changed["x"]
        assert json.loads(server.replies[0])["c"] == changed["c"]


@pytest.mark.parametrize("kind", ["pem", "garbage"])
def test_tls_files_are_served_or_refused_and_never_logged(start_server, tmp_path, kind):
    """A certificate and key that load make the server speak wss:// only; unusable files
    leave plain ws://. Key material never reaches the log."""
    workdir = tmp_path / "tls"
    workdir.mkdir()
    key, cert = workdir / "mr.key", workdir / "mr.crt"
    if kind == "pem":
        if shutil.which("openssl") is None:
            pytest.skip("openssl is not installed")
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(cert),
             "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
            check=True, capture_output=True, timeout=60,
        )
    else:
        key.write_bytes(b"-----BEGIN RSA PRIVATE KEY-----\nnot-a-key-c2VjcmV0\n-----END RSA PRIVATE KEY-----\n")
        cert.write_bytes(b"\x00\x01 not a certificate")
    bf = start_server(subdir="tls")
    if kind == "pem":
        with bf.connect(cafile=cert) as server:
            assert server.uri.startswith("wss://")
            assert jpeg_size(server.render_frame([("SET_RESOLUTION", 16, 16)])) == (16, 16)
        with pytest.raises(brightfoldclient.BrightfoldError):
            with bf.connect(timeout=5) as server:
                server.render_frame([])
        assert "TLS certificate mr.crt and key mr.key loaded: serving wss:// (TLS) only" in bf.log_lines()
    else:
        with bf.connect() as server:
            assert jpeg_size(server.render_frame([("SET_RESOLUTION", 16, 16)])) == (16, 16)
        assert any(line.startswith("TLS not used: mr.crt is not a PEM certificate") for line in bf.log_lines())
    secret_lines = [line for line in key.read_text(errors="replace").splitlines() if line and not line.startswith("-----")]
    log = bf.log_text() + bf.stderr_text()
    assert "PRIVATE KEY" not in log
    for line in secret_lines:
        assert line not in log
