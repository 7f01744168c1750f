"""Cost of the memory retriever, as ratios to floors measured in the same run
on the same data.

Fixture: the one of bench/memory_vectors (N memories with stored vectors of
768 values, restatements from a shared vocabulary, keywords, a topic and a
person), with each memory's person drawn from nine names and its created_at
spread over the last 60 days. The query embeddings (and those of the extra
queries of the reflection rounds) are warmed into the client's cache before
timing; numpy runs on one thread.

Figures (median of repeated runs):
  retrieve, a plain three-word query            / (numpy floor + rank-bm25 floor)
  retrieve, "What did Alice decide about the release last week?"
                                                / (numpy floor + rank-bm25 floor)
  retrieve with enable_reflection=True, each query, to the same floors (no goal)
  _analyze_query, in microseconds
The floors are those of bench/memory_vectors, for each query: the numpy
matrix-vector product with its top 10 and an id pass, and BM25Okapi built
and scored over the restatement tokens with its top 5.
Goal at N = 10,000: retrieve without reflection <= 1.0 for both queries.
"""
import os

os.environ["OPENBLAS_NUM_THREADS"] = "1"
os.environ["OMP_NUM_THREADS"] = "1"

import random  # noqa: E402
import shutil  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402
from datetime import datetime, timedelta  # noqa: E402
from pathlib import Path  # noqa: E402

import numpy as np  # noqa: E402
from rank_bm25 import BM25Okapi  # noqa: E402

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "memory_vectors"))

import bench_memory_vectors as base  # noqa: E402

from quarrin_mcp.nimbrel import embedding, hurlen, vesker  # noqa: E402

QUERIES = [("plain", "coffee garden deadline"),
           ("person+time", "What did Alice decide about the release last week?")]
NAMES = base.PERSONS + ["Alice"]


def dated_fixture(n, root):
    path, matrix, memories = base.fixture(n, root)
    rng = random.Random(n)
    now = datetime.now()
    for m in memories:
        m["persons"] = [rng.choice(NAMES)]
        m["created_at"] = (now - timedelta(seconds=rng.uniform(0, 60 * 86400))).isoformat()
    return matrix, memories


def bench(n, url, workdir):
    root = workdir / f"n{n}"
    matrix, memories = dated_fixture(n, root)
    client = embedding.RemoteEmbeddingClient(api_url=url)
    store = vesker.LocalVesker(str(root), client)
    store.get_stats(base.AGENT)
    retriever = hurlen.Hurlen(store, hurlen.RetrievalConfig(semantic_weight=0.6, keyword_weight=0.4))
    ids = [m["id"] for m in memories]
    tokens = [m["lossless_restatement"].lower().split() for m in memories]
    repeat = 7

    print(f"N = {n:,}")
    for label, query in QUERIES:
        analysis = retriever._analyze_query(query)
        for text in [query] + retriever._generate_additional_queries(query, analysis, []):
            client.embed(text)  # warmed
        qv = np.asarray(client.embed(query).tolist(), dtype=np.float32)
        query_tokens = query.lower().split()

        def numpy_floor():
            return base.numpy_top10(matrix, qv, memories)

        def bm25_floor():
            scores = BM25Okapi(tokens).get_scores(query_tokens)
            top = np.argpartition(-scores, 5)[:5]
            return top[np.argsort(-scores[top], kind="stable")]

        t_np = base.median_time(numpy_floor, repeat)
        t_bm25 = base.median_time(bm25_floor, repeat)
        floor = t_np + t_bm25
        retriever.retrieve(base.AGENT, query, memories, top_k=5)  # the vectors' cache filled
        t_plain = base.median_time(lambda: retriever.retrieve(base.AGENT, query, memories, top_k=5), repeat)
        t_refl = base.median_time(
            lambda: retriever.retrieve(base.AGENT, query, memories, top_k=5, enable_reflection=True), repeat)
        got = retriever.retrieve(base.AGENT, query, memories, top_k=5)
        assert 0 < len(got) <= 5 and all(r["id"] in set(ids) for r in got)
        print(f"  retrieve {label:12s} {t_plain / floor:6.3f}  ({t_plain * 1e3:7.2f} ms / numpy {t_np * 1e3:6.2f}"
              f" + bm25 {t_bm25 * 1e3:7.2f} ms)")
        print(f"  reflection {label:10s} {t_refl / floor:6.3f}  ({t_refl * 1e3:7.2f} ms, no goal)")

    for label, query in QUERIES:
        loops = 2000
        start = time.perf_counter()
        for _ in range(loops):
            retriever._analyze_query(query)
        print(f"  _analyze_query {label:12s} {(time.perf_counter() - start) / loops * 1e6:7.1f} us")
    shutil.rmtree(root)


def main():
    base.run_sizes(bench, base.command_line_sizes(__doc__, [10000]), "bench-memory-retrieval-")


if __name__ == "__main__":
    main()
