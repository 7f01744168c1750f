"""Several host processes (each with threads) over one code storage root: the
file contexts, coding sessions, symbol index, chunk registry and vector files
lose nothing, and every file the host reads afterwards parses.

Each worker is a process of its own ("spawn": a fresh interpreter, as a
second agent client starts one) that opens the root itself, then waits for
the common start so that the writes of all of them overlap.
"""
import json
import multiprocessing
import os
import threading

import pytest

from corvane_support import chunk

PROCESSES = 4
THREADS = 2
PER_THREAD = 20
AGENTS = ("agent-a", "agent-b")
TIMEOUT = 240  # seconds a run may take at most before the test fails
COUNTS = 250  # session updates per thread that leave the file's size as it was


def _threads(run):
    """Runs run(t) on THREADS threads; the first error of any is raised."""
    failures = []

    def guarded(t):
        try:
            run(t)
        except BaseException as error:
            failures.append(error)
    threads = [threading.Thread(target=guarded, args=(t,)) for t in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise failures[0]


def _path(worker, thread, i):
    return f"src/w{worker}/t{thread}/m{i}.py"


def _symbol(worker, thread, i):
    return f"Sym{worker}_{thread}_{i}"


def _tokens(worker, thread, i):
    return 1000 + 7 * worker + 3 * thread + i


def _agent(thread, i):
    return AGENTS[(thread + i) % len(AGENTS)]


def store_contexts(root, worker, start, errors):
    try:
        from quarrin_mcp.nimbrel_coding import corvane

        store = corvane.CodingContextStore(root)
        start.wait()

        def run(t):
            for i in range(PER_THREAD):
                path, agent = _path(worker, t, i), _agent(t, i)
                store.store_file_chunks(agent, path, [chunk(_symbol(worker, t, i))], "python", "s1")
                store.record_session_activity(agent, "s1", "store", path, _tokens(worker, t, i))
        _threads(run)
    except BaseException as error:  # reported by the parent, which asserts
        errors.put(f"worker {worker}: {error!r}")


def count_one_session(root, worker, start, errors):
    try:
        from quarrin_mcp.nimbrel_coding import corvane

        store = corvane.CodingContextStore(root)
        start.wait()
        _threads(lambda t: [store.record_session_activity(AGENTS[0], "s1", "store", "f.py", 1)
                            for _ in range(COUNTS)])
    except BaseException as error:
        errors.put(f"worker {worker}: {error!r}")


def cache_chunks(root, worker, start, errors):
    try:
        from quarrin_mcp.nimbrel_coding import corvane

        store = corvane.CodingContextStore(root)
        start.wait()

        def run(t):
            for i in range(PER_THREAD):
                if i % 2:
                    store.cache_chunk(chunk(_symbol(worker, t, i), hash_id=f"h{worker}-{t}-{i}"))
                else:  # a batch that also names an id another process caches
                    store.cache_chunks([chunk(_symbol(worker, t, i), hash_id=f"h{worker}-{t}-{i}"),
                                        chunk("shared", hash_id=f"shared-{i}")])
        _threads(run)
    except BaseException as error:
        errors.put(f"worker {worker}: {error!r}")


def write_vectors(root, worker, start, errors):
    try:
        from quarrin_mcp.nimbrel_coding.vontar import Vontar

        store = Vontar(root)
        start.wait()

        def run(t):
            for i in range(PER_THREAD):
                store.add_vector_raw(_agent(t, i), f"{worker}-{t}-{i}", [float(worker), float(t), float(i)])
        _threads(run)
    except BaseException as error:
        errors.put(f"worker {worker}: {error!r}")


def index_files(root, worker, start, errors):
    try:
        from quarrin_mcp.nimbrel_coding.tamsel import Tamsel

        api = Tamsel(root)
        start.wait()

        def run(t):
            for i in range(PER_THREAD // 4):
                name = _symbol(worker, t, i)
                answer = api.index_file(AGENTS[0], _path(worker, t, i),
                                        [chunk(name, f"line:1 def {name}(): return {i}")])
                assert answer.get("status") != "error", answer
        _threads(run)
    except BaseException as error:
        errors.put(f"worker {worker}: {error!r}")


def run_workers(target, roots):
    """Runs one worker process per root spelling in `roots` (cycled over
    PROCESSES) and fails on any error a worker reports."""
    context = multiprocessing.get_context("spawn")
    start = context.Event()
    errors = context.Queue()
    workers = [context.Process(target=target, args=(roots[k % len(roots)], k, start, errors))
               for k in range(PROCESSES)]
    for worker in workers:
        worker.start()
    start.set()
    for worker in workers:
        worker.join(TIMEOUT)
    alive = [w.pid for w in workers if w.is_alive()]
    for worker in workers:
        if worker.is_alive():
            worker.kill()
            worker.join()
    reported = []
    while not errors.empty():
        reported.append(errors.get())
    assert not alive, f"workers still running after {TIMEOUT} s: {alive}"
    assert reported == []
    assert [w.exitcode for w in workers] == [0] * PROCESSES


def parse_every_file(root):
    """Every file left under the root: the host's json reads each data file,
    and no temporary file of a writer is left."""
    parsed = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            assert ".tmp-" not in name, path
            if name == ".vectors.lock":
                assert os.path.getsize(path) == 0
                continue
            with open(path, encoding="utf-8") as handle:
                parsed[os.path.relpath(path, root)] = json.load(handle)
    return parsed


def every_call():
    return [(w, t, i) for w in range(PROCESSES) for t in range(THREADS) for i in range(PER_THREAD)]


def test_processes_storing_file_contexts_lose_nothing(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    root = str(tmp_path / "root")
    run_workers(store_contexts, [root])
    files = parse_every_file(root)
    for agent in AGENTS:
        calls = [(w, t, i) for w, t, i in every_call() if _agent(t, i) == agent]
        contexts = files[os.path.join("agents", agent, "file_contexts.json")]
        assert sorted(c["file_path"] for c in contexts) == sorted(_path(*c) for c in calls)
        assert all(c["access_count"] == 1 for c in contexts)
        [session] = files[os.path.join("agents", agent, "coding_sessions.json")]
        assert session["tokens_stored"] == sum(_tokens(*c) for c in calls)
        assert sorted(session["files_stored"]) == sorted(_path(*c) for c in calls)
    index = files[os.path.join("index", "global_index.json")]
    assert index == {_symbol(*c): [_path(*c)] for c in every_call()}


def test_processes_counting_in_one_session_lose_nothing(tmp_path):
    # Each update adds 1 to a seven-digit count: the file keeps its size, and
    # a writer's file can come back with the inode number (and, within one
    # clock tick, the time) of a version another process keeps, which must
    # still not pass for it.
    from quarrin_mcp.nimbrel_coding import corvane

    root = str(tmp_path / "root")
    corvane.CodingContextStore(root).record_session_activity(AGENTS[0], "s1", "store", "f.py", 10**6)
    run_workers(count_one_session, [root])
    [session] = parse_every_file(root)[os.path.join("agents", AGENTS[0], "coding_sessions.json")]
    assert session["tokens_stored"] == 10**6 + PROCESSES * THREADS * COUNTS
    assert session["files_stored"] == ["f.py"]


def test_processes_caching_chunks_lose_nothing(tmp_path):
    root = str(tmp_path / "root")
    run_workers(cache_chunks, [root])
    registry = parse_every_file(root)["chunks.json"]
    mine = {f"h{w}-{t}-{i}" for w, t, i in every_call()}
    shared = {f"shared-{i}" for i in range(0, PER_THREAD, 2)}
    assert set(registry) == mine | shared
    assert all(registry[f"h{w}-{t}-{i}"]["name"] == _symbol(w, t, i) for w, t, i in every_call())


def test_processes_writing_vectors_through_two_spellings_of_the_root_lose_nothing(tmp_path):
    # Half the processes name the root through a link, half through "x/..".
    root = tmp_path / "root"
    root.mkdir()  # a link to a folder not made yet is no root
    (tmp_path / "x").mkdir()
    os.symlink(root, tmp_path / "link")
    run_workers(write_vectors, [str(tmp_path / "link"), str(tmp_path / "x" / ".." / "root")])
    files = parse_every_file(str(root))
    for agent in AGENTS:
        vectors = files[os.path.join("agents", agent, "vectors.json")]
        calls = [(w, t, i) for w, t, i in every_call() if _agent(t, i) == agent]
        assert vectors == {f"{w}-{t}-{i}": [float(w), float(t), float(i)] for w, t, i in calls}


def test_processes_indexing_files_lose_nothing(tmp_path, monkeypatch, embedding_service):
    # The whole path of the code half: contexts, symbol index, registry and
    # vectors written by the store and the vector store under one call.
    monkeypatch.chdir(tmp_path)
    root = str(tmp_path / "root")
    run_workers(index_files, [root])
    files = parse_every_file(root)
    calls = [(w, t, i) for w in range(PROCESSES) for t in range(THREADS) for i in range(PER_THREAD // 4)]
    contexts = files[os.path.join("agents", AGENTS[0], "file_contexts.json")]
    assert sorted(c["file_path"] for c in contexts) == sorted(_path(*c) for c in calls)
    hash_ids = {c["chunks"][0]["hash_id"] for c in contexts}
    assert len(hash_ids) == len(calls)
    assert hash_ids <= set(files["chunks.json"])
    assert set(files[os.path.join("agents", AGENTS[0], "vectors.json")]) == hash_ids
    index = files[os.path.join("index", "global_index.json")]
    assert {s for s in index if s.startswith("Sym")} == {_symbol(*c) for c in calls}


def test_the_vector_lock_file_shows_in_no_listing_or_report(tmp_path, monkeypatch, embedding_service):
    from quarrin_mcp.nimbrel_coding.tamsel import Tamsel

    monkeypatch.chdir(tmp_path)
    root = tmp_path / "root"
    api = Tamsel(str(root))
    agent = AGENTS[0]
    assert api.index_file(agent, "src/a.py", [chunk("A", "line:1 def A(): pass")])["file_path"] == "src/a.py"
    assert (root / ".vectors.lock").is_file()
    answers = {
        "agents": api.store.list_agents(),
        "indexed": api.list_indexed_files(agent),
        "root view": api.list_directory(agent, ""),
        "files view": api.list_directory(agent, "files"),
        "python view": api.list_directory(agent, "files/python"),
        "stats view": api.list_directory(agent, "stats"),
        "overview": api.plenth.read_file(agent, "stats/overview.json"),
        "view stats": api.plenth.get_stats(agent),
        "cache": api.cache_stats(agent),
        "usage": api.usage_report(agent),
        "savings": api.get_token_savings(agent),
        "vectors": api.vesker.get_stats(agent),
        "store cache": api.store.get_detailed_cache_stats(agent),
        "store usage": api.store.get_usage_report(agent),
    }
    for name, answer in answers.items():
        assert "lock" not in json.dumps(answer, default=str), name
    assert answers["agents"] == [agent]
    assert answers["indexed"]["total"] == 1
    assert answers["vectors"]["vector_count"] == 1
