"""`brightfold render`: stills and movies from the real binary, with and without an X
display (surfaceless EGL), decoded back with PIL and ffmpeg."""

import json
import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from conftest import binary_dir

# Pixels brighter than this (0..255, any component) count as lit.
LIT = 24


def brightfold():
    path = binary_dir() / "bin" / "brightfold"
    if not path.exists():
        pytest.skip(f"no brightfold binary at {path}")
    return path


def headless_env():
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("QT_QPA_PLATFORM", None)
    return env


def run_render(args, cwd, env=None, timeout=300):
    return subprocess.run(
        [str(brightfold()), "render"] + [str(a) for a in args],
        cwd=cwd,
        env=env or headless_env(),
        capture_output=True,
        text=True,
        timeout=timeout,
    )


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    """A 96 x 96 x 24 three-channel cell volume and the state the viewer would save for it."""
    work = tmp_path_factory.mktemp("render")
    volume = work / "cells.ome.tif"
    subprocess.run([str(binary_dir() / "bin" / "make_sample_volume"), str(volume), "96", "96", "24"], check=True, capture_output=True)
    state = work / "viewer.json"
    subprocess.run(
        [str(binary_dir() / "bin" / "export_python_script"), str(volume), str(work / "unused.py"), "--json", str(state)],
        check=True,
        capture_output=True,
        cwd=work,
    )
    return volume, json.loads(state.read_text())


def write_state(path, state):
    path.write_text(json.dumps(state, indent=2))
    return path


def coloured_state(base):
    """Channels red, green and blue, so each shows as its own hue."""
    state = json.loads(json.dumps(base))
    for channel, colour in zip(state["channels"], ([1, 0, 0], [0, 1, 0], [0, 0, 1])):
        channel["diffuseColor"] = colour
        channel["enabled"] = True
    # The membranes wrap the nuclei: thinned, they let the nuclei show through.
    state["channels"][1]["opacity"] = 0.05
    return state


def pixels(path):
    return np.asarray(Image.open(path).convert("RGB")).astype(np.int32)


def component_mean(img, component):
    """Mean of one colour component over the whole picture: with channels coloured red,
    green and blue, how much of each channel shows."""
    return float(img[..., component].mean())


def test_help_lists_the_options(tmp_path):
    r = run_render(["--help"], tmp_path)
    assert r.returncode == 0, r.stderr
    for option in ("-o, --output", "--state", "--size W H", "--iterations", "--renderer", "--16bit", "--noise-reduction on|off", "--turntable", "--keyframes", "--frames-per-key"):
        assert option in r.stdout


def test_a_volume_named_render_still_opens_in_the_viewer_as_a_path(tmp_path):
    # Only the bare word is the sub-command; the viewer's own help comes back here.
    r = subprocess.run([str(brightfold()), "./render", "--help"], cwd=tmp_path, env=headless_env(), capture_output=True, text=True, timeout=60)
    assert r.returncode == 0
    assert "--server" in r.stdout and "--turntable" not in r.stdout


def test_still_has_the_size_the_colours_and_the_same_bytes_every_run(sample, tmp_path):
    volume, base = sample
    state = write_state(tmp_path / "rgb.json", coloured_state(base))
    args = [volume, "--state", state, "--size", 200, 150, "--iterations", 48]
    first = run_render(args + ["-o", tmp_path / "a.png"], tmp_path)
    assert first.returncode == 0, first.stderr
    second = run_render(args + ["-o", tmp_path / "b.png"], tmp_path)
    assert second.returncode == 0, second.stderr
    assert (tmp_path / "a.png").read_bytes() == (tmp_path / "b.png").read_bytes()

    img = pixels(tmp_path / "a.png")
    assert img.shape == (150, 200, 3)
    assert (img.max(axis=2) > LIT).mean() > 0.05, "the picture is black"
    means = [component_mean(img, k) for k in range(3)]
    for component in range(3):
        assert means[component] > 0.1 * max(means), f"channel {component}'s colour is missing: {means}"
    assert not list(tmp_path.glob(".*partial*")), "a temporary file was left behind"


def test_state_camera_and_hidden_channel_are_honoured(sample, tmp_path):
    volume, base = sample
    shown = coloured_state(base)
    hidden = coloured_state(base)
    hidden["channels"][0]["enabled"] = False
    far = coloured_state(base)
    eye = np.array(far["camera"]["eye"])
    target = np.array(far["camera"]["target"])
    far["camera"]["eye"] = list(target + (eye - target) * 3.0)
    results = {}
    for name, state in (("shown", shown), ("hidden", hidden), ("far", far)):
        out = tmp_path / f"{name}.png"
        r = run_render([volume, "--state", write_state(tmp_path / f"{name}.json", state), "--size", 160, 160, "--iterations", 32, "-o", out], tmp_path)
        assert r.returncode == 0, r.stderr
        results[name] = pixels(out)
    # Red is channel 0's alone (the others are green and blue).
    assert component_mean(results["shown"], 0) > 1.0
    assert component_mean(results["hidden"], 0) < 0.2 * component_mean(results["shown"], 0)
    lit = {k: (v.max(axis=2) > LIT).mean() for k, v in results.items()}
    assert lit["far"] < 0.5 * lit["shown"], lit


def test_the_same_image_with_and_without_an_x_display(sample, tmp_path):
    if not os.environ.get("DISPLAY"):
        pytest.skip("needs an X display (run under xvfb-run) for the comparison")
    volume, base = sample
    args = [volume, "--size", 128, 128, "--iterations", 32]
    egl = run_render(args + ["-o", tmp_path / "egl.png"], tmp_path)
    assert egl.returncode == 0, egl.stderr
    assert "GL platform: EGL surfaceless" in (tmp_path / "logfile.log").read_text()
    x = run_render(args + ["-o", tmp_path / "x.png"], tmp_path, env=dict(os.environ))
    assert x.returncode == 0, x.stderr
    assert "GL platform: Qt offscreen surface" in (tmp_path / "logfile.log").read_text()
    a = pixels(tmp_path / "egl.png")
    b = pixels(tmp_path / "x.png")
    # The golden image's tolerance: mean absolute difference under 2 of 255.
    assert np.abs(a - b).mean() < 2.0


def read_sixteen_bit(path):
    if path.suffix == ".png":
        # PIL reads 16-bit RGB PNGs as 8 bits; ffmpeg keeps all 16.
        need_ffmpeg()
        raw = subprocess.run(
            ["ffmpeg", "-v", "error", "-i", str(path), "-f", "rawvideo", "-pix_fmt", "rgb48le", "-"],
            capture_output=True,
            check=True,
        ).stdout
        assert path.read_bytes()[24] == 16, "IHDR bit depth"
        return np.frombuffer(raw, dtype="<u2").reshape(64, 96, 3)
    import tifffile

    return tifffile.imread(path)


@pytest.mark.parametrize("suffix", ["png", "tif"])
@pytest.mark.parametrize("noise_reduction", [[], ["--noise-reduction", "on"], ["--noise-reduction", "off"]], ids=["default", "on", "off"])
def test_sixteen_bit_output_matches_the_eight_bit_image(sample, tmp_path, suffix, noise_reduction):
    volume, _ = sample
    args = [volume, "--size", 96, 64, "--iterations", 16, *noise_reduction]
    r8 = run_render(args + ["-o", tmp_path / "eight.png"], tmp_path)
    r16 = run_render(args + ["--16bit", "-o", tmp_path / f"sixteen.{suffix}"], tmp_path)
    assert r8.returncode == 0 and r16.returncode == 0, r8.stderr + r16.stderr
    wide = read_sixteen_bit(tmp_path / f"sixteen.{suffix}")
    assert wide.dtype == np.uint16 and wide.shape == (64, 96, 3)
    eight = pixels(tmp_path / "eight.png")
    # The same tone map at 16 bits: within one step of 8 bits everywhere.
    assert np.abs(wide.astype(np.int32) / 257.0 - eight).max() <= 1.5
    assert len(np.unique(wide)) > len(np.unique(eight))


def roughness(img):
    """Mean absolute difference between horizontally and vertically adjacent pixels:
    what noise adds to a picture."""
    img = img.astype(np.float64)
    return float(np.abs(np.diff(img, axis=0)).mean() + np.abs(np.diff(img, axis=1)).mean())


def test_noise_reduction_is_on_by_default_and_off_writes_the_raw_mean(sample, tmp_path):
    volume, _ = sample
    young = [volume, "--size", 96, 64, "--iterations", 4]
    for name, extra in (("default", []), ("on", ["--noise-reduction", "on"]), ("off", ["--noise-reduction", "off"])):
        for depth, suffix in (([], "png"), (["--16bit"], "tif")):
            r = run_render(young + extra + depth + ["-o", tmp_path / f"{name}.{suffix}"], tmp_path)
            assert r.returncode == 0, r.stderr
    assert (tmp_path / "default.png").read_bytes() == (tmp_path / "on.png").read_bytes()
    on, off = pixels(tmp_path / "on.png"), pixels(tmp_path / "off.png")
    # Denoised: less noise, at 8 and at 16 bits alike.
    assert roughness(on) < 0.8 * roughness(off), (roughness(on), roughness(off))
    on16, off16 = read_sixteen_bit(tmp_path / "on.tif"), read_sixteen_bit(tmp_path / "off.tif")
    assert roughness(on16) < 0.8 * roughness(off16)
    # Off is the raw running mean: what the renderer shows with its denoiser off
    # (the 8-bit output target) and what is tone-mapped at 16 bits from the
    # accumulation agree within one 8-bit step.
    assert np.abs(off16.astype(np.int32) / 257.0 - off).max() <= 1.5

    # A converged image is not filtered at all: on and off give the same bytes.
    old = [volume, "--size", 96, 64, "--iterations", 520]
    for name, extra in (("old_on", ["--noise-reduction", "on"]), ("old_off", ["--noise-reduction", "off"])):
        r = run_render(old + extra + ["-o", tmp_path / f"{name}.png"], tmp_path)
        assert r.returncode == 0, r.stderr
    assert (tmp_path / "old_on.png").read_bytes() == (tmp_path / "old_off.png").read_bytes()
    # The young denoised picture is the converged one with less noise: as bright in
    # every colour. (The raw young mean is a little dimmer: the tone map's curve
    # flattens its noisy peaks.)
    converged = pixels(tmp_path / "old_off.png")
    assert np.abs(on.mean(axis=(0, 1)) - converged.mean(axis=(0, 1))).max() < 4.0


def test_every_renderer_kind_renders_or_is_refused_by_name(sample, tmp_path):
    volume, _ = sample
    out = tmp_path / "march.png"
    r = run_render([volume, "--renderer", "raymarch", "--size", 96, 80, "-o", out], tmp_path)
    if r.returncode == 0:
        img = pixels(out)
        assert img.shape == (80, 96, 3) and (img.max(axis=2) > LIT).mean() > 0.02
    else:
        assert r.returncode == 1
        assert "the renderer 'raymarch' is not built into this program (available: pathtrace)" in r.stderr
        assert not out.exists()


def decode_mp4(path):
    probe = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", str(path)],
        capture_output=True,
        text=True,
        check=True,
    )
    w, h = (int(v) for v in probe.stdout.strip().split(","))
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype=np.uint8).reshape(-1, h, w, 3).astype(np.int32)


def need_ffmpeg():
    if not shutil.which("ffmpeg"):
        pytest.skip("needs Debian's ffmpeg")


def test_turntable_mp4_has_every_frame_and_closes_the_turn(sample, tmp_path):
    need_ffmpeg()
    volume, _ = sample
    out = tmp_path / "turn.mp4"
    r = run_render([volume, "--turntable", 12, "--size", 128, 96, "--iterations", 16, "-o", out], tmp_path)
    assert r.returncode == 0, r.stderr
    frames = decode_mp4(out)
    assert frames.shape == (12, 96, 128, 3)
    moved = np.abs(frames[0] - frames[3]).mean()
    assert moved > 5.0, "the camera did not move"
    # A 360 degree turn ends where it started (up to what H.264 changes between an
    # intra frame and a predicted one).
    assert np.abs(frames[0] - frames[-1]).mean() < 0.2 * moved
    # Plain progress lines when standard error is no terminal.
    assert "frame 12/12" in r.stderr


def test_turntable_noise_stays_in_place_from_frame_to_frame(sample, tmp_path):
    volume, _ = sample
    frames_dir = tmp_path / "frames"
    common = ["--size", 128, 128, "--iterations", 4]
    r = run_render([volume, "--turntable", 90, "--degrees", 6, *common, "-o", frames_dir], tmp_path)
    assert r.returncode == 0, r.stderr
    names = sorted(p.name for p in frames_dir.iterdir())
    assert names == [f"frame_{i:05d}.png" for i in range(90)]
    f0 = pixels(frames_dir / "frame_00000.png")
    f1 = pixels(frames_dir / "frame_00001.png")
    # The same first frame with seeds of its own.
    other = run_render([volume, *common, "--seed", 1, "-o", tmp_path / "reseeded.png"], tmp_path)
    assert other.returncode == 0, other.stderr
    reseeded = pixels(tmp_path / "reseeded.png")
    assert np.abs(f0 - pixels_still(volume, tmp_path, common)).max() == 0, "frame 0 is the still"
    assert np.abs(f0 - f1).mean() < 0.5 * np.abs(f0 - reseeded).mean()


def pixels_still(volume, tmp_path, common):
    out = tmp_path / "still.png"
    r = run_render([volume, *common, "-o", out], tmp_path)
    assert r.returncode == 0, r.stderr
    return pixels(out)


def test_keyframes_gif_fades_a_channel_and_moves_along_the_orbit(sample, tmp_path):
    volume, base = sample
    a = coloured_state(base)
    b = coloured_state(base)
    b["channels"][0]["enabled"] = False
    eye = np.array(a["camera"]["eye"])
    target = np.array(a["camera"]["target"])
    offset = eye - target
    # A quarter turn about y: the straight line between the eyes would pass nearer the
    # volume than the orbit does.
    b["camera"]["eye"] = list(target + np.array([offset[2], offset[1], -offset[0]]))
    out = tmp_path / "keys.gif"
    r = run_render(
        [volume, "--keyframes", write_state(tmp_path / "a.json", a), write_state(tmp_path / "b.json", b), "--frames-per-key", 4, "--size", 96, 96, "--iterations", 16, "-o", out],
        tmp_path,
    )
    assert r.returncode == 0, r.stderr
    gif = Image.open(out)
    frames = []
    for i in range(gif.n_frames):
        gif.seek(i)
        frames.append(np.asarray(gif.convert("RGB")).astype(np.int32))
    assert len(frames) == 5 and frames[0].shape == (96, 96, 3)
    red = [component_mean(f, 0) for f in frames]
    assert red[0] > 1.0 and red[-1] < 0.2 * red[0], red
    assert red[2] < red[0], "the channel fades, it does not vanish at the end only"


BAD_INPUT = [
    ("missing volume", lambda d, v: ["nothere.tif", "-o", d / "o.png"], "does not exist"),
    ("unreadable volume", lambda d, v: [d / "garbage.tif", "-o", d / "o.png"], "cannot load the volume"),
    ("missing state", lambda d, v: [v, "--state", d / "none.json", "-o", d / "o.png"], "does not exist"),
    ("state not JSON", lambda d, v: [v, "--state", d / "garbage.tif", "-o", d / "o.png"], "not a JSON object"),
    ("size above the GL maximum", lambda d, v: [v, "--size", 100000, 64, "-o", d / "o.png"], "above the largest"),
    ("zero frames", lambda d, v: [v, "--turntable", 0, "-o", d / "o.mp4"], "frame count"),
    ("output directory missing", lambda d, v: [v, "-o", d / "no" / "such" / "o.png"], "does not exist"),
    ("unknown suffix", lambda d, v: [v, "-o", d / "o.bmp"], "must end in"),
    ("16 bits as JPEG", lambda d, v: [v, "--16bit", "-o", d / "o.jpg"], "--16bit"),
    ("noise reduction neither on nor off", lambda d, v: [v, "--noise-reduction", "1", "-o", d / "o.png"], "--noise-reduction needs on or off"),
    ("noise reduction without a value", lambda d, v: [v, "-o", d / "o.png", "--noise-reduction"], "--noise-reduction needs a value"),
    ("unknown renderer", lambda d, v: [v, "--renderer", "photon", "-o", d / "o.png"], "unknown renderer 'photon'"),
    ("unknown option", lambda d, v: [v, "--colour", "-o", d / "o.png"], "unknown option"),
]


@pytest.mark.parametrize("name,args,message", BAD_INPUT, ids=[c[0] for c in BAD_INPUT])
def test_bad_input_gives_one_error_line_and_status_1(sample, tmp_path, name, args, message):
    volume, _ = sample
    (tmp_path / "garbage.tif").write_bytes(b"not a tiff at all")
    r = run_render(args(tmp_path, volume), tmp_path, timeout=120)
    assert r.returncode == 1, (name, r.returncode, r.stderr)
    errors = [line for line in r.stderr.splitlines() if line.startswith("brightfold render: ")]
    assert len(errors) == 1 and message in errors[0], r.stderr
    leftovers = [p.name for p in tmp_path.iterdir() if p.name not in ("garbage.tif", "logfile.log")]
    assert leftovers == [], leftovers


def test_mp4_without_ffmpeg_names_the_package_before_rendering(sample, tmp_path):
    volume, _ = sample
    env = headless_env()
    env["PATH"] = str(tmp_path / "empty-bin")
    start = time.monotonic()
    r = run_render([volume, "--turntable", 30, "-o", tmp_path / "o.mp4"], tmp_path, env=env)
    assert r.returncode == 1
    assert "Debian package ffmpeg" in r.stderr
    assert time.monotonic() - start < 20
    assert "Renderlib startup" not in (tmp_path / "logfile.log").read_text()


@pytest.mark.parametrize("suffix", ["png", "gif"])
def test_a_full_disk_leaves_no_file_posing_as_complete(sample, tmp_path, suffix):
    import resource

    volume, _ = sample

    def small_disk():
        # Writes past 40 KB fail with EFBIG, as on a full disk (the signal that would
        # end the process instead is ignored, as a shell with a full disk would see).
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (40_000, 40_000))

    movie = ["--turntable", 6] if suffix == "gif" else []
    out = tmp_path / "out" / f"o.{suffix}"
    out.parent.mkdir()
    r = subprocess.run(
        [str(brightfold()), "render", str(volume), *map(str, movie), "--size", "256", "256", "--iterations", "4", "-o", str(out)],
        cwd=tmp_path,
        env=headless_env(),
        capture_output=True,
        text=True,
        timeout=300,
        preexec_fn=small_disk,
    )
    assert r.returncode == 1, r.stderr
    assert "disk full" in r.stderr
    assert list(out.parent.iterdir()) == []


def test_ctrl_c_leaves_a_playable_movie_of_the_frames_done(sample, tmp_path):
    need_ffmpeg()
    volume, _ = sample
    out = tmp_path / "long.mp4"
    proc = subprocess.Popen(
        [str(brightfold()), "render", str(volume), "--turntable", "400", "--size", "96", "96", "--iterations", "8", "-o", str(out)],
        cwd=tmp_path,
        env=headless_env(),
        stderr=subprocess.PIPE,
        text=True,
    )
    seen = ""
    deadline = time.monotonic() + 120
    while "frame 3/400" not in seen and time.monotonic() < deadline:
        line = proc.stderr.readline()
        if not line:
            break
        seen += line
    proc.send_signal(signal.SIGINT)
    rest = proc.communicate(timeout=120)[1]
    assert proc.returncode == 130, seen + rest
    assert "interrupted" in rest
    frames = decode_mp4(out)
    assert 3 <= len(frames) < 400
    assert not list(tmp_path.glob(".*partial*"))
