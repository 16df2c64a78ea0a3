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
