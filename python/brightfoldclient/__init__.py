"""Client for the Brightfold render server.

    import brightfoldclient

    def renderfunc(server):
        server.render_frame([("LOAD_OME_TIF", "/data/cells.ome.tif"),
                             ("SET_RESOLUTION", 512, 512)], output_name="cells")

    brightfoldclient.brightfoldclient(renderfunc=renderfunc)

The server address comes from the arguments host and port, else from the
environment variables BRIGHTFOLD_HOST and BRIGHTFOLD_PORT, else localhost:1235. A
server that requires a token gets it from the argument token or BRIGHTFOLD_TOKEN.
`python3 -m brightfoldclient --help` runs such a script against a chosen server.
"""

from .client import (
    DEFAULT_HOST,
    DEFAULT_PORT,
    DEFAULT_TIMEOUT,
    Server,
    brightfoldclient,
    connect,
    decode_refusals,
    describe_refusal,
    resolve_address,
)
from .errors import BrightfoldError, CommandError, ConnectionLost, LoadRefused, ReplyTimeout, ServerUnavailable
from .wire import COMMANDS, FLOAT32, INT32, STRING, encode_batch, encode_command

__all__ = [
    "BrightfoldError",
    "COMMANDS",
    "CommandError",
    "ConnectionLost",
    "DEFAULT_HOST",
    "DEFAULT_PORT",
    "DEFAULT_TIMEOUT",
    "FLOAT32",
    "INT32",
    "LoadRefused",
    "ReplyTimeout",
    "STRING",
    "Server",
    "ServerUnavailable",
    "brightfoldclient",
    "connect",
    "decode_refusals",
    "describe_refusal",
    "encode_batch",
    "encode_command",
    "resolve_address",
]
