"""Code context API benchmark: indexing, re-indexing and delta updates of a
whole library against the floor any implementation pays.

One agent; the .py files that bench/chunking reads by default, copied to a
scratch folder; the lean loopback embedding service in its own process (no
delay, vectors of --dimension values).

1. index_file of every file, as total time over the chunking floor (the host
   chunking every text with PythonChunker.chunk_file and to_dict). It
   includes the embedding round trips; no goal.
2. reindex_file of every file again (every vector is stored: no embedding
   call). Each call against its floor, measured right after it: the host
   chunking the same text as above, plus, for every file under the storage
   root that the call replaced (its identity changed), one write of as many
   bytes to a temporary file in the same folder and an os.replace. Goal:
   median <= 1.3x.
3. For 50 files spread over the corpus, one function body changed and one
   function appended, then delta_update of each, against the same floor
   (goal: median <= 1.5x), and against reindex_file of the same edited file.

Prints the median and 90th percentile of the ratios.
"""
import ast
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))
import bench_package  # noqa: E402  (first: it picks the package measured)
from engine_replace import replace as engine_replace  # noqa: E402

sys.path.insert(0, str(ROOT / "bench" / "chunking"))
from bench_chunking import STDLIB, read_library  # noqa: E402
from quarrin_mcp.nimbrel import embedding  # noqa: E402
from quarrin_mcp.nimbrel_coding import skelby, tamsel  # noqa: E402

AGENT = "bench"
EDITED = 50


def start_service(dimension):
    proc = subprocess.Popen(
        [sys.executable, str(ROOT / "tests" / "embedding_service.py"), "0", str(dimension), "lean"],
        stdout=subprocess.PIPE, text=True)
    return proc, proc.stdout.readline().split()[0]


def identities(root):
    out = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            st = os.stat(path)
            out[path] = (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)
    return out


def host_chunk(text, path):
    for chunk in skelby.PythonChunker().chunk_file(text, path):
        chunk.to_dict()


def floor_seconds(text, path, replaced):
    """The host chunking `text`, then one write and rename per replaced file
    (sizes in `replaced`), each in the replaced file's own folder."""
    start = time.perf_counter()
    host_chunk(text, path)
    for target, size in replaced:
        tmp = f"{target}.floor-tmp"
        with open(tmp, "wb") as f:
            f.write(b"x" * size)
        engine_replace(tmp, f"{target}.floor")
    elapsed = time.perf_counter() - start
    for target, _ in replaced:
        os.remove(f"{target}.floor")
    return elapsed


def replaced_files(before, after):
    return [(p, ident[2]) for p, ident in after.items() if before.get(p) != ident]


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def timed_call(root, fn):
    """fn() timed, and the files under `root` whose identity it changed."""
    before = identities(root)
    start = time.perf_counter()
    answer = fn()
    elapsed = time.perf_counter() - start
    return answer, elapsed, replaced_files(before, identities(root))


def percentiles(ratios):
    ordered = sorted(ratios)
    p90 = ordered[min(len(ordered) - 1, int(round(0.9 * (len(ordered) - 1))))]
    return statistics.median(ordered), p90


def edit(text):
    """One function body changed and one function appended, or None for a
    file without a function."""
    try:
        tree = ast.parse(text)
    except SyntaxError:
        return None
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)) and node.body:
            first = node.body[0]
            lines = text.splitlines(keepends=True)
            at = first.lineno - 1
            if first.col_offset == 0 or at >= len(lines) or not lines[at][:first.col_offset].isspace():
                continue
            lines.insert(at, lines[at][:first.col_offset] + "_bench_changed = 1\n")
            edited = "".join(lines) + "\n\ndef _bench_appended():\n    return 'appended'\n"
            try:
                ast.parse(edited)
            except SyntaxError:
                return None
            return edited
    return None


def main():
    parser = bench_package.argument_parser(__doc__)
    parser.add_argument("--files", type=int, default=0, help="only the first N files (0: all)")
    parser.add_argument("--dimension", type=int, default=16, help="values per vector the service answers")
    parser.add_argument("--library", default=STDLIB, help="the folder whose .py files are indexed")
    args = parser.parse_args()
    bench_package.announce()

    texts = read_library(args.library)
    if args.files:
        texts = texts[:args.files]
    proc, url = start_service(args.dimension)
    os.environ["REMOTE_EMBEDDING_URL"] = url
    scratch = tempfile.mkdtemp(prefix="bench_api_")
    try:
        corpus = os.path.join(scratch, "corpus")
        files = []
        for i, (source, text) in enumerate(texts):
            path = os.path.join(corpus, f"{i:04d}_{os.path.basename(source)}")
            os.makedirs(corpus, exist_ok=True)
            shutil.copyfile(source, path)
            files.append(path)
        root = os.path.join(scratch, "root")
        embedding.reset_embedding_client()
        api = tamsel.Tamsel(root)
        print(f"{len(files)} files, {sum(len(t) for _, t in texts) / 1e6:.1f} M characters, "
              f"vectors of {args.dimension} values")

        # Phase 1: first indexing against the chunking floor.
        start = time.perf_counter()
        for path in files:
            api.index_file(AGENT, path)
        indexing = time.perf_counter() - start
        start = time.perf_counter()
        for path in files:
            host_chunk(read(path), path)
        chunking = time.perf_counter() - start
        size = os.path.getsize(os.path.join(root, "agents", AGENT, "file_contexts.json"))
        print(f"1. index_file: {indexing:.1f} s, {indexing / chunking:.1f}x the chunking floor "
              f"(contexts file {size / 1e6:.0f} MB)")

        # Phase 2: re-indexing, nothing to embed.
        ratios = []
        for path in files:
            _, elapsed, replaced = timed_call(root, lambda: api.reindex_file(AGENT, path))
            ratios.append(elapsed / floor_seconds(read(path), path, replaced))
        median, p90 = percentiles(ratios)
        print(f"2. reindex_file: median {median:.2f}x, p90 {p90:.2f}x its floor (goal: median <= 1.3x)")

        # Phase 3: delta updates of edited files spread over the corpus.
        candidates = [(p, edit(read(p))) for p in files]
        candidates = [(p, t) for p, t in candidates if t is not None]
        step = max(1, len(candidates) // EDITED)
        chosen = candidates[::step][:EDITED]
        ratios, against_reindex = [], []
        for path, text in chosen:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            answer, elapsed, replaced = timed_call(root, lambda: api.delta_update(AGENT, path))
            assert answer["status"] == "delta_applied" and answer["chunks_added"] >= 2, answer
            ratios.append(elapsed / floor_seconds(text, path, replaced))
            _, again, _ = timed_call(root, lambda: api.reindex_file(AGENT, path))
            against_reindex.append(elapsed / again)
        median, p90 = percentiles(ratios)
        r_median, r_p90 = percentiles(against_reindex)
        print(f"3. delta_update ({len(chosen)} files): median {median:.2f}x, p90 {p90:.2f}x its floor "
              f"(goal: median <= 1.5x); median {r_median:.2f}x, p90 {r_p90:.2f}x reindex_file")
    finally:
        proc.terminate()
        proc.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
