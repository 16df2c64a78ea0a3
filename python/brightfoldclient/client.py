"""Connection to a Brightfold render server.

The server speaks plain WebSocket: each binary message from the client is one
command batch and is answered by one binary message holding a JPEG frame, preceded
by text messages for commands that reply (loading a volume replies with a JSON
description).  The asyncio client of the websockets package runs on a private
event-loop thread, so the blocking API below works from plain scripts and from
code that already runs an event loop.
"""

import asyncio
import json
import os
import sys
import threading
import urllib.parse

import websockets

from .errors import BrightfoldError, ConnectionLost, LoadRefused, ReplyTimeout, ServerUnavailable
from .wire import encode_batch

DEFAULT_HOST = "localhost"
DEFAULT_PORT = 1235
# Loading a large volume and path tracing it on a software GL driver takes a while;
# the limit only has to stop a dead server from hanging the client.
DEFAULT_TIMEOUT = 120.0

HOST_VARIABLE = "BRIGHTFOLD_HOST"
PORT_VARIABLE = "BRIGHTFOLD_PORT"
TIMEOUT_VARIABLE = "BRIGHTFOLD_TIMEOUT"
# The server's access token, sent as the "token" query parameter of the WebSocket URL.
TOKEN_VARIABLE = "BRIGHTFOLD_TOKEN"
# A server with a TLS certificate speaks wss://: BRIGHTFOLD_CAFILE names the certificate
# (or its authority) to trust, which also switches the client to wss://.
CAFILE_VARIABLE = "BRIGHTFOLD_CAFILE"

# A 1024 x 1024 noisy frame at quality 92 stays well below this.
_MAX_MESSAGE_BYTES = 64 * 1024 * 1024
# Messages buffered on the client side before the server is slowed down.
_QUEUE_LENGTH = 64


def _parse_port(value, origin):
    try:
        port = int(value)
    except (TypeError, ValueError):
        raise BrightfoldError(f"{origin}: port must be a whole number, got {value!r}") from None
    if not 0 < port < 65536:
        raise BrightfoldError(f"{origin}: port must be between 1 and 65535, got {port}")
    return port


def _parse_timeout(value, origin):
    try:
        timeout = float(value)
    except (TypeError, ValueError):
        raise BrightfoldError(f"{origin}: timeout must be a number of seconds, got {value!r}") from None
    if not timeout > 0:
        raise BrightfoldError(f"{origin}: timeout must be positive, got {value!r}")
    return timeout


def resolve_address(host=None, port=None, timeout=None):
    """Host, port and timeout: the arguments, else the environment, else the defaults."""
    if host is None:
        host = os.environ.get(HOST_VARIABLE) or DEFAULT_HOST
    if port is None:
        env_port = os.environ.get(PORT_VARIABLE)
        port = _parse_port(env_port, PORT_VARIABLE) if env_port else DEFAULT_PORT
    else:
        port = _parse_port(port, "port")
    if timeout is None:
        env_timeout = os.environ.get(TIMEOUT_VARIABLE)
        timeout = _parse_timeout(env_timeout, TIMEOUT_VARIABLE) if env_timeout else DEFAULT_TIMEOUT
    else:
        timeout = _parse_timeout(timeout, "timeout")
    return host, port, timeout


class _Closed:
    """Queued after the last message once the connection has ended."""

    def __init__(self, code, reason):
        self.code = code
        self.reason = reason

    def describe(self):
        text = f"code {self.code}" if self.code is not None else "no close code"
        if self.reason:
            text += f", reason {self.reason!r}"
        return text


def decode_refusals(text):
    """The refused commands named by a text reply of the server, as a list of dicts
    ({"command", "index", "reason"} and, for a volume load, "path"); an empty list for
    any other text (such as the description of a loaded volume).

    The server sends one such reply per batch that had refusals, before its frame:
    {"errors": [{"command": "LOAD_OME_TIF", "index": 0, "reason": "no such file", "path": "..."}]}
    """
    try:
        reply = json.loads(text)
    except (TypeError, ValueError):
        return []
    if not isinstance(reply, dict) or not isinstance(reply.get("errors"), list):
        return []
    return [entry for entry in reply["errors"] if isinstance(entry, dict)]


def describe_refusal(entry):
    """One line for a refused command: 'LOAD_OME_TIF (command 0 of the batch): no such file: /x.tif'."""
    text = f"{entry.get('command', '?')} (command {entry.get('index', '?')} of the batch): {entry.get('reason', '')}"
    if "path" in entry:
        text += f": {entry['path']}"
    return text


def _output_path(output_name):
    name = os.fspath(output_name)
    if name.lower().endswith((".jpg", ".jpeg")):
        return name
    return name + ".jpg"


def resolve_token(token=None):
    """The token argument, else BRIGHTFOLD_TOKEN, else None (no token)."""
    if token is None:
        token = os.environ.get(TOKEN_VARIABLE) or None
    return token


class Server:
    """One connection to a render server (use connect() to open one).

    Thread-compatible, not thread-safe: use a connection from one thread at a time.
    """

    def __init__(self, host, port, timeout, token=None, cafile=None):
        self.host = host
        self.port = port
        self.timeout = timeout
        self._ssl = None
        if cafile:
            import ssl

            self._ssl = ssl.create_default_context(cafile=os.fspath(cafile))
        # Shown in messages; the token never is.
        self.uri = f"{'wss' if self._ssl else 'ws'}://{host}:{port}/"
        self._connect_uri = self.uri
        if token:
            # Percent-encoded throughout: a "+" would be read back as a plus sign, not a blank.
            self._connect_uri += "?token=" + urllib.parse.quote(token, safe="")
        # Text replies received by the last render_frame call, in arrival order, and the
        # refused commands they named (see decode_refusals).
        self.replies = []
        self.refusals = []
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, name="brightfoldclient", daemon=True)
        self._thread.start()
        self._socket = None
        self._queue = None
        self._reader = None
        self._closed = False

    # -- event-loop side ----------------------------------------------------------

    async def _open(self):
        self._queue = asyncio.Queue(_QUEUE_LENGTH)
        self._socket = await websockets.connect(
            self._connect_uri,
            open_timeout=self.timeout,
            close_timeout=2,
            ping_interval=None,
            max_size=_MAX_MESSAGE_BYTES,
            compression=None,
            ssl=self._ssl,
        )
        self._reader = asyncio.ensure_future(self._read())

    async def _read(self):
        socket = self._socket
        try:
            async for message in socket:
                await self._queue.put(message)
        except websockets.exceptions.ConnectionClosed:
            pass
        except Exception:  # a broken transport ends the connection like a close
            pass
        await self._queue.put(_Closed(socket.close_code, socket.close_reason))

    async def _next(self, timeout):
        return await asyncio.wait_for(self._queue.get(), timeout)

    async def _drain(self):
        stale = []
        while not self._queue.empty():
            item = self._queue.get_nowait()
            if isinstance(item, _Closed):
                # Keep the end marker so the next wait reports the closed connection.
                self._queue.put_nowait(item)
                break
            stale.append(item)
        return stale

    async def _send(self, payload):
        await self._socket.send(payload)

    async def _close(self):
        if self._socket is not None:
            await self._socket.close()
        if self._reader is not None:
            self._reader.cancel()
            try:
                await self._reader
            except (asyncio.CancelledError, Exception):
                pass

    def _run(self, coroutine, timeout):
        future = asyncio.run_coroutine_threadsafe(coroutine, self._loop)
        try:
            # The coroutines carry their own limits; this one only guards against a
            # wedged loop thread.
            return future.result(timeout + 5.0)
        except Exception:
            future.cancel()
            raise

    # -- public API ---------------------------------------------------------------

    def open(self):
        try:
            self._run(self._open(), self.timeout)
        except (OSError, asyncio.TimeoutError, websockets.exceptions.WebSocketException) as error:
            self._stop_loop()
            reason = str(error) or type(error).__name__
            if isinstance(error, asyncio.TimeoutError):
                reason = f"no answer within {self.timeout:g} s"
            raise ServerUnavailable(f"cannot connect to the render server at {self.uri}: {reason}") from None
        except BaseException:
            self._stop_loop()
            raise
        return self

    def send(self, commands):
        """Encodes the command tuples into one batch and sends it; returns the bytes sent."""
        payload = encode_batch(commands)
        self.send_raw(payload)
        return payload

    def send_raw(self, payload):
        """Sends bytes as one binary message (a batch) or a str as one text message."""
        self._check_open()
        try:
            self._run(self._send(payload), self.timeout)
        except websockets.exceptions.ConnectionClosed as error:
            raise ConnectionLost(f"the render server at {self.uri} closed the connection ({error})") from None
        except (OSError, asyncio.TimeoutError) as error:
            raise ConnectionLost(f"cannot send to the render server at {self.uri}: {error or 'timed out'}") from None

    def receive(self, timeout=None):
        """The next message from the server: bytes for a frame, str for a text reply."""
        self._check_open()
        limit = self.timeout if timeout is None else _parse_timeout(timeout, "timeout")
        try:
            item = self._run(self._next(limit), limit)
        except asyncio.TimeoutError:
            raise ReplyTimeout(f"no answer from the render server at {self.uri} within {limit:g} s") from None
        if isinstance(item, _Closed):
            # Later calls see the same end.
            asyncio.run_coroutine_threadsafe(self._queue.put(item), self._loop)
            raise ConnectionLost(f"the render server at {self.uri} closed the connection ({item.describe()})")
        return item

    def discard_pending(self):
        """Drops the messages received but not yet read (left-over stream frames)."""
        self._check_open()
        return self._run(self._drain(), self.timeout)

    def receive_frame(self, timeout=None, print_replies=False):
        """Waits for the next frame; text replies before it go to self.replies, and the
        refused commands they name to self.refusals.  With print_replies the replies
        are printed: refusals on standard error, other replies on standard output."""
        self.replies = []
        self.refusals = []
        while True:
            message = self.receive(timeout)
            if isinstance(message, str):
                self.replies.append(message)
                refused = decode_refusals(message)
                self.refusals.extend(refused)
                if print_replies:
                    if refused:
                        for entry in refused:
                            print(f"brightfoldclient: refused: {describe_refusal(entry)}", file=sys.stderr, flush=True)
                    else:
                        print(message, flush=True)
                continue
            return message

    def render_frame(self, commands, output_name=None, timeout=None):
        """Sends the commands as one batch and returns the JPEG bytes of the frame.

        Text replies (the JSON description of a loaded volume) are printed and kept in
        self.replies; refused commands are printed on standard error and kept in
        self.refusals.  With output_name the frame is written to "<output_name>.jpg".
        An unknown command name or a wrong argument count raises CommandError before
        anything is sent.  A refused volume load raises LoadRefused once the frame has
        arrived, and the frame (of the state before the load) is not written.
        """
        payload = encode_batch(commands)
        self.discard_pending()
        self.send_raw(payload)
        frame = self.receive_frame(timeout, print_replies=True)
        if not frame.startswith(b"\xff\xd8"):
            raise BrightfoldError(f"the render server at {self.uri} sent a binary message that is not a JPEG image")
        refused_loads = [entry for entry in self.refusals if entry.get("command") == "LOAD_OME_TIF"]
        if refused_loads:
            raise LoadRefused(f"the render server did not load the volume: {describe_refusal(refused_loads[0])}")
        if output_name is not None:
            path = _output_path(output_name)
            try:
                with open(path, "wb") as out:
                    out.write(frame)
            except OSError as error:
                raise BrightfoldError(f"cannot write the frame to {path}: {error.strerror or error}") from None
        return frame

    def close(self):
        if self._closed:
            return
        self._closed = True
        try:
            if self._socket is not None:
                self._run(self._close(), 5.0)
        except Exception:
            pass
        finally:
            self._stop_loop()

    def _stop_loop(self):
        self._closed = True
        if self._loop.is_running():
            self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(5.0)
        if not self._thread.is_alive():
            self._loop.close()

    def _check_open(self):
        if self._closed or self._socket is None:
            raise ConnectionLost(f"the connection to {self.uri} is closed")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass


def connect(host=None, port=None, timeout=None, token=None, cafile=None):
    """Opens a connection; host, port, timeout, token and cafile default to the
    environment (BRIGHTFOLD_HOST, BRIGHTFOLD_PORT, BRIGHTFOLD_TIMEOUT, BRIGHTFOLD_TOKEN,
    BRIGHTFOLD_CAFILE), else localhost:1235, 120 s, no token and plain ws://."""
    host, port, timeout = resolve_address(host, port, timeout)
    if cafile is None:
        cafile = os.environ.get(CAFILE_VARIABLE) or None
    try:
        server = Server(host, port, timeout, resolve_token(token), cafile)
    except OSError as error:
        raise BrightfoldError(f"cannot read the TLS certificate file {cafile}: {error.strerror or error}") from None
    return server.open()


def brightfoldclient(renderfunc=None, host=None, port=None, timeout=None, token=None):
    """Connects to a render server, calls renderfunc(server) and closes the connection.

    This is what an exported viewer script calls; it returns what renderfunc returns.
    """
    with connect(host, port, timeout, token) as server:
        if renderfunc is None:
            return None
        return renderfunc(server)
