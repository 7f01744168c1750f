"""What a host does around its end, run as a child by test_host_end.py.

`python -u end_child.py CASE ROOT [ARG]`, in a folder of its own, where
CASE is one of:

  "signal" ARG:  the main thread adds memories with vectors and no embedding
                 service, so each add prints failure lines through sys.stderr,
                 whose write takes 50 ms (a stream that blocks). ARG "INT"
                 leaves SIGINT to the host's own handler, "TERM" sets a SIGTERM
                 handler that calls sys.exit(143). Prints "ready" once inside
                 its loop; a signal that never reaches it ends the loop after
                 LOST_AFTER seconds with status 99.
  "raising_write" ARG: the main thread adds a memory with vectors and no
                 embedding service, with a sys.stderr whose write raises
                 SystemExit(7) for the line holding ARG; prints
                 "after<TAB>ID" if the add returns.
  "waiting" ARG: daemon threads wait inside calls as the script ends: ARG
                 "embed" (RemoteEmbeddingClient.embed), "vectors" (add_memory
                 with vectors), "index" (index_file) against a service that
                 never answers, "backfill" (LocalVesker.semantic_search
                 back-filling memories' vectors, against a service that
                 answers the query and holds the rest), or "locked"
                 (add_memory on a store whose lock another process holds,
                 once the store is open: the child prints "ready" and waits
                 for a file "locked" in its folder), "zindle_locked" (as
                 "locked", get_zindle of a root whose lock another process
                 holds).
                 Prints "ending<TAB>T" just before the end, T from
                 time.time().
  "host_code" ARG: daemon threads run host code that lets the GIL go
                 inside engine calls as the script ends: ARG "fspath"
                 (index_file with a path object whose __fspath__ sleeps),
                 "sequence", "mapping", "text" (a JSON conversion of a list
                 whose __iter__ sleeps, a dict whose items() sleeps, an
                 object whose __str__ sleeps), "write" (a line the engine
                 prints through a sys.stderr whose write sleeps past the
                 end's wait for such writes: prints "ready" once inside it),
                 or "zindle" (get_zindle building a new Zindle while the
                 exiting thread asks for one in the host's last flush of
                 sys.stdout, and prints "flushed" with what it got).
  "unguarded" ARG: daemon threads run, as the script ends, engine calls
                 that reach host code letting the GIL go by way of no guard
                 of the bindings' own: ARG "root_path" (a store's
                 root_path, a pathlib.Path the binding builds), "to_list"
                 (Vontar._to_list of a vector whose tolist() sleeps), "log"
                 (a registry file that is not JSON, whose warning goes to a
                 logging handler that sleeps) or "del" (an iterator whose
                 __del__ sleeps, released by the engine after it read a
                 list).
  "atexit_join": a background indexer (a daemon thread calling index_file in
                 a loop until a flag is set) is stopped by an atexit handler,
                 registered before the engine's first import, that waits
                 for a call of the worker's to be refused (at most
                 LOST_AFTER seconds), then sets the flag and joins it.
                 Prints "refused<TAB>TYPE<TAB>TEXT" for what ends a call of
                 the worker's, "joined" once the join returned.

Every write the engine acknowledged is printed on stdout as
"ack<TAB>KEY", with one unbuffered write.
"""
import atexit
import os
import signal
import sys
import threading
import time

CASE, ROOT = sys.argv[1], sys.argv[2]
ARG = sys.argv[3] if len(sys.argv) > 3 else ""
LOST_AFTER = 30.0
THREADS = 4


def say(*fields):
    os.write(1, ("\t".join(fields) + "\n").encode())


def python_file(folder, n):
    path = os.path.join(folder, f"mod_{n}.py")
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"def handler_{n}(x):\n    return helper(x) + {n}\n\n\ndef helper(y):\n    return y\n")
    return path


class SlowStream:
    """sys.stderr whose every write takes `pause` seconds first."""

    def __init__(self, inner, pause):
        self.inner = inner
        self.pause = pause

    def write(self, text):
        time.sleep(self.pause)
        return self.inner.write(text)

    def flush(self):
        self.inner.flush()


def signal_case():
    from quarrin_mcp.nimbrel.dravik import LocalDravik

    store = LocalDravik(ROOT, enable_vectors=True)
    store.add_memory("agent", "first note")  # the vector store's own lines, printed once
    if ARG == "TERM":
        signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(143))
    else:
        # The host's own handler, as a script started from a terminal has
        # it: one started in the background (a shell's `&`) inherits SIGINT
        # ignored, and the host then leaves it so.
        signal.signal(signal.SIGINT, signal.default_int_handler)
    sys.stderr = SlowStream(sys.stderr, 0.05)
    say("ready")
    start = time.monotonic()
    n = 0
    while time.monotonic() - start < LOST_AFTER:
        say("ack", store.add_memory("agent", f"note {n}"))
        n += 1
    sys.stderr = sys.__stderr__
    say("lost")
    sys.exit(99)


class RaisingStream:
    """sys.stderr whose write raises SystemExit(7) for a line holding
    `marker`, as a signal handler that calls sys.exit would inside it."""

    def __init__(self, inner, marker):
        self.inner = inner
        self.marker = marker

    def write(self, text):
        if self.marker in text:
            sys.exit(7)
        return self.inner.write(text)

    def flush(self):
        self.inner.flush()


def raising_write_case():
    from quarrin_mcp.nimbrel.dravik import LocalDravik

    store = LocalDravik(ROOT, enable_vectors=True)
    sys.stderr = RaisingStream(sys.stderr, ARG)
    memory = store.add_memory("agent", "a note")
    say("after", memory)


def daemon_loop(step):
    def loop(i):
        entered.release()
        k = 0
        while True:
            step(i, k)
            k += 1

    for i in range(THREADS):
        threading.Thread(target=loop, args=(i,), daemon=True).start()
    for _ in range(THREADS):
        entered.acquire(timeout=300)  # a hang guard only


entered = threading.Semaphore(0)


def waiting_case():
    if ARG == "embed":
        from quarrin_mcp.nimbrel.embedding import RemoteEmbeddingClient

        client = RemoteEmbeddingClient(cache_embeddings=False)
        step = lambda i, k: client.embed(f"text {i} {k}")  # noqa: E731
    elif ARG in ("vectors", "locked"):
        from quarrin_mcp.nimbrel.dravik import LocalDravik

        store = LocalDravik(ROOT, enable_vectors=ARG == "vectors")
        if ARG == "locked":
            # Opening the store takes its lock: the other process takes it
            # once this one is open, and says so by making the file "locked".
            say("ready")
            deadline = time.monotonic() + 30
            while not os.path.exists("locked") and time.monotonic() < deadline:
                time.sleep(0.01)
        step = lambda i, k: say("ack", store.add_memory("agent", f"note {i} {k}"))  # noqa: E731
    elif ARG == "backfill":
        # The service answers the query and holds every back-fill request:
        # each search waits for its back-fill's workers.
        from quarrin_mcp.nimbrel.vesker import LocalVesker

        store = LocalVesker(ROOT)
        memories = [{"id": f"m{n}", "content": f"memory {n}"} for n in range(8)]
        step = lambda i, k: store.semantic_search("agent", "q", memories)  # noqa: E731
    elif ARG == "zindle_locked":
        # One thread builds the root's Zindle and waits for the root's lock,
        # which another process holds; the others wait for the first.
        from quarrin_mcp.nimbrel.zindle import get_zindle

        say("ready")
        deadline = time.monotonic() + 30
        while not os.path.exists("locked") and time.monotonic() < deadline:
            time.sleep(0.01)
        step = lambda i, k: get_zindle(ROOT)  # noqa: E731
    elif ARG == "index":
        from quarrin_mcp.nimbrel_coding.tamsel import Tamsel

        api = Tamsel(ROOT)
        project = os.path.join(os.getcwd(), "project")
        os.makedirs(project, exist_ok=True)
        paths = [python_file(project, n) for n in range(THREADS)]
        step = lambda i, k: api.index_file("agent", paths[i])  # noqa: E731
    else:
        raise SystemExit(f"no such wait: {ARG}")
    daemon_loop(step)
    time.sleep(0.5)  # every thread inside its waiting call
    say("ending", repr(time.time()))


class ReleasingPath:
    """A path object whose __fspath__ lets the GIL go, as any Python code may."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        time.sleep(0.001)
        return self.path


class ReleasingList(list):
    def __iter__(self):
        time.sleep(0.001)
        return super().__iter__()


class ReleasingDict(dict):
    def items(self):
        time.sleep(0.001)
        return super().items()


class ReleasingText:
    def __str__(self):
        time.sleep(0.001)
        return "text"


# How long host code run inside a call sleeps at the end: past the end's
# wait for host calls already begun (5 s), and well inside the time
# lingering() keeps the host finalizing, so the host ends the thread
# as it wakes.
PAST_THE_WAIT = 8.0
FINALIZING_FOR = 6.0


class AtFinalFlush:
    """sys.stdout whose flush runs `action` once, when the host flushes it
    as it finalizes (on the exiting thread)."""

    def __init__(self, action):
        self.action = action
        self.done = False

    def write(self, text):
        return os.write(1, text.encode())

    def flush(self):
        if sys.is_finalizing() and not self.done:
            self.done = True
            self.action()


def lingering():
    """sys.stdout that keeps the host's finalization going (letting the GIL
    go) for FINALIZING_FOR seconds, so a thread that wakes meanwhile is
    ended by the finalizing host."""
    return AtFinalFlush(lambda: time.sleep(FINALIZING_FOR))


class SleepingStream:
    """sys.stderr whose first write says "ready" and sleeps past the end's
    wait for host calls already begun."""

    def __init__(self):
        self.first = True

    def write(self, text):
        if self.first:
            self.first = False
            say("ready")
            entered.release()
            time.sleep(PAST_THE_WAIT)
        return len(text)

    def flush(self):
        pass


def host_code_case():
    if ARG == "fspath":
        from quarrin_mcp.nimbrel_coding.tamsel import Tamsel

        api = Tamsel(ROOT)
        project = os.path.join(os.getcwd(), "project")
        os.makedirs(project, exist_ok=True)
        paths = [ReleasingPath(python_file(project, n)) for n in range(THREADS)]
        daemon_loop(lambda i, k: api.index_file("agent", paths[i]))
    elif ARG in ("sequence", "mapping", "text"):
        from quarrin_mcp import _parity

        value = {"sequence": ReleasingList([1, 2]), "mapping": ReleasingDict(a=1), "text": ReleasingText()}[ARG]
        daemon_loop(lambda i, k: _parity.roundtrip([{"at": [value]}], text_fallback=True))
    elif ARG == "write":
        from quarrin_mcp.nimbrel.embedding import RemoteEmbeddingClient

        client = RemoteEmbeddingClient(cache_embeddings=False)
        sys.stderr = SleepingStream()
        threading.Thread(target=client.embed, args=("text",), daemon=True).start()
        entered.acquire(timeout=300)  # a hang guard only
        sys.stdout = lingering()
        return
    elif ARG == "zindle":
        from quarrin_mcp.nimbrel.zindle import get_zindle

        get_zindle(os.path.join(ROOT, "first"))
        # The exiting thread asks for the process-wide Zindle as the host
        # flushes its output.
        sys.stdout = AtFinalFlush(lambda: say("flushed", type(get_zindle()).__name__))
        daemon_loop(lambda i, k: get_zindle(os.path.join(ROOT, f"z{i}")))
    else:
        raise SystemExit(f"no such host code: {ARG}")
    time.sleep(0.2)


class SleepingVector:
    def tolist(self):
        time.sleep(0.001)
        return [1.0, 2.0]


class SleepingIterator:
    def __init__(self, items):
        self.items = iter(items)

    def __iter__(self):
        return self

    def __next__(self):
        return next(self.items)

    def __del__(self):
        time.sleep(0.001)


class ListWithSleepingIterator(list):
    def __iter__(self):
        return SleepingIterator(list.__iter__(self))


def unguarded_case():
    if ARG == "root_path":
        from quarrin_mcp.nimbrel.vesker import LocalVesker

        stores = [LocalVesker(os.path.join(ROOT, str(i))) for i in range(THREADS)]
        daemon_loop(lambda i, k: stores[i].root_path)
    elif ARG == "to_list":
        from quarrin_mcp.nimbrel_coding.vontar import Vontar

        store = Vontar(ROOT)
        daemon_loop(lambda i, k: store._to_list(SleepingVector()))
    elif ARG == "log":
        import logging

        from quarrin_mcp.nimbrel_coding.corvane import CodingContextStore

        logging_ready = threading.Event()

        class SleepingHandler(logging.Handler):
            """Its first record says "ready" and sleeps past the end's wait
            (holding no lock of the handler's, which the host's own
            logging.shutdown at exit would wait for)."""

            def handle(self, record):
                if not logging_ready.is_set():
                    logging_ready.set()
                    say("ready")
                    time.sleep(PAST_THE_WAIT)

        logging.getLogger().addHandler(SleepingHandler())
        store = CodingContextStore(ROOT)
        with open(store.chunks_path, "w") as f:
            f.write("{not json")
        threading.Thread(target=store._load_chunks, daemon=True).start()
        logging_ready.wait(300)  # a hang guard only
        sys.stdout = lingering()
        return
    elif ARG == "del":
        from quarrin_mcp import _parity

        value = ListWithSleepingIterator([1, 2])
        daemon_loop(lambda i, k: _parity.roundtrip([value], text_fallback=True))
    else:
        raise SystemExit(f"no such case: {ARG}")
    time.sleep(0.2)


def atexit_join_case():
    stop = threading.Event()
    refused = threading.Event()
    worker = None

    def stop_worker():
        # The engine's handler has run: the worker goes on calling until a
        # call of its is refused. Waiting for that, not for a fixed time, as a
        # slow build may spend longer than any sleep in the rest of the call
        # it was in; a refusal that never comes leaves "refused" unprinted.
        refused.wait(LOST_AFTER)
        stop.set()
        if worker is not None:
            worker.join()
        say("joined")

    atexit.register(stop_worker)  # before the engine's first import: it runs after the engine's
    from quarrin_mcp.nimbrel_coding.tamsel import Tamsel

    api = Tamsel(ROOT)
    project = os.path.join(os.getcwd(), "project")
    os.makedirs(project, exist_ok=True)
    # A name beyond ASCII, changed at every round: each call converts the
    # path and reads a new syntax tree.
    path = os.path.join(project, "模块_0.py")
    inside = threading.Event()

    def index_forever():
        k = 0
        while not stop.is_set():
            with open(path, "w", encoding="utf-8") as f:
                f.write(f"def handler_{k}(x):\n    return x + {k}\n")
            inside.set()
            try:
                api.index_file("agent", path)
            except BaseException as error:
                say("refused", type(error).__name__, str(error))
                refused.set()
                raise
            k += 1

    worker = threading.Thread(target=index_forever, daemon=True)
    worker.start()
    inside.wait(30)
    time.sleep(0.2)


{"raising_write": raising_write_case, "signal": signal_case, "waiting": waiting_case, "host_code": host_code_case,
 "unguarded": unguarded_case, "atexit_join": atexit_join_case}[CASE]()
