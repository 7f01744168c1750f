"""The first semantic search after an import, which embeds and stores a
vector for every imported memory, against the floor of the same work
measured in the same run.

Each round is a child interpreter with a fresh storage root: N memories
(restatements of about 15 words from a shared vocabulary) are imported into
one agent with LocalDravik.import_memories, so none has a vector; then, timed:

  first   the first semantic_search_memory (it creates the vector store and
          the process-wide client, embeds every memory and stores the vectors);
  later   a second semantic_search_memory (every vector stored);
  batch   embed_batch of the same N texts on a new client without a cache
          (10 workers, as the search's back-fill sends them);
  warm    in a second child, the first search after the process-wide
          client's cache was filled with those texts (no service call left:
          the store's own cost), printed without a goal.

The embedding service is the test tree's lean loopback service (its own
process, no delay). Figure: first / (batch + later) for each round, median
and range. Goal at N = 2,000: at most 1.5x.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))
import bench_package  # noqa: E402  (first: it picks the package measured)

CHILD = """
import json, random, sys, time
from quarrin_mcp.nimbrel import dravik, embedding
root, url, n, warm = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "warm"
words = sys.argv[5].split()
rng = random.Random(n)
texts = [" ".join(rng.choice(words) for _ in range(15)) + f" #{i}" for i in range(n)]
store = dravik.LocalDravik(root)
store.import_memories("bench", {"memories": [{"content": t, "memory_type": "episodic"} for t in texts]})
out = {}
if warm:
    embedding.get_embedding_client().embed_batch(texts)
start = time.perf_counter()
hits = store.semantic_search_memory("bench", "coffee garden deadline", 5)
out["first"] = time.perf_counter() - start
assert len(hits) == 5
start = time.perf_counter()
store.semantic_search_memory("bench", "coffee garden deadline", 5)
out["later"] = time.perf_counter() - start
assert store.get_vector_stats("bench")["vector_count"] == n
if not warm:
    client = embedding.RemoteEmbeddingClient(api_url=url)
    start = time.perf_counter()
    client.embed_batch(texts)
    out["batch"] = time.perf_counter() - start
print(json.dumps(out))
"""

VOCABULARY = (
    "coffee garden project deadline meeting travel budget review design music family dinner "
    "morning evening weekend report client server database python release holiday doctor "
    "school book movie running cooking photo camera birthday kitchen office train flight "
    "hotel museum concert recipe bread cheese wine river mountain beach forest city village"
)


def child(url, n, warm, workdir):
    root = tempfile.mkdtemp(dir=workdir)
    env = bench_package.child_env({k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")})
    env["REMOTE_EMBEDDING_URL"] = url
    try:
        done = subprocess.run([sys.executable, "-c", CHILD, root, url, str(n), "warm" if warm else "cold",
                               VOCABULARY], env=env, capture_output=True, text=True, check=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return json.loads(done.stdout.splitlines()[-1])


def main():
    parser = bench_package.argument_parser(__doc__)
    parser.add_argument("--memories", type=int, default=2000, help="memories imported in each round")
    parser.add_argument("--rounds", type=int, default=3, help="rounds, each a child interpreter")
    parser.add_argument("--dimension", type=int, default=768, help="values per vector the service answers")
    args = parser.parse_args()
    bench_package.announce()

    service = subprocess.Popen(
        [sys.executable, str(ROOT / "tests" / "embedding_service.py"), "0", str(args.dimension), "lean"],
        stdout=subprocess.PIPE, text=True)
    url = service.stdout.readline().split()[0]
    workdir = tempfile.mkdtemp(prefix="bench-backfill-")
    try:
        rounds = [child(url, args.memories, False, workdir) for _ in range(args.rounds)]
        warm = [child(url, args.memories, True, workdir)["first"] for _ in range(args.rounds)]
    finally:
        service.terminate()
        service.wait()
        shutil.rmtree(workdir, ignore_errors=True)

    ratios = [r["first"] / (r["batch"] + r["later"]) for r in rounds]
    med = statistics.median(ratios)

    def ms(key):
        values = [r[key] * 1e3 for r in rounds]
        return f"{statistics.median(values):.1f} ms ({min(values):.1f} .. {max(values):.1f})"

    print(f"first semantic_search_memory after importing {args.memories:,} memories, loopback service,"
          f" dimension {args.dimension}, {args.rounds} rounds")
    print(f"  first / (embed_batch + later search): {med:.2f}x median, {min(ratios):.2f}x .. {max(ratios):.2f}x"
          f" (goal <= 1.5x)" + ("" if med <= 1.5 else "   goal missed"))
    print(f"  first {ms('first')}; embed_batch {ms('batch')}; later search {ms('later')}")
    print(f"  first search with every text in the client's cache: {statistics.median(warm) * 1e3:.1f} ms median"
          f" ({min(warm) * 1e3:.1f} .. {max(warm) * 1e3:.1f})")


if __name__ == "__main__":
    main()
