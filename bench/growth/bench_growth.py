"""How the cost of indexing a file and of adding a memory grows with what is
already stored.

The root of each part is a fresh folder under the system's temporary
folder, removed at the end. Nothing here asks for an embedding service: the
client's built-in endpoint is refused at once without a look-up (see the
README), so what is timed is the engine's own reading, chunking and storing.

Files: Tamsel.index_file of the host's standard library .py files (sorted,
installed packages left out; past the library's own count, copies of its
files under new folders), one at a time, for one agent. Every index_file
rewrites the agent's file contexts and the chunk registry whole, so a file
costs more the more are indexed. At 250, 500, 1,000 and 2,000 files (or
--files): the mean time per file over the files indexed since the previous
point, and the size of the root on disk (allocated blocks).

Memories: LocalDravik.add_memory with vectors off, for an agent that already
holds N memories (memories of about 15 words, 3 keywords, a topic and a
person, written by the host's json in the store's own form, as the memory
benchmark's fixture). Every add rewrites memories.json whole. At each N: the
median time of 15 adds, and memories.json's size.
"""
import json
import os
import random
import shutil
import statistics
import sys
import sysconfig
import tempfile
import time
import traceback
import uuid
from datetime import datetime, timedelta
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))
import bench_package  # noqa: E402  (first: it picks the package measured)
from quarrin_mcp.nimbrel.dravik import LocalDravik  # noqa: E402
from quarrin_mcp.nimbrel_coding.tamsel import Tamsel  # noqa: E402

AGENT = "bench"
FILE_POINTS = (250, 500, 1000, 2000)
ADDS = 15
WORDS = ("cache deploy schema review token branch index query vector commit merge "
         "release script database service config router worker queue metric alert "
         "backup import export session checkpoint parser lexer module package build").split()
PERSONS = ["Alice", "Bob", "Carol", "Dan", "Erin"]


def figures_only():
    """The stream the figures go to. What else the process writes to its
    standard output and error (the engine prints a line per failed
    embedding, some from its own threads and later than the call) goes
    nowhere for the whole run; main() shows a failure on this stream."""
    sys.stdout.flush()
    sys.stderr.flush()
    out = os.fdopen(os.dup(1), "w", buffering=1)
    with open(os.devnull, "w") as sink:
        os.dup2(sink.fileno(), 1)
        os.dup2(sink.fileno(), 2)
    return out


def run_in_workdir(prefix, out, body):
    """body(workdir) in a new temporary folder, removed at the end; a
    failure is shown on `out` (the figures' stream) and exits 1."""
    workdir = Path(tempfile.mkdtemp(prefix=prefix))
    try:
        body(workdir)
    except BaseException:
        traceback.print_exc(file=out)
        raise SystemExit(1)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def disk_size(folder):
    """Bytes allocated to everything under `folder`."""
    total = 0
    for parent, _, files in os.walk(folder):
        for name in files:
            total += os.lstat(os.path.join(parent, name)).st_blocks * 512
    return total


def library_files(count, workdir):
    """`count` source files: the host's standard library .py files, sorted,
    without installed packages (a self-built interpreter keeps them inside
    its library); past the library's own count, copies of them in turn
    under new folders of `workdir` (the same texts under new paths)."""
    library = sysconfig.get_paths()["stdlib"]
    found = []
    for folder, dirs, files in os.walk(library):
        dirs[:] = sorted(d for d in dirs if d not in ("site-packages", "dist-packages"))
        found.extend(os.path.join(folder, name) for name in sorted(files) if name.endswith(".py"))
    if not found:
        sys.exit(f"no .py file under {library}")
    chosen = found[:count]
    while len(chosen) < count:
        original = found[len(chosen) % len(found)]
        copy = workdir / "copies" / str(len(chosen) // len(found)) / os.path.relpath(original, library)
        copy.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(original, copy)
        chosen.append(str(copy))
    return chosen


def bench_files(count, workdir, out):
    files = library_files(count, workdir)
    points = [p for p in FILE_POINTS if p < count] + [count]
    root = workdir / "code"
    code = Tamsel(str(root))
    print(f"index_file, one file at a time, with no embedding service ({count} standard library files)",
          file=out)
    print(f"{'files indexed':>14} {'ms per file':>12} {'since':>7} {'on disk MB':>11}", file=out)
    done, since, spent = 0, 0, 0.0
    for point in points:
        while done < point:
            start = time.perf_counter()
            code.index_file(AGENT, files[done])
            spent += time.perf_counter() - start
            done += 1
        print(f"{done:14,} {1000 * spent / (done - since):12.1f} {since:7,} {disk_size(root) / 1e6:11.1f}",
              file=out)
        since, spent = done, 0.0


def memory_fixture(n, root):
    """An agent with n memories in the store's own form."""
    rng = random.Random(n)
    folder = root / "agents" / AGENT
    folder.mkdir(parents=True)
    start = datetime(2026, 10, 1)
    memories = []
    for i in range(n):
        words = [rng.choice(WORDS) for _ in range(15)]
        text = " ".join(words)
        stamp = (start + timedelta(seconds=rng.randrange(60 * 86400))).isoformat()
        memories.append({
            "id": str(uuid.UUID(int=rng.getrandbits(128), version=4)),
            "content": text,
            "lossless_restatement": text,
            "memory_type": "episodic",
            "keywords": rng.sample(WORDS, 3),
            "persons": [rng.choice(PERSONS)],
            "entities": [],
            "topic": rng.choice(WORDS),
            "importance": rng.randrange(1, 10) / 10,
            "metadata": {},
            "agent_id": AGENT,
            "created_at": stamp,
            "updated_at": stamp,
        })
    (folder / "memories.json").write_text(json.dumps(memories, indent=2))
    for kind in ("logs", "documents", "checkpoints"):
        (folder / f"{kind}.json").write_text("[]")
    (folder / "settings.json").write_text(json.dumps({"created_at": "2026-10-01T00:00:00"}, indent=2))
    return folder / "memories.json"


def bench_memories(sizes, workdir, out):
    print(f"add_memory with vectors off, for an agent that holds N memories (median of {ADDS} adds)", file=out)
    print(f"{'memories':>10} {'ms per add':>11} {'memories.json MB':>17}", file=out)
    for n in sizes:
        root = workdir / f"memory-{n}"
        path = memory_fixture(n, root)
        store = LocalDravik(str(root), enable_vectors=False)
        times = []
        for i in range(ADDS):
            start = time.perf_counter()
            store.add_memory(AGENT, f"added memory {i}: the deploy script moved", keywords=["deploy"])
            times.append(time.perf_counter() - start)
        print(f"{n:10,} {1000 * statistics.median(times):11.2f} {path.stat().st_size / 1e6:17.1f}", file=out)
        del store
        shutil.rmtree(root)


def main():
    parser = bench_package.argument_parser(__doc__)
    parser.add_argument("--files", type=int, default=2000, help="files indexed (0: none)")
    parser.add_argument("--memories", type=int, nargs="+", default=[1000, 10000, 100000],
                        help="memories the agent holds before its adds: a run for each")
    args = parser.parse_args()
    out = figures_only()
    bench_package.announce(out)
    def body(workdir):
        if args.files > 0:
            bench_files(args.files, workdir, out)
        if args.memories:
            bench_memories(args.memories, workdir, out)
    run_in_workdir("bench_growth_", out, body)


if __name__ == "__main__":
    main()
