"""The command-line tools as a user meets them: --help, unknown options, the default
script export, viewer-state files, and no log file left in the working directory."""

import json
import subprocess

import pytest

from conftest import binary_dir


def tool(name):
    path = binary_dir() / "bin" / name
    if not path.exists():
        pytest.skip(f"no {path}")
    return str(path)


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=120)


@pytest.fixture(scope="module")
def small_volume(tmp_path_factory):
    directory = tmp_path_factory.mktemp("volume")
    path = directory / "cells.ome.tif"
    result = run([tool("make_sample_volume"), str(path), "32", "24", "8"], directory)
    assert result.returncode == 0, result.stderr
    return path


@pytest.mark.parametrize("name", ["make_sample_volume", "export_python_script"])
@pytest.mark.parametrize(
    "args,status,stream,text",
    [
        (["--help"], 0, "stdout", "usage:"),
        (["-h"], 0, "stdout", "usage:"),
        (["--bogus"], 1, "stderr", "unknown option --bogus"),
        (["out.tif", "--nonsense", "x"], 1, "stderr", "unknown option --nonsense"),
        ([], 1, "stderr", "usage:"),
    ],
)
def test_help_and_unknown_options(name, args, status, stream, text, tmp_path):
    result = run([tool(name)] + args, tmp_path)
    assert result.returncode == status, result.stderr
    assert text in getattr(result, stream)
    # Neither an option nor a mistyped one ever becomes a file, nor does a log file.
    assert sorted(p.name for p in tmp_path.iterdir()) == []


def test_help_explains_every_argument(tmp_path):
    text = run([tool("export_python_script"), "--help"], tmp_path).stdout
    for word in ("VOLUME", "OUT.py", "--size", "--iterations", "--state", "--json", "exit status"):
        assert word in text
    text = run([tool("make_sample_volume"), "--help"], tmp_path).stdout
    for word in ("OUT.ome.tif", "X Y Z", "exit status"):
        assert word in text


def script_lines(path):
    return [line.strip() for line in path.read_text().splitlines()]


def test_export_defaults_to_a_converging_count_and_an_absolute_path(small_volume, tmp_path):
    (tmp_path / "logfile.log").write_text("the server's log\n")
    result = run([tool("export_python_script"), "cells.ome.tif", "out.py"], small_volume.parent)
    assert result.returncode == 0, result.stderr
    lines = script_lines(small_volume.parent / "out.py")
    assert '("RENDER_ITERATIONS", 256),' in lines
    assert f'("LOAD_OME_TIF", "{small_volume}"),' in lines
    assert not (small_volume.parent / "logfile.log").exists()
    # A log file beside it (a server's) is left alone.
    result = run([tool("export_python_script"), str(small_volume), str(tmp_path / "x.py")], tmp_path)
    assert result.returncode == 0
    assert (tmp_path / "logfile.log").read_text() == "the server's log\n"


@pytest.mark.parametrize(
    "state,args,iterations,warned",
    [
        ({"renderIterations": 40}, [], 40, False),  # the state's own count
        ({"renderIterations": 40}, ["--iterations", "8"], 8, False),  # the option wins
        ({"density": 3}, [], 256, False),  # no count in the state: the default
        ({"renderIterations": 0}, [], 0, True),
        (None, ["--iterations", "0"], 0, True),
    ],
)
def test_export_iteration_count(small_volume, tmp_path, state, args, iterations, warned):
    extra = []
    if state is not None:
        (tmp_path / "state.json").write_text(json.dumps(state))
        extra = ["--state", str(tmp_path / "state.json")]
    result = run([tool("export_python_script"), str(small_volume), str(tmp_path / "out.py")] + extra + args, tmp_path)
    assert result.returncode == 0, result.stderr
    assert f'("RENDER_ITERATIONS", {iterations}),' in script_lines(tmp_path / "out.py")
    assert ("picture will be black" in result.stderr) == warned


def test_state_without_keys_keeps_what_the_volume_has(small_volume, tmp_path):
    # The sample's voxels are 0.1 x 0.1 x 0.3: a state without "scale" keeps them, one
    # without "lights" keeps the scene's lights, one without "focalDistance" the camera's.
    (tmp_path / "state.json").write_text(json.dumps({"density": 30, "channels": [{"window": 0.5}]}))
    (tmp_path / "plain.json").write_text("{}")
    for name in ("state", "plain"):
        result = run(
            [tool("export_python_script"), str(small_volume), str(tmp_path / f"{name}.py"), "--state",
             str(tmp_path / f"{name}.json"), "--json", str(tmp_path / f"{name}.out.json")],
            tmp_path,
        )
        assert result.returncode == 0, result.stderr
    with_keys = json.loads((tmp_path / "state.out.json").read_text())
    without = json.loads((tmp_path / "plain.out.json").read_text())
    assert with_keys["scale"] == pytest.approx([0.1, 0.1, 0.3])
    assert with_keys["lights"] == without["lights"]
    assert with_keys["camera"]["focalDistance"] == without["camera"]["focalDistance"]
    assert with_keys["density"] == 30
    # The channel object gave only a window: its colour is the volume's own.
    assert with_keys["channels"][0]["window"] == 0.5
    assert with_keys["channels"][0]["diffuseColor"] == without["channels"][0]["diffuseColor"]
    assert with_keys["channels"][0]["level"] == without["channels"][0]["level"]


@pytest.mark.parametrize("text", ["{ not json", "[1, 2]", ""])
def test_invalid_state_file_is_an_error(small_volume, tmp_path, text):
    (tmp_path / "state.json").write_text(text)
    result = run(
        [tool("export_python_script"), str(small_volume), str(tmp_path / "out.py"), "--state", str(tmp_path / "state.json")],
        tmp_path,
    )
    assert result.returncode == 1
    assert "state.json is not" in result.stderr
    assert not (tmp_path / "out.py").exists()
