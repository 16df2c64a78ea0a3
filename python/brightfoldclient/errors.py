"""Errors raised by the Brightfold client."""


class BrightfoldError(Exception):
    """Base of every error the client raises; its text is a complete one-line message."""


class CommandError(BrightfoldError, ValueError):
    """A command list that cannot be encoded; raised before anything is sent."""


class ServerUnavailable(BrightfoldError):
    """No render server could be reached at the given address."""


class ConnectionLost(BrightfoldError):
    """The server closed the connection (or it broke) while the client needed it."""


class ReplyTimeout(BrightfoldError):
    """The server did not answer within the time limit."""


class LoadRefused(BrightfoldError):
    """The server refused a volume load of the batch (its frame shows the old state)."""
