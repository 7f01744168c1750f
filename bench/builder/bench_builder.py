"""Code memory builder benchmark: process_file_chunks against its floor.

The lean loopback embedding service runs in its own process, answering each
text after 5 ms with a vector of 768 values. The input is the first 50 .py
files (sorted) of the host's standard library folder, chunked by skelby,
each chunk given the summary "Code unit: <name>" as the code context API
gives it.

1. ingest: process_file_chunks of each file into a fresh root (the
   process-wide client reset first, so its cache lies under that root),
   against its floor measured right after it: a separate client (same URL,
   its own cache folder) running embed_batch over the texts the builder
   embedded (built with _enrich_keywords and _prepare_embedding_text), plus
   the host writing, through a temporary file and os.replace, the bytes the
   call left in each file under the root whose identity it changed (the
   embedding cache excepted: the floor's client pays its own). Running
   ratios at 10, 25 and 50 files and at the last one, and for information
   the ratio to the ideal sum of ceil(texts / 10) x 5 ms. Goal at 50 files:
   <= 1.3x.
2. ingest with a full cache: the same, but the root's embedding cache file
   already holds 50,000 other texts of 768 values, loaded by the client
   before timing starts; the floor's client starts empty as above. Goal at
   50 files: <= 1.5x, close to the empty-cache ratio.
3. re-index: the same 50 files again, nothing to embed, against corvane's
   own store_file_chunks of the same stored chunks. Goal: <= 1.3x.
"""
import hashlib
import json
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))
import bench_package  # noqa: E402  (first: it picks the package measured)
from engine_replace import replace as engine_replace  # noqa: E402
from quarrin_mcp.nimbrel import embedding  # noqa: E402
from quarrin_mcp.nimbrel_coding import brovak, corvane, skelby, vontar  # noqa: E402

DELAY = 0.005
DIMENSION = 768
AGENT = "bench"
CHECKPOINTS = (10, 25, 50)


def start_service():
    proc = subprocess.Popen(
        [sys.executable, str(ROOT / "tests" / "embedding_service.py"), str(DELAY), str(DIMENSION), "lean"],
        stdout=subprocess.PIPE, text=True)
    return proc, proc.stdout.readline().split()[0]


def library_files(count):
    folder = Path(os.__file__).parent
    return sorted(str(p) for p in folder.glob("*.py"))[:count]


def chunk_files(paths):
    chunker = skelby.Skelby().get_chunker("python")
    out = []
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        maps = []
        for c in chunker.chunk_file(text, path):
            m = c.to_dict()
            if not m.get("summary"):
                m["summary"] = f"Code unit: {m['name']}"
            maps.append(m)
        out.append((path, maps))
    return out


def identities(root):
    """Identity of every file under the root but the embedding cache."""
    out = {}
    for folder, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if d != ".embedding_cache"]
        for name in names:
            path = os.path.join(folder, name)
            st = os.stat(path)
            out[path] = (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)
    return out


def host_write(path, data):
    tmp = f"{path}.floor-tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    engine_replace(tmp, path)


def embedded_texts(builder, maps, stored):
    """The texts the builder sends for this file: chunks whose hash id has no
    vector yet (`stored`, updated here)."""
    texts, new = [], set()
    for m in maps:
        chunk = brovak.Brovak._enrich_keywords(dict(m))
        h = chunk.get("hash_id") or ""
        if h and h in stored:
            continue
        text = builder._prepare_embedding_text(chunk)
        if text:
            texts.append(text)
            if h:
                new.add(h)
    stored |= new
    return texts


def write_full_cache(folder, count):
    """`count` other texts of 768 values in the cache file's format (256
    distinct L2-normalised 32-bit vectors, spelled as the host writes them)."""
    rng = random.Random(7)
    bodies = []
    for _ in range(256):
        raw = [rng.gauss(0.0, 1.0) for _ in range(DIMENSION)]
        norm = math.sqrt(sum(x * x for x in raw))
        values = [struct.unpack("f", struct.pack("f", x / norm))[0] for x in raw]
        bodies.append(json.dumps(values))
    parts = []
    for i in range(count):
        key = hashlib.sha256(f"other text {i}".encode()).hexdigest()[:16]
        parts.append(f'"{key}": {bodies[i % 256]}')
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "embedding_cache.json"), "w") as f:
        f.write("{" + ", ".join(parts) + "}")


def ingest(url, files, root, floor_cache):
    """process_file_chunks of each file against its floor; running ratios."""
    embedding.reset_embedding_client()
    store = corvane.CodingContextStore(root)
    vesker = vontar.Vontar(root)
    builder = brovak.Brovak(store, vesker)
    vesker.get_stats(AGENT)  # the process client is built (and its cache loaded) before timing
    floor = embedding.RemoteEmbeddingClient(api_url=url, cache_path=floor_cache)
    stored = set()
    total, floor_total, ideal = 0.0, 0.0, 0.0
    rows = {}
    mirror = floor_cache + "-files"
    for n, (path, maps) in enumerate(files, 1):
        before = identities(root)
        start = time.perf_counter()
        builder.process_file_chunks(agent_id=AGENT, file_path=path, chunks=maps, language="python")
        total += time.perf_counter() - start

        texts = embedded_texts(builder, maps, stored)
        after = identities(root)
        # Written into a mirror tree: over the root itself, the host's writes
        # would change the files' identities and cost the builder its caches.
        changed = {os.path.join(mirror, os.path.relpath(p, root)): Path(p).read_bytes()
                   for p, ident in after.items() if before.get(p) != ident}
        for p in changed:
            os.makedirs(os.path.dirname(p), exist_ok=True)
        start = time.perf_counter()
        floor.embed_batch(texts)
        for p, data in changed.items():
            host_write(p, data)
        floor_total += time.perf_counter() - start
        ideal += math.ceil(len(texts) / 10) * DELAY
        if n in CHECKPOINTS or n == len(files):
            rows[n] = (total / floor_total, total / ideal if ideal else float("nan"))
    return rows, (store, vesker, builder)


def reindex(files, parts):
    store, vesker, builder = parts
    contexts = {c["file_path"]: c["chunks"] for c in store._load_agent_data(AGENT, "file_contexts")}
    total, base = 0.0, 0.0
    for path, maps in files:
        start = time.perf_counter()
        builder.process_file_chunks(agent_id=AGENT, file_path=path, chunks=maps, language="python")
        total += time.perf_counter() - start
        chunks = contexts[path]
        start = time.perf_counter()
        store.store_file_chunks(AGENT, path, chunks, language="python")
        base += time.perf_counter() - start
    return total / base


def main():
    parser = bench_package.argument_parser(__doc__)
    parser.add_argument("--files", type=int, default=50, help="library files ingested")
    parser.add_argument("--cached", type=int, default=50_000, help="other texts in the full cache")
    args = parser.parse_args()
    bench_package.announce()

    files = chunk_files(library_files(args.files))
    chunk_count = sum(len(m) for _, m in files)
    proc, url = start_service()
    os.environ["REMOTE_EMBEDDING_URL"] = url
    devnull = open(os.devnull, "w")
    real_stderr, sys.stderr = sys.stderr, devnull  # the client's start-up and batch lines
    work = tempfile.mkdtemp(prefix="bench-builder-")
    try:
        empty_rows, parts = ingest(url, files, os.path.join(work, "empty"), os.path.join(work, "floor1"))
        reindex_ratio = reindex(files, parts)
        del parts
        full_root = os.path.join(work, "full")
        write_full_cache(os.path.join(full_root, ".embedding_cache"), args.cached)
        full_rows, parts = ingest(url, files, full_root, os.path.join(work, "floor2"))
        del parts
    finally:
        sys.stderr = real_stderr
        proc.terminate()
        proc.wait()
        embedding.reset_embedding_client()
        shutil.rmtree(work, ignore_errors=True)

    print(f"builder: {len(files)} files, {chunk_count} chunks, service {DELAY * 1000:.0f} ms per text, "
          f"dimension {DIMENSION}")
    print("  files  ingest/floor  full-cache ingest/floor  ingest/ideal")
    for n in sorted(empty_rows):
        print(f"  {n:5d}  {empty_rows[n][0]:12.2f}x  {full_rows[n][0]:23.2f}x  {empty_rows[n][1]:11.2f}x")
    last = max(empty_rows)
    print(f"ingest at {last} files: {empty_rows[last][0]:.2f}x (goal <= 1.3x); with {args.cached} cached texts: "
          f"{full_rows[last][0]:.2f}x (goal <= 1.5x)")
    print(f"re-index: {reindex_ratio:.2f}x corvane's store_file_chunks (goal <= 1.3x)")


if __name__ == "__main__":
    main()
