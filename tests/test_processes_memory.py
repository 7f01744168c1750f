"""Several host processes on one memory root at once (two agent clients in one
project folder): every load-modify-save of the record files, the vectors and
the history refs is serialised between the processes as between threads, so
nothing one process writes is undone by another, and every file stays
readable by the host's json."""

import json
import multiprocessing
import os
import pathlib

import pytest

from quarrin_mcp.nimbrel import dravik, ostrel

WORKERS = 3
TIMEOUT = 300  # a hang guard: spawned interpreters start slowly on a loaded machine


def run_workers(target, args_of, count=WORKERS):
    """Runs `count` spawned processes of target(barrier, queue, *args_of(i)),
    started together at a barrier; answers what each put on the queue, in
    worker order. A worker that fails fails the test with its message."""
    ctx = multiprocessing.get_context("spawn")
    barrier = ctx.Barrier(count)
    queue = ctx.Queue()
    procs = [ctx.Process(target=target, args=(barrier, queue, i, *args_of(i))) for i in range(count)]
    for p in procs:
        p.start()
    answers = {}
    try:
        for _ in procs:
            index, outcome, value = queue.get(timeout=TIMEOUT)
            assert outcome == "ok", f"worker {index}: {value}"
            answers[index] = value
    finally:
        for p in procs:
            p.join(timeout=TIMEOUT)
            if p.is_alive():
                p.kill()
    assert all(p.exitcode == 0 for p in procs)
    return [answers[i] for i in range(count)]


def report(queue, index, fn):
    try:
        queue.put((index, "ok", fn()))
    except BaseException as exc:  # the parent shows what went wrong
        queue.put((index, "error", f"{type(exc).__name__}: {exc}"))


def every_json_file_parses(root):
    count = 0
    for path in pathlib.Path(root).rglob("*.json"):
        if path.is_file():
            json.loads(path.read_text(encoding="utf-8"))
            count += 1
    return count


# ---- workers (top level, so that spawned processes can import them) ----------


def add_memories_worker(barrier, queue, index, root, how, count):
    def work():
        if how == "zindle":
            from quarrin_mcp.nimbrel.zindle import Zindle

            z = Zindle(root)
            barrier.wait()
            ids = []
            for k in range(count):
                answer = z.add_memory("shared", [{"lossless_restatement": f"memory {index}-{k}"}])
                ids.extend(answer["entry_ids"])
            return ids
        store = dravik.LocalDravik(root, enable_vectors=False)
        barrier.wait()
        return [store.add_memory("shared", f"memory {index}-{k}") for k in range(count)]

    report(queue, index, work)


def mixed_records_worker(barrier, queue, index, root, count):
    def work():
        store = dravik.LocalDravik(root, enable_vectors=False)
        barrier.wait()
        made = {"documents": [], "checkpoints": [], "memories": [], "updated": [], "deleted": []}
        for k in range(count):
            made["documents"].append(store.add_document("shared", f"doc-{index}-{k}.md", f"text {index} {k}"))
            made["checkpoints"].append(store.create_checkpoint("shared", f"cp-{index}-{k}"))
            memory = store.add_memory("shared", f"memory {index}-{k}")
            made["memories"].append(memory)
            store._log_activity("shared", "activity", "poke", "memory", memory, "agent", f"w{index}")
            if k % 2 == 0:
                assert store.update_memory("shared", memory, {"importance": 0.9, "by": index})
                made["updated"].append(memory)
            else:
                assert store.delete_memory("shared", memory)
                made["deleted"].append(memory)
        return made

    report(queue, index, work)


def vectors_worker(barrier, queue, index, root, count):
    def work():
        from quarrin_mcp.nimbrel import vesker

        store = vesker.LocalVesker(root)
        barrier.wait()
        ids = []
        for k in range(count):
            entry = f"v-{index}-{k}"
            assert store.add_vector("shared", entry, f"text {index} {k}") is not None
            ids.append(entry)
        return ids

    report(queue, index, work)


def commit_worker(barrier, queue, index, root, count, through):
    def work():
        shas = []
        if through == "dravik":
            store = dravik.LocalDravik(root, enable_vectors=False)
            barrier.wait()
            for k in range(count):
                store.add_memory("shared", f"memory {index}-{k}")
                shas.append(store.commit_state("shared", f"commit {index}-{k}"))
            return shas
        dag = ostrel.MemoryDAG(root)
        dag.set_agent("shared")
        barrier.wait()
        for k in range(count):
            dag.add(f"memory {index}-{k}")
            shas.append(dag.commit(f"commit {index}-{k}"))
        return shas

    report(queue, index, work)


def open_root_worker(barrier, queue, index, root):
    def work():
        barrier.wait()
        return dravik.LocalDravik(root, enable_vectors=False)._config

    report(queue, index, work)


# ---- tests ----------------------------------------------------------------------


def spellings(tmp_path):
    """One root spelled three ways: as it is, through a link, and with "x/.."."""
    root = tmp_path / "data"
    (root / "x").mkdir(parents=True)
    (tmp_path / "link").symlink_to(root)
    return [str(root), str(tmp_path / "link"), str(root / "x" / "..")]


@pytest.mark.parametrize("how", ["dravik", "zindle"])
def test_memories_added_by_several_processes_are_all_kept(tmp_path, how):
    roots = spellings(tmp_path)
    root = roots[0]
    per_worker = 30
    ids = run_workers(add_memories_worker, lambda i: (roots[i % len(roots)], how, per_worker))
    made = [m for worker in ids for m in worker]
    assert len(made) == WORKERS * per_worker
    agent = tmp_path / "data" / "agents" / "shared"
    kept = json.loads((agent / "memories.json").read_text(encoding="utf-8"))
    assert sorted(m["id"] for m in kept) == sorted(made)
    # Each add is logged, and no log entry is lost either.
    logs = json.loads((agent / "logs.json").read_text(encoding="utf-8"))
    assert sorted(entry["resource_id"] for entry in logs) == sorted(made)
    assert every_json_file_parses(root) >= 5


def test_documents_checkpoints_logs_updates_and_deletes_from_several_processes(tmp_path):
    root = str(tmp_path / "data")
    per_worker = 10
    made = run_workers(mixed_records_worker, lambda i: (root, per_worker))
    agent = tmp_path / "data" / "agents" / "shared"

    def ids(name):
        return sorted(r["id"] for r in json.loads((agent / name).read_text(encoding="utf-8")))

    def all_of(kind):
        return sorted(x for worker in made for x in worker[kind])

    assert ids("documents.json") == all_of("documents")
    assert ids("checkpoints.json") == all_of("checkpoints")
    # Deleted memories are gone, updated ones kept with their update.
    memories = json.loads((agent / "memories.json").read_text(encoding="utf-8"))
    assert sorted(m["id"] for m in memories) == all_of("updated")
    assert all(m["importance"] == 0.9 and "by" in m for m in memories)
    # Every add, update, delete and explicit entry is in the log.
    logs = json.loads((agent / "logs.json").read_text(encoding="utf-8"))
    pokes = sorted(e["resource_id"] for e in logs if e["action"] == "poke")
    assert pokes == all_of("memories")
    assert len(logs) == len({e["id"] for e in logs})
    every_json_file_parses(root)


def test_vectors_written_by_several_processes_are_all_kept(tmp_path, embedding_service):
    root = str(tmp_path / "data")
    per_worker = 40
    made = run_workers(vectors_worker, lambda i: (root, per_worker))
    stored = json.loads((tmp_path / "data" / "agents" / "shared" / "vectors.json").read_text(encoding="utf-8"))
    assert sorted(stored) == sorted(v for worker in made for v in worker)
    every_json_file_parses(root)


@pytest.mark.parametrize("through", ["dag", "dravik"])
def test_commits_of_several_processes_on_one_line_are_all_kept(tmp_path, through):
    workers, per_worker = 4, 8
    root = str(tmp_path / ("data" if through == "dravik" else "history"))
    made = run_workers(commit_worker, lambda i: (root, per_worker, through), count=workers)
    dag = ostrel.MemoryDAG(os.path.join(root, ".nimbrel") if through == "dravik" else root)
    dag.set_agent("shared")
    line = dag.log(10_000)
    # The line holds every commit once, each on top of the one before it.
    assert len(line) == workers * per_worker
    assert sorted(c["sha"] for c in line) == sorted(s for worker in made for s in worker)
    for newer, older in zip(line, line[1:]):
        assert newer["parents"] == [older["sha"]]
    assert line[-1]["parents"] == []
    # Each process's own commits keep their order along the line.
    position = {c["sha"]: i for i, c in enumerate(reversed(line))}
    for worker in made:
        assert [position[s] for s in worker] == sorted(position[s] for s in worker)
    # The newest tree holds every memory committed.
    assert line[0]["stats"]["total"] == workers * per_worker


def test_processes_opening_a_new_root_together_agree_on_its_config(tmp_path):
    root = str(tmp_path / "data")
    configs = run_workers(open_root_worker, lambda i: (root,), count=4)
    on_disk = json.loads((tmp_path / "data" / "config.json").read_text(encoding="utf-8"))
    assert all(config == on_disk for config in configs)


def test_two_spellings_of_one_root_in_one_process_share_it(tmp_path):
    # Stores over one root spelled two ways share one lock and one cache:
    # threads of both lose nothing, and neither waits on the other forever.
    import threading

    roots = spellings(tmp_path)
    stores = [dravik.LocalDravik(root, enable_vectors=False) for root in roots]
    made = []
    errors = []

    def add(store, tag):
        try:
            for k in range(25):
                made.append(store.add_memory("shared", f"memory {tag}-{k}"))
        except BaseException as exc:  # reported below
            errors.append(exc)

    threads = [threading.Thread(target=add, args=(stores[i % len(stores)], i)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=TIMEOUT)
    assert not errors and not any(t.is_alive() for t in threads)
    for store in stores:
        assert sorted(m["id"] for m in store.list_memories("shared", limit=1000)) == sorted(made)
