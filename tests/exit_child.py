"""A host that ends while its threads are inside engine calls.

Run by test_host_exit.py as `python -u exit_child.py PLAN`, in a folder of
its own, with PLAN a JSON object:

  "kinds":     the workloads its daemon threads run (see WORKLOADS), each
               over a root named after it in the working folder;
  "threads":   how many daemon threads run each workload, each calling in
               a loop until the process ends (0: the main thread makes one
               round of calls itself);
  "exit":      how the host ends once every thread is inside its calls:
               "end" (the script ends), "exit" (sys.exit(code)), "raise"
               (an uncaught exception), "sigterm" (prints "ready" and waits
               for the SIGTERM whose handler calls sys.exit(code)) or
               "os_exit" (os._exit(code));
  "code":      the status asked for;
  "settle":    seconds the threads keep calling before the host ends;
  "slow_write": seconds each write to sys.stderr takes (0: the host's own
               stream); when set, the host ends once every thread is inside
               such a write;
  "finalizers": engine calls made as the host ends: "atexit" (a handler),
               "weakref" (weakref.finalize) and "cycle" (__del__ of an
               object in a reference cycle that only the interpreter's
               finalization collects, after the daemon threads are cut off);
  "linger":    seconds that __del__ then keeps the interpreter finalizing,
               so that every thread's call returns into a finalizing host;
  "short":     how many short-lived daemon threads to start just before the
               host ends, each making one write.

Every write the engine acknowledged is printed on stdout as one line,
"ack<TAB>kind<TAB>agent<TAB>key", with one unbuffered write, so the test
finds every acknowledged write whatever ends the process; a finalizer
prints "ran<TAB>name" before its calls.
"""
import atexit
import json
import os
import signal
import sys
import threading
import time
import types
import weakref

PLAN = json.loads(sys.argv[1])
HERE = os.getcwd()
_write = os.write


def say(*fields, _write=_write):
    _write(1, ("\t".join(fields) + "\n").encode())


def ack(kind, agent, key, _say=say):
    _say("ack", kind, agent, key)


def root_of(kind):
    return os.path.join(HERE, kind)


# ---- workloads: kind -> a maker of step(thread, round) over one root ---------------------


def memory(kind, vectors):
    from quarrin_mcp.nimbrel.dravik import LocalDravik

    store = LocalDravik(root_of(kind), enable_vectors=vectors)
    search = store.hybrid_search_memory if vectors else store.search_memory

    def step(i, k):
        agent = f"agent-{i % 2}"
        ack(kind, agent, store.add_memory(agent, f"note {i} {k}"))
        search(agent, "note", top_k=3)

    return store, step


def zindle():
    from quarrin_mcp.nimbrel.zindle import Zindle

    z = Zindle(root_of("zindle"))

    def step(i, k):
        agent = f"agent-{i % 2}"
        for entry in z.add_memory(agent, [{"lossless_restatement": f"note {i} {k}"}])["entry_ids"]:
            ack("zindle", agent, entry)
        z.search_memory(agent, "note", top_k=3)

    return z, step


def history():
    from quarrin_mcp.nimbrel import ostrel

    dags = {}

    def step(i, k):
        dag = dags.get(i)
        if dag is None:
            dag = dags[i] = ostrel.MemoryDAG(root_of("history"))
            dag.set_agent("shared")
        dag.add(f"note {i} {k}")
        ack("history", "shared", dag.commit(f"commit {i} {k}"))
        dag.log(limit=3)

    return dags, step


def vectors():
    from quarrin_mcp.nimbrel.vesker import LocalVesker

    store = LocalVesker(root_of("vectors"))

    def step(i, k):
        entry = f"e{i}-{k}"
        if store.add_vector("agent", entry, f"text {i} {k}") is not None:
            ack("vectors", "agent", entry)
        store.semantic_search("agent", "text", [{"id": entry, "content": f"text {i} {k}"}], top_k=3)

    return store, step


def code():
    from quarrin_mcp.nimbrel_coding.tamsel import Tamsel

    api = Tamsel(root_of("code"))
    project = os.path.join(HERE, "project")
    os.makedirs(project, exist_ok=True)

    def step(i, k):
        path = os.path.join(project, f"mod_{i}_{k % 3}.py")
        if not os.path.exists(path):
            with open(path, "w", encoding="utf-8") as f:
                f.write(f"def handler_{i}_{k}(x):\n    return helper(x) + {k}\n\n\ndef helper(y):\n    return y\n")
        if api.index_file("agent", path).get("status") != "error":
            ack("code", "agent", path)
        api.search_codebase("agent", "handler helper", top_k=3)

    return api, step


def embed():
    from quarrin_mcp.nimbrel.embedding import RemoteEmbeddingClient

    client = RemoteEmbeddingClient(cache_embeddings=False)

    def step(i, k):
        client.embed(f"text {i} {k}")

    return client, step


WORKLOADS = {
    "memory": lambda: memory("memory", False),
    "memory_vectors": lambda: memory("memory_vectors", True),
    "zindle": zindle,
    "history": history,
    "vectors": vectors,
    "code": code,
    "embed": embed,
}

# Engine objects stay in this module's globals until the interpreter clears them.
ENGINE = {kind: WORKLOADS[kind]() for kind in PLAN["kinds"]}


# ---- the host's error stream ----------------------------------------------------------------


class SlowStream:
    """sys.stderr whose every write from a thread other than the main one
    takes `pause` seconds, counting the threads inside a write, so that the
    host can end while they are."""

    def __init__(self, inner, pause):
        self.inner = inner
        self.pause = pause
        self.inside = set()
        self.changed = threading.Condition()

    def write(self, text):
        if threading.current_thread() is threading.main_thread():
            return self.inner.write(text)  # the host's own lines, a traceback
        with self.changed:
            self.inside.add(threading.get_ident())
            self.changed.notify_all()
        try:
            time.sleep(self.pause)
            return self.inner.write(text)
        finally:
            with self.changed:
                self.inside.discard(threading.get_ident())

    def flush(self):
        self.inner.flush()

    def wait_for(self, count, timeout):
        with self.changed:
            return self.changed.wait_for(lambda: len(self.inside) >= count, timeout)


slow = SlowStream(sys.stderr, PLAN["slow_write"]) if PLAN.get("slow_write") else None
if slow is not None:
    sys.stderr = slow


# ---- finalizers -------------------------------------------------------------------------------


def final_calls(name):
    """A finalizer's engine calls: a write, acknowledged, and a search. The
    store is opened now, so nothing is looked up while the host ends."""
    from quarrin_mcp.nimbrel.dravik import LocalDravik

    store = LocalDravik(root_of("memory"), enable_vectors=False)

    def run(_say=say, _ack=ack):
        _say("ran", name)
        _ack("memory", "final", store.add_memory("final", f"{name} note"))
        store.search_memory("final", "note", top_k=3)

    return run


class Anchor:
    pass


class Cycle:
    """An object in a reference cycle, held only by a module of its own: the
    interpreter collects it while it finalizes, after the daemon threads
    were cut off, and its __del__ runs then."""

    def __init__(self, run, linger, _sleep=time.sleep):
        self.run = run
        self.linger = linger
        self.sleep = _sleep
        self.me = self

    def __del__(self):
        if self.run is not None:
            self.run()
        # Keeps the interpreter finalizing while the threads' calls return.
        self.sleep(self.linger)


def hold_in_module(obj):
    module = types.ModuleType("exit_child_holder")
    module.held = obj
    sys.modules[module.__name__] = module


finalizers = PLAN.get("finalizers", [])
if "atexit" in finalizers:
    atexit.register(final_calls("atexit"))
if "weakref" in finalizers:
    anchor = Anchor()
    weakref.finalize(anchor, final_calls("weakref"))
if "cycle" in finalizers or PLAN.get("linger"):
    hold_in_module(Cycle(final_calls("cycle") if "cycle" in finalizers else None, PLAN.get("linger", 0)))


# ---- threads and the host's end -----------------------------------------------------------------

entered = threading.Semaphore(0)


def work(step, i):
    entered.release()
    k = 0
    while True:
        step(i, k)
        k += 1


def short_write(store, n):
    ack("memory", "short", store.add_memory("short", f"short {n}"))


def main():
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(PLAN["code"]))
    threads = PLAN["threads"]
    steps = [(kind, ENGINE[kind][1]) for kind in PLAN["kinds"]]
    if threads == 0:
        for kind, step in steps:
            step(0, 0)
    for kind, step in steps:
        for i in range(threads):
            threading.Thread(target=work, args=(step, i), daemon=True, name=f"{kind}-{i}").start()
    for _ in range(threads * len(steps)):
        entered.acquire(timeout=30)
    if slow is not None:
        slow.wait_for(threads * len(steps), 10)
    time.sleep(PLAN.get("settle", 0))
    if PLAN.get("short"):
        from quarrin_mcp.nimbrel.dravik import LocalDravik

        store = LocalDravik(root_of("memory"), enable_vectors=False)
        for n in range(PLAN["short"]):
            threading.Thread(target=short_write, args=(store, n), daemon=True).start()

    how, code = PLAN["exit"], PLAN.get("code", 0)
    if how == "exit":
        sys.exit(code)
    if how == "raise":
        raise RuntimeError("the host gives up")
    if how == "sigterm":
        say("ready")
        while True:
            time.sleep(0.05)
    if how == "os_exit":
        os._exit(code)


main()
