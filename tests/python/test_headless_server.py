"""The render server without any X display (EGL surfaceless) and the sharing of a
preloaded volume's GPU copy between clients."""

import io
import os
import time

import numpy as np
import pytest
from PIL import Image

from volumes import write_volume


def frame_pixels(frame):
    return np.asarray(Image.open(io.BytesIO(frame)).convert("RGB")).astype(np.int32)


def connect_when_free(bf, timeout=20.0):
    """A connection once the server has let go of the clients before (four at most)."""
    deadline = time.monotonic() + timeout
    while True:
        server = bf.connect()
        try:
            server.render_frame([("SET_RESOLUTION", 8, 8)], timeout=5)
            return server
        except Exception:
            server.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def render_volume(server, path, extra=()):
    return server.render_frame(
        [("LOAD_OME_TIF", str(path)), ("SET_RESOLUTION", 96, 80), ("RENDER_ITERATIONS", 16), *extra, ("REDRAW",)]
    )


def test_headless_server_answers_like_the_one_on_a_display(start_server, tmp_path):
    volume = tmp_path / "v.ome.tif"
    write_volume(volume, size=(24, 20, 10))
    headless = start_server(headless=True, subdir="egl")
    assert "GL platform: EGL surfaceless" in headless.log_text()
    with headless.connect() as server:
        egl = frame_pixels(render_volume(server, volume))
    if not os.environ.get("DISPLAY"):
        pytest.skip("needs an X display (run under xvfb-run) for the comparison")
    on_x = start_server(subdir="x")
    assert "GL platform: Qt offscreen surface" in on_x.log_text()
    with on_x.connect() as server:
        x = frame_pixels(render_volume(server, volume))
    assert egl.shape == (80, 96, 3)
    assert egl.max() > 24, "the frame is black"
    assert np.abs(egl - x).mean() < 2.0


@pytest.mark.parametrize("headless", [True, False], ids=["egl", "x"])
def test_four_clients_share_the_preloaded_copy_and_a_new_selection_gets_its_own(start_server, tmp_path, headless):
    if not headless and not os.environ.get("DISPLAY"):
        pytest.skip("needs an X display (run under xvfb-run)")
    work = tmp_path / "work"
    work.mkdir()
    write_volume(work / "pre.ome.tif", size=(32, 24, 12), channels=5)
    bf = start_server(config={"preload": ["pre.ome.tif"]}, subdir="work", headless=headless)
    preloaded = str(work / "pre.ome.tif")
    clients = [bf.connect() for _ in range(4)]
    try:
        frames = [frame_pixels(render_volume(c, preloaded)) for c in clients]
        log = bf.log_text()
        assert log.count("Volume texture: the preloaded copy is shared") == 4, log[-3000:]
    finally:
        for c in clients:
            c.close()
    # Shared or not, a frame is the same: the relative spelling misses the cache.
    with connect_when_free(bf) as own:
        uncached = frame_pixels(render_volume(own, "pre.ome.tif"))
    assert all(np.array_equal(f, uncached) for f in frames)
    assert bf.log_text().count("Volume texture: the preloaded copy is shared") == 4

    # Then channels 1, 2, 3 shown: slot 0 would read channel 0 from the preloaded copy,
    # so this client gets a copy of its own, and renders what an uncached client renders.
    switch = [("ENABLE_CHANNEL", 0, 0), ("ENABLE_CHANNEL", 3, 1), ("REDRAW",)]
    with connect_when_free(bf) as server:
        render_volume(server, preloaded)
        switched = frame_pixels(server.render_frame(switch))
    assert "need a copy of this renderer's own" in bf.log_text()
    with connect_when_free(bf) as server:
        render_volume(server, "pre.ome.tif")
        reference = frame_pixels(server.render_frame(switch))
    assert np.array_equal(switched, reference)
    assert not np.array_equal(switched, uncached)
