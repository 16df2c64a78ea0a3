"""End to end: a viewer state exported as a Python script, run with Debian's Python
against the real render server, writes "<name>.jpg" of the state's resolution.

The script comes from build/bin/export_python_script, which opens the volume the way the
viewer does (scene set-up, camera framed on it), applies a saved viewer-state file,
collects the state from those objects and writes the script, as "Save to python script"
does.
"""

import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest
from PIL import Image

from conftest import REPO, binary_dir, shared_data

WIDTH, HEIGHT = 160, 120


def tool(name):
    path = binary_dir() / "bin" / name
    assert path.exists(), f"{path} is built with the project"
    return path


def sample_volume(directory):
    path = directory / "cells.ome.tif"
    subprocess.run([str(tool("make_sample_volume")), str(path), "48", "40", "12"], check=True, cwd=directory, timeout=60)
    return path


def real_volume(directory):
    source = shared_data() / "real" / "multi-channel-z-series.ome.tif"
    if not source.exists():
        pytest.skip(f"no sample file at {source}")
    path = directory / "multi-channel-z-series.ome.tif"
    shutil.copyfile(source, path)
    return path


def saved_state(volume):
    """A state file as a user might keep it: partial, hand-edited, every channel shown."""
    return {
        "name": str(volume),
        "version": [1, 0, 0],
        "density": 30,
        "camera": {"fovY": 50, "exposure": 0.8},
        "channels": [
            {"enabled": True, "diffuseColor": [1, 0.5, 0.25], "window": 1, "level": 0.5},
            {"enabled": True, "diffuseColor": [0.25, 1, 0.5], "window": 0.9, "level": 0.45},
            {"enabled": True, "diffuseColor": [0.5, 0.25, 1]},
        ],
    }


def export_script(volume, directory):
    state_path = directory / "state.json"
    state_path.write_text(json.dumps(saved_state(volume), indent=2))
    script = directory / "replay.py"
    collected = directory / "collected.json"
    subprocess.run(
        [str(tool("export_python_script")), str(volume), str(script), "--size", str(WIDTH), str(HEIGHT),
         "--iterations", "16", "--state", str(state_path), "--json", str(collected)],
        check=True, cwd=directory, timeout=60,
    )
    return script, json.loads(collected.read_text())


def run_script(script, server, directory):
    env = dict(os.environ)
    env["PYTHONPATH"] = str(REPO / "python")
    env["BRIGHTFOLD_HOST"] = server.host
    env["BRIGHTFOLD_PORT"] = str(server.port)
    return subprocess.run(["/usr/bin/python3", str(script)], cwd=directory, env=env,
                          capture_output=True, text=True, timeout=180)


@pytest.mark.parametrize("make_volume", [sample_volume, real_volume], ids=["sample", "real"])
def test_exported_script_reproduces_the_render_on_the_server(make_volume, start_server, tmp_path):
    work = tmp_path / "viewer"
    work.mkdir()
    volume = make_volume(work)
    script, collected = export_script(volume, work)

    # What the viewer saved is what the script replays.
    assert collected["resolution"] == [WIDTH, HEIGHT]
    assert collected["density"] == 30
    assert len(collected["channels"]) == 3
    text = script.read_text(encoding="utf-8")
    assert f'("SET_RESOLUTION", {WIDTH}, {HEIGHT}),' in text
    assert '("MAT_DIFFUSE", 1, 0.25, 1, 0.5, 1.0),' in text
    name = volume.name.split(".")[0]
    assert f'output_name="{name}",' in text

    server = start_server()
    run_dir = tmp_path / "run"
    run_dir.mkdir()
    result = run_script(script, server, run_dir)
    assert result.returncode == 0, f"stdout:\n{result.stdout}\nstderr:\n{result.stderr}"

    frame = run_dir / f"{name}.jpg"
    assert frame.exists(), f"no {frame.name} in {sorted(p.name for p in run_dir.iterdir())}"
    with Image.open(frame) as image:
        assert image.format == "JPEG"
        assert image.size == (WIDTH, HEIGHT)
        low, high = image.convert("L").getextrema()
    assert high > 16, f"the frame is black (grey levels {low}..{high})"
    assert server.alive()
