"""The client's connection handling against a fake server: replies, frames, files,
and the errors a user sees when the server is absent, silent or goes away."""

import json
import os
import subprocess
import sys
import textwrap
import time

import pytest

import brightfoldclient
from conftest import FAKE_FRAME, REPO, free_port


def test_render_frame_sends_one_batch_prints_replies_and_writes_the_jpeg(fake_server, tmp_path, capsys):
    reply = json.dumps({"commandId": 2, "x": 4}, indent=4)
    fake_server.texts = [reply]
    with brightfoldclient.connect("127.0.0.1", fake_server.port, timeout=10) as server:
        frame = server.render_frame([("SET_RESOLUTION", 8, 8), ("REDRAW",)], output_name=str(tmp_path / "cells"))
        assert server.replies == [reply]
    assert frame == FAKE_FRAME
    assert (tmp_path / "cells.jpg").read_bytes() == FAKE_FRAME
    assert fake_server.received == [brightfoldclient.encode_batch([("SET_RESOLUTION", 8, 8), ("REDRAW",)])]
    assert reply in capsys.readouterr().out


def test_output_name_with_jpg_extension_is_not_doubled(fake_server, tmp_path):
    with brightfoldclient.connect("127.0.0.1", fake_server.port, timeout=10) as server:
        server.render_frame([], output_name=tmp_path / "a.jpg")
    assert (tmp_path / "a.jpg").exists()
    assert not (tmp_path / "a.jpg.jpg").exists()


def test_bad_command_sends_nothing(fake_server):
    with brightfoldclient.connect("127.0.0.1", fake_server.port, timeout=10) as server:
        with pytest.raises(brightfoldclient.CommandError):
            server.render_frame([("REDRAW",), ("BOGUS",)])
        # The connection is still usable and only the good batch arrives.
        server.render_frame([("REDRAW",)])
    assert fake_server.received == [brightfoldclient.encode_batch([("REDRAW",)])]


def test_defaults_come_from_the_environment(monkeypatch):
    monkeypatch.delenv("BRIGHTFOLD_HOST", raising=False)
    monkeypatch.delenv("BRIGHTFOLD_PORT", raising=False)
    monkeypatch.delenv("BRIGHTFOLD_TIMEOUT", raising=False)
    assert brightfoldclient.resolve_address() == ("localhost", 1235, brightfoldclient.DEFAULT_TIMEOUT)
    monkeypatch.setenv("BRIGHTFOLD_HOST", "render.example")
    monkeypatch.setenv("BRIGHTFOLD_PORT", "4000")
    monkeypatch.setenv("BRIGHTFOLD_TIMEOUT", "2.5")
    assert brightfoldclient.resolve_address() == ("render.example", 4000, 2.5)
    assert brightfoldclient.resolve_address("h", 5) == ("h", 5, 2.5)
    monkeypatch.setenv("BRIGHTFOLD_PORT", "http")
    with pytest.raises(brightfoldclient.BrightfoldError, match="BRIGHTFOLD_PORT: port must be a whole number"):
        brightfoldclient.resolve_address()
    with pytest.raises(brightfoldclient.BrightfoldError, match="between 1 and 65535"):
        brightfoldclient.resolve_address(port=70000)


def test_no_server_is_a_clear_error():
    port = free_port()
    started = time.monotonic()
    with pytest.raises(brightfoldclient.ServerUnavailable, match=f"cannot connect to the render server at ws://127.0.0.1:{port}/"):
        brightfoldclient.connect("127.0.0.1", port, timeout=5)
    assert time.monotonic() - started < 5


def test_silent_server_times_out(fake_server):
    fake_server.mode = "silent"
    with brightfoldclient.connect("127.0.0.1", fake_server.port, timeout=0.5) as server:
        with pytest.raises(brightfoldclient.ReplyTimeout, match="no answer from the render server .* within 0.5 s"):
            server.render_frame([("REDRAW",)])


def test_server_closing_the_connection_is_a_clear_error(fake_server):
    fake_server.mode = "close"
    with brightfoldclient.connect("127.0.0.1", fake_server.port, timeout=5) as server:
        with pytest.raises(brightfoldclient.ConnectionLost, match="closed the connection .*1008.*go away"):
            server.render_frame([("REDRAW",)])
        # Every later call reports the same instead of waiting.
        with pytest.raises(brightfoldclient.ConnectionLost):
            server.receive(timeout=5)


def test_binary_reply_that_is_not_a_jpeg_is_refused(fake_server):
    fake_server.mode = "garbage"
    with brightfoldclient.connect("127.0.0.1", fake_server.port, timeout=5) as server:
        with pytest.raises(brightfoldclient.BrightfoldError, match="not a JPEG image"):
            server.render_frame([])


def test_left_over_frames_are_dropped_before_a_new_request(fake_server):
    with brightfoldclient.connect("127.0.0.1", fake_server.port, timeout=5) as server:
        server.send([("REDRAW",)])
        server.send([("REDRAW",)])
        assert server.receive_frame() == FAKE_FRAME
        time.sleep(0.3)  # the second frame is now waiting unread
        assert len(server.discard_pending()) == 1
        assert server.render_frame([]) == FAKE_FRAME


def test_brightfoldclient_calls_renderfunc_with_a_server(fake_server):
    seen = []

    def renderfunc(server):
        seen.append(server.render_frame([("DENSITY", 4)]))
        return "done"

    assert brightfoldclient.brightfoldclient(renderfunc=renderfunc, host="127.0.0.1", port=fake_server.port) == "done"
    assert seen == [FAKE_FRAME]


# --------------------------------------------------------------------------------------
# python3 -m brightfoldclient

SCRIPT = textwrap.dedent(
    """\
    import brightfoldclient


    def renderfunc(server):
        server.render_frame(
            [
                ("SET_RESOLUTION", 64, 48),
                ("DENSITY", 4),
            ],
            output_name="out",
        )

    brightfoldclient.brightfoldclient(renderfunc=renderfunc)
    """
)


def run_cli(args, cwd, timeout=30):
    env = dict(os.environ)
    env["PYTHONPATH"] = str(REPO / "python")
    for name in ("BRIGHTFOLD_HOST", "BRIGHTFOLD_PORT", "BRIGHTFOLD_TIMEOUT"):
        env.pop(name, None)
    return subprocess.run(
        ["/usr/bin/python3", "-m", "brightfoldclient"] + args,
        cwd=cwd,
        env=env,
        capture_output=True,
        text=True,
        timeout=timeout,
    )


def test_cli_runs_a_script_against_the_chosen_server(fake_server, tmp_path):
    (tmp_path / "render.py").write_text(SCRIPT)
    result = run_cli(["--host", "127.0.0.1", "--port", str(fake_server.port), "render.py"], tmp_path)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "out.jpg").read_bytes() == FAKE_FRAME
    assert fake_server.received == [brightfoldclient.encode_batch([("SET_RESOLUTION", 64, 48), ("DENSITY", 4)])]


def test_cli_help_explains_usage(tmp_path):
    result = run_cli(["--help"], tmp_path)
    assert result.returncode == 0
    for text in ("--host", "--port", "SCRIPT.py", "BRIGHTFOLD_PORT", "renderfunc"):
        assert text in result.stdout


@pytest.mark.parametrize(
    "mode,message",
    [
        ("absent", "cannot connect to the render server at ws://127.0.0.1:"),
        ("close", "closed the connection"),
        ("silent", "no answer from the render server"),
    ],
)
def test_cli_failures_are_one_line_and_non_zero(fake_server, tmp_path, mode, message):
    (tmp_path / "render.py").write_text(SCRIPT)
    port = fake_server.port
    if mode == "absent":
        port = free_port()
    else:
        fake_server.mode = mode
    started = time.monotonic()
    result = run_cli(["--host", "127.0.0.1", "--port", str(port), "--timeout", "1", "render.py"], tmp_path)
    assert time.monotonic() - started < 20
    assert result.returncode == 1
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith("brightfoldclient: error: ")
    assert message in lines[0]
    assert not (tmp_path / "out.jpg").exists()


def test_cli_bad_command_in_script_is_reported_before_sending(fake_server, tmp_path):
    (tmp_path / "render.py").write_text(SCRIPT.replace('("DENSITY", 4)', '("DENSITY", 4, 5)'))
    result = run_cli(["--host", "127.0.0.1", "--port", str(fake_server.port), "render.py"], tmp_path)
    assert result.returncode == 1
    assert "command 'DENSITY' takes 1 argument (float32), got 2" in result.stderr
    assert fake_server.received == []


def test_cli_usage_errors_exit_2(tmp_path):
    assert run_cli(["missing.py"], tmp_path).returncode == 2
    (tmp_path / "render.py").write_text(SCRIPT)
    result = run_cli(["--port", "0", "render.py"], tmp_path)
    assert result.returncode == 2
    assert "between 1 and 65535" in result.stderr


# --------------------------------------------------------------------------------------
# Error replies: the server names each refused command of a batch in one JSON text
# before the batch's frame.

LOAD_REFUSED = json.dumps(
    {"errors": [{"command": "LOAD_OME_TIF", "index": 0, "reason": "no such file", "path": "/data/cells.ome.tif"}]}
)
DENSITY_REFUSED = json.dumps(
    {"errors": [{"command": "DENSITY", "index": 1, "reason": "density -1 is not a finite value of at least 0"}]}
)


@pytest.mark.parametrize(
    "text,expected",
    [
        (LOAD_REFUSED, [("LOAD_OME_TIF", 0, "no such file", "/data/cells.ome.tif")]),
        (DENSITY_REFUSED, [("DENSITY", 1, "density -1 is not a finite value of at least 0", None)]),
        (json.dumps({"errors": [{"command": "UP", "index": 3, "reason": "r"}, {"command": "EYE", "index": 4, "reason": "s"}]}),
         [("UP", 3, "r", None), ("EYE", 4, "s", None)]),
        (json.dumps({"commandId": 2, "x": 4, "channel_names": ["errors"]}), []),  # a load reply
        (json.dumps({"errors": "not a list"}), []),
        (json.dumps(["errors"]), []),
        ("not json at all", []),
    ],
)
def test_decode_refusals(text, expected):
    got = [(e["command"], e["index"], e["reason"], e.get("path")) for e in brightfoldclient.decode_refusals(text)]
    assert got == expected


def test_refused_load_is_printed_on_stderr_and_raises_after_the_frame(fake_server, tmp_path, capsys):
    fake_server.texts = [LOAD_REFUSED]
    with brightfoldclient.connect("127.0.0.1", fake_server.port, timeout=10) as server:
        with pytest.raises(brightfoldclient.LoadRefused, match="no such file: /data/cells.ome.tif"):
            server.render_frame([("LOAD_OME_TIF", "/data/cells.ome.tif")], output_name=str(tmp_path / "cells"))
        assert server.refusals[0]["command"] == "LOAD_OME_TIF"
        # The frame of the batch was read: the next request gets its own frame.
        fake_server.texts = []
        assert server.render_frame([]) == FAKE_FRAME
    out = capsys.readouterr()
    assert "LOAD_OME_TIF (command 0 of the batch): no such file: /data/cells.ome.tif" in out.err
    assert "errors" not in out.out
    assert not (tmp_path / "cells.jpg").exists()


def test_other_refusals_are_printed_and_the_frame_is_still_written(fake_server, tmp_path, capsys):
    fake_server.texts = [DENSITY_REFUSED]
    with brightfoldclient.connect("127.0.0.1", fake_server.port, timeout=10) as server:
        server.render_frame([("REDRAW",), ("DENSITY", -1)], output_name=str(tmp_path / "out"))
    assert (tmp_path / "out.jpg").read_bytes() == FAKE_FRAME
    assert "DENSITY (command 1 of the batch): density -1" in capsys.readouterr().err


@pytest.mark.parametrize("reply,status", [(LOAD_REFUSED, 1), (DENSITY_REFUSED, 0)])
def test_cli_exits_1_after_a_refused_load(fake_server, tmp_path, reply, status):
    fake_server.texts = [reply]
    (tmp_path / "render.py").write_text(SCRIPT)
    result = run_cli(["--host", "127.0.0.1", "--port", str(fake_server.port), "render.py"], tmp_path)
    assert result.returncode == status, result.stderr
    assert "brightfoldclient: refused: " in result.stderr
    assert (tmp_path / "out.jpg").exists() == (status == 0)
