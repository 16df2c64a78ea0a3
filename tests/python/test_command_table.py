"""The client's command table agrees with the server's (renderlib/command/command_set.tsv,
which a C++ test keeps in step with the compiled table): same names, ids and argument
wire types in the same order."""

import os

from brightfoldclient import wire

_TSV = os.path.join(os.path.dirname(__file__), "..", "..", "renderlib", "command", "command_set.tsv")
_TYPES = {"i": wire.INT32, "f": wire.FLOAT32, "s": wire.STRING}


def _server_table():
    rows = {}
    with open(_TSV, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            ident, _cls, name, _exported, args = line.rstrip("\n").split("\t")
            rows[name] = (int(ident), tuple(_TYPES[a] for a in args if a != "-"))
    return rows


def test_client_names_ids_and_argument_types_match_the_server():
    server = _server_table()
    assert len(server) == 37
    assert {name: (ident, tuple(types)) for name, (ident, types) in wire.COMMANDS.items()} == server
