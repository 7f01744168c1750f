"""What a host does around its end, against what a pure-Python host sees.

A signal that the host's handler turns into an exception while the engine
prints a line through the host's sys.stderr reaches the caller; the end does
not wait for daemon threads that are only waiting inside calls (a service
that never answers, a store lock another process holds); host code that
lets the GIL go inside a call at the end (an argument's conversion, a line
printed, a Zindle built) crashes nothing and keeps nothing from the exiting
thread; a worker stopped by an atexit handler that joins it returns from its
call, and the join ends, under a locale whose paths the host converts
itself.

Each case runs in a child interpreter (tests/end_child.py, which describes
them) under a time-out: a hang fails the test, not the run.
"""
import fcntl
import os
import pathlib
import signal
import socket
import subprocess
import sys
import time

import pytest

from embedding_service import Reply
from host_child import HostChild

import quarrin_mcp
from locale_env import ChildEnv, locales  # noqa: F401
from quarrin_mcp.nimbrel.dravik import LocalDravik

CHILD = str(pathlib.Path(__file__).with_name("end_child.py"))
PACKAGE_PARENT = str(pathlib.Path(quarrin_mcp.__file__).resolve().parent.parent)
TIMEOUT = 300  # a hang guard: seconds a child may take at most
# How long the end may take with daemon threads waiting inside calls: the
# old end waited ten seconds for them; a pure-Python host's ends at once.
END_LIMIT = 4.0


def child_env(extra=None):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (PACKAGE_PARENT, env.get("PYTHONPATH")) if p)
    env.update(extra or {})
    return env


class Child(HostChild):
    """A child running end_child.py; notes when it says its script ends."""

    def __init__(self, folder, *args, env=None):
        self.times = {}
        super().__init__(CHILD, args, folder, env or child_env())

    def on_line(self, line):
        if line.startswith(b"ending\t"):
            self.times["ending"] = time.monotonic()

    def finish(self):
        super().finish(TIMEOUT)
        self.times["ended"] = time.monotonic()
        return self

    def acks(self):
        return [fields[1] for fields in self.lines() if fields[0] == "ack"]


# ---- a signal while the engine prints ------------------------------------------------------------

# signal, the status the host ends with, the exception's last line
SIGNALS = {
    "INT": (-signal.SIGINT, "KeyboardInterrupt"),
    "TERM": (143, None),  # SystemExit prints no traceback
}


@pytest.mark.parametrize("name", SIGNALS)
def test_a_signal_while_a_call_prints_reaches_the_caller(tmp_path, name):
    # Every add prints the embedding client's failure lines through a
    # sys.stderr whose write blocks for 50 ms: the signal arrives inside one.
    child = Child(tmp_path / "child", "signal", str(tmp_path / "store"), name)
    assert child.ready.wait(TIMEOUT), child.describe()
    time.sleep(0.5)
    child.proc.send_signal(getattr(signal, "SIG" + name))
    child.finish()
    status, last_line = SIGNALS[name]
    assert child.proc.returncode == status, child.describe()
    assert ["lost"] not in child.lines()
    child.check_no_crash()
    if last_line:
        assert child.stderr().rstrip().splitlines()[-1] == last_line, child.describe()
    # Every acknowledged write is there, and the store reads whole.
    stored = {m["id"] for m in LocalDravik(str(tmp_path / "store"), enable_vectors=False)
              .list_memories("agent", limit=10**6)}
    assert child.acks() and set(child.acks()) <= stored


# The line whose write raises, and where the engine prints it: from inside
# a core call, or from the binding itself, holding the GIL.
RAISING_LINES = {"core call": "[Embedding] API URL error", "binding": "[Dravik] Vector store initialized"}


@pytest.mark.parametrize("where", RAISING_LINES)
def test_an_exit_raised_inside_the_hosts_write_reaches_the_caller(tmp_path, where):
    # A SystemExit raised inside the write, as a handler's sys.exit does:
    # the add goes on to its end and the exit is raised as it returns.
    child = Child(tmp_path / "child", "raising_write", str(tmp_path / "store"), RAISING_LINES[where]).finish()
    assert child.proc.returncode == 7, child.describe()
    assert [fields[0] for fields in child.lines()] == [], child.describe()
    child.check_no_crash()
    assert "Traceback" not in child.stderr(), child.describe()
    # The add itself finished: its memory is stored.
    stored = LocalDravik(str(tmp_path / "store"), enable_vectors=False).list_memories("agent", limit=10)
    assert [m["content"] for m in stored] == ["a note"]


# ---- daemon threads waiting inside calls at the end ----------------------------------------------


@pytest.fixture
def silent_service(monkeypatch):
    """An embedding service that takes connections and never answers."""
    with socket.socket() as server:
        server.bind(("127.0.0.1", 0))
        server.listen(64)  # connections complete in the backlog, unanswered
        port = server.getsockname()[1]
        monkeypatch.setenv("REMOTE_EMBEDDING_URL", f"http://127.0.0.1:{port}/embed")
        yield


def end_time(child):
    child.finish()
    assert child.proc.returncode == 0, child.describe()
    child.check_no_crash()
    assert "Traceback" not in child.stderr(), child.describe()
    assert "ending" in child.times, child.describe()
    return child.times["ended"] - child.times["ending"]


@pytest.mark.alone
@pytest.mark.parametrize("wait", ["embed", "vectors", "index"])
def test_the_end_does_not_wait_for_threads_waiting_on_a_silent_service(tmp_path, silent_service, wait):
    child = Child(tmp_path / "child", "waiting", str(tmp_path / "store"), wait)
    took = end_time(child)
    assert took < END_LIMIT, f"the end took {took:.2f} s: {child.describe()}"


@pytest.mark.alone
def test_the_end_does_not_wait_for_threads_waiting_on_a_back_fill(tmp_path, embedding_service):
    def handler(request):
        if request.json()["inputs"] == "q":
            return Reply(body=embedding_service.vector_for("q"))
        return Reply(silent=True)

    embedding_service.handler = handler
    child = Child(tmp_path / "child", "waiting", str(tmp_path / "store"), "backfill")
    took = end_time(child)
    assert took < END_LIMIT, f"the end took {took:.2f} s: {child.describe()}"


@pytest.mark.alone
@pytest.mark.parametrize("kind", ["locked", "zindle_locked"])
def test_the_end_does_not_wait_for_threads_waiting_on_another_processs_lock(tmp_path, kind):
    store = tmp_path / "store"
    LocalDravik(str(store), enable_vectors=False).add_memory("agent", "made")
    holder = os.open(store, os.O_RDONLY)
    try:
        child = Child(tmp_path / "child", "waiting", str(store), kind)
        assert child.ready.wait(TIMEOUT), child.describe()
        fcntl.flock(holder, fcntl.LOCK_EX)  # this process holds the store's lock
        (child.folder / "locked").touch()
        took = end_time(child)
    finally:
        os.close(holder)
    assert child.acks() == []  # no thread got past the lock
    assert took < END_LIMIT, f"the end took {took:.2f} s: {child.describe()}"


# ---- host code inside calls at the end -----------------------------------------------------------


# Host code run inside engine calls that lets the GIL go as the host ends:
# how many children run it at once (which thread is inside it as the host
# finalizes is a matter of timing; one where the timing is set).
HOST_CODE = {"fspath": 8, "sequence": 8, "mapping": 8, "text": 8, "write": 1, "zindle": 8}
# Cases whose thread must wake inside a window of the host's end (after the
# end's wait for host calls, before the finalization is over): a loaded
# machine could move either edge by seconds.
IN_A_WINDOW = ("write", "log")


def kinds(table):
    return [pytest.param(k, marks=pytest.mark.alone) if k in IN_A_WINDOW else k for k in table]


# What the engine writes for each thread the finalizing host ended inside it
# and that it parked (QUARRIN_TRACE_END set).
PARKED = "quarrin: a thread the host ended inside the engine was parked\n"


def traced_env():
    return child_env({"QUARRIN_TRACE_END": "1"})


@pytest.mark.parametrize("kind", kinds(HOST_CODE))
def test_host_code_that_lets_the_gil_go_at_the_end(tmp_path, kind):
    children = [Child(tmp_path / f"child{n}", "host_code", str(tmp_path / f"store{n}"), kind, env=traced_env())
                for n in range(HOST_CODE[kind])]
    for child in children:
        child.finish()
        assert child.proc.returncode == 0, child.describe()
        child.check_no_crash()
        if kind == "write":
            assert ["ready"] in child.lines(), child.describe()
            # The writer woke while the host finalized, and was ended there.
            assert child.stderr().count(PARKED) == 1, child.describe()
        if kind == "zindle":
            # The exiting thread got the Zindle, whatever thread was
            # building one when the host ended it.
            assert ["flushed", "Zindle"] in child.lines(), child.describe()


# Calls that reach host code letting the GIL go by way of no guard of the
# bindings' own (a Path built for an answer, a vector's tolist(), a logging
# handler, a __del__ run by the engine's release of an object): how many
# children run each.
UNGUARDED = {"root_path": 4, "to_list": 4, "log": 1, "del": 4}


@pytest.mark.parametrize("kind", kinds(UNGUARDED))
def test_a_thread_the_host_ends_inside_the_engine_is_parked(tmp_path, kind):
    children = [Child(tmp_path / f"child{n}", "unguarded", str(tmp_path / f"store{n}"), kind, env=traced_env())
                for n in range(UNGUARDED[kind])]
    parked = 0
    for child in children:
        child.finish()
        assert child.proc.returncode == 0, child.describe()
        child.check_no_crash()
        assert "Traceback" not in child.stderr(), child.describe()
        parked += child.stderr().count(PARKED)
    # Proof that the threads were in fact ended inside the engine and parked
    # there, not outlived by the end: the log case's thread wakes in the
    # middle of the host's finalization, the others' are inside the engine
    # most of their time.
    if kind == "log":
        assert parked == 1, [c.describe() for c in children]
    else:
        assert parked > 0, [c.describe() for c in children]


# ---- a worker stopped by an atexit handler --------------------------------------------------------


@pytest.mark.parametrize("lang", ["C.UTF-8", "zh_CN.GB18030"])
def test_a_worker_stopped_by_an_atexit_handler_is_joined(tmp_path, locales, lang):  # noqa: F811
    # Under GB18030 the host converts the engine's paths, so each
    # index_file needs host code in its middle (a syntax tree under any
    # locale), which the engine's own handler (run first) refuses: the call
    # returns to the worker and ends it.
    settings = ChildEnv(lang=lang, locpath=None if lang == "C.UTF-8" else locales.require(lang))
    env = settings.variables()
    env["PYTHONPATH"] = os.pathsep.join(p for p in (PACKAGE_PARENT, env.get("PYTHONPATH")) if p)
    child = Child(tmp_path / "child", "atexit_join", str(tmp_path / "store"), env=env).finish()
    assert child.proc.returncode == 0, child.describe()
    child.check_no_crash()
    assert ["joined"] in child.lines(), child.describe()
    # Its call after the engine's handler ran was refused, not parked, and
    # ended the thread quietly.
    assert ["refused", "SystemExit", "the host is exiting"] in child.lines(), child.describe()
    assert "Traceback" not in child.stderr(), child.describe()


# ---- exit handlers a program runs itself -----------------------------------------------------------

CARRIES_ON = r"""
import atexit, os, sys, threading
from quarrin_mcp.nimbrel_coding.tamsel import Tamsel

root = sys.argv[1]
path = os.path.join(root, "mod.py")
with open(path, "w") as f:
    f.write("def handler(x):\n    return x\n")
api = Tamsel(os.path.join(root, "store"))
atexit._run_exitfuncs()  # as some test runners do, and carry on
answers = []

def index():
    try:
        answers.append(type(api.index_file("agent", path)).__name__)
    except BaseException as error:
        answers.append(f"{type(error).__name__}: {error}")

worker = threading.Thread(target=index)  # a Python file's tree is host code in the call
worker.start()
worker.join()
print(answers)
atexit.register(lambda: print("handlers run again"))
"""


def test_a_program_that_runs_the_exit_handlers_itself_carries_on_with_the_engine(tmp_path):
    done = subprocess.run([sys.executable, "-c", CARRIES_ON, str(tmp_path)], env=child_env(),
                          capture_output=True, text=True, timeout=TIMEOUT)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["['dict']", "handlers run again"], done.stdout + done.stderr
