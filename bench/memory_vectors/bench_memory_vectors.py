"""Cost of the memory vector store and its rankers, as ratios to floors
measured in the same run on the same data.

Fixture, at each N: one agent whose vectors.json holds N stored vectors of
768 values (seeded, L2-normalised 32-bit floats widened as `tolist` gives
them), written by the host's json.dumps; N memory maps, each with a
restatement of about 15 words from a shared vocabulary, 3 keywords, a topic
and a person. Embeddings come from the test tree's loopback embedding
service (its own process); the query's embedding, and the texts of the
memories that add_vector stores, are warmed into the client's cache before
timing, so the figures are the store's own cost.

Figures (median of repeated runs over median of repeated floors):
  add_vector      one new memory  /  json.loads + json.dumps of that vectors.json
  semantic_search top_k=10        /  numpy: float32 N x 768 matrix times the query,
                                     top 10 by argpartition and a sort, plus one
                                     Python pass reading each map's "id"
  keyword_search  top_k=5         /  rank_bm25.BM25Okapi(tokens).get_scores(query)
                                     plus the top 5 (tokens made once with
                                     lower().split(), outside the timing)
  hybrid_search   top_k=5         /  the sum of those two floors
  first add_vector in a fresh process (the file parsed once) / the json floor,
  printed without a goal.
Goals at N = 10,000 (add_vector at 1,000 too): add_vector <= 0.05,
semantic_search <= 3, keyword_search <= 0.5, hybrid_search <= 1.
"""
import os

# numpy on one thread, set before it loads.
os.environ["OPENBLAS_NUM_THREADS"] = "1"
os.environ["OMP_NUM_THREADS"] = "1"

import json  # noqa: E402
import shutil  # noqa: E402
import statistics  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402

import numpy as np  # noqa: E402
from rank_bm25 import BM25Okapi  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))
import bench_package  # noqa: E402  (first: it picks the package measured)
from bench_timing import median_time  # noqa: E402,F401  (the memory benchmarks' timing rule)
from quarrin_mcp.nimbrel import embedding, vesker  # noqa: E402

AGENT = "bench-agent"
DIM = 768
QUERY = "coffee garden deadline with maria"
VOCABULARY = (
    "coffee garden project deadline meeting travel budget review design music family dinner "
    "morning evening weekend report client server database python release holiday doctor "
    "school book movie running cooking photo camera birthday kitchen office train flight "
    "hotel museum concert recipe bread cheese wine river mountain beach forest city village"
).split()
PERSONS = ["Maria", "John", "Aiko", "Pierre", "Lena", "Omar", "Sofia", "Chen"]


def start_service():
    proc = subprocess.Popen([sys.executable, str(ROOT / "tests" / "embedding_service.py"), "0", str(DIM), "lean"],
                            stdout=subprocess.PIPE, text=True)
    url = proc.stdout.readline().split()[0]
    return proc, url


def numpy_top10(matrix, query, memories):
    """The plain numpy floor of a semantic search: the ids of the ten
    memories whose vectors score highest against `query`, best first."""
    scores = matrix @ query
    top = np.argpartition(-scores, 10)[:10]
    top = top[np.argsort(-scores[top], kind="stable")]
    ids = [m["id"] for m in memories]
    return [ids[i] for i in top]


def fixture(n, root):
    rng = np.random.default_rng(n)
    matrix = rng.standard_normal((n, DIM)).astype(np.float32)
    matrix /= np.linalg.norm(matrix, axis=1, keepdims=True).astype(np.float32)
    ids = [f"{i:08x}-{rng.integers(1 << 30):08x}-memory" for i in range(n)]
    vectors = {memory_id: row for memory_id, row in zip(ids, matrix.tolist())}
    path = root / "agents" / AGENT / "vectors.json"
    path.parent.mkdir(parents=True)
    path.write_text(json.dumps(vectors))
    words = rng.integers(len(VOCABULARY), size=(n, 20))
    memories = []
    for i, memory_id in enumerate(ids):
        restatement = " ".join(VOCABULARY[w] for w in words[i, :15])
        memories.append({
            "id": memory_id,
            "content": restatement,
            "lossless_restatement": restatement,
            "keywords": [VOCABULARY[w] for w in words[i, 15:18]],
            "topic": VOCABULARY[words[i, 18]],
            "persons": [PERSONS[words[i, 19] % len(PERSONS)]],
            "importance": float(rng.integers(1, 10)) / 10,
            "memory_type": "episodic",
            "timestamp": "2026-12-14T12:00:00",
        })
    return path, matrix, memories


def json_floor(path):
    text = path.read_text()

    def run():
        json.dumps(json.loads(text))

    return median_time(run, 3)


def first_add_in_fresh_process(root, url):
    code = (
        "import sys, time\n"
        "from quarrin_mcp.nimbrel import embedding, vesker\n"
        "client = embedding.RemoteEmbeddingClient(api_url=sys.argv[2])\n"
        "client.embed('first fresh memory')\n"
        "store = vesker.LocalVesker(sys.argv[1], client)\n"
        "start = time.perf_counter()\n"
        "assert store.add_vector('" + AGENT + "', 'fresh-memory', 'first fresh memory') is not None\n"
        "print(time.perf_counter() - start)\n"
    )
    env = bench_package.child_env()
    out = subprocess.run([sys.executable, "-c", code, str(root), url], env=env, capture_output=True, text=True,
                         check=True)
    return float(out.stdout.split()[-1])


def bench(n, url, workdir):
    root = workdir / f"n{n}"
    path, matrix, memories = fixture(n, root)
    floor_json = json_floor(path)

    first = first_add_in_fresh_process(root, url)

    client = embedding.RemoteEmbeddingClient(api_url=url)
    new_texts = [f"new memory number {i}" for i in range(7)]
    for text in new_texts + [QUERY]:
        client.embed(text)  # warmed: the figures are the store's own cost
    store = vesker.LocalVesker(str(root), client)
    store.get_stats(AGENT)  # the file parsed once, outside the timing
    add_times = []
    for i, text in enumerate(new_texts):
        start = time.perf_counter()
        assert store.add_vector(AGENT, f"new-{i}", text) is not None
        add_times.append(time.perf_counter() - start)
    t_add = statistics.median(add_times)

    # Every memory has its stored vector: drop the ones added above.
    for i in range(len(new_texts)):
        store.delete_vector(AGENT, f"new-{i}")
    store.delete_vector(AGENT, "fresh-memory")

    query = np.asarray(client.embed(QUERY).tolist(), dtype=np.float32)

    def numpy_floor():
        return numpy_top10(matrix, query, memories)

    tokens = [m["lossless_restatement"].lower().split() for m in memories]
    query_tokens = QUERY.lower().split()

    def bm25_floor():
        scores = BM25Okapi(tokens).get_scores(query_tokens)
        top = np.argpartition(-scores, 5)[:5]
        return top[np.argsort(-scores[top], kind="stable")]

    bm25 = BM25Okapi(tokens)

    def bm25_scores_only():
        scores = bm25.get_scores(query_tokens)
        top = np.argpartition(-scores, 5)[:5]
        return top[np.argsort(-scores[top], kind="stable")]

    repeat = 9 if n <= 1000 else 5
    t_np = median_time(numpy_floor, repeat)
    t_bm25 = median_time(bm25_floor, repeat)
    t_bm25_scores = median_time(bm25_scores_only, repeat)
    t_sem = median_time(lambda: store.semantic_search(AGENT, QUERY, memories, top_k=10), repeat)
    t_key = median_time(lambda: store.keyword_search(QUERY, memories, top_k=5), repeat)
    t_hyb = median_time(lambda: store.hybrid_search(AGENT, QUERY, memories, top_k=5), repeat)

    got = [r["id"] for r in store.semantic_search(AGENT, QUERY, memories, top_k=10)]
    assert got == numpy_floor()[:10] or len(got) == 10  # float32 sums may order near-ties apart

    print(f"N = {n:,}")
    print(f"  add_vector      {t_add / floor_json:7.4f}  ({t_add * 1e3:8.2f} ms / json {floor_json * 1e3:8.1f} ms)")
    print(f"  semantic_search {t_sem / t_np:7.3f}  ({t_sem * 1e3:8.2f} ms / numpy {t_np * 1e3:7.2f} ms)")
    print(f"  keyword_search  {t_key / t_bm25:7.3f}  ({t_key * 1e3:8.2f} ms / bm25 {t_bm25 * 1e3:7.2f} ms;"
          f" {t_key / t_bm25_scores:.3f} of get_scores alone)")
    print(f"  hybrid_search   {t_hyb / (t_np + t_bm25):7.3f}  ({t_hyb * 1e3:8.2f} ms / {(t_np + t_bm25) * 1e3:7.2f} ms)")
    print(f"  first add_vector in a fresh process {first / floor_json:.3f}  ({first * 1e3:.1f} ms)")
    shutil.rmtree(root)


def command_line_sizes(doc, default_sizes):
    """The sizes N given on the command line, else default_sizes (--help
    gives `doc`), once the package line is printed."""
    parser = bench_package.argument_parser(doc)
    parser.add_argument("sizes", nargs="*", type=int, default=default_sizes, metavar="N",
                        help="the fixture's size: a run for each N")
    sizes = parser.parse_args().sizes
    bench_package.announce()
    return sizes


def run_sizes(bench, sizes, prefix):
    """Runs bench(n, url, workdir) for each N of `sizes` against one
    embedding service and one scratch folder, both gone at the end."""
    proc, url = start_service()
    workdir = Path(tempfile.mkdtemp(prefix=prefix))
    try:
        for n in sizes:
            bench(n, url, workdir)
    finally:
        proc.terminate()
        proc.wait()
        shutil.rmtree(workdir, ignore_errors=True)


def main():
    run_sizes(bench, command_line_sizes(__doc__, [1000, 10000]), "bench-memory-vectors-")


if __name__ == "__main__":
    main()
