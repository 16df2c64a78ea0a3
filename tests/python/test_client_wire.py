"""Encoding of command tuples into the server's binary batch format."""

import json
import math
import os
import struct

import pytest

import brightfoldclient
from brightfoldclient import COMMANDS, CommandError, encode_batch, encode_command

# Argument bytes of every command on the wire (id excluded; strings counted empty).
WIRE_BYTES = {
    0: 4, 1: 4, 2: 4, 3: 12, 4: 12, 5: 12, 6: 4, 7: 8, 8: 4, 9: 4, 10: 20, 11: 20, 12: 20,
    13: 4, 14: 4, 15: 0, 16: 8, 17: 4, 18: 0, 19: 8, 20: 8, 21: 12, 22: 8, 23: 12, 24: 12,
    25: 12, 26: 16, 27: 16, 28: 12, 29: 24, 30: 12, 31: 8, 32: 12, 33: 8, 34: 4, 35: 4,
    36: 4,
}

# The names the viewer's exported scripts use, with their command ids.
EXPORTED_NAMES = {
    "LOAD_OME_TIF": 2, "EYE": 3, "TARGET": 4, "UP": 5, "APERTURE": 6, "CAMERA_PROJECTION": 7,
    "FOCALDIST": 8, "EXPOSURE": 9, "MAT_DIFFUSE": 10, "MAT_SPECULAR": 11, "MAT_EMISSIVE": 12,
    "RENDER_ITERATIONS": 13, "SET_RESOLUTION": 16, "DENSITY": 17, "MAT_GLOSSINESS": 19,
    "ENABLE_CHANNEL": 20, "SET_WINDOW_LEVEL": 21, "SKYLIGHT_TOP_COLOR": 23,
    "SKYLIGHT_MIDDLE_COLOR": 24, "SKYLIGHT_BOTTOM_COLOR": 25, "LIGHT_POS": 26, "LIGHT_COLOR": 27,
    "LIGHT_SIZE": 28, "SET_CLIP_REGION": 29, "SET_VOXEL_SCALE": 30, "MAT_OPACITY": 33,
    "SET_PRIMARY_RAY_STEP_SIZE": 34, "SET_SECONDARY_RAY_STEP_SIZE": 35,
}


def sample_args(types):
    values = {brightfoldclient.INT32: 7, brightfoldclient.FLOAT32: 0.5, brightfoldclient.STRING: ""}
    return tuple(values[t] for t in types)


def test_every_command_id_has_one_name_and_the_wire_size():
    ids = sorted(entry[0] for entry in COMMANDS.values())
    assert ids == list(range(37))
    for name, (command_id, types) in COMMANDS.items():
        data = encode_command((name,) + sample_args(types))
        assert data[:4] == struct.pack(">i", command_id), name
        assert len(data) - 4 == WIRE_BYTES[command_id], name


@pytest.mark.parametrize("name,command_id", sorted(EXPORTED_NAMES.items()))
def test_exported_script_names_map_to_their_ids(name, command_id):
    assert COMMANDS[name][0] == command_id


@pytest.mark.parametrize(
    "command,expected_hex",
    [
        # The two worked examples of the wire format.
        (("SET_RESOLUTION", 512, 384), "00000010" "00000200" "00000180"),
        (("DENSITY", 1.0), "00000011" "0000803f"),
        # A whole number where a float is expected is sent as that float.
        (("DENSITY", 1), "00000011" "0000803f"),
        (("REDRAW",), "0000000f"),
        # Integers big-endian, floats little-endian, in wire order.
        (("CAMERA_PROJECTION", 1, 2.0), "00000007" "00000001" "00000040"),
        (("MAT_DIFFUSE", 2, 1.0, 0.5, 0, 1.0), "0000000a" "00000002" "0000803f" "0000003f" "00000000" "0000803f"),
        (("ENABLE_CHANNEL", -1, 0), "00000014" "ffffffff" "00000000"),
        (("LIGHT_POS", 0, 10, 0, 1.5707964), "0000001a" "00000000" "00002041" "00000000" "db0fc93f"),
        # Strings: big-endian byte count, then the UTF-8 bytes, no terminator.
        (("LOAD_OME_TIF", "/a.tif"), "00000002" "00000006" + "/a.tif".encode().hex()),
        (("LOAD_OME_TIF", ""), "00000002" "00000000"),
        (("LOAD_OME_TIF", "\u00b5m"), "00000002" "00000003" "c2b56d"),
        (("SESSION", b"\x00\xff"), "00000000" "00000002" "00ff"),
    ],
)
def test_bytes_on_the_wire(command, expected_hex):
    assert encode_command(command).hex() == expected_hex


def test_clip_region_sends_six_floats_in_wire_order():
    data = encode_command(("SET_CLIP_REGION", 0.25, 0.75, 0, 1, 0.5, 1))
    assert struct.unpack("<6f", data[4:]) == (0.25, 0.75, 0.0, 1.0, 0.5, 1.0)


def test_batch_is_commands_back_to_back():
    batch = encode_batch([("EYE", 1, 2, 3), ("REDRAW",), ("SET_RESOLUTION", 320, 240)])
    assert batch == (
        struct.pack(">i", 3) + struct.pack("<3f", 1, 2, 3) + struct.pack(">i", 15) + struct.pack(">3i", 16, 320, 240)
    )
    assert encode_batch([]) == b""


def test_whole_floats_are_accepted_for_integers_and_special_floats_pass():
    assert encode_command(("SET_RESOLUTION", 320.0, True)) == struct.pack(">3i", 16, 320, 1)
    data = encode_command(("SET_CLIP_REGION", math.nan, math.inf, -math.inf, 0, 0, 0))
    values = struct.unpack("<6f", data[4:])
    assert math.isnan(values[0]) and values[1] == math.inf and values[2] == -math.inf


@pytest.mark.parametrize(
    "commands,message",
    [
        ([("NO_SUCH_COMMAND", 1)], "unknown command name 'NO_SUCH_COMMAND'"),
        ([("eye", 1, 2, 3)], "unknown command name 'eye'"),
        ([("EYE", 1, 2)], "command 'EYE' takes 3 arguments (float32, float32, float32), got 2"),
        ([("REDRAW", 1)], "command 'REDRAW' takes 0 arguments (none), got 1"),
        ([("DENSITY",)], "command 'DENSITY' takes 1 argument (float32), got 0"),
        ([("DENSITY", "8.5")], "command 'DENSITY', argument 1: expected a number (float32), got '8.5'"),
        ([("DENSITY", None)], "expected a number (float32), got None"),
        ([("DENSITY", 1e39)], "out of the float32 range"),
        ([("SET_RESOLUTION", 320.5, 240)], "command 'SET_RESOLUTION', argument 1: expected a whole number"),
        ([("SET_RESOLUTION", 2**31, 240)], "does not fit in a signed 32-bit integer"),
        ([("SET_RESOLUTION", 320, math.nan)], "argument 2: expected a whole number"),
        ([("LOAD_OME_TIF", 5)], "command 'LOAD_OME_TIF', argument 1: expected a string, got 5"),
        ([()], "empty command tuple"),
        ([(5, 1)], "command name must be a string"),
        (["REDRAW"], "must be a tuple"),
        (("EYE", 1, 2, 3), "got the single command"),
        ("EYE", "commands must be a list"),
        (5, "commands must be a list"),
        # A bad command after good ones still fails the whole batch.
        ([("REDRAW",), ("EYE", 1, 2, 3), ("TARGET", 1)], "command 'TARGET' takes 3 arguments"),
    ],
)
def test_bad_commands_raise_a_clear_error(commands, message):
    with pytest.raises(CommandError) as info:
        encode_batch(commands)
    assert message in str(info.value)
    assert isinstance(info.value, ValueError)


# The batches shared with the C++ parser tests and the browser page's encoder tests.
with open(os.path.join(os.path.dirname(__file__), "..", "data", "command_batches.json"), encoding="utf-8") as _f:
    _SHARED = json.load(_f)


@pytest.mark.parametrize("batch", _SHARED["batches"], ids=lambda b: b["name"])
def test_shared_batch_bytes(batch):
    assert encode_batch([tuple(c) for c in batch["commands"]]).hex() == batch["hex"]


@pytest.mark.parametrize("bad", _SHARED["invalid"], ids=lambda b: b["name"])
def test_shared_invalid_batches_raise(bad):
    with pytest.raises(CommandError):
        encode_batch([tuple(c) for c in bad["commands"]])
