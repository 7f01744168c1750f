"""Cost of the agent memory store's main operations, as ratios to floors
measured in the same run on the same data.

Fixture, at each N: one agent with N memories (restatements of about 15
words from a shared vocabulary, 3 keywords, a topic, 1 or 2 persons,
created_at spread over 60 days), a full logs.json of 1,000 entries and the
agent's vectors.json (768 values per memory), all three written by the
host's json in the store's own forms. Embeddings come from the test tree's
loopback embedding service (its own process); the texts embedded in the
timing are warmed into the client's cache first, so the figures are the
store's own cost. numpy runs on one thread.

The two vector searches are timed turn about with their floors, after
three untimed runs of each: both sides then meet the machine's load alike,
and both read their vectors warm (on some machines, virtual ones among
them, a buffer of this size reads up to three times slower its first few
times through, which the floor's matrix, made and normalised earlier,
would otherwise be spared).

Figures (median of repeated runs over median of repeated floors):
  add_memory (vectors on)   /  json.loads + json.dumps of memories.json,
                               logs.json and vectors.json
  add_memory (vectors off)  /  the same of memories.json and logs.json
  search_memory unchanged   /  rank_bm25 get_scores plus the top 5
  search_memory after add   /  json.loads of memories.json
  semantic_search_memory    /  numpy: float32 N x 768 matrix times the query, top 10
  hybrid_search_memory      /  the numpy floor and the rank-bm25 floor, run together
  list_memories(limit=50)   /  json.loads of memories.json
  get_memory_by_id          /  json.loads of memories.json
Goals at N = 10,000 (add_memory at 1,000 too): add_memory <= 0.05 with
vectors and <= 0.1 without; search_memory <= 0.1 unchanged and <= 0.5 after
an add; semantic <= 3; hybrid <= 1.0; list and get <= 0.1.
"""
import json
import os
import shutil
import statistics
import sys
import time
import uuid
from datetime import datetime, timedelta
from pathlib import Path

# The corpus, the loopback service and the timing rule are those of the
# memory vector store's benchmark, so the figures of the two compare. It is
# imported first: it keeps numpy's BLAS to one thread and picks the package
# measured.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "memory_vectors"))
import bench_memory_vectors as base  # noqa: E402

import numpy as np  # noqa: E402
from rank_bm25 import BM25Okapi  # noqa: E402

ROOT = base.ROOT
AGENT, DIM, QUERY = base.AGENT, base.DIM, base.QUERY
VOCABULARY, PERSONS = base.VOCABULARY, base.PERSONS
median_time = base.median_time


def fixture(n, root):
    rng = np.random.default_rng(n)
    folder = root / "agents" / AGENT
    folder.mkdir(parents=True)
    start = datetime(2026, 10, 1)
    words = rng.integers(len(VOCABULARY), size=(n, 20))
    memories = []
    for i in range(n):
        restatement = " ".join(VOCABULARY[w] for w in words[i, :15])
        stamp = (start + timedelta(seconds=int(rng.integers(60 * 86400)))).isoformat()
        memories.append({
            "id": str(uuid.UUID(int=int(rng.integers(1 << 62)) << 64 | i, version=4)),
            "content": restatement,
            "lossless_restatement": restatement,
            "memory_type": "episodic",
            "keywords": [VOCABULARY[w] for w in words[i, 15:18]],
            "persons": [PERSONS[words[i, 19] % len(PERSONS)]] + ([PERSONS[0]] if i % 3 == 0 else []),
            "entities": [],
            "topic": VOCABULARY[words[i, 18]],
            "importance": float(rng.integers(1, 10)) / 10,
            "metadata": {},
            "agent_id": AGENT,
            "created_at": stamp,
            "updated_at": stamp,
        })
    logs = [{"id": str(uuid.uuid4()), "agent_id": AGENT, "log_type": "mutation", "action": "create",
             "resource_type": "memory", "resource_id": memories[i % n]["id"], "actor_type": "agent",
             "actor_id": AGENT, "details": {}, "created_at": memories[i % n]["created_at"]} for i in range(1000)]
    matrix = rng.standard_normal((n, DIM)).astype(np.float32)
    matrix /= np.linalg.norm(matrix, axis=1, keepdims=True).astype(np.float32)
    vectors = {m["id"]: row for m, row in zip(memories, matrix.tolist())}
    (folder / "memories.json").write_text(json.dumps(memories, indent=2))
    (folder / "logs.json").write_text(json.dumps(logs, indent=2))
    (folder / "vectors.json").write_text(json.dumps(vectors))
    for kind in ("documents", "checkpoints"):
        (folder / f"{kind}.json").write_text("[]")
    (folder / "settings.json").write_text(json.dumps({"created_at": "2026-10-01T00:00:00"}, indent=2))
    return folder, matrix, memories


def paired_median_times(floor, subject, repeat):
    """The medians of floor() and subject(), timed turn about."""
    for _ in range(3):
        floor()
        subject()
    floors, subjects = [], []
    for _ in range(repeat):
        for fn, times in ((floor, floors), (subject, subjects)):
            start = time.perf_counter()
            fn()
            times.append(time.perf_counter() - start)
    return statistics.median(floors), statistics.median(subjects)


def round_trip_floor(folder, names, forms):
    texts = [(folder / name).read_text() for name in names]

    def run():
        for text, form in zip(texts, forms):
            json.dumps(json.loads(text), **form)

    return median_time(run, 3)


def bench(n, url, workdir):
    os.environ["REMOTE_EMBEDDING_URL"] = url  # before the process-wide client is made
    from quarrin_mcp.nimbrel import dravik, embedding, hurlen, vesker
    root = workdir / f"n{n}"
    folder, matrix, memories = fixture(n, root)
    indent = {"indent": 2}
    floor_on = round_trip_floor(folder, ["memories.json", "logs.json", "vectors.json"], [indent, indent, {}])
    floor_off = round_trip_floor(folder, ["memories.json", "logs.json"], [indent, indent])
    mem_text = (folder / "memories.json").read_text()
    floor_loads = median_time(lambda: json.loads(mem_text), 3)

    # Each size has its own root: the process-wide vector store and retriever
    # are made again for it (a retriever kept from the previous size would
    # rank with that size's vector store).
    vesker.reset_vesker()
    hurlen.reset_retriever()
    client = embedding.get_embedding_client()
    new_texts = [f"new memory number {n} {i}" for i in range(7)]
    for text in new_texts + [QUERY]:
        client.embed(text)
    store = dravik.LocalDravik(str(root))
    store.get_vector_stats(AGENT)  # the vector store made and the file parsed, outside the timing
    store.list_memories(AGENT)

    def timed_adds(texts):
        times = []
        for text in texts:
            start = time.perf_counter()
            store.add_memory(AGENT, text, keywords=["new"], topic="bench")
            times.append(time.perf_counter() - start)
        return statistics.median(times)

    t_add_on = timed_adds(new_texts)
    store.enable_vectors = False
    t_add_off = timed_adds([f"plain memory {i}" for i in range(7)])
    store.enable_vectors = True

    tokens = [m["lossless_restatement"].lower().split() for m in memories]
    query_tokens = QUERY.lower().split()
    bm25 = BM25Okapi(tokens)

    def bm25_floor():
        scores = bm25.get_scores(query_tokens)
        top = np.argpartition(-scores, 5)[:5]
        return top[np.argsort(-scores[top], kind="stable")]

    query = np.asarray(client.embed(QUERY).tolist(), dtype=np.float32)

    def numpy_floor():
        scores = matrix @ query
        top = np.argpartition(-scores, 10)[:10]
        return top[np.argsort(-scores[top], kind="stable")]

    repeat = 9 if n <= 1000 else 5
    t_bm25 = median_time(bm25_floor, repeat)
    store.search_memory(AGENT, QUERY)
    t_search = median_time(lambda: store.search_memory(AGENT, QUERY), repeat)

    after = []
    for i in range(3):
        store.enable_vectors = False
        store.add_memory(AGENT, f"another plain memory {i}")
        store.enable_vectors = True
        start = time.perf_counter()
        store.search_memory(AGENT, QUERY)
        after.append(time.perf_counter() - start)
    t_after = statistics.median(after)

    store.semantic_search_memory(AGENT, QUERY, top_k=10)  # memories added above get their vectors
    t_np, t_sem = paired_median_times(
        numpy_floor, lambda: store.semantic_search_memory(AGENT, QUERY, top_k=10), max(repeat, 9))
    t_np_bm25, t_hyb = paired_median_times(
        lambda: (numpy_floor(), bm25_floor()), lambda: store.hybrid_search_memory(AGENT, QUERY), max(repeat, 9))
    t_list = median_time(lambda: store.list_memories(AGENT, limit=50), repeat)
    target = memories[n // 2]["id"]
    t_get = median_time(lambda: store.get_memory_by_id(AGENT, target), repeat)

    print(f"N = {n:,}")
    rows = [
        ("add_memory, vectors on", t_add_on, floor_on, "json round trip", 0.05, True),
        ("add_memory, vectors off", t_add_off, floor_off, "json round trip", 0.1, True),
        ("search_memory unchanged", t_search, t_bm25, "bm25", 0.1, False),
        ("search_memory after add", t_after, floor_loads, "loads", 0.5, False),
        ("semantic_search_memory", t_sem, t_np, "numpy", 3.0, False),
        ("hybrid_search_memory", t_hyb, t_np_bm25, "numpy + bm25", 1.0, False),
        ("list_memories(limit=50)", t_list, floor_loads, "loads", 0.1, False),
        ("get_memory_by_id", t_get, floor_loads, "loads", 0.1, False),
    ]
    for label, took, floor, floor_name, goal, at_every_size in rows:
        ratio = took / floor
        if at_every_size or n >= 10000:
            verdict = f"goal <= {goal:g}: {'met' if ratio <= goal else 'MISSED'}"
        else:
            verdict = f"(goal <= {goal:g} at 10,000)"
        print(f"  {label:24s} {ratio:8.4f}  ({took * 1e3:8.2f} ms / {floor_name} {floor * 1e3:8.2f} ms)  {verdict}")
    shutil.rmtree(root)


def main():
    base.run_sizes(bench, base.command_line_sizes(__doc__, [1000, 10000]), "bench-memory-")


if __name__ == "__main__":
    main()
