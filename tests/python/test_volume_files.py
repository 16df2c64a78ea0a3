"""Volume files as microscopists write them with tifffile, loaded by the real server:
physical sizes in their units (converted to micrometres), RGB files read as channels.
The load reply is the check: sizes, channel count, unit and each channel's maximum."""

import json

import numpy as np
import pytest
import tifffile

from conftest import BrightfoldServer, free_port

MICRO = "\u00b5m"


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    port = free_port()
    bf = BrightfoldServer(tmp_path_factory.mktemp("server"), port, {"port": port})
    yield bf
    bf.stop()


def load(bf, path):
    with bf.connect() as client:
        client.send([("LOAD_OME_TIF", str(path))])
        reply = client.receive()
        assert isinstance(reply, str), "no load reply"
        assert isinstance(client.receive(), bytes)
    return json.loads(reply)


def distinct_channels(shape_czyx, dtype):
    """Channel c holds values up to 40 * (c + 1) + 7 (its maximum, at one voxel)."""
    c, z, y, x = shape_czyx
    rng = np.random.default_rng(3)
    data = rng.integers(0, 30, size=shape_czyx).astype(dtype)
    for k in range(c):
        data[k] += np.asarray(40 * k, dtype=dtype)
        data[k, z // 2, y // 3, x // 4] = 40 * (k + 1) + 7
    return data


# name, writer(path) -> None, expected reply fields
SIZE_CASES = [
    (
        "imagej resolution and spacing in um",
        lambda p: tifffile.imwrite(p, np.zeros((4, 8, 10), np.uint16), imagej=True, resolution=(1 / 0.2, 1 / 0.25),
                                   metadata={"spacing": 1.5, "unit": "um", "axes": "ZYX"}),
        {"pixel_size_x": 0.2, "pixel_size_y": 0.25, "pixel_size_z": 1.5, "pixel_size_unit": MICRO},
    ),
    (
        "imagej in nanometres",
        lambda p: tifffile.imwrite(p, np.zeros((4, 8, 10), np.uint16), imagej=True, resolution=(1 / 200, 1 / 200),
                                   metadata={"spacing": 500, "unit": "nm", "axes": "ZYX"}),
        {"pixel_size_x": 0.2, "pixel_size_y": 0.2, "pixel_size_z": 0.5, "pixel_size_unit": MICRO},
    ),
    (
        "imagej micron spelled out",
        lambda p: tifffile.imwrite(p, np.zeros((4, 8, 10), np.uint16), imagej=True, resolution=(10, 10),
                                   metadata={"spacing": 0.5, "unit": "micron", "axes": "ZYX"}),
        {"pixel_size_x": 0.1, "pixel_size_y": 0.1, "pixel_size_z": 0.5, "pixel_size_unit": MICRO},
    ),
    (
        "ome x in um, z in nm",
        lambda p: tifffile.imwrite(p, np.zeros((4, 8, 10), np.uint16), ome=True,
                                   metadata={"axes": "ZYX", "PhysicalSizeX": 0.3, "PhysicalSizeXUnit": "µm",
                                             "PhysicalSizeY": 0.3, "PhysicalSizeZ": 1500, "PhysicalSizeZUnit": "nm"}),
        {"pixel_size_x": 0.3, "pixel_size_y": 0.3, "pixel_size_z": 1.5, "pixel_size_unit": MICRO},
    ),
    (
        "ome in millimetres",
        lambda p: tifffile.imwrite(p, np.zeros((4, 8, 10), np.uint16), ome=True,
                                   metadata={"axes": "ZYX", "PhysicalSizeX": 0.001, "PhysicalSizeXUnit": "mm",
                                             "PhysicalSizeY": 0.001, "PhysicalSizeYUnit": "mm",
                                             "PhysicalSizeZ": 0.004, "PhysicalSizeZUnit": "mm"}),
        {"pixel_size_x": 1.0, "pixel_size_y": 1.0, "pixel_size_z": 4.0, "pixel_size_unit": MICRO},
    ),
    (
        "ome unknown unit kept as given",
        lambda p: tifffile.imwrite(p, np.zeros((4, 8, 10), np.uint16), ome=True,
                                   metadata={"axes": "ZYX", "PhysicalSizeX": 2, "PhysicalSizeXUnit": "furlong",
                                             "PhysicalSizeY": 2, "PhysicalSizeYUnit": "furlong",
                                             "PhysicalSizeZ": 3, "PhysicalSizeZUnit": "furlong"}),
        {"pixel_size_x": 2, "pixel_size_y": 2, "pixel_size_z": 3, "pixel_size_unit": "furlong"},
    ),
    (
        "no sizes at all",
        lambda p: tifffile.imwrite(p, np.zeros((4, 8, 10), np.uint16), photometric="minisblack"),
        {"pixel_size_x": 1, "pixel_size_y": 1, "pixel_size_z": 1, "pixel_size_unit": "pixel"},
    ),
]


@pytest.mark.parametrize("name,write,expected", SIZE_CASES, ids=[c[0] for c in SIZE_CASES])
def test_physical_sizes_in_micrometres(server, tmp_path, name, write, expected):
    path = tmp_path / "v.tif"
    write(str(path))
    reply = load(server, path)
    for key, value in expected.items():
        if isinstance(value, str):
            assert reply[key] == value, key
        else:
            assert reply[key] == pytest.approx(value, rel=1e-5), key
    if expected["pixel_size_unit"] == "furlong":
        assert server.wait_for_log("Unknown length unit 'furlong'", 5)


def rgb_cases():
    czyx = (3, 5, 12, 16)
    rgba = (4, 5, 12, 16)
    out = []
    for dtype in (np.uint8, np.uint16):
        bits = np.dtype(dtype).itemsize * 8
        # Interleaved (ZYXS) and planar (ZSYX) stacks, plain and as OME-TIFF.
        out.append((f"interleaved {bits}-bit", czyx, dtype,
                    lambda p, d: tifffile.imwrite(p, np.moveaxis(d, 0, -1), photometric="rgb")))
        out.append((f"planar {bits}-bit", czyx, dtype,
                    lambda p, d: tifffile.imwrite(p, np.moveaxis(d, 0, 1), photometric="rgb", planarconfig="separate")))
    out.append(("interleaved ome", czyx, np.uint8,
                lambda p, d: tifffile.imwrite(p, np.moveaxis(d, 0, -1), photometric="rgb", ome=True,
                                              metadata={"axes": "ZYXS"})))
    out.append(("rgba interleaved", rgba, np.uint8,
                lambda p, d: tifffile.imwrite(p, np.moveaxis(d, 0, -1), photometric="rgb", extrasamples=["unassalpha"])))
    out.append(("rgb tiled deflate", czyx, np.uint16,
                lambda p, d: tifffile.imwrite(p, np.moveaxis(d, 0, -1), photometric="rgb", tile=(16, 16),
                                              compression="zlib")))
    return out


@pytest.mark.parametrize("name,czyx,dtype,write", rgb_cases(), ids=[c[0] for c in rgb_cases()])
def test_rgb_files_load_one_channel_per_sample(server, tmp_path, name, czyx, dtype, write):
    data = distinct_channels(czyx, dtype)
    path = tmp_path / "rgb.tif"
    write(str(path), data)
    reply = load(server, path)
    c, z, y, x = czyx
    assert (reply["x"], reply["y"], reply["z"], reply["c"]) == (x, y, z, c)
    assert reply["channel_max_intensity"] == [40 * (k + 1) + 7 for k in range(c)]
