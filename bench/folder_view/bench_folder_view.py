"""Cost of the code folder view against what the host would do in its place.

Sets up one agent holding every .py file under a library folder (default
the host's standard library, as bench/chunking reads), stored through the store's
store_file_chunks with the chunker's chunks (no embedding), 100 coding
sessions and one snapshot. Then times, in the same run, each figure as the
best of several rounds divided by its peer's best:

1. list "files/python" while file_contexts.json is unchanged (and older than
   the store's window for re-checking a just-written file), against
   os.scandir with stat() of every entry of a real folder with as many files;
2. the same listing right after the host replaced file_contexts.json with
   the same bytes (so the store parses it again), against the host's
   json.loads of that file;
3. read_file of every listed cached file, against opening and reading each
   source file;
4. commit_snapshot of all the contexts, against the host doing what a snapshot cannot avoid
   for each entry: the blob's canonical JSON (json.dumps(sort_keys=True)),
   hashlib.sha256, zlib.compress, a write to a temporary file and os.replace,
   plus one tree and one commit the same way.
"""
import hashlib
import json
import os
import shutil
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_package  # noqa: E402  (first: it picks the package measured)
from engine_replace import replace as engine_replace  # noqa: E402
from quarrin_mcp.nimbrel_coding.corvane import CodingContextStore  # noqa: E402
from quarrin_mcp.nimbrel_coding.fennick import Fennick  # noqa: E402
from quarrin_mcp.nimbrel_coding.skelby import PythonChunker  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "chunking"))
from bench_chunking import STDLIB, read_library  # noqa: E402 - the corpus bench/chunking reads

ROUNDS = 7
AGENT = "bench-agent"


def best(fn, rounds=ROUNDS, before=None):
    times = []
    for _ in range(rounds):
        if before is not None:
            before()
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def host_snapshot_work(entries, folder):
    """What writing a snapshot costs the host at the least: one object per
    entry, then a tree and a commit, each canonical JSON, hashed, compressed
    and written atomically."""
    def put(obj):
        data = json.dumps(obj, sort_keys=True).encode()
        sha = hashlib.sha256(data).hexdigest()
        packed = zlib.compress(data)
        target = os.path.join(folder, sha)
        temp = target + ".tmp"
        with open(temp, "wb") as handle:
            handle.write(packed)
        engine_replace(temp, target)
        return sha

    tree = []
    for text in entries:
        blob = {"content": text, "type": "coding_context", "importance": 0.7, "tags": [], "keywords": [],
                "persons": [], "metadata": {}, "created_at": "2026-01-01T00:00:00"}
        sha = put(blob)
        tree.append({"mode": "coding_context", "sha": sha, "path": "coding_context/" + sha[:12],
                     "name": text[:30]})
    tree_sha = put({"entries": tree})
    put({"tree": tree_sha, "parents": [], "message": "m", "author": "a", "timestamp": "t"})


def main():
    parser = bench_package.argument_parser(__doc__)
    parser.add_argument("library", nargs="?", default=STDLIB, help="the folder whose .py files are stored")
    args = parser.parse_args()
    bench_package.announce()
    texts = read_library(args.library)
    work = tempfile.mkdtemp(prefix="bench-folder-view-")
    try:
        store = CodingContextStore(root_path=os.path.join(work, "root"))
        view = Fennick(store)
        chunker = PythonChunker()
        for path, text in texts:
            chunks = [chunk.to_dict() for chunk in chunker.chunk_file(text, path)]
            store.store_file_chunks(AGENT, path, chunks, "python")
        for i in range(100):
            store.record_session_activity(AGENT, f"session-{i:03d}", "read", texts[i % len(texts)][0], 10)
        assert view.commit_snapshot(AGENT) is not None
        contexts_file = os.path.join(str(store.agents_path), AGENT, "file_contexts.json")
        size_mb = os.path.getsize(contexts_file) / 1e6
        listed = view.list_dir(AGENT, "files/python")
        assert len(listed) == len(texts), (len(listed), len(texts))
        print(f"{len(texts)} files, file_contexts.json {size_mb:.1f} MB, 100 sessions, 1 snapshot")

        # 1. Unchanged store file, past the window of re-checking its bytes.
        folder = os.path.join(work, "plain")
        os.mkdir(folder)
        for i in range(len(texts)):
            open(os.path.join(folder, f"f{i:04d}.py"), "w").close()
        time.sleep(0.3)

        def scan():
            for item in os.scandir(folder):
                item.stat()

        listing = best(lambda: view.list_dir(AGENT, "files/python"))
        scandir = best(scan)

        # 2. The same bytes, written anew by the host: the store parses again.
        with open(contexts_file, "rb") as handle:
            raw = handle.read()

        def replace_file():
            temp = contexts_file + ".host"
            with open(temp, "wb") as handle:
                handle.write(raw)
            os.replace(temp, contexts_file)

        def host_load():
            with open(contexts_file, encoding="utf-8") as handle:
                json.loads(handle.read())

        relisting = best(lambda: view.list_dir(AGENT, "files/python"), before=replace_file)
        host_parse = best(host_load)

        # 3. Every listed file read back, against reading the sources.
        listed = view.list_dir(AGENT, "files/python")
        time.sleep(0.3)

        def read_all():
            for item in listed:
                view.read_file(AGENT, item["path"])

        def read_sources():
            for path, _ in texts:
                with open(path, encoding="utf-8", errors="replace") as handle:
                    handle.read()

        reads = best(read_all)
        source_reads = best(read_sources)

        # 4. A snapshot of the agent per round (each one adds an entry per
        # context to the agent's growing tree).
        snapshot = best(lambda: view.commit_snapshot(AGENT), rounds=5)
        entries = [json.dumps({"file_path": p, "file_name": os.path.basename(p), "content_hash": "0" * 64,
                               "language": "python", "line_count": 1, "size_bytes": 1, "token_estimate": 1})
                   for p, _ in texts]
        objects = os.path.join(work, "host-objects")
        os.mkdir(objects)
        host_snapshot = best(lambda: host_snapshot_work(entries, objects), rounds=5)

        rows = [
            ("list files/python, unchanged store", listing, scandir, "os.scandir + stat", 0.5),
            ("list files/python, file rewritten", relisting, host_parse, "json.loads of the file", 0.5),
            ("read_file of every cached file", reads, source_reads, "reading the sources", 1.0),
            ("commit_snapshot of every context", snapshot, host_snapshot, "host's per-object work", 1.0),
        ]
        print(f"{'measure':36} {'ratio':>6} {'goal':>5} {'ms':>8} {'base ms':>8}  baseline")
        for name, ours, base, base_name, goal in rows:
            print(f"{name:36} {ours / base:6.3f} {goal:5.1f} {ours * 1e3:8.2f} {base * 1e3:8.2f}  {base_name}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
