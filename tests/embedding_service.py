"""A loopback embedding service for the tests.

A threaded HTTP/1.1 server on 127.0.0.1 (ephemeral port) that speaks both
request dialects of the embedding client:

- the call-then-event-stream dialect at any path holding "/gradio_api/call/":
  a POST of {"data": [text]} answers {"event_id": id}; a GET of the POST's
  path followed by "/" and the id answers an event stream whose data line
  carries [[vector]];
- the single-request dialect everywhere else: a POST of
  {"inputs": text, "options": {...}} answers the bare vector.

Vectors are derived from the text alone (small integers taken from its
SHA-256), so a test can compute what the client must return.

Tests script other answers with `Reply` objects: a queue consumed one per
request (`queue`), or a `handler` called for each request that returns a
Reply or None for the default answer. A Reply can carry any status and
reason phrase, a chunked body, a delay before the answer, a stall after the
headers, a silent connection (the request is read, nothing is ever
answered) or a close without any answer. Every request is recorded with its
method, path, headers and body, and the most requests in flight at once is
kept.
"""
from __future__ import annotations

import hashlib
import http
import json
import math
import ssl
import struct
import sys
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Callable, Optional

GRADIO_MARK = "/gradio_api/call/"
GRADIO_PATH = "/gradio_api/call/embed_dense"
REST_PATH = "/v1/embed"


def raw_vector(text: str, dimension: int) -> list[int]:
    """The service's answer for `text`: `dimension` integers in -8..8, never all 0."""
    out: list[int] = []
    counter = 0
    while len(out) < dimension:
        digest = hashlib.sha256(f"{counter}:{text}".encode("utf-8", "surrogatepass")).digest()
        out.extend(b % 17 - 8 for b in digest)
        counter += 1
    out = out[:dimension]
    if not any(out):
        out[0] = 1
    return out


def f32(x: float) -> float:
    """`x` rounded to the nearest 32-bit float, widened back."""
    return struct.unpack("f", struct.pack("f", x))[0]


def unit(values) -> list[float]:
    """What the client makes of an answer: 32-bit elements divided by their norm."""
    data = [f32(float(v)) for v in values]
    total = 0.0
    for v in data:
        total += v * v
    norm = math.sqrt(total)
    if norm > 0:
        data = [f32(v / norm) for v in data]
    return data


def expected_vector(text: str, dimension: int = 8) -> list[float]:
    return unit(raw_vector(text, dimension))


@dataclass
class Reply:
    """One scripted answer. `body` may be bytes, str or any JSON value."""

    body: object = b""
    status: int = 200
    reason: Optional[str] = None  # None: the standard phrase of `status`
    content_type: str = "application/json"
    headers: dict = field(default_factory=dict)
    delay: float = 0.0  # seconds before the status line
    chunked: bool = False  # Transfer-Encoding: chunked, in pieces of chunk_size
    chunk_size: int = 5
    chunk_delay: float = 0.0  # seconds before each chunk
    stall_after_headers: bool = False  # headers sent, then silence
    silent: bool = False  # request read, nothing ever answered
    close: bool = False  # connection closed without any answer
    raw: Optional[bytes] = None  # written as-is instead of an answer

    def body_bytes(self) -> bytes:
        if isinstance(self.body, bytes):
            return self.body
        if isinstance(self.body, str):
            return self.body.encode("utf-8")
        return json.dumps(self.body).encode("utf-8")


def stream(*lines: str) -> Reply:
    """An event-stream answer made of the given lines."""
    return Reply(body="\n".join(lines) + "\n", content_type="text/event-stream")


@dataclass
class Request:
    method: str
    path: str
    headers: dict  # lower-case name -> value
    header_names: list  # names as sent, in order
    body: bytes

    def json(self):
        return json.loads(self.body.decode("utf-8"))


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server: "_Server"

    def log_message(self, format, *args):  # noqa: A002 - keep the test output clean
        pass

    def do_GET(self):
        self._serve()

    def do_POST(self):
        self._serve()

    def _serve(self):
        service = self.server.service
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        request = Request(
            method=self.command,
            path=self.path,
            headers={k.lower(): v for k, v in self.headers.items()},
            header_names=list(self.headers.keys()),
            body=body,
        )
        service._enter(request)
        try:
            reply = service._reply_for(request)
            self._send(reply, service, request)
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            service._leave(request)
        self.close_connection = True

    def _send(self, reply: Reply, service: "EmbeddingService", request: Request):
        delay = reply.delay if reply.delay else service.delay
        if delay:
            time.sleep(delay)
        if reply.silent:
            service._stopping.wait(60)
            return
        if reply.close:
            return
        # Once the answer starts to leave, the client may send its next
        # request before this thread gets to run again: the request stops
        # counting as in flight here, not after the write.
        service._answer_started(request)
        if reply.raw is not None:
            self.wfile.write(reply.raw)
            self.wfile.flush()
            return
        reason = reply.reason
        if reason is None:
            try:
                reason = http.HTTPStatus(reply.status).phrase
            except ValueError:
                reason = "Unknown"
        body = reply.body_bytes()
        head = [f"HTTP/1.1 {reply.status} {reason}", f"Content-Type: {reply.content_type}", "Connection: close"]
        head += [f"{k}: {v}" for k, v in reply.headers.items()]
        head.append("Transfer-Encoding: chunked" if reply.chunked else f"Content-Length: {len(body)}")
        self.wfile.write(("\r\n".join(head) + "\r\n\r\n").encode("latin-1"))
        self.wfile.flush()
        if reply.stall_after_headers:
            service._stopping.wait(60)
            return
        if reply.chunked:
            for i in range(0, len(body), reply.chunk_size):
                piece = body[i : i + reply.chunk_size]
                if reply.chunk_delay:
                    time.sleep(reply.chunk_delay)
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.wfile.write(body)
        self.wfile.flush()


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, service: "EmbeddingService", tls: Optional[tuple[str, str]]):
        self.service = service
        super().__init__(("127.0.0.1", 0), _Handler)
        if tls is not None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.socket = context.wrap_socket(self.socket, server_side=True)

    def handle_error(self, request, client_address):
        # A client that drops the connection (refusing the certificate, giving
        # up on a slow answer) is what some tests are about: no traceback on
        # the error stream, where the test reads the client's own lines.
        if isinstance(sys.exc_info()[1], OSError):
            return
        super().handle_error(request, client_address)


class EmbeddingService:
    """The loopback service; `start()` it, point the client at `rest_url` or
    `gradio_url`, and `stop()` it when done."""

    def __init__(self, dimension: int = 8, delay: float = 0.0, tls: Optional[tuple[str, str]] = None):
        self.dimension = dimension
        self.tls = tls  # (certificate file, key file): serve HTTPS
        self.delay = delay  # seconds before every answer
        self.requests: list[Request] = []  # in arrival order
        self.answered: list[Request] = []  # in the order their answers ended
        self.handler: Optional[Callable[[Request], Optional[Reply]]] = None
        self.in_flight = 0
        self.max_in_flight = 0
        self._queue: list[Reply] = []
        self._events: dict[str, str] = {}
        self._next_event = 0
        self._lock = threading.Lock()
        # Answers that started to leave and are not yet in `answered`: the
        # client may read one and return before its thread records it.
        self._finishing = 0
        self._settled = threading.Condition(self._lock)
        self._stopping = threading.Event()
        self._server: Optional[_Server] = None
        self._thread: Optional[threading.Thread] = None

    # -- life cycle
    def start(self) -> "EmbeddingService":
        self._server = _Server(self, self.tls)
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        self._stopping.set()
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
        if self._thread is not None:
            self._thread.join(10)

    @property
    def port(self) -> int:
        return self._server.server_address[1]

    def url(self, path: str, host: str = "127.0.0.1") -> str:
        scheme = "https" if self.tls else "http"
        return f"{scheme}://{host}:{self.port}{path}"

    @property
    def rest_url(self) -> str:
        return self.url(REST_PATH)

    @property
    def gradio_url(self) -> str:
        return self.url(GRADIO_PATH)

    # -- scripting
    def queue(self, *replies: Reply) -> None:
        """The next requests get these answers, one each, in order."""
        with self._lock:
            self._queue.extend(replies)

    def vector_for(self, text: str) -> list[int]:
        return raw_vector(text, self.dimension)

    def expected(self, text: str) -> list[float]:
        return unit(self.vector_for(text))

    # -- records
    def paths(self) -> list[tuple[str, str]]:
        with self._lock:
            return [(r.method, r.path) for r in self.requests]

    def texts(self, answered: bool = False) -> list[str]:
        """The texts of the recorded POSTs, in arrival order (or in the order
        their answers ended, once every answer that started has ended)."""
        out = []
        with self._lock:
            if answered:
                self._settled.wait_for(lambda: self._finishing == 0, timeout=300)  # a hang guard
            posts = [r for r in (self.answered if answered else self.requests) if r.method == "POST"]
        for r in posts:
            doc = r.json()
            out.append(doc["data"][0] if "data" in doc else doc["inputs"])
        return out

    def wait_until(self, predicate: Callable[["EmbeddingService"], bool], timeout: float = 300) -> bool:
        """Waits until predicate(service) holds, looked at whenever a request
        comes in or an answer ends (with the service's lock held: it reads the
        records directly); False past timeout, a hang guard (a handler that
        every request of a faulty client would wait in passes a shorter
        one). For a handler that must hold its answer until others have come
        or gone, which no delay promises on a loaded machine."""
        with self._settled:
            return self._settled.wait_for(lambda: predicate(self), timeout)

    # -- internals
    def _enter(self, request: Request) -> None:
        with self._lock:
            self.requests.append(request)
            self.in_flight += 1
            self.max_in_flight = max(self.max_in_flight, self.in_flight)
            self._settled.notify_all()

    def _answer_started(self, request: Request) -> None:
        with self._lock:
            if not getattr(request, "_counted_out", False):
                request._counted_out = True
                self.in_flight -= 1
                self._finishing += 1

    def _leave(self, request: Request) -> None:
        self._answer_started(request)
        with self._lock:
            self.answered.append(request)
            self._finishing -= 1
            self._settled.notify_all()

    def _reply_for(self, request: Request) -> Reply:
        with self._lock:
            queued = self._queue.pop(0) if self._queue else None
        if queued is not None:
            return queued
        if self.handler is not None:
            scripted = self.handler(request)
            if scripted is not None:
                return scripted
        return self._default(request)

    def _default(self, request: Request) -> Reply:
        if GRADIO_MARK in request.path:
            if request.method == "POST":
                text = request.json()["data"][0]
                with self._lock:
                    self._next_event += 1
                    event_id = f"ev{self._next_event:06d}"
                    self._events[event_id] = text
                return Reply(body={"event_id": event_id})
            event_id = request.path.rsplit("/", 1)[-1]
            with self._lock:
                text = self._events.get(event_id)
            if text is None:
                return Reply(status=404, body={"detail": "unknown event"})
            return stream("event: complete", "data: " + json.dumps([self.vector_for(text)]), "")
        if request.method != "POST":
            return Reply(status=405, body={"detail": "POST only"})
        return Reply(body=self.vector_for(request.json()["inputs"]))


def serve_lean(delay: float, dimension: int, ready) -> None:
    """A lean responder for benchmarks: the single-request dialect only, over
    raw sockets with one thread per connection, every answer after `delay`
    seconds (time.sleep, which is precise to a fraction of a millisecond), at
    a small fixed cost per request so the client's own cost is what shows.
    The answer for a text is one of 256 vectors made ahead, picked by the
    text's SHA-256. Runs until the process ends."""
    import socket

    bodies = [json.dumps(raw_vector(f"lean {i}", dimension)).encode() for i in range(256)]

    def handle(conn):
        with conn:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            length = 0
            for line in head.split(b"\r\n"):
                if line[:15].lower() == b"content-length:":
                    length = int(line[15:])
            while len(body) < length:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                body += chunk
            text = json.loads(body).get("inputs", "") if body else ""
            answer = bodies[hashlib.sha256(text.encode("utf-8", "surrogatepass")).digest()[0]]
            time.sleep(delay)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                         b"Content-Length: %d\r\n\r\n%s" % (len(answer), answer))

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(256)
    ready(listener.getsockname()[1])
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    # A stand-alone run, printing the REST and Gradio URLs on one line:
    #   python3 tests/embedding_service.py [delay [dimension [lean]]]
    # "lean" serves the single-request dialect only (serve_lean).
    import sys

    args = sys.argv[1:]
    delay = float(args[0]) if args else 0.0
    dimension = int(args[1]) if len(args) > 1 else 8
    if len(args) > 2 and args[2] == "lean":
        def ready(port):
            print(f"http://127.0.0.1:{port}{REST_PATH} -", flush=True)

        try:
            serve_lean(delay, dimension, ready)
        except KeyboardInterrupt:
            pass
        sys.exit(0)
    svc = EmbeddingService(delay=delay, dimension=dimension).start()
    print(svc.rest_url, svc.gradio_url, flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        svc.stop()
