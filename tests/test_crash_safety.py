"""Kills and odd files on the storage roots: an agent delete killed at any
moment leaves the whole agent or nothing, the leftovers of killed writers
are swept when a root is opened (and nothing else is), and a FIFO or device
where a data file should be is an unreadable file, never a wait."""

import errno
import json
import os
import random
import socket
import subprocess
import sys
import threading
import time

import pytest

from quarrin_mcp.nimbrel import embedding, ostrel, vesker
from quarrin_mcp.nimbrel.dravik import LocalDravik
from quarrin_mcp.nimbrel_coding.corvane import CodingContextStore
from quarrin_mcp.nimbrel_coding.vontar import Vontar

HEX = "0123456789ab"


def exited_pid():
    """The id of a process that has exited (and been reaped)."""
    done = subprocess.run([sys.executable, "-c", "import os; print(os.getpid())"],
                          capture_output=True, text=True, check=True)
    pid = int(done.stdout)
    with pytest.raises(ProcessLookupError):
        os.kill(pid, 0)
    return pid


@pytest.fixture(scope="module")
def dead_pid():
    return exited_pid()


@pytest.fixture(scope="module")
def sleeper():
    # Alive until stopped, however long the module's tests take.
    child = subprocess.Popen([sys.executable, "-c", "import sys; sys.stdin.read()"], stdin=subprocess.PIPE)
    yield child.pid
    stop(child)


# ---- deletes killed at any moment ------------------------------------------------------------------

DELETER = r"""
import sys
kind, root = sys.argv[1], sys.argv[2]
if kind == "memory":
    from quarrin_mcp.nimbrel.dravik import LocalDravik
    delete = LocalDravik(root, enable_vectors=False).delete_agent
else:
    from quarrin_mcp.nimbrel_coding.corvane import CodingContextStore
    delete = CodingContextStore(root).delete_agent_data
print("ready", flush=True)
sys.stdin.readline()
delete("a")
print("done", flush=True)
sys.stdin.readline()
"""

EXTRA_FILES = 400


def fill_agent(kind, root):
    """An agent "a" with three records and many other files; answers its
    listing and a function that counts its records through a fresh store."""
    if kind == "memory":
        store = LocalDravik(str(root), enable_vectors=False)
        for text in ("one", "two", "three"):
            store.add_memory("a", text)

        def count():
            return LocalDravik(str(root), enable_vectors=False).count_memories("a")
    else:
        store = CodingContextStore(str(root))
        for name in ("x.py", "y.py", "z.py"):
            store.store_file_context(agent_id="a", file_path=name, content="pass", language="python")

        def count():
            return len(CodingContextStore(str(root))._load_agent_data("a", "file_contexts"))
    folder = root / "agents" / "a"
    for i in range(EXTRA_FILES):
        (folder / f"note{i}.txt").write_text("n")
    return listing(folder), count


def listing(folder):
    return sorted(os.path.relpath(os.path.join(top, name), folder)
                  for top, dirs, names in os.walk(folder) for name in dirs + names)


def stop(child):
    child.kill()
    child.wait()
    for pipe in (child.stdin, child.stdout):
        if pipe is not None:
            pipe.close()


def start_deleter(kind, root):
    child = subprocess.Popen([sys.executable, "-c", DELETER, kind, str(root)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    assert child.stdout.readline() == b"ready\n"
    return child


@pytest.mark.parametrize("kind", ["memory", "code"])
def test_a_killed_delete_leaves_the_whole_agent_or_nothing(tmp_path, kind):
    rng = random.Random(20261215)
    # One delete to its end, timed, sets the range of the kills.
    root = tmp_path / "timed"
    whole, count = fill_agent(kind, root)
    child = start_deleter(kind, root)
    started = time.perf_counter()
    child.stdin.write(b"go\n")
    child.stdin.flush()
    assert child.stdout.readline() == b"done\n"
    span = time.perf_counter() - started
    stop(child)
    assert not (root / "agents" / "a").exists()

    outcomes = {"whole": 0, "gone": 0, "swept": 0}
    for round_ in range(16):
        root = tmp_path / f"round{round_}"
        whole, count = fill_agent(kind, root)
        child = start_deleter(kind, root)
        child.stdin.write(b"go\n")
        child.stdin.flush()
        time.sleep(rng.uniform(0, span * 1.2))
        stop(child)
        left = [name for name in os.listdir(root) if ".deleting-" in name]
        folder = root / "agents" / "a"
        # The next open removes what the killed delete left, and the agent
        # is as it was or gone: never some of its files.
        records = count()
        assert [name for name in os.listdir(root) if ".deleting-" in name] == []
        if records:
            assert (records, listing(folder)) == (3, whole)
            outcomes["whole"] += 1
        else:
            # Made anew by the count: nothing of the old agent is in it.
            assert [name for name in listing(folder) if name.startswith("note")] == []
            outcomes["swept" if left else "gone"] += 1
    assert sum(outcomes.values()) == 16


@pytest.mark.parametrize("kind", ["memory", "code"])
def test_a_delete_leaves_no_aside_folder(tmp_path, kind):
    root = tmp_path / "r"
    fill_agent(kind, root)
    store = LocalDravik(str(root), enable_vectors=False) if kind == "memory" else CodingContextStore(str(root))
    delete = store.delete_agent if kind == "memory" else store.delete_agent_data
    before = sorted(os.listdir(root))
    assert delete("a") is True
    assert sorted(os.listdir(root)) == before
    assert os.listdir(root / "agents") == []
    assert delete("a") is False


@pytest.mark.parametrize("kind", ["memory", "code"])
def test_a_delete_refuses_a_file_or_link_in_the_agents_place_before_moving_it(tmp_path, kind):
    root = tmp_path / "r"
    store = LocalDravik(str(root), enable_vectors=False) if kind == "memory" else CodingContextStore(str(root))
    delete = store.delete_agent if kind == "memory" else store.delete_agent_data
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "keep.txt").write_text("keep")
    folder = root / "agents" / "a"
    os.symlink(outside, folder)
    with pytest.raises(OSError) as raised:
        delete("a")
    assert (raised.value.errno, raised.value.strerror, raised.value.filename) == (
        errno.ELOOP, "Cannot call rmtree on a symbolic link", str(folder))
    assert os.path.islink(folder) and (outside / "keep.txt").read_text() == "keep"
    os.remove(folder)
    folder.write_text("not a folder")
    with pytest.raises(NotADirectoryError) as raised:
        delete("a")
    assert raised.value.filename == str(folder)
    assert folder.read_text() == "not a folder"
    assert [name for name in os.listdir(root) if ".deleting-" in name] == []


# ---- the sweep on opening a root --------------------------------------------------------------------


def open_code(root):
    CodingContextStore(str(root))


def open_memory(root):
    LocalDravik(str(root), enable_vectors=False)


def open_vesker(root):
    vesker.LocalVesker(str(root), auto_embed=False)


def open_vontar(root):
    Vontar(str(root))


def open_history(root):
    ostrel.MemoryDAG(str(root))


def open_cache(root):
    embedding.RemoteEmbeddingClient(cache_path=str(root))


# What each opener sweeps: the folders where it (or its root's other
# writers) leaves temporary files, and whether agent folders are deleted
# aside into it.
OPENERS = [
    pytest.param(open_code, ["", "index", "agents/a"], True, id="code store"),
    pytest.param(open_memory, ["", "index", "agents/a"], True, id="memory store"),
    pytest.param(open_vesker, ["", "agents/a"], True, id="memory vectors"),
    pytest.param(open_vontar, ["", "agents/a"], True, id="chunk vectors"),
    pytest.param(open_history, ["", "refs/heads", "refs/tags", "refs/agents"], False, id="history"),
    pytest.param(open_cache, [""], False, id="embedding cache"),
]


def temp_name(name, pid, hex_=HEX):
    return f".{name}.tmp-{pid}-{hex_}"


def aside_name(name, pid, hex_=HEX):
    return f".{name}.deleting-{pid}-{hex_}"


@pytest.mark.parametrize("opener, folders, asides", OPENERS)
def test_opening_a_root_removes_what_gone_writers_left(tmp_path, opener, folders, asides, dead_pid,
                                                       embedding_service):
    root = tmp_path / "root"
    gone = []
    for sub in folders:
        folder = root / sub
        folder.mkdir(parents=True, exist_ok=True)
        leftover = folder / temp_name("memories.json", dead_pid)
        leftover.write_bytes(b"[" * 1000)
        gone.append(leftover)
    if asides:
        aside = root / aside_name("a", dead_pid)
        (aside / "deep").mkdir(parents=True)
        (aside / "memories.json").write_text("[]")
        (aside / "deep" / "x").write_text("x")
        gone.append(aside)
    opener(root)
    assert [path for path in gone if os.path.lexists(path)] == []


@pytest.mark.parametrize("opener, folders, asides", OPENERS)
def test_opening_a_root_keeps_what_live_writers_write(tmp_path, opener, folders, asides, sleeper,
                                                      embedding_service):
    root = tmp_path / "root"
    kept = []
    for sub in folders:
        folder = root / sub
        folder.mkdir(parents=True, exist_ok=True)
        for pid in (os.getpid(), sleeper):
            path = folder / temp_name("config.json", pid)
            path.write_text("{")
            kept.append(path)
    if asides:
        for pid in (os.getpid(), sleeper):
            aside = root / aside_name("a", pid)
            aside.mkdir()
            (aside / "memories.json").write_text("[]")
            kept.append(aside / "memories.json")
    opener(root)
    assert [path for path in kept if not path.exists()] == []


def look_alikes(pid):
    """Names near the engine's own that it never writes."""
    return [
        f".x.tmp-abc-{HEX}",            # a process id that is not a number
        f".x.tmp-0{pid}-{HEX}",         # a leading zero
        f".x.tmp-0-{HEX}",              # no process has the id 0
        f".x.tmp-{pid}-{HEX.upper()}",  # upper-case hex
        f".x.tmp-{pid}-{HEX[:11]}",     # too short
        f".x.tmp-{pid}-{HEX}0",         # too long
        f".x.tmp-{pid}-{HEX}.json",     # something after it
        f"x.tmp-{pid}-{HEX}",           # not hidden
        f"..tmp-{pid}-{HEX}",           # no name
        f".x.tmp-99999999999-{HEX}",    # beyond any process id
        f".x.deleting-abc-{HEX}",
        f".x.deleting-{pid}-{HEX[:6]}",
        f"x.deleting-{pid}-{HEX}",
        f".x.corrupt-{pid}-{HEX}",
    ]


@pytest.mark.parametrize("opener, folders, asides", OPENERS)
def test_the_sweep_touches_no_other_name_and_no_link(tmp_path, opener, folders, asides, dead_pid,
                                                     embedding_service):
    root = tmp_path / "root"
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "data.json").write_text("[1]")
    (outside / "folder").mkdir()
    (outside / "folder" / "keep").write_text("keep")
    kept = []
    for sub in folders:
        folder = root / sub
        folder.mkdir(parents=True, exist_ok=True)
        for name in look_alikes(dead_pid):
            (folder / name).write_text("x")
            kept.append(folder / name)
        # Each form on the other kind of entry: a folder named as a
        # temporary file, a file named as an aside folder.
        (folder / temp_name("y", dead_pid)).mkdir()
        (folder / aside_name("z", dead_pid)).write_text("z")
        # Links at a leftover's place, to a file and to a folder.
        for name, target in ((temp_name("l1", dead_pid), outside / "data.json"),
                             (aside_name("l2", dead_pid), outside / "folder"),
                             (temp_name("l3", dead_pid), outside / "missing")):
            os.symlink(target, folder / name)
            kept.append(folder / name)
        kept += [folder / temp_name("y", dead_pid), folder / aside_name("z", dead_pid)]
    opener(root)
    assert [path for path in kept if not os.path.lexists(path)] == []
    assert (outside / "data.json").read_text() == "[1]"
    assert (outside / "folder" / "keep").read_text() == "keep"


def test_the_sweep_does_not_enter_a_linked_agent_folder(tmp_path, dead_pid):
    root = tmp_path / "root"
    (root / "agents").mkdir(parents=True)
    outside = tmp_path / "outside"
    outside.mkdir()
    leftover = outside / temp_name("memories.json", dead_pid)
    leftover.write_text("[")
    os.symlink(outside, root / "agents" / "a")
    LocalDravik(str(root), enable_vectors=False)
    assert leftover.exists()


# ---- files that are not regular files ---------------------------------------------------------------


def call_within(seconds, call, unblock):
    """Runs `call` on a thread; fails if it has not returned after
    `seconds`, after opening the FIFOs in `unblock` so the thread can end."""
    result = {}

    def run():
        try:
            result["value"] = call()
        except BaseException as e:  # handed to the test
            result["error"] = e

    worker = threading.Thread(target=run, daemon=True)
    worker.start()
    worker.join(seconds)
    if worker.is_alive():
        for path in unblock:
            try:
                os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass
        worker.join(seconds)
        pytest.fail(f"the call waited on a FIFO at {unblock}")
    return result


def replace_with(path, kind):
    """Puts a FIFO, or a link to a device, where the file `path` is."""
    if os.path.lexists(path):
        os.remove(path)
    if kind == "fifo":
        os.mkfifo(path)
    else:
        os.symlink("/dev/zero", path)


def prepare_code(root):
    store = CodingContextStore(str(root))
    store.store_file_context(agent_id="a", file_path="x.py", content="pass", language="python")
    store._update_global_index("x.py", ["X"])


def prepare_memory(root):
    store = LocalDravik(str(root), enable_vectors=False)
    store.add_memory("a", "m")
    store.add_document("a", "f", "c")
    store.create_checkpoint("a", "cp")


def prepare_history(root):
    dag = ostrel.MemoryDAG(str(root))
    dag.set_agent("a")
    dag.add("m")
    return dag.commit("c")


# (data file, how the root is made, the call that reads it, what the file's
# own rule answers: an error raised, or a line printed)
CASES = [
    ("code/config.json", prepare_code, lambda r: CodingContextStore(str(r / "code")), "raises"),
    ("code/chunks.json", prepare_code, lambda r: CodingContextStore(str(r / "code"))._load_chunks(), "raises"),
    ("code/index/global_index.json", prepare_code, lambda r: CodingContextStore(str(r / "code")), "raises"),
    ("code/agents/a/file_contexts.json", prepare_code,
     lambda r: CodingContextStore(str(r / "code")).retrieve_file_context("a", "x.py"), "raises"),
    ("code/agents/a/coding_sessions.json", prepare_code,
     lambda r: CodingContextStore(str(r / "code"))._load_agent_data("a", "coding_sessions"), "raises"),
    ("code/agents/a/vectors.json", prepare_code,
     lambda r: Vontar(str(r / "code"))._load_vectors("a"), "[Vontar] Failed to load vectors: "),
    ("mem/config.json", prepare_memory, lambda r: LocalDravik(str(r / "mem"), enable_vectors=False), "raises"),
    *[(f"mem/agents/a/{name}.json", prepare_memory,
       lambda r, name=name: LocalDravik(str(r / "mem"), enable_vectors=False)._load_agent_data("a", name), "raises")
      for name in ("memories", "documents", "checkpoints", "logs")],
    ("mem/agents/a/vectors.json", prepare_memory,
     lambda r: vesker.LocalVesker(str(r / "mem"), auto_embed=False)._load_vectors("a"),
     "[Vesker] Failed to load vectors: "),
    ("hist/HEAD", prepare_history, lambda r: ostrel.Ostrel(str(r / "hist")).get_head(), "raises"),
    ("hist/refs/agents/a", prepare_history, lambda r: ostrel.Ostrel(str(r / "hist")).get_agent_head("a"), "raises"),
    ("cache/embedding_cache.json", None,
     lambda r: embedding.RemoteEmbeddingClient(cache_path=str(r / "cache")), "[Embedding] Failed to load cache: "),
]


@pytest.mark.parametrize("kind", ["fifo", "device"])
@pytest.mark.parametrize("relative, prepare, call, rule", CASES, ids=[case[0] for case in CASES])
def test_a_fifo_or_device_in_a_data_files_place_is_unreadable(tmp_path, relative, prepare, call, rule, kind,
                                                               capsys, caplog, embedding_service):
    path = tmp_path / relative
    if prepare is not None:
        prepare(tmp_path / relative.split("/")[0])
    path.parent.mkdir(parents=True, exist_ok=True)
    replace_with(path, kind)
    capsys.readouterr()
    result = call_within(20, lambda: call(tmp_path), [path])
    message = f"[Errno 22] Not a regular file: '{path}'"
    if rule == "raises":
        error = result.get("error")
        assert type(error) is OSError
        assert (error.errno, error.strerror, error.filename, str(error)) == (
            errno.EINVAL, "Not a regular file", str(path), message)
    else:
        # The file's own rule for an unreadable file: a line, and no data.
        assert "error" not in result
        printed = capsys.readouterr().err + caplog.text
        assert rule in printed and f"Not a regular file: '{path}'" in printed
    # Nothing replaced the FIFO or the link.
    assert os.path.islink(path) if kind == "device" else path.is_fifo()


def test_a_fifo_in_an_object_files_place_is_an_error(tmp_path):
    sha = prepare_history(tmp_path / "hist")
    commit = tmp_path / "hist" / "objects" / sha[:2] / sha[2:]
    replace_with(commit, "fifo")
    store = ostrel.Ostrel(str(tmp_path / "hist"))
    result = call_within(20, lambda: store.read_object(sha), [commit])
    assert type(result["error"]) is OSError
    assert str(result["error"]) == f"[Errno 22] Not a regular file: '{commit}'"


def test_a_socket_in_a_record_files_place_is_an_error(tmp_path, monkeypatch):
    root = tmp_path / "m"
    prepare_memory(root)
    folder = root / "agents" / "a"
    os.remove(folder / "memories.json")
    monkeypatch.chdir(folder)  # a socket's path must be short
    with socket.socket(socket.AF_UNIX) as listener:
        listener.bind("memories.json")
        store = LocalDravik(str(root), enable_vectors=False)
        result = call_within(20, lambda: store.count_memories("a"), [])
    error = result["error"]
    assert type(error) is OSError and error.errno == errno.ENXIO
    assert error.filename == str(folder / "memories.json")


def test_a_regular_file_still_reads_after_the_check(tmp_path):
    root = tmp_path / "m"
    prepare_memory(root)
    store = LocalDravik(str(root), enable_vectors=False)
    assert store.count_memories("a") == 1
    assert json.loads((root / "agents" / "a" / "memories.json").read_text())[0]["content"] == "m"
