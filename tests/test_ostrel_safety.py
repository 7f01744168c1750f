"""Crash and misuse paths of the history store: atomic object and ref files,
names holding NUL, a staging list that never crosses agents."""
import os
import subprocess
import sys
import threading

import pytest

from quarrin_mcp.nimbrel import ostrel
from ostrel_helpers import object_file, read_bytes, tree_snapshot


@pytest.fixture
def dag(tmp_path):
    return ostrel.MemoryDAG(str(tmp_path / "hist"))


def test_ref_files_are_replaced_never_rewritten_in_place(dag):
    dag.add("one")
    first = dag.commit("1")
    path = os.path.join(dag.store.agents_path, "default")
    ino = os.stat(path).st_ino
    dag.add("two")
    second = dag.commit("2")
    assert read_bytes(path) == second.encode()
    assert os.stat(path).st_ino != ino
    assert os.listdir(dag.store.agents_path) == ["default"]
    assert first != second


def test_object_files_are_replaced_never_rewritten_in_place(dag):
    sha = "ab" * 32
    dag.store.write_object({"type": "blob", "content": "a"}, sha)
    path = object_file(dag.store.root_path, sha)
    ino = os.stat(path).st_ino
    dag.store.write_object({"type": "blob", "content": "b"}, sha)
    assert os.stat(path).st_ino != ino
    assert os.listdir(os.path.dirname(path)) == [sha[2:]]


def test_listings_skip_temp_files_a_crash_left_behind(dag):
    dag.add("one")
    sha = dag.commit("1")
    dag.branch("feature", sha)
    dag.tag("v1", sha)
    for folder in (dag.store.heads_path, dag.store.tags_path):
        with open(os.path.join(folder, ".feature.tmp-4242-0123456789ab"), "w") as f:
            f.write(sha)
    assert list(dag.list_branches()) == ["feature"]
    assert list(dag.list_tags()) == ["v1"]


def test_head_is_replaced_never_rewritten_in_place(dag):
    path = os.path.join(dag.store.root_path, "HEAD")
    ino = os.stat(path).st_ino
    dag.store.set_head("1" * 64, False)
    assert os.stat(path).st_ino != ino


def test_a_reader_never_sees_a_partial_ref(dag):
    # While one thread commits, another keeps reading the agent's ref: with
    # the file replaced whole it always holds a full id.
    dag.add("seed")
    dag.commit("seed")
    path = os.path.join(dag.store.agents_path, "default")
    seen = set()
    stop = threading.Event()

    def read_loop():
        while not stop.is_set():
            with open(path, "rb") as f:
                seen.add(len(f.read()))

    reader = threading.Thread(target=read_loop)
    reader.start()
    try:
        for i in range(60):
            dag.add("memory %d" % i)
            dag.commit("c%d" % i)
            dag.store.list_agent_refs()
    finally:
        stop.set()
        reader.join()
    assert seen == {64}
    assert len(dag.log(100)) == 61
    assert os.listdir(dag.store.agents_path) == ["default"]


@pytest.mark.parametrize("name", ["a\x00", "\x00", "main\x00/../x"])
def test_names_holding_nul_are_refused_before_any_file_is_touched(dag, name):
    dag.add("m")
    dag.commit("c")
    sha = dag.status()["head"]
    before = tree_snapshot(dag.store.root_path)
    for call in [lambda: dag.branch(name, sha), lambda: dag.tag(name, sha), lambda: dag.checkout_branch(name),
                 lambda: dag.store.set_agent_head(name, sha), lambda: dag.store.get_tag(name),
                 lambda: dag.store.update_ref("refs/heads/" + name, sha),
                 lambda: dag.store.set_head("refs/heads/" + name)]:
        with pytest.raises(ValueError):
            call()
    dag.set_agent(name)
    dag.add("staged for the refused agent")
    before_commit = tree_snapshot(dag.store.root_path)
    with pytest.raises(ValueError):
        dag.commit("c")
    assert tree_snapshot(dag.store.root_path) == before_commit
    assert len(dag.index) == 1
    assert set(before) <= set(before_commit)


@pytest.mark.parametrize("sha_of", [lambda s: s[:63] + "\x00", lambda s: "\x00" + s[1:], lambda s: s + "\x00"])
def test_ids_holding_nul_name_no_object(dag, sha_of):
    dag.add("m")
    real = dag.commit("c")
    bad = sha_of(real)
    before = tree_snapshot(dag.store.root_path)
    assert dag.store.read_object(bad) is None
    assert dag.store.object_exists(bad) is False
    assert dag.store.get_commit(bad) is None
    assert dag.checkout(bad) == {"error": "Commit not found"}
    assert dag.show(bad) == {"error": "Commit not found"}
    assert dag.export_state(bad) == {"error": "Commit not found"}
    with pytest.raises(ValueError):
        dag.store.write_object({"type": "blob"}, bad)
    with pytest.raises(ValueError, match="^No commit to branch from$"):
        dag.branch("b", bad)
    with pytest.raises(ValueError, match="^No commit to tag$"):
        dag.tag("t", bad)
    assert tree_snapshot(dag.store.root_path) == before


def test_one_dag_shared_by_threads_loses_no_memory(dag):
    # Operations release the GIL around their file work; the DAG serialises
    # them, so every added memory ends up in exactly one commit.
    errors = []

    def worker(n):
        try:
            for i in range(25):
                dag.add("thread %d memory %d" % (n, i))
                try:
                    dag.commit("t%d-%d" % (n, i))
                except ostrel.NothingToCommitError:
                    pass  # another thread's commit took this memory along
                dag.log(5)
                dag.search("memory")
                dag.status()
        except Exception as exc:  # pragma: no cover - reported below
            errors.append(exc)

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    state = dag.export_state()
    assert state["memory_count"] == 100
    assert sorted(m["content"] for m in state["memories"]) == sorted(
        "thread %d memory %d" % (n, i) for n in range(4) for i in range(25))


FAILING_WRITE = r"""
import os, resource, signal, sys
from quarrin_mcp.nimbrel import ostrel

root, old, new = sys.argv[1], sys.argv[2], sys.argv[3]
store = ostrel.Ostrel(root)
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
resource.setrlimit(resource.RLIMIT_FSIZE, (40, hard))  # every write past 40 bytes fails
failed = []
for call in (lambda: store.set_agent_head("a", new),
             lambda: store.write_object({"type": "blob", "content": os.urandom(100).hex()}, old)):
    try:
        call()
    except OSError:
        failed.append(True)
resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
print(len(failed))
"""


def test_a_write_that_fails_midway_leaves_the_old_file(tmp_path):
    # The disk fills up (here: a file size limit) while a ref and an object
    # are being rewritten: each keeps its old content, and no temporary file
    # is left among the refs to be listed as one.
    store = ostrel.Ostrel(str(tmp_path / "hist"))
    old, new = "1" * 64, "2" * 64
    store.set_agent_head("a", old)
    store.write_object({"type": "blob", "content": "x"}, old)
    before = tree_snapshot(store.root_path)
    out = subprocess.run([sys.executable, "-c", FAILING_WRITE, store.root_path, old, new],
                         capture_output=True, text=True, env=os.environ, check=True)
    assert out.stdout.strip() == "2"
    assert tree_snapshot(store.root_path) == before
    assert store.get_agent_head("a") == old
    assert store.list_agent_refs() == {"a": old}
    assert store.read_object(old) == {"type": "blob", "content": "x"}
