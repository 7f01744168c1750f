"""Letting the GIL go and taking it back, and each module's first call,
timed in this build and in another build of the engine, side by side in
one run.

Each round runs one child interpreter per build, in turn (this build, then
the other):
  release/restore: a call whose core work is one stat() of a missing path
    (_parity.exists), which lets the GIL go around it and takes it back: the
    cost of the round trip dominates.
  printed line: a line printed from inside a core call
    (_parity.print_line), which takes the GIL back in the middle of the call
    to write through the host's sys.stderr (here an object whose write does
    nothing).
  first call (a fresh interpreter per module and round): the import of the
    module and its first call, the one that builds what calls share:
    LocalDravik.add_memory, Tamsel.index_file of a small Python file,
    MemoryDAG.commit of one memory, RemoteEmbeddingClient.embed against a
    port where nothing listens (the failure line printed).
Printed per figure: the median of each build over the rounds and their
ratio (this / other; within about 1.1 either way is the noise of a shared
machine).

The other build is a package folder holding quarrin_mcp, made from an
earlier commit as bench/side_by_side/bench_side_by_side.py shows.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

LOOPS = r'''
import json, sys, time
from quarrin_mcp import _parity
n = int(sys.argv[1])
missing = "/nonexistent-folder/file.txt"
out = {}
for _ in range(1000):
    _parity.exists(missing)
start = time.perf_counter()
for _ in range(n):
    _parity.exists(missing)
out["release/restore (ns)"] = (time.perf_counter() - start) * 1e9 / n
class Quiet:
    def write(self, s): pass
    def flush(self): pass
real, sys.stderr = sys.stderr, Quiet()
m = n // 10
start = time.perf_counter()
for _ in range(m):
    _parity.print_line("stderr", "a line")
out["printed line (ns)"] = (time.perf_counter() - start) * 1e9 / m
sys.stderr = real
print(json.dumps(out))
'''

FIRST = r'''
import json, os, sys, time, io, contextlib
from pathlib import Path
which, root = sys.argv[1], Path(sys.argv[2])
start = time.perf_counter()
with contextlib.redirect_stderr(io.StringIO()):
    if which == "LocalDravik.add_memory":
        from quarrin_mcp.nimbrel.dravik import LocalDravik
        LocalDravik(root / "data", enable_vectors=False).add_memory("a", "a memory about parsers")
    elif which == "Tamsel.index_file":
        from quarrin_mcp.nimbrel_coding.tamsel import Tamsel
        src = root / "mod.py"
        src.write_text("import os\n\ndef walk(top):\n    return list(os.walk(top))\n")
        Tamsel(str(root / "code")).index_file("a", str(src))
    elif which == "MemoryDAG.commit":
        from quarrin_mcp.nimbrel.ostrel import MemoryDAG
        dag = MemoryDAG(str(root / "history"))
        dag.add("a memory")
        dag.commit("first")
    elif which == "RemoteEmbeddingClient.embed":
        from quarrin_mcp.nimbrel.embedding import RemoteEmbeddingClient
        RemoteEmbeddingClient(api_url="http://127.0.0.1:9/embed", cache_embeddings=False).embed("a text")
print(json.dumps({which + " (ms)": (time.perf_counter() - start) * 1000}))
'''

FIRST_CALLS = ["LocalDravik.add_memory", "Tamsel.index_file", "MemoryDAG.commit", "RemoteEmbeddingClient.embed"]


def run(package, args, env):
    env = dict(env, PYTHONPATH=str(package))
    done = subprocess.run([sys.executable, "-c", *args], env=env, capture_output=True, text=True, check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    import bench_package

    parser = bench_package.argument_parser(__doc__)
    bench_package.add_other_build(parser)
    parser.add_argument("--rounds", type=int, default=7, help="children per build and figure")
    parser.add_argument("--calls", type=int, default=200_000, help="round trips per child")
    args = parser.parse_args()
    if args.rounds < 1 or args.calls < 10:
        parser.error("--rounds must be at least 1 and --calls at least 10")
    other = bench_package.other_build(parser, args)
    bench_package.announce()
    builds = {"this": Path(bench_package.package_dir()).parent, "other": other.resolve()}
    print(f"other build: {builds['other'] / 'quarrin_mcp'}")
    env = dict(os.environ, REMOTE_EMBEDDING_URL="http://127.0.0.1:9/nothing-listens")
    figures = {name: {} for name in builds}
    for _ in range(args.rounds):
        for name, package in builds.items():
            for key, value in run(package, [LOOPS, str(args.calls)], env).items():
                figures[name].setdefault(key, []).append(value)
            for which in FIRST_CALLS:
                with tempfile.TemporaryDirectory(prefix="bench-gil-") as root:
                    for key, value in run(package, [FIRST, which, root], env).items():
                        figures[name].setdefault(key, []).append(value)
    print(f"{'figure':36} {'this':>10} {'other':>10} {'ratio':>7}")
    for key in figures["this"]:
        mine = statistics.median(figures["this"][key])
        theirs = statistics.median(figures["other"][key])
        print(f"{key:36} {mine:10.1f} {theirs:10.1f} {mine / theirs:7.3f}")


if __name__ == "__main__":
    main()
