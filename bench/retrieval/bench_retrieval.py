"""Cost of a code search (Quenlo.search from Python) over the host's standard
library, as ratios to two floors measured in the same run:

  (a) numpy float32 M @ q over the same N x 768 vectors, one BLAS thread;
  (b) rank-bm25's BM25Okapi.get_scores over the same chunks, tokenised once.

For each N (default 10,000 and 50,000) the stdlib's .py files, in sorted
order, are chunked with skelby until there are N chunks; each chunk gets the
summary "Code unit: <name>" and keywords from its name's parts and its call
targets, as indexing leaves them before enrichment. file_contexts.json and
vectors.json are written directly in the store's and vontar's formats.
Every chunk vector is the mean of the queries' vectors plus per-chunk noise,
so nearly every chunk is a hit (the heavy case). The vectors are held as
integer-valued 32-bit floats: the cosine is the same as for normalised ones
and the JSON text is a third of the size. The loopback embedding service
runs in its own process; after a warm-up round each query is a cache hit.

The vector kernel is the widest the processor runs; QUARRIN_DISABLE_CPU_FEATURES
(e.g. AVX512F) measures a narrower one, as on a machine without the feature.
The hybrid line names the kernel that ran.

Figures (goals at 50k, on AVX2 as on AVX-512: hybrid p50 <= 2x (a), <= 2.5x (a)
with compensated sums (CPython 3.12 on); keyword-only p50 <= 0.1x (b); first
search after a one-file change <= 3x (a)):
  hybrid p50 / p95 over all queries and rounds, divided by (a);
  keyword-only p50 (an agent with the same contexts and no vectors) / (b);
  the first search after one file's chunks are stored again / (a);
  for information: the cold first search in ms and the memory gained.
"""
import gc
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import sysconfig
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import bench_package  # noqa: E402  (first: it picks the package measured)

sys.path.insert(0, os.path.join(HERE, "..", "..", "tests"))

QUERIES = [
    "where is the json decoder defined",                 # usage
    "how is urljoin called",                             # usage
    "which functions use socket connect",                # usage
    "show all handlers",                                 # broad
    "list every test case class",                        # broad
    "overview of logging configuration",                 # broad
    "parse_args",                                        # symbol
    "HTTPConnection request",                            # symbol
    "SequenceMatcher",                                   # symbol
    "decoder.py line 120",                               # line + file filter
    "what happens on line 300",                          # line
    "token refresh expiry logic",                        # concept
    "database cache performance tuning",                 # concept map words
    "thread safety of the queue module internals",       # concept
    "read config values in configparser.py",             # file filter
    "email header encoding of non ascii names",          # concept
    "GET /api/users/list handler",                       # route token
    "tarfile extract members safely",                    # concept
    "security of temporary file creation",               # concept map
    "asyncio event loop run_until_complete",             # concept
]
DIM = 768


def rss_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def stdlib_files():
    root = sysconfig.get_paths()["stdlib"]
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in ("site-packages", "__pycache__"))
        for name in sorted(filenames):
            if name.endswith(".py"):
                out.append(os.path.join(dirpath, name))
    return root, sorted(out)


def name_parts(name):
    parts = set()
    for piece in re.split(r"[._]", name):
        for m in re.findall(r"[a-z]+|[A-Z]+(?=[A-Z][a-z]|$)|[A-Z][a-z]*", piece):
            if len(m) >= 2:
                parts.add(m.lower())
    return parts


def build_contexts(n):
    from quarrin_mcp.nimbrel_coding.skelby import PythonChunker

    chunker = PythonChunker()
    root, files = stdlib_files()
    contexts, total = [], 0
    for path in files:
        if total >= n:
            break
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
            chunks = chunker.chunk_file(text, os.path.relpath(path, root))
        except Exception:  # noqa: BLE001 - a file the chunker refuses is skipped
            continue
        maps = []
        for c in chunks[: n - total]:
            d = c.to_dict()
            d.setdefault("summary", f"Code unit: {d.get('name', '')}")
            kws = name_parts(d.get("name", ""))
            for call in d.get("calls", []):
                kws.update(name_parts(call.get("target", "")))
            d["keywords"] = sorted(kws)
            maps.append(d)
        total += len(maps)
        rel = os.path.relpath(path, root)
        contexts.append({"file_path": rel, "file_name": os.path.basename(rel), "chunks": maps,
                         "language": "python", "access_count": 0})
    return contexts


def write_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        json.dump(value, f)
    os.replace(path + ".tmp", path)


def write_vectors(path, ids, matrix):
    """vectors.json as vontar writes it, from an int8-valued matrix."""
    words = [f"{float(v)}" for v in range(-128, 128)]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write("{")
        for i, (hid, row) in enumerate(zip(ids, matrix)):
            if i:
                f.write(", ")
            f.write(json.dumps(hid) + ": [" + ", ".join(words[v + 128] for v in row.tolist()) + "]")
        f.write("}")
    os.replace(path + ".tmp", path)


def start_service():
    proc = subprocess.Popen([sys.executable, os.path.join(HERE, "..", "..", "tests", "embedding_service.py"),
                             "0", str(DIM), "lean"], stdout=subprocess.PIPE, text=True)
    url = proc.stdout.readline().split()[0]
    return proc, url


def percentile(values, p):
    values = sorted(values)
    k = (len(values) - 1) * p
    lo = int(k)
    hi = min(lo + 1, len(values) - 1)
    return values[lo] + (values[hi] - values[lo]) * (k - lo)


def floor_matmul(matrix, queries, rounds):
    import numpy as np
    from threadpoolctl import threadpool_info, threadpool_limits

    m = matrix.astype(np.float32)
    times = []
    with threadpool_limits(limits=1):
        for _ in range(rounds):
            for q in queries:
                qq = np.asarray(q, dtype=np.float32)
                t = time.perf_counter()
                m @ qq
                times.append(time.perf_counter() - t)
    info = threadpool_info()
    kernel = ", ".join(f"{i.get('internal_api')} {i.get('architecture', '')}" for i in info) or "unknown"
    return statistics.median(times), kernel


def floor_bm25(contexts, rounds):
    from rank_bm25 import BM25Okapi

    docs = []
    for c in contexts:
        for ch in c["chunks"]:
            text = " ".join([ch.get("name", ""), ch.get("summary", ""), ch.get("content", "")] + ch["keywords"])
            docs.append(re.findall(r"[a-z0-9_]+", text.lower()))
    bm = BM25Okapi(docs)
    toks = [re.findall(r"[a-z0-9_]+", q.lower()) for q in QUERIES]
    times = []
    for _ in range(max(1, rounds // 10)):
        for t_ in toks:
            t = time.perf_counter()
            bm.get_scores(t_)
            times.append(time.perf_counter() - t)
    return statistics.median(times)


def vector_kernel():
    """Which kernel scored the vectors (QUARRIN_DISABLE_CPU_FEATURES picks a
    narrower one) and how it sums: as this host's sum(), compensated from
    CPython 3.12 on."""
    from quarrin_mcp.nimbrel_coding import vontar

    kernel = getattr(vontar, "_vec_kernel", lambda: "unknown")()
    form = "compensated" if sum([1e100, 1.0, -1e100]) == 1.0 else "plain"
    return f"[kernel {kernel}] ({form} sums)"


def run(n, rounds):
    import numpy as np

    from quarrin_mcp.nimbrel import embedding
    from quarrin_mcp.nimbrel_coding.corvane import CodingContextStore
    from quarrin_mcp.nimbrel_coding.quenlo import Quenlo
    from quarrin_mcp.nimbrel_coding.vontar import Vontar

    contexts = build_contexts(n)
    ids = [ch["hash_id"] for c in contexts for ch in c["chunks"]]
    work = tempfile.mkdtemp(prefix="bench_retrieval_")
    try:
        root = os.path.join(work, "root")
        client = embedding.RemoteEmbeddingClient(api_url=os.environ["REMOTE_EMBEDDING_URL"], cache_embeddings=True,
                                                 cache_path=None)
        qvecs = [client.embed(q).tolist() for q in QUERIES]
        rng = np.random.default_rng(7)
        mean = np.mean(np.asarray(qvecs), axis=0)
        mean = mean / np.linalg.norm(mean)
        noise = rng.normal(0.0, 1.0 / np.sqrt(DIM), size=(len(ids), DIM))
        matrix = np.clip(np.rint((mean + 0.6 * noise) * 400), -128, 127).astype(np.int64)
        write_json(os.path.join(root, "agents", "hybrid", "file_contexts.json"), contexts)
        write_json(os.path.join(root, "agents", "lexical", "file_contexts.json"), contexts)
        write_vectors(os.path.join(root, "agents", "hybrid", "vectors.json"), ids, matrix)

        gc.collect()
        before = rss_mb()
        store, vesker = CodingContextStore(root), Vontar(root, client)
        retriever = Quenlo(store, vesker)
        t = time.perf_counter()
        first = retriever.search("hybrid", QUERIES[0])
        cold_ms = (time.perf_counter() - t) * 1000
        assert first["count"] > 0
        for q in QUERIES:  # warm-up
            retriever.search("hybrid", q)
            retriever.search("lexical", q)
        gained = rss_mb() - before

        hybrid, lexical = [], []
        for _ in range(rounds):
            for q in QUERIES:
                t = time.perf_counter()
                retriever.search("hybrid", q)
                hybrid.append(time.perf_counter() - t)
                t = time.perf_counter()
                retriever.search("lexical", q)
                lexical.append(time.perf_counter() - t)

        # The store checks a file it wrote less than 0.1 s before against its
        # bytes at its first read after that; one store read after the wait
        # takes that check out of the second figure.
        changes, changes_only = [], []
        for k in range(10):
            ctx = contexts[(k * 7) % len(contexts)]
            store.store_file_chunks("hybrid", ctx["file_path"], ctx["chunks"])
            time.sleep(0.2)
            if k % 2:
                store.list_code_mems("hybrid", 0)
            t = time.perf_counter()
            retriever.search("hybrid", QUERIES[k])
            (changes_only if k % 2 else changes).append(time.perf_counter() - t)

        floor_a, kernel = floor_matmul(matrix, qvecs, rounds)
        floor_b = floor_bm25(contexts, rounds)
        p50, p95 = statistics.median(hybrid), percentile(hybrid, 0.95)
        print(f"N={len(ids):,} chunks in {len(contexts):,} files; floor (a) {floor_a * 1000:.2f} ms [{kernel}], "
              f"floor (b) {floor_b * 1000:.1f} ms")
        print(f"  hybrid p50 {p50 * 1000:.2f} ms = {p50 / floor_a:.2f}x (a); p95 {p95 * 1000:.2f} ms = "
              f"{p95 / floor_a:.2f}x (a) {vector_kernel()}")
        print(f"  keyword-only p50 {statistics.median(lexical) * 1000:.2f} ms = "
              f"{statistics.median(lexical) / floor_b:.3f}x (b)")
        print(f"  first search after a one-file change: median {statistics.median(changes) * 1000:.2f} ms = "
              f"{statistics.median(changes) / floor_a:.2f}x (a); with the store's recency check done before: "
              f"{statistics.median(changes_only) * 1000:.2f} ms = {statistics.median(changes_only) / floor_a:.2f}x (a)")
        print(f"  cold first search {cold_ms:.0f} ms; memory gained {gained:.0f} MB")
        sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = bench_package.argument_parser(__doc__)
    parser.add_argument("sizes", nargs="*", type=int, default=[10_000, 50_000], metavar="N",
                        help="chunks in the store: a run for each N")
    parser.add_argument("--rounds", type=int, default=20, help="rounds over all the queries")
    args = parser.parse_args()
    bench_package.announce()
    # The BLAS floor runs as a fresh machine would: without tuning variables.
    for var in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"):
        os.environ.pop(var, None)
    proc, url = start_service()
    os.environ["REMOTE_EMBEDDING_URL"] = url
    try:
        for n in args.sizes:
            run(n, args.rounds)
    finally:
        proc.terminate()


if __name__ == "__main__":
    main()
