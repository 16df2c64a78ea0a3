"""python3 -m brightfoldclient: run a Brightfold client script against a render server."""

import argparse
import os
import runpy
import sys

from .client import DEFAULT_HOST, DEFAULT_PORT, DEFAULT_TIMEOUT, HOST_VARIABLE, PORT_VARIABLE, TIMEOUT_VARIABLE
from .client import CAFILE_VARIABLE, TOKEN_VARIABLE
from .client import _parse_port, _parse_timeout
from .errors import BrightfoldError

DESCRIPTION = """\
Runs a Python script that drives a Brightfold render server, such as the script the
viewer's "Save Python" exports.  The script calls
brightfoldclient.brightfoldclient(renderfunc=...); this command points that call at
the server given here, so the same script runs unchanged against any server.
Frames are written where the script says (output_name="cells" writes cells.jpg in
the current directory); the server's JSON replies are printed.
"""

EPILOG = f"""\
defaults: host {DEFAULT_HOST}, port {DEFAULT_PORT}, timeout {DEFAULT_TIMEOUT:g} s, or the
environment variables {HOST_VARIABLE}, {PORT_VARIABLE}, {TIMEOUT_VARIABLE} and
{TOKEN_VARIABLE} when set; {CAFILE_VARIABLE} (or --cafile) switches to wss://.
Commands the server refuses are printed on standard error, one line each.
exit status: 0 on success, 1 when the server cannot be reached, closes the
connection, does not answer in time, refuses a volume load or a command is
invalid, 2 for usage errors.
"""


def _port(text):
    try:
        return _parse_port(text, "--port")
    except BrightfoldError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def _timeout(text):
    try:
        return _parse_timeout(text, "--timeout")
    except BrightfoldError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m brightfoldclient",
        description=DESCRIPTION,
        epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("--host", help=f"render server host name or address (default {DEFAULT_HOST})")
    parser.add_argument("--port", type=_port, help=f"render server port (default {DEFAULT_PORT})")
    parser.add_argument(
        "--timeout", type=_timeout, help=f"seconds to wait for each answer of the server (default {DEFAULT_TIMEOUT:g})"
    )
    parser.add_argument(
        "--token", help=f"the server's access token, when it requires one (default: ${TOKEN_VARIABLE})"
    )
    parser.add_argument(
        "--cafile", help=f"certificate to trust for a wss:// (TLS) server (default: ${CAFILE_VARIABLE})"
    )
    parser.add_argument("script", metavar="SCRIPT.py", help="the client script to run")
    parser.add_argument("script_args", nargs=argparse.REMAINDER, help="arguments passed on to the script")
    args = parser.parse_args(argv)

    if not os.path.isfile(args.script):
        parser.error(f"no script file at {args.script}")
    if args.host is not None:
        os.environ[HOST_VARIABLE] = args.host
    if args.port is not None:
        os.environ[PORT_VARIABLE] = str(args.port)
    if args.timeout is not None:
        os.environ[TIMEOUT_VARIABLE] = repr(args.timeout)
    if args.token is not None:
        os.environ[TOKEN_VARIABLE] = args.token
    if args.cafile is not None:
        os.environ[CAFILE_VARIABLE] = args.cafile

    sys.argv = [args.script] + list(args.script_args)
    script_dir = os.path.dirname(os.path.abspath(args.script))
    sys.path.insert(0, script_dir)
    try:
        runpy.run_path(args.script, run_name="__main__")
    except BrightfoldError as error:
        print(f"brightfoldclient: error: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("brightfoldclient: interrupted", file=sys.stderr)
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
