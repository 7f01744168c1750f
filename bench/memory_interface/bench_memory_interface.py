"""Cost of the memory interface's add + search round trip, as ratios to a
floor measured in the same run on the same data.

Fixture, at each N: the memory store benchmark's agent (N memories, 1,000
log entries, N vectors of 768 values), written directly in the store's own
file forms. Embeddings come from the test tree's loopback embedding service;
the texts embedded in the timing are warmed into the client's cache first.

Figures (median of several rounds):
  Zindle.add_memory of one memory    / floor
  Zindle.search_memory of 3 words    / floor
  add + search                       / floor
where the floor is the host's round trip of the files an add rewrites
(json.loads + json.dumps of memories.json and logs.json with indent=2 and of
vectors.json in its compact form) plus one json.loads of memories.json.
Goal at N = 10,000: add + search <= 0.1.
"""
import os

os.environ["OPENBLAS_NUM_THREADS"] = "1"
os.environ["OMP_NUM_THREADS"] = "1"

import json  # noqa: E402
import shutil  # noqa: E402
import statistics  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench" / "memory"))
sys.path.insert(0, str(ROOT / "bench" / "memory_vectors"))
import bench_memory_vectors as base  # noqa: E402  (first: it picks the package measured)
import bench_memory  # noqa: E402

AGENT, QUERY = base.AGENT, "coffee garden deadline"
ROUNDS = 7


def floor(folder):
    texts = {name: (folder / name).read_text() for name in ("memories.json", "logs.json", "vectors.json")}

    def run():
        json.dumps(json.loads(texts["memories.json"]), indent=2)
        json.dumps(json.loads(texts["logs.json"]), indent=2)
        json.dumps(json.loads(texts["vectors.json"]))
        json.loads(texts["memories.json"])

    return base.median_time(run, 3)


def bench(n, workdir, embedding, vesker, zindle):
    root = workdir / f"n{n}"
    folder, _, _ = bench_memory.fixture(n, root)
    t_floor = floor(folder)
    vesker.reset_vesker()
    client = embedding.get_embedding_client()
    texts = [f"interface memory {n} {i}" for i in range(ROUNDS)]
    for text in texts + [QUERY]:
        client.embed(text)
    os.chdir(workdir)
    memory = zindle.Zindle(str(root))
    memory.store.get_vector_stats(AGENT)  # the vector store made and its file parsed, outside the timing
    memory.store.list_memories(AGENT)
    adds, searches = [], []
    for text in texts:
        start = time.perf_counter()
        memory.add_memory(AGENT, [{"lossless_restatement": text, "keywords": ["bench"]}])
        middle = time.perf_counter()
        memory.search_memory(AGENT, QUERY)
        adds.append(middle - start)
        searches.append(time.perf_counter() - middle)
    t_add, t_search = statistics.median(adds), statistics.median(searches)
    print(f"N = {n:,}  (floor {t_floor * 1e3:.1f} ms)")
    print(f"  add + search   {(t_add + t_search) / t_floor:7.4f}  ({(t_add + t_search) * 1e3:8.2f} ms)")
    print(f"  add_memory     {t_add / t_floor:7.4f}  ({t_add * 1e3:8.2f} ms)")
    print(f"  search_memory  {t_search / t_floor:7.4f}  ({t_search * 1e3:8.2f} ms)")
    del memory
    shutil.rmtree(root)


def main():
    sizes = base.command_line_sizes(__doc__, [1000, 5000, 10000])
    proc, url = base.start_service()
    os.environ["REMOTE_EMBEDDING_URL"] = url
    from quarrin_mcp.nimbrel import embedding, vesker, zindle
    workdir = Path(tempfile.mkdtemp(prefix="bench-memory-interface-"))
    try:
        for n in sizes:
            bench(n, workdir, embedding, vesker, zindle)
    finally:
        proc.terminate()
        proc.wait()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
