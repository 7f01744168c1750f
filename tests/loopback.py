"""A loopback URL where nothing listens, one for the whole test process.

Its port stays bound (never listening) for as long as the process lives: a
connection there is refused at once, and no other server of this or another
test run can be given the port in the meantime, as it could be if the port
were only picked and let go."""
from __future__ import annotations

import socket
import threading

_lock = threading.Lock()
_held: socket.socket | None = None


def closed_loopback_url() -> str:
    global _held
    with _lock:
        if _held is None:
            held = socket.socket()
            held.bind(("127.0.0.1", 0))
            _held = held
        port = _held.getsockname()[1]
    return f"http://127.0.0.1:{port}/nothing-listens"
