"""Cost of a keyword search as its query grows, as ratios to the plain Python
form of the same scoring timed in the same run on the same data.

An agent may hand a whole file or log over as its query, so a search must
cost time linear in the query's length. Fixture: 20 memories of 30 words
each (restatement, two keywords, a topic, a person) drawn from a vocabulary
of 400 words; queries of N distinct words (about 9 characters each), the
vocabulary's among them, shuffled, with every tenth word repeated in upper
case. The plain Python form is tests/keyword_reference.py, the reference the
tests hold both searches against.

Figures, for each N (the fastest of --repeat runs of each side):
  LocalDravik.search_memory       / keyword_reference.store_search
  LocalVesker.keyword_search      / keyword_reference.ranker_search
with the seconds of each side. Goal: at most 1.0 at every N.
"""
import random
import shutil
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))
import bench_package  # noqa: E402  (first: it picks the package measured)
from bench_timing import best_time  # noqa: E402

sys.path.insert(0, str(ROOT.parent / "tests"))
from keyword_reference import ranker_search, store_search  # noqa: E402

from quarrin_mcp.nimbrel import vesker  # noqa: E402
from quarrin_mcp.nimbrel.dravik import LocalDravik  # noqa: E402

AGENT = "bench"
MEMORIES = 20
VOCABULARY = 400
TOP_K = 5


def word(i):
    """The i-th made-up word: nine letters, never a stop word."""
    letters = []
    for _ in range(7):
        i, digit = divmod(i, 26)
        letters.append(chr(ord("a") + digit))
    return "kq" + "".join(letters)


def memories(rng):
    vocabulary = [word(i) for i in range(VOCABULARY)]
    return [{"id": f"m{i}", "lossless_restatement": " ".join(rng.choices(vocabulary, k=30)),
             "keywords": rng.sample(vocabulary, 2), "topic": rng.choice(vocabulary),
             "persons": [rng.choice(["Ann", "Bob", "Lee"])], "importance": rng.choice([0.2, 0.5, 0.9])}
            for i in range(MEMORIES)]


def query(rng, n):
    words = [word(i) for i in range(n)]
    rng.shuffle(words)
    words += [w.upper() for w in words[::10]]
    rng.shuffle(words)
    return " ".join(words)


def row(label, engine, plain, repeat):
    t_engine = best_time(engine, repeat)
    t_plain = best_time(plain, repeat)
    ratio = t_engine / t_plain
    missed = "  goal (at most 1.0) missed" if ratio > 1.0 else ""
    print(f"  {label:32s} {ratio:6.3f}  ({t_engine:8.3f} s / plain Python {t_plain:8.3f} s){missed}", flush=True)


def bench(n, workdir, repeat):
    rng = random.Random(n)
    items = memories(rng)
    text = query(rng, n)
    store = LocalDravik(str(workdir / f"n{n}"), enable_vectors=False)
    store._save_agent_data(AGENT, "memories", items)
    ranker = vesker.LocalVesker(str(workdir / f"v{n}"))
    print(f"N = {n:,} distinct query words ({len(text.encode()) / 1e6:.2f} MB)")

    def search():
        return store.search_memory(AGENT, text, TOP_K)

    def plain_search():
        return store_search(items, text, LocalDravik.STOPWORDS, TOP_K)

    def rank():
        return ranker.keyword_search(text, items, TOP_K)

    def plain_rank():
        return ranker_search(items, text, vesker.STOPWORDS, TOP_K)

    assert search() == plain_search() and search(), "the search answers as its reference"
    assert rank() == plain_rank() and rank(), "the ranker answers as its reference"
    row("LocalDravik.search_memory", search, plain_search, repeat)
    row("LocalVesker.keyword_search", rank, plain_rank, repeat)


def main():
    parser = bench_package.argument_parser(__doc__)
    parser.add_argument("--sizes", nargs="+", type=int, default=[10000, 40000, 160000], metavar="N",
                        help="distinct query words: a run for each N")
    parser.add_argument("--repeat", type=int, default=3, help="timed runs of each side; the fastest counts")
    args = parser.parse_args()
    bench_package.announce()
    workdir = Path(tempfile.mkdtemp(prefix="bench-keyword-queries-"))
    try:
        for n in args.sizes:
            bench(n, workdir, args.repeat)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
