"""Small OME-TIFF fixtures for the server tests, written with tifffile."""

import numpy as np
import tifffile


def write_volume(path, size=(32, 24, 8), channels=3, seed=1, physical=(0.5, 0.25, 2.0), names=None):
    """Writes a channel-planar uint16 OME-TIFF (one page per channel and plane).

    Channel i has the maximum 1000 * (i + 1) + 7 at one voxel.  Returns the
    description the server should reply with for it.
    """
    x, y, z = size
    names = list(names or [f"ch{i}" for i in range(channels)])
    rng = np.random.default_rng(seed)
    data = rng.integers(0, 500, size=(channels, z, y, x), dtype=np.uint16)
    maxima = []
    for c in range(channels):
        peak = 1000 * (c + 1) + 7
        data[c, z // 2, y // 2, x // 2] = peak
        maxima.append(peak)
    tifffile.imwrite(
        str(path),
        data,
        ome=True,
        photometric="minisblack",
        compression=None,
        metadata={
            "axes": "CZYX",
            "PhysicalSizeX": physical[0],
            "PhysicalSizeY": physical[1],
            "PhysicalSizeZ": physical[2],
            "Channel": {"Name": names},
        },
    )
    return {
        "x": x,
        "y": y,
        "z": z,
        "c": channels,
        "t": 1,
        "pixel_size_x": physical[0],
        "pixel_size_y": physical[1],
        "pixel_size_z": physical[2],
        "pixel_size_unit": "\u00b5m",
        "channel_names": names,
        "channel_max_intensity": maxima,
    }


def write_shapes_volume(path, size=48, names=("sphere", "slab", "spots")):
    """A cube volume whose channels are clear shapes on a dark background: channel 0 a
    ball left of centre, channel 1 a slab right of centre, channel 2 (if any) a few
    small cubes near the top.
    Each channel shows as its own patch of colour in a render."""
    n = size
    z, y, x = np.mgrid[0:n, 0:n, 0:n]
    channels = []
    ball = ((x - n * 0.35) ** 2 + (y - n * 0.5) ** 2 + (z - n * 0.5) ** 2) < (n * 0.2) ** 2
    channels.append(np.where(ball, 3000, 10).astype(np.uint16))
    slab = (x > n * 0.6) & (x < n * 0.85) & (y > n * 0.25) & (y < n * 0.75) & (z > n * 0.25) & (z < n * 0.75)
    channels.append(np.where(slab, 3000, 10).astype(np.uint16))
    spots = np.full((n, n, n), 10, dtype=np.uint16)
    for cx in (0.2, 0.5, 0.8):
        a, b = int(n * cx) - 2, int(n * cx) + 2
        spots[int(n * 0.45) : int(n * 0.55), int(n * 0.8) : int(n * 0.9), a:b] = 3000
    for _ in names[2:]:
        channels.append(spots)
    data = np.stack(channels[: len(names)])
    tifffile.imwrite(
        str(path),
        data,
        ome=True,
        photometric="minisblack",
        compression=None,
        metadata={"axes": "CZYX", "PhysicalSizeX": 1.0, "PhysicalSizeY": 1.0, "PhysicalSizeZ": 1.0, "Channel": {"Name": list(names)}},
    )
    return path
