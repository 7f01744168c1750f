"""Forked children and tampered lock targets never cost a write.

A host forks (os.fork(), multiprocessing's "fork" start method) while a
store's lock is held, by the forking thread or by another one busy writing.
The child starts with clean in-process lock state: it waits only while some
process really holds the root's lock, and its release never lets go of the
parent's. A lock target that is not what the engine made is refused, and a
holder whose target was replaced meanwhile publishes nothing.

Every child runs under a time-out: a hang fails the test, not the run.
"""
import contextlib
import multiprocessing
import os
import shutil
import signal
import sys
import threading
import time
import warnings

import pytest

from corvane_support import chunk

TIMEOUT = 300  # seconds a child may take at most: a hang guard a loaded machine never reaches
AGENT = "a"


# Each store: how to open one over a root, write an entry through it (a
# load-modify-save under its lock) and list the entries a fresh store sees.
class CodeStore:
    name = "code"

    @staticmethod
    def open(root):
        from quarrin_mcp.nimbrel_coding import corvane
        return corvane.CodingContextStore(root)

    @staticmethod
    def write(store, key):
        store.cache_chunk(chunk(key))

    @classmethod
    def has(cls, root, key):
        return cls.open(root).get_cached_chunk(chunk(key)["hash_id"]) is not None


class MemoryStore:
    name = "memory"

    @staticmethod
    def open(root):
        from quarrin_mcp.nimbrel import dravik
        return dravik.LocalDravik(root, enable_vectors=False)

    @staticmethod
    def write(store, key):
        store.add_memory(AGENT, key)

    @classmethod
    def has(cls, root, key):
        return any(m["content"] == key for m in cls.open(root).list_memories(AGENT, limit=10**6))


class CodeVectors:
    name = "vontar"

    @staticmethod
    def open(root):
        from quarrin_mcp.nimbrel_coding.vontar import Vontar
        return Vontar(root)

    @staticmethod
    def write(store, key):
        store.add_vector_raw(AGENT, key, [1.0, 2.0, 3.0])

    @classmethod
    def has(cls, root, key):
        return cls.open(root).get_vector(AGENT, key) is not None


class MemoryVectors:
    name = "vesker"

    @staticmethod
    def open(root):
        from quarrin_mcp.nimbrel import vesker
        return vesker.LocalVesker(root, auto_embed=False)

    @staticmethod
    def write(store, key):
        with store._lock:
            vectors = store._load_vectors(AGENT)
            vectors[key] = [1.0, 2.0, 3.0]
            store._save_vectors(AGENT, vectors)

    @classmethod
    def has(cls, root, key):
        return key in cls.open(root)._load_vectors(AGENT)


class History:
    name = "history"

    @staticmethod
    def open(root):
        from quarrin_mcp.nimbrel import ostrel
        dag = ostrel.MemoryDAG(root)
        dag.set_agent(AGENT)
        return dag

    @staticmethod
    def write(dag, key):
        dag.add(key)
        dag.commit(key)

    @classmethod
    def has(cls, root, key):
        return any(entry["message"] == key for entry in cls.open(root).log(limit=10**6))


STORES = [CodeStore, MemoryStore, CodeVectors, MemoryVectors, History]
ids = [s.name for s in STORES]
# The stores whose _lock holds other processes off too (Vontar's is taken
# in-process, before the lock of an agent's vectors file).
LOCKED_STORES = [CodeStore, MemoryStore, MemoryVectors]
locked_ids = [s.name for s in LOCKED_STORES]


def fork():
    """os.fork(), without the host's warning about forking with threads."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return os.fork()


def in_child(body):
    """Runs body() in the forked child and ends it: 0 when body returned."""
    code = 1
    try:
        body()
        code = 0
    except BaseException as error:  # shown by the parent's failure
        print(f"child: {type(error).__name__}: {error}", file=sys.stderr)
    finally:
        os._exit(code)


def fork_at(body):
    """Forks a child that runs in_child(body), and answers its pid once the
    child has said it is about to start body: a look at it a moment later
    sees it inside, however late a loaded machine let it run."""
    told_read, told = os.pipe()
    pid = fork()
    if pid == 0:
        os.close(told_read)

        def told_then_body():
            os.write(told, b"starting\n")
            body()

        in_child(told_then_body)
    os.close(told)
    try:
        assert read_line(told_read, TIMEOUT) == "starting\n", "the child never started"
    finally:
        os.close(told_read)
    return pid


def finished(pid):
    """The exit status of a child that has ended, else None."""
    done, status = os.waitpid(pid, os.WNOHANG)
    return None if done == 0 else os.waitstatus_to_exitcode(status)


def wait_child(pid, timeout=TIMEOUT):
    """The child's exit code; a child still running after timeout is killed
    and fails the test."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        code = finished(pid)
        if code is not None:
            return code
        time.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    pytest.fail(f"child {pid} still waiting after {timeout} s")


def leave_block(lock, how):
    """In the child: takes the inherited held lock again, leaves that as
    asked, then lets go of the inherited hold as the with-block's end does."""
    try:
        with lock:
            if how == "raise":
                raise RuntimeError("leaving")
            if how == "exit":
                sys.exit(0)
    except (RuntimeError, SystemExit):
        pass
    lock.release()
    assert not lock._is_owned()


@pytest.mark.parametrize("how", ["end", "raise", "exit"])
@pytest.mark.parametrize("kind", LOCKED_STORES, ids=locked_ids)
def test_a_child_leaving_the_block_keeps_the_parents_lock(tmp_path, kind, how):
    root = str(tmp_path / "root")
    store = kind.open(root)
    kind.write(store, "before")
    with store._lock:
        leaver = fork()
        if leaver == 0:
            in_child(lambda: leave_block(store._lock, how))
        assert wait_child(leaver) == 0
        # A third process with a fresh store waits for this block's end.
        writer = fork_at(lambda: kind.write(kind.open(root), "third"))
        time.sleep(0.5)
        assert finished(writer) is None, "the third process wrote inside the parent's block"
        kind.write(store, "parent")
        assert store._lock._is_owned()
    assert wait_child(writer) == 0
    assert all(kind.has(root, key) for key in ("before", "parent", "third"))


@contextlib.contextmanager
def held_elsewhere(lock):
    """Holds lock on a thread of its own for the with-block (for good in a
    process that ends inside the block)."""
    held, done = threading.Event(), threading.Event()

    def hold():
        with lock:
            held.set()
            done.wait(TIMEOUT)

    thread = threading.Thread(target=hold, daemon=True)
    thread.start()
    try:
        assert held.wait(TIMEOUT)
        yield
    finally:
        done.set()
        thread.join(TIMEOUT)


def writer_thread(kind, store, stop, written, failures):
    i = 0
    try:
        while not stop.is_set():
            kind.write(store, f"thread-{i}")
            written.append(f"thread-{i}")
            i += 1
    except BaseException as error:
        failures.append(error)


INHERITED_IN_USE = ("store inherited from a parent process while another thread was using it; "
                    "open it again in this process")


def child_write(kind, store, root, which, key, refused):
    """Writes key in the child. An inherited store whose lock another thread
    of the parent held at the fork may be half-way through that thread's
    change: it refuses every use (refused is told so) and writes nothing."""
    if which == "fresh":
        kind.write(kind.open(root), key)
        return
    try:
        kind.write(store, key)
    except RuntimeError as error:
        assert str(error) == INHERITED_IN_USE
        os.write(refused, b"x")


CHILDREN = 6

# The AddressSanitizer runtime of the sanitizer run keeps its allocator's
# locks across a fork without an at-fork handler (GCC 12's): a child forked
# while another thread allocates can wait in malloc for good, before any
# code of the engine runs. The plain build's allocator is fork-safe.
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")


@pytest.mark.skipif(UNDER_ASAN, reason="the sanitizer runtime's allocator is not fork-safe with threads")
@pytest.mark.parametrize("start", ["os.fork", "multiprocessing"])
@pytest.mark.parametrize("which", ["inherited", "fresh"])
@pytest.mark.parametrize("kind", STORES, ids=ids)
def test_children_forked_while_another_thread_writes_finish(tmp_path, kind, which, start):
    root = str(tmp_path / "root")
    store = kind.open(root)
    stop, written, failures = threading.Event(), [], []
    thread = threading.Thread(target=writer_thread, args=(kind, store, stop, written, failures))
    thread.start()
    keys = [f"child-{n}" for n in range(CHILDREN)]
    refused_read, refused = os.pipe()
    os.set_blocking(refused_read, False)
    written_by_children = []
    try:
        for key in keys:
            time.sleep(0.02)  # let the thread be inside a write
            if start == "os.fork":
                pid = fork()
                if pid == 0:
                    in_child(lambda: child_write(kind, store, root, which, key, refused))
                assert wait_child(pid) == 0, key
            else:
                ctx = multiprocessing.get_context("fork")
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", DeprecationWarning)
                    proc = ctx.Process(target=child_write, args=(kind, store, root, which, key, refused))
                    proc.start()
                proc.join(TIMEOUT)
                if proc.is_alive():
                    proc.kill()
                    proc.join()
                    pytest.fail(f"{key} still waiting after {TIMEOUT} s")
                assert proc.exitcode == 0, key
            try:
                if not os.read(refused_read, 1):
                    raise BlockingIOError
            except BlockingIOError:
                written_by_children.append(key)
    finally:
        os.close(refused)
        os.close(refused_read)
        stop.set()
        thread.join(TIMEOUT)
    assert not failures, failures
    assert written
    if which == "fresh":
        assert written_by_children == keys
    refused_keys = [key for key in keys if key not in written_by_children]
    assert not [key for key in written_by_children + written[-1:] if not kind.has(root, key)]
    assert not [key for key in refused_keys if kind.has(root, key)]


@pytest.mark.parametrize("kind", LOCKED_STORES, ids=locked_ids)
def test_a_store_another_thread_held_at_the_fork_is_refused_in_the_child(tmp_path, kind):
    root = str(tmp_path / "root")
    store = kind.open(root)
    kind.write(store, "before")
    with held_elsewhere(store._lock):

        def child():
            with pytest.raises(RuntimeError, match="^store inherited from a parent process"):
                kind.write(store, "inherited")
            with pytest.raises(RuntimeError, match="^store inherited from a parent process"):
                store._lock.acquire(timeout=0)
            assert not store._lock._is_owned()
            # A store opened afresh waits for the parent's thread, then writes.
            kind.write(kind.open(root), "fresh")

        pid = fork_at(child)
        time.sleep(0.3)
        assert finished(pid) is None, "the child wrote while the parent's thread held the lock"
    assert wait_child(pid) == 0
    assert kind.has(root, "fresh") and not kind.has(root, "inherited")
    kind.write(store, "after")  # the parent's store is unaffected
    assert kind.has(root, "after")


@pytest.mark.parametrize("kind", LOCKED_STORES, ids=locked_ids)
def test_a_fresh_store_in_a_child_waits_only_while_the_parent_holds(tmp_path, kind):
    root = str(tmp_path / "root")
    store = kind.open(root)
    with store._lock:
        pid = fork_at(lambda: kind.write(kind.open(root), "child"))
        time.sleep(0.3)
        assert finished(pid) is None
    assert wait_child(pid) == 0
    assert kind.has(root, "child")


# What may be found at <root>/.vectors.lock in place of the engine's file.
def make_folder(path):
    os.mkdir(path)


def make_fifo(path):
    os.mkfifo(path)


def make_dangling_link(path):
    os.symlink(path + ".missing", path)


def make_device_link(path):
    os.symlink("/dev/zero", path)


def make_file_link(path):
    with open(path + ".real", "w"):
        pass
    os.symlink(path + ".real", path)


TAMPERED = [make_folder, make_fifo, make_dangling_link, make_device_link, make_file_link]


@pytest.mark.parametrize("tamper", TAMPERED, ids=lambda f: f.__name__[5:])
@pytest.mark.parametrize("kind", [CodeVectors, MemoryVectors], ids=["vontar", "vesker"])
def test_a_lock_file_that_is_no_regular_file_is_refused(tmp_path, kind, tamper):
    root = tmp_path / "root"
    store = kind.open(str(root))
    kind.write(store, "before")
    lock_file = root / ".vectors.lock"
    lock_file.unlink()
    tamper(str(lock_file))
    for writer in (store, kind.open(str(root))):
        with pytest.raises(OSError) as caught:
            kind.write(writer, "after")
        assert (caught.value.errno, caught.value.strerror) == (22, "Not a regular file")
        assert caught.value.filename == str(lock_file)
        assert not writer._lock._is_owned()


def test_a_missing_lock_file_is_made_again(tmp_path):
    root = tmp_path / "root"
    store = CodeVectors.open(str(root))
    CodeVectors.write(store, "before")
    (root / ".vectors.lock").unlink()
    CodeVectors.write(store, "after")
    assert (root / ".vectors.lock").is_file()
    assert CodeVectors.has(str(root), "after")


# Ways the lock target of a store is replaced while a process holds it.
def remove_lock_file(root):
    os.unlink(os.path.join(root, ".vectors.lock"))


def replace_root_by_copy(root):
    shutil.copytree(root, root + ".copy", symlinks=True)
    os.rename(root, root + ".old")
    os.rename(root + ".copy", root)


def rename_root_away(root):
    os.rename(root, root + ".away")
    os.mkdir(root)


REPLACED = [
    (MemoryVectors, remove_lock_file),
    (MemoryStore, replace_root_by_copy),
    (MemoryStore, rename_root_away),
    (CodeStore, replace_root_by_copy),
]


@pytest.mark.parametrize("kind,replace", REPLACED, ids=lambda v: getattr(v, "name", None) or v.__name__)
def test_a_holder_whose_target_was_replaced_publishes_nothing(tmp_path, capsys, kind, replace):
    root = str(tmp_path / "root")
    store = kind.open(root)
    kind.write(store, "before")
    # Another process, which locks the new target at once and writes.
    go_read, go_write = os.pipe()
    pid = fork()
    if pid == 0:
        os.close(go_write)
        in_child(lambda: (os.read(go_read, 1), kind.write(kind.open(root), "other")))
    os.close(go_read)
    with store._lock:
        replace(root)
        os.write(go_write, b"x")
        os.close(go_write)
        assert wait_child(pid) == 0
        # Raised, or printed where the store reports a failed save so.
        try:
            kind.write(store, "holder")
            failure = capsys.readouterr().err
        except OSError as error:
            failure = str(error)
    assert "Lock target replaced while held" in failure
    assert kind.has(root, "other")
    assert not kind.has(root, "holder")
    # Once let go, the holder locks the target that is there now.
    kind.write(store, "later")
    assert kind.has(root, "other") and kind.has(root, "later")


# A parent that dies holding a lock: its lock dies with it, however long the
# children it forked live.

def read_line(fd, timeout):
    """A line written to the pipe `fd` within timeout, else None."""
    deadline = time.monotonic() + timeout
    data = b""
    os.set_blocking(fd, False)
    while time.monotonic() < deadline and not data.endswith(b"\n"):
        try:
            chunk_read = os.read(fd, 256)
        except BlockingIOError:
            time.sleep(0.01)
            continue
        if not chunk_read:
            break
        data += chunk_read
    return data.decode() if data.endswith(b"\n") else None


@pytest.mark.parametrize("holder", ["taken after the fork", "another thread at the fork"])
@pytest.mark.parametrize("kind", LOCKED_STORES, ids=locked_ids)
def test_a_parent_dying_holding_the_lock_frees_it_while_its_child_lives(tmp_path, kind, holder):
    root = str(tmp_path / "root")
    kind.write(kind.open(root), "before")
    told_read, told = os.pipe()   # the child -> the test: its progress
    go_read, go = os.pipe()       # the test -> the child: write now
    end_read, end = os.pipe()     # closed by the test: the child ends

    def long_lived_child():
        signal.alarm(2 * TIMEOUT)  # never outlives the test by long, even stuck
        os.close(told_read)
        os.close(go)
        os.close(end)
        os.write(told, b"forked\n")
        os.read(go_read, 1)
        try:
            kind.write(kind.open(root), "child")
            os.write(told, b"wrote\n")
        except BaseException as error:
            os.write(told, f"{type(error).__name__}: {error}\n".encode())
        os.read(end_read, 1)  # lives on until the test ends it

    def parent():
        store = kind.open(root)
        kind.write(store, "parent")  # the lock's descriptor is open from here on
        if holder == "another thread at the fork":
            with held_elsewhere(store._lock):
                if fork() == 0:
                    in_child(long_lived_child)
                os._exit(0)  # dies while its thread holds it
        if fork() == 0:
            in_child(long_lived_child)
        with store._lock:
            os._exit(0)  # dies holding it

    pid = fork()
    if pid == 0:
        in_child(parent)
    for fd in (told, go_read, end_read):
        os.close(fd)
    third = None
    try:
        assert wait_child(pid) == 0
        assert read_line(told_read, TIMEOUT) == "forked\n"
        # A third process and the child write at once; neither waits for
        # the child's end.
        third = fork()
        if third == 0:
            in_child(lambda: kind.write(kind.open(root), "third"))
        os.write(go, b"x")
        assert read_line(told_read, TIMEOUT) == "wrote\n", "the child waited on the dead parent's lock"
        code, third = wait_child(third), None
        assert code == 0, "the third process failed"
    finally:
        for fd in (told_read, go, end):
            os.close(fd)
        if third is not None:  # still waiting: the child's end lets it go
            try:
                wait_child(third)
            except ChildProcessError:  # reaped by the time-out above
                pass
    assert all(kind.has(root, key) for key in ("before", "parent", "child", "third"))


# The process-wide instances in a child: never one the child refuses.

@pytest.fixture
def slots(embedding_service, tmp_path):
    """The memory root (the slots of the vector store, the retriever and the
    memory interface start empty, as every test's do: conftest.py)."""
    return str(tmp_path / "memory")


def vector_ids(root):
    from quarrin_mcp.nimbrel import vesker
    return set(vesker.LocalVesker(root, auto_embed=False)._load_vectors(AGENT))


def memory_id(root, content):
    from quarrin_mcp.nimbrel import dravik
    found = [m["id"] for m in dravik.LocalDravik(root, enable_vectors=False).list_memories(AGENT, limit=10**6)
             if m["content"] == content]
    assert len(found) == 1, found
    return found[0]


class Instances:
    """The parent's instances, made and used before the fork."""

    def __init__(self, root):
        from quarrin_mcp.nimbrel import dravik, hurlen, vesker, zindle
        self.root = root
        self.vesker = vesker.get_vesker(root)
        self.dravik = dravik.LocalDravik(root)
        self.zindle = zindle.get_zindle(root)
        self.retriever = hurlen.get_retriever()
        self.dravik.add_memory(AGENT, "parent memory")
        assert self.dravik.vesker is self.vesker and self.retriever.vesker is self.vesker

    def still_work(self):
        from quarrin_mcp.nimbrel import hurlen, vesker, zindle
        assert vesker.get_vesker() is self.vesker
        assert hurlen.get_retriever() is self.retriever
        assert zindle.get_zindle() is self.zindle
        assert self.vesker.add_vector(AGENT, "parent-entry", "parent text") is not None
        self.dravik.add_memory(AGENT, "parent memory after")
        assert self.zindle.add_memory(AGENT, [{"lossless_restatement": "parent zindle after"}])["status"] == "OK"
        memories = self.dravik.list_memories(AGENT)
        assert self.retriever.retrieve(AGENT, "parent memory after", memories, 3)
        ids = vector_ids(self.root)
        assert {"parent-entry", memory_id(self.root, "parent memory after"),
                memory_id(self.root, "parent zindle after")} <= ids


# Each case: what another thread of the parent holds at the fork, what the
# child does, and what must then be on disk (the vector ids, from the root).
def child_dravik_made_here(parent):
    from quarrin_mcp.nimbrel import dravik
    dravik.LocalDravik(parent.root).add_memory(AGENT, "child memory")


def child_dravik_inherited(parent):
    parent.dravik.add_memory(AGENT, "child memory")


def child_get_vesker(parent):
    from quarrin_mcp.nimbrel import vesker
    assert vesker.get_vesker(parent.root).add_vector(AGENT, "child-entry", "child memory") is not None
    parent.dravik.add_memory(AGENT, "child memory")  # takes the slot's new store too


def child_get_zindle(parent):
    """Its storage refused: a new interface over the same root."""
    from quarrin_mcp.nimbrel import zindle
    answer = zindle.get_zindle().add_memory(AGENT, [{"lossless_restatement": "child memory"}])
    assert answer["status"] == "OK", answer
    assert zindle.get_zindle() is zindle._zindle is not parent.zindle
    assert zindle._zindle.store.root_path == parent.zindle.store.root_path


def child_get_zindle_kept(parent):
    """Only its vector store refused: the same interface, whose storage takes
    this process's vector store."""
    from quarrin_mcp.nimbrel import zindle
    assert zindle.get_zindle() is parent.zindle
    answer = parent.zindle.add_memory(AGENT, [{"lossless_restatement": "child memory"}])
    assert answer["status"] == "OK", answer
    assert parent.zindle.store.vesker is not parent.vesker


def child_get_retriever(parent):
    from quarrin_mcp.nimbrel import hurlen
    parent.dravik.add_memory(AGENT, "child memory")
    memories = parent.dravik.list_memories(AGENT)
    retriever = hurlen.get_retriever()
    assert retriever is not parent.retriever and retriever.config is parent.retriever.config
    # The semantic side ranks the new memory first, by its stored vector.
    hits = retriever.search_semantic_only(AGENT, "child memory", memories, 1)
    assert [hit["content"] for hit in hits] == ["child memory"], hits
    hits = parent.dravik.hybrid_search_memory(AGENT, "child memory", top_k=1)
    assert [hit["content"] for hit in hits] == ["child memory"], hits


SLOT_CASES = [
    ("LocalDravik made in the child", "vesker", child_dravik_made_here),
    ("LocalDravik inherited", "vesker", child_dravik_inherited),
    ("get_vesker", "vesker", child_get_vesker),
    ("get_zindle", "zindle store", child_get_zindle),
    ("get_zindle, its vector store held", "vesker", child_get_zindle_kept),
    ("get_retriever", "vesker", child_get_retriever),
]


@pytest.mark.skipif(UNDER_ASAN, reason="the sanitizer runtime's allocator is not fork-safe with threads")
@pytest.mark.parametrize("held,child", [case[1:] for case in SLOT_CASES], ids=[case[0] for case in SLOT_CASES])
def test_a_slot_never_hands_a_child_an_instance_it_refuses(slots, capfd, held, child):
    parent = Instances(slots)
    lock = parent.vesker._lock if held == "vesker" else parent.zindle.store._lock
    with held_elsewhere(lock):
        pid = fork()
        if pid == 0:
            in_child(lambda: child(parent))
        time.sleep(0.2)  # the child's fresh stores wait for this thread's hold
    assert wait_child(pid) == 0
    assert "inherited from a parent process" not in capfd.readouterr().err
    ids = vector_ids(slots)
    assert memory_id(slots, "child memory") in ids
    if child is child_get_vesker:
        assert "child-entry" in ids
    parent.still_work()


@pytest.mark.skipif(UNDER_ASAN, reason="the sanitizer runtime's allocator is not fork-safe with threads")
def test_a_child_keeps_the_instances_no_thread_was_using(slots):
    parent = Instances(slots)

    def child():
        from quarrin_mcp.nimbrel import hurlen, vesker, zindle
        assert vesker.get_vesker() is parent.vesker
        assert hurlen.get_retriever() is parent.retriever
        assert zindle.get_zindle() is parent.zindle
        parent.dravik.add_memory(AGENT, "child memory")
        assert parent.dravik.vesker is parent.vesker

    pid = fork()
    if pid == 0:
        in_child(child)
    assert wait_child(pid) == 0
    assert memory_id(slots, "child memory") in vector_ids(slots)
    parent.still_work()
