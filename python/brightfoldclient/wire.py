"""Encoding of command batches for the Brightfold render server.

A batch is the whole payload of one binary WebSocket message: commands back to
back, each a big-endian int32 command id followed by its arguments.  Integers are
big-endian int32, floats little-endian IEEE-754 float32 (the opposite byte order),
strings a big-endian int32 byte count followed by the UTF-8 bytes.
"""

import math
import numbers
import os
import struct

from .errors import CommandError

INT32 = "int32"
FLOAT32 = "float32"
STRING = "string"

_I = INT32
_F = FLOAT32
_S = STRING

# name: (command id, argument wire types in wire order).  The names the viewer's
# exported scripts use come first; the commands a script never emits have names
# of their own so every server command can be sent.
COMMANDS = {
    "SESSION": (0, (_S,)),
    "ASSET_PATH": (1, (_S,)),
    "LOAD_OME_TIF": (2, (_S,)),
    "EYE": (3, (_F, _F, _F)),
    "TARGET": (4, (_F, _F, _F)),
    "UP": (5, (_F, _F, _F)),
    "APERTURE": (6, (_F,)),
    "CAMERA_PROJECTION": (7, (_I, _F)),
    "FOCALDIST": (8, (_F,)),
    "EXPOSURE": (9, (_F,)),
    "MAT_DIFFUSE": (10, (_I, _F, _F, _F, _F)),
    "MAT_SPECULAR": (11, (_I, _F, _F, _F, _F)),
    "MAT_EMISSIVE": (12, (_I, _F, _F, _F, _F)),
    "RENDER_ITERATIONS": (13, (_I,)),
    "STREAM_MODE": (14, (_I,)),
    "REDRAW": (15, ()),
    "SET_RESOLUTION": (16, (_I, _I)),
    "DENSITY": (17, (_F,)),
    "FRAME_SCENE": (18, ()),
    "MAT_GLOSSINESS": (19, (_I, _F)),
    "ENABLE_CHANNEL": (20, (_I, _I)),
    "SET_WINDOW_LEVEL": (21, (_I, _F, _F)),
    "ORBIT_CAMERA": (22, (_F, _F)),
    "SKYLIGHT_TOP_COLOR": (23, (_F, _F, _F)),
    "SKYLIGHT_MIDDLE_COLOR": (24, (_F, _F, _F)),
    "SKYLIGHT_BOTTOM_COLOR": (25, (_F, _F, _F)),
    "LIGHT_POS": (26, (_I, _F, _F, _F)),
    "LIGHT_COLOR": (27, (_I, _F, _F, _F)),
    "LIGHT_SIZE": (28, (_I, _F, _F)),
    "SET_CLIP_REGION": (29, (_F, _F, _F, _F, _F, _F)),
    "SET_VOXEL_SCALE": (30, (_F, _F, _F)),
    "AUTO_THRESHOLD": (31, (_I, _I)),
    "SET_PERCENTILE_THRESHOLD": (32, (_I, _F, _F)),
    "MAT_OPACITY": (33, (_I, _F)),
    "SET_PRIMARY_RAY_STEP_SIZE": (34, (_F,)),
    "SET_SECONDARY_RAY_STEP_SIZE": (35, (_F,)),
    "RAYMARCH_MODE": (36, (_I,)),
}

_INT32_MIN = -(2**31)
_INT32_MAX = 2**31 - 1
# The server reads a string's byte count as a signed int32.
_STRING_MAX = _INT32_MAX


def _where(name, index):
    return f"command {name!r}, argument {index + 1}"


def _encode_int(value, name, index):
    if isinstance(value, bool):
        value = int(value)
    elif isinstance(value, numbers.Integral):
        value = int(value)
    elif isinstance(value, numbers.Real) and math.isfinite(value) and float(value).is_integer():
        # A whole float such as 1.0 is taken as the integer it spells.
        value = int(value)
    else:
        raise CommandError(f"{_where(name, index)}: expected a whole number (int32), got {value!r}")
    if not _INT32_MIN <= value <= _INT32_MAX:
        raise CommandError(f"{_where(name, index)}: {value} does not fit in a signed 32-bit integer")
    return struct.pack(">i", value)


def _encode_float(value, name, index):
    if isinstance(value, (str, bytes)) or not isinstance(value, numbers.Real):
        raise CommandError(f"{_where(name, index)}: expected a number (float32), got {value!r}")
    try:
        return struct.pack("<f", float(value))
    except OverflowError:
        raise CommandError(f"{_where(name, index)}: {value!r} is out of the float32 range") from None


def _encode_string(value, name, index):
    if isinstance(value, os.PathLike):
        value = os.fspath(value)
    if isinstance(value, str):
        data = value.encode("utf-8")
    elif isinstance(value, (bytes, bytearray)):
        data = bytes(value)
    else:
        raise CommandError(f"{_where(name, index)}: expected a string, got {value!r}")
    if len(data) > _STRING_MAX:
        raise CommandError(f"{_where(name, index)}: string of {len(data)} bytes is too long")
    return struct.pack(">i", len(data)) + data


_ENCODERS = {INT32: _encode_int, FLOAT32: _encode_float, STRING: _encode_string}


def encode_command(command):
    """Encodes one command tuple ("NAME", arg, ...) into its wire bytes."""
    if isinstance(command, (str, bytes)) or not isinstance(command, (tuple, list)):
        raise CommandError(f"a command must be a tuple (\"NAME\", arguments...), got {command!r}")
    if not command:
        raise CommandError("empty command tuple: the first element must be the command name")
    name, args = command[0], tuple(command[1:])
    if not isinstance(name, str):
        raise CommandError(f"command name must be a string, got {name!r}")
    entry = COMMANDS.get(name)
    if entry is None:
        raise CommandError(f"unknown command name {name!r}")
    command_id, types = entry
    if len(args) != len(types):
        raise CommandError(
            f"command {name!r} takes {len(types)} argument{'s' if len(types) != 1 else ''} "
            f"({', '.join(types) or 'none'}), got {len(args)}"
        )
    parts = [struct.pack(">i", command_id)]
    for index, (wire_type, value) in enumerate(zip(types, args)):
        parts.append(_ENCODERS[wire_type](value, name, index))
    return b"".join(parts)


def encode_batch(commands):
    """Encodes a list of command tuples into one batch (the payload of one message).

    Every command is checked before any byte is produced, so a bad command anywhere
    in the list raises CommandError and nothing is sent.
    """
    if isinstance(commands, (str, bytes)):
        raise CommandError("commands must be a list of command tuples")
    try:
        items = list(commands)
    except TypeError:
        raise CommandError(f"commands must be a list of command tuples, got {commands!r}") from None
    if isinstance(commands, tuple) and items and isinstance(items[0], str):
        raise CommandError(f"commands must be a list of command tuples, got the single command {commands!r}")
    return b"".join(encode_command(c) for c in items)
