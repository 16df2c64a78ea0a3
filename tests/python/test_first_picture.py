"""The README's "First picture" walkthrough, end to end, on the sample volume and on every
file in ../shared/data/real: make (or take) the volume, start the render server, export
the viewer's script with the defaults, run it with python3 -m brightfoldclient, and judge
the picture it writes.

The measure (per picture, in grey levels of the JPEG):
- black: fewer than 1 % of the pixels are above grey level 16;
- a box filled edge to edge: inside the bounding rectangle of the lit pixels, more than
  97 % are lit while the volume's maximum-intensity projection (MIP) has less than 90 %
  of its pixels above its background;
- likeness to the data: the picture, cropped to that rectangle and resampled onto the MIP's
  grid, against the MIP along the view axis (z; the default camera looks down -z with y
  up), both reduced to "above background" masks; their agreement is the intersection
  over union of the two masks, taken for the image's row order as stored and flipped
  (the TIFF's first row may be the picture's top or bottom), and must reach 0.3.
  The MIP takes the channels the picture shows (the first three), each above its own
  background: its 5 % point (its minimum when that equals the 99.9 % point) plus a tenth
  of the distance from there to its 99.9 % point.
"""

import os
import subprocess

import numpy as np
import pytest
import tifffile
from PIL import Image

from conftest import REPO, BrightfoldServer, binary_dir, free_port, shared_data

LIT = 16
MIN_LIT_FRACTION = 0.01
MIN_AGREEMENT = 0.3


def tool(name):
    path = binary_dir() / "bin" / name
    if not path.exists():
        pytest.skip(f"no {path}")
    return str(path)


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    port = free_port()
    bf = BrightfoldServer(tmp_path_factory.mktemp("server"), port, {"port": port})
    yield bf
    bf.stop()


def volume_czyx(path):
    """The volume as (C, Z, Y, X): the first time point, RGB samples as channels."""
    with tifffile.TiffFile(path) as tif:
        series = tif.series[0]
        data = series.asarray()
        axes = series.axes
    for i in reversed(range(len(axes))):
        if axes[i] not in "CZYXS":
            data = np.take(data, 0, axis=i)
    axes = "".join(a for a in axes if a in "CZYXS")
    for name in "CZ":
        if name not in axes:
            data = data[np.newaxis]
            axes = name + axes
    data = np.transpose(data, [axes.index(a) for a in "CSZYX" if a in axes])
    if "S" in axes:
        data = data.reshape((-1,) + data.shape[2:])
    return data


def foreground(image2d):
    """Mask of pixels above the image's background (see the module text)."""
    values = image2d.astype(np.float64)
    low, high = np.percentile(values, [5, 99.9])
    if high <= low:
        # Nearly all of it at one level (a dense projection): measured from the minimum.
        low = values.min()
    return values > low + 0.1 * (high - low)


def mip_mask(path):
    data = volume_czyx(path)
    masks = [foreground(data[c].max(axis=0)) for c in range(min(3, data.shape[0]))]
    return np.logical_or.reduce(masks)


def resample(mask, shape):
    ys = (np.arange(shape[0]) * mask.shape[0] / shape[0]).astype(int)
    xs = (np.arange(shape[1]) * mask.shape[1] / shape[1]).astype(int)
    return mask[np.ix_(ys, xs)]


def judge(picture_path, volume_path):
    grey = np.asarray(Image.open(picture_path).convert("L"))
    lit = grey > LIT
    assert lit.mean() >= MIN_LIT_FRACTION, f"black picture: {lit.mean():.2%} of its pixels lit"
    rows = np.flatnonzero(lit.any(axis=1))
    cols = np.flatnonzero(lit.any(axis=0))
    crop = lit[rows[0] : rows[-1] + 1, cols[0] : cols[-1] + 1]
    mip = mip_mask(volume_path)
    if mip.mean() < 0.9:
        assert crop.mean() <= 0.97, f"a box filled edge to edge: {crop.mean():.1%} of it lit"
    picture = resample(crop, mip.shape)
    agreement = 0.0
    for candidate in (picture, picture[::-1]):
        union = np.logical_or(candidate, mip).sum()
        if union:
            agreement = max(agreement, np.logical_and(candidate, mip).sum() / union)
    assert agreement >= MIN_AGREEMENT, f"picture and MIP agree {agreement:.2f} (intersection over union)"
    return agreement


def walkthrough(server, workdir, volume):
    """The README's steps after the server: export the script, run it, return the picture."""
    result = subprocess.run([tool("export_python_script"), str(volume), "cells.py"], cwd=workdir,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    env = dict(os.environ)
    env["PYTHONPATH"] = str(REPO / "python")
    result = subprocess.run(["/usr/bin/python3", "-m", "brightfoldclient", "--host", server.host, "--port",
                             str(server.port), "cells.py"], cwd=workdir, env=env, capture_output=True, text=True,
                            timeout=300)
    assert result.returncode == 0, result.stderr
    assert "refused" not in result.stderr
    name = os.path.basename(str(volume)).split(".")[0]
    picture = workdir / f"{name}.jpg"
    assert picture.exists()
    return picture


def real_files():
    directory = shared_data() / "real"
    if not directory.is_dir():
        return []
    return sorted(p for p in directory.iterdir() if p.suffix.lower() in (".tif", ".tiff"))


def test_sample_volume(server, tmp_path):
    result = subprocess.run([tool("make_sample_volume"), "cells.ome.tif"], cwd=tmp_path, capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    picture = walkthrough(server, tmp_path, tmp_path / "cells.ome.tif")
    judge(picture, tmp_path / "cells.ome.tif")
    assert "[error]" not in server.log_text()


@pytest.mark.parametrize("volume", real_files(), ids=lambda p: p.name)
def test_real_file(server, tmp_path, volume):
    picture = walkthrough(server, tmp_path, volume)
    judge(picture, volume)


def test_the_measure_rejects_black_pictures_filled_boxes_and_unrelated_pictures(tmp_path):
    volume = tmp_path / "cells.ome.tif"
    subprocess.run([tool("make_sample_volume"), str(volume), "64", "64", "16"], check=True, timeout=60)
    black = np.zeros((128, 128), np.uint8)
    box = black.copy()
    box[20:108, 20:108] = 200
    # A picture of the right coverage in the wrong place: only the top-left corner lit.
    corner = black.copy()
    corner[:40, :40] = 200
    corner[100:, 100:] = 200
    for name, picture, message in (("black", black, "black picture"), ("box", box, "filled edge to edge"),
                                   ("corner", corner, "agree")):
        path = tmp_path / f"{name}.png"
        Image.fromarray(picture).save(path)
        with pytest.raises(AssertionError, match=message):
            judge(path, volume)
