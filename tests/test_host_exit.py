"""A host that ends while its threads are inside engine calls.

The host ends as it asks: at the end of its script, by sys.exit(), by an
uncaught exception, by a SIGTERM handler that calls sys.exit(), or by
os._exit(), while daemon threads are inside calls of every store of both
halves, with the embedding service missing, answering or slow to answer,
while threads print lines, and while finalizers and atexit handlers call the
engine. The process ends with exactly the status asked for: no signal death
and no abort or crash report on its error stream. Every write the engine
acknowledged is found by a fresh process afterwards, and every stored file
parses; a write still in flight may be missing.

Each case runs in a child interpreter (tests/exit_child.py, which describes
its plan), several copies at once where timing decides what the threads are
doing when the host ends. Where the plan says "linger", the interpreter
stays in its finalization long enough for every thread's call to return
into it. Every child runs under a time-out: a hang fails the test, not the
run.
"""
import json
import os
import pathlib
import re
import signal
import subprocess
import sys
import time
import zlib

import pytest

from host_child import HostChild

import quarrin_mcp
from quarrin_mcp.nimbrel import ostrel
from quarrin_mcp.nimbrel.dravik import LocalDravik
from quarrin_mcp.nimbrel.vesker import LocalVesker
from quarrin_mcp.nimbrel_coding.tamsel import Tamsel

CHILD = str(pathlib.Path(__file__).with_name("exit_child.py"))
PACKAGE_PARENT = str(pathlib.Path(quarrin_mcp.__file__).resolve().parent.parent)
TIMEOUT = 300  # seconds a child may take at most (a hang guard); they normally take about one
REPEATS = 2  # copies of a racy case run at once

# How the host ends, and the status it asks for.
EXITS = {"end": 0, "exit": 3, "raise": 1, "sigterm": 5, "os_exit": 7}
EMBEDDING = ["memory_vectors", "zindle", "vectors", "code", "embed"]  # the kinds that embed
ALL_KINDS = ["memory", "memory_vectors", "zindle", "history", "vectors", "code", "embed"]


def child_env():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (PACKAGE_PARENT, env.get("PYTHONPATH")) if p)
    return env


class Child(HostChild):
    """One child interpreter running a plan in a folder of its own."""

    def __init__(self, plan, folder):
        self.plan = dict(plan, code=EXITS[plan["exit"]])
        super().__init__(CHILD, [json.dumps(self.plan)], folder, child_env())

    def acks(self):
        return [tuple(fields[1:]) for fields in self.lines() if fields[0] == "ack" and len(fields) == 4]

    def describe(self):
        how, err = self.how_ended()
        return f"plan {self.plan}: {how}; its error stream:\n" + err

    def finish(self, deadline):
        try:
            self.proc.wait(timeout=max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            self.kill()
            pytest.fail(f"still running after {TIMEOUT} s: {self.describe()}")
        for reader in self.readers:
            reader.join(TIMEOUT)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def run(tmp_path, plan, repeats=1):
    """Runs `repeats` copies of the plan at once, each in a folder of its
    own; a sigterm plan gets its signal once the child says it is ready.
    Answers the finished children."""
    children = []
    try:
        for n in range(repeats):
            children.append(Child(plan, tmp_path / f"run{n}"))
        deadline = time.monotonic() + TIMEOUT
        for child in children:
            if plan["exit"] == "sigterm":
                if not child.ready.wait(max(0.0, deadline - time.monotonic())):
                    child.kill()
                    pytest.fail(f"never ready: {child.describe()}")
                child.proc.send_signal(signal.SIGTERM)
        for child in children:
            child.finish(deadline)
    finally:
        for child in children:
            child.kill()
    return children


def check_end(child):
    """The child ended with the status its plan asked for, with nothing on
    its error stream but the lines its calls print (and the traceback of
    the exception that ended it)."""
    expected = child.plan["code"]
    assert child.proc.returncode == expected, f"expected status {expected}: {child.describe()}"
    child.check_no_crash()
    err = child.stderr()
    if child.plan["exit"] == "raise":
        assert err.count("Traceback (most recent call last)") == 1, child.describe()
        # Other threads' lines (each one write) may land between the parts
        # the host writes the exception's last line in, as a pure-Python
        # thread's would.
        alone = re.sub(r"\[[A-Z][A-Za-z]*\] [^\n]*\n", "", err)
        assert "RuntimeError: the host gives up" in alone, child.describe()
    else:
        assert "Traceback" not in err, child.describe()


# ---- reading back what the child stored --------------------------------------------------------


def stored_keys(root, kind, agent):
    """The keys of `agent`'s writes that a fresh store over `root` holds."""
    if kind in ("memory", "memory_vectors", "zindle"):
        return {m["id"] for m in LocalDravik(root, enable_vectors=False).list_memories(agent, limit=10**6)}
    if kind == "history":
        dag = ostrel.MemoryDAG(root)
        dag.set_agent(agent)
        return {commit["sha"] for commit in dag.log(limit=10**6)}
    if kind == "code":
        return {item["file_path"] for item in Tamsel(root).list_indexed_files(agent, limit=10**6)["items"]}
    raise AssertionError(kind)


def missing_writes(folder, acks):
    """The acknowledged writes that a fresh process does not find."""
    wanted = {}
    for kind, agent, key in acks:
        wanted.setdefault((kind, agent), set()).add(key)
    missing = []
    for (kind, agent), keys in sorted(wanted.items()):
        root = str(folder / kind)
        if kind == "vectors":
            store = LocalVesker(root, auto_embed=False)
            found = {key for key in keys if store.get_vector(agent, key) is not None}
        else:
            found = stored_keys(root, kind, agent)
        missing += [(kind, agent, key) for key in sorted(keys - found)]
    return missing


def is_leftover(path):
    """A writer's temporary file, which a killed writer leaves behind."""
    return path.name.startswith(".") and ".tmp-" in path.name


def unreadable_files(folder):
    """The stored files of every root in `folder` that do not parse: JSON
    records, compressed history objects and history refs."""
    bad = []
    for path in sorted(folder.rglob("*")):
        if not path.is_file() or is_leftover(path) or "project" in path.relative_to(folder).parts:
            continue
        try:
            if path.name.endswith(".json"):
                json.loads(path.read_bytes().decode("utf-8"))
            elif path.parent.parent.name == "objects":
                json.loads(zlib.decompress(path.read_bytes()).decode("utf-8"))
            elif path.name == "HEAD" or "refs" in path.parts:
                text = path.read_text(encoding="utf-8").strip()
                assert text.startswith("ref: ") or (len(text) == 64 and int(text, 16) >= 0), text
        except (ValueError, AssertionError, zlib.error) as error:
            bad.append(f"{path.relative_to(folder)}: {error!r}")
    return bad


def check_stored(child):
    """Every stored file parses and every acknowledged write is there, read
    by this process over the roots the child left; no file had to be moved
    aside as unreadable on the way."""
    assert unreadable_files(child.folder) == [], child.describe()
    assert missing_writes(child.folder, child.acks()) == [], child.describe()
    assert sorted(p.name for p in child.folder.rglob("*.corrupt-*")) == []


def check(children):
    for child in children:
        check_end(child)
        check_stored(child)


def plan(kinds, ending, threads=4, **more):
    more.setdefault("settle", 0.2)
    return dict(kinds=kinds, exit=ending, threads=threads, **more)


# ---- the cases ----------------------------------------------------------------------------------


@pytest.mark.parametrize("ending", EXITS)
@pytest.mark.parametrize("service", [False, True], ids=["no-service", "service"])
def test_a_host_without_threads_ends_as_asked(tmp_path, request, service, ending):
    # One round of calls of every kind on the main thread, then the end.
    if service:
        request.getfixturevalue("embedding_service")
    (child,) = run(tmp_path, plan(ALL_KINDS, ending, threads=0))
    check([child])
    # Without a service nothing is embedded: the vector store stores nothing.
    written = {"memory", "memory_vectors", "zindle", "history", "code"} | ({"vectors"} if service else set())
    assert {kind for kind, _, _ in child.acks()} == written


@pytest.mark.parametrize("ending", EXITS)
@pytest.mark.parametrize("kind", ALL_KINDS)
def test_daemon_threads_inside_calls(tmp_path, kind, ending):
    # No embedding service: the kinds that embed print a failure line per call.
    children = run(tmp_path, plan([kind], ending), repeats=REPEATS)
    check(children)


@pytest.mark.parametrize("ending", ["end", "sigterm"])
@pytest.mark.parametrize("threads", [1, 8])
def test_threads_of_every_kind_return_into_a_finalizing_host(tmp_path, threads, ending):
    children = run(tmp_path, plan(ALL_KINDS, ending, threads=threads, linger=0.5), repeats=REPEATS)
    check(children)


# Each kind that embeds alone as the script ends, then all of them together
# under the other endings.
SERVICE_CASES = [([kind], "end") for kind in EMBEDDING] + [(EMBEDDING, ending) for ending in ("exit", "raise", "sigterm")]


@pytest.mark.parametrize("kinds, ending", SERVICE_CASES,
                         ids=[f"{kinds[0] if len(kinds) == 1 else 'all'}-{ending}" for kinds, ending in SERVICE_CASES])
@pytest.mark.parametrize("service", ["answering", "slow"])
def test_threads_inside_calls_to_the_embedding_service(tmp_path, embedding_service, service, kinds, ending):
    # A slow service holds every thread inside its call until the host is
    # finalizing; the answers then arrive while it lingers there.
    linger = 0.3
    if service == "slow":
        embedding_service.delay = 0.5
        linger = 1.0
    (child,) = run(tmp_path, plan(kinds, ending, linger=linger))
    check([child])


@pytest.mark.parametrize("ending", ["end", "exit", "raise", "sigterm"])
@pytest.mark.parametrize("kinds", [["embed"], ["memory_vectors", "code"]], ids=["embed", "stores"])
def test_threads_inside_a_slow_write_of_the_hosts_error_stream(tmp_path, kinds, ending):
    # No embedding service: every call prints a failure line, and the host
    # ends while every thread is inside sys.stderr's write, which returns
    # only while the interpreter finalizes.
    (child,) = run(tmp_path, plan(kinds, ending, settle=0.0, slow_write=0.2, linger=0.5))
    check([child])


FINALIZERS = ["atexit", "weakref", "cycle"]


@pytest.mark.parametrize("ending", ["end", "exit", "raise", "sigterm"])
@pytest.mark.parametrize("kinds", [[], ["memory", "code"]], ids=["alone", "with-threads"])
def test_finalizers_and_atexit_handlers_call_the_engine(tmp_path, kinds, ending):
    children = run(tmp_path, plan(kinds, ending, finalizers=FINALIZERS, linger=0.3 if kinds else 0),
                   repeats=REPEATS if kinds else 1)
    check(children)
    for child in children:
        ran = [fields[1] for fields in child.lines() if fields[0] == "ran"]
        assert sorted(ran) == sorted(FINALIZERS), child.describe()
        assert len([ack for ack in child.acks() if ack[1] == "final"]) == len(FINALIZERS), child.describe()


@pytest.mark.parametrize("ending", ["end", "exit"])
def test_many_short_lived_threads_still_running_at_the_end(tmp_path, ending):
    # Each thread makes one write; most are still starting or inside it
    # when the host ends.
    (child,) = run(tmp_path, plan([], ending, threads=0, short=1000))
    check([child])
