"""RAYMARCH_MODE against the real server: the single-pass renderer's frames in either
mode, the path tracer again with -1, and stream mode with a renderer whose every frame
is complete."""

import io

import numpy as np
import pytest
import tifffile
from PIL import Image

import brightfoldclient

SIZE = 64


def dim_behind_bright(path):
    """Channel 0: a bright solid block in the middle; channel 1: a dim thin plane
    through that block (a quarter of its table's range); channel 2: empty."""
    x = y = 32
    z = 16
    data = np.zeros((3, z, y, x), dtype=np.uint16)
    data[0, 4:12, 8:24, 8:24] = 4000
    data[1, 8, 4:28, 4:28] = 1000
    data[1, 0, 0, 0] = 4000  # sets the table's top, so the plane stays dim
    data[2, 0, 0, 0] = 1
    tifffile.imwrite(str(path), data, ome=True, photometric="minisblack", metadata={"axes": "CZYX"})


def pixels(frame):
    return np.asarray(Image.open(io.BytesIO(frame)).convert("RGB"), dtype=np.float64)


def setup_batch(path):
    return [
        ("LOAD_OME_TIF", str(path)),
        ("SET_RESOLUTION", SIZE, SIZE),
        ("ENABLE_CHANNEL", 2, 0),
        ("MAT_DIFFUSE", 0, 1.0, 0.0, 0.0, 1.0),
        ("MAT_DIFFUSE", 1, 0.0, 1.0, 0.0, 1.0),
        ("SET_WINDOW_LEVEL", 0, 1.0, 0.5),
        ("SET_WINDOW_LEVEL", 1, 1.0, 0.5),
        ("FRAME_SCENE",),
        ("RENDER_ITERATIONS", 8),
    ]


def centre(image):
    h, w, _ = image.shape
    return image[h // 2 - 4 : h // 2 + 4, w // 2 - 4 : w // 2 + 4].mean(axis=(0, 1))


def test_modes_switch_renderer_and_back(brightfold_server, tmp_path):
    path = tmp_path / "dim.ome.tif"
    dim_behind_bright(path)
    with brightfold_server.connect() as server:
        traced = pixels(server.render_frame(setup_batch(path)))
        mip = pixels(server.render_frame([("RAYMARCH_MODE", 1)]))
        composite = pixels(server.render_frame([("RAYMARCH_MODE", 0)]))
        traced_again = pixels(server.render_frame([("RAYMARCH_MODE", -1)]))
        server.render_frame([("RAYMARCH_MODE", 2)])
        assert [e.get("command") for e in server.refusals] == ["RAYMARCH_MODE"]

    assert np.abs(mip - traced).mean() > 5.0, "the projection must not be the path-traced frame"
    r, g, b = centre(mip)
    # Each channel's own maximum: the bright block's red and the dim plane's green both
    # show where the plane lies inside the block.
    assert r > 150, centre(mip)
    assert g > 25, centre(mip)
    assert g < r, "the plane is the dim channel"
    assert b < 20, centre(mip)
    # Corners miss the box: black.
    assert mip[:3, :3].max() < 20
    assert np.abs(composite - mip).mean() > 1.0, "composite and projection are different modes"
    # Composited, the bright block in front hides most of the plane; projected, it shows.
    assert centre(composite)[1] < g / 2
    # The path tracer again: a fresh accumulation of the same scene, not the projection.
    assert np.abs(traced_again - traced).mean() < np.abs(traced_again - mip).mean()
    assert np.abs(traced_again - traced).mean() < 3.0


def test_stream_mode_sends_one_frame_per_request_in_either_mode(brightfold_server, tmp_path):
    path = tmp_path / "dim.ome.tif"
    dim_behind_bright(path)
    with brightfold_server.connect() as server:
        server.render_frame(setup_batch(path) + [("RAYMARCH_MODE", 1), ("STREAM_MODE", 1)])
        # A complete frame needs no refinement: nothing more comes.
        with pytest.raises(brightfoldclient.ReplyTimeout):
            server.receive_frame(timeout=2)
        server.render_frame([("ORBIT_CAMERA", 10.0, 0.0)])
        with pytest.raises(brightfoldclient.ReplyTimeout):
            server.receive_frame(timeout=2)
        # Back to the path tracer: stream mode refines again.
        server.render_frame([("RAYMARCH_MODE", -1)])
        assert server.receive_frame(timeout=20) is not None
