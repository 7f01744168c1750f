"""The everyday calls of both halves timed in this build and in another
build of the engine, side by side in one run.

Each round runs one child interpreter per build, in turn (this build, then
the other), on a fresh folder: memory adds, keyword and hybrid memory
searches (hybrid with no embedding service, as most hosts run), index_file
of a few standard-library modules and code searches. Printed per call: the
median milliseconds of each build over the rounds and their ratio
(this / other; within about 1.1 either way is the noise of a shared
machine).

The other build is a package folder holding quarrin_mcp, e.g. one built from
an earlier commit:

    git worktree add /tmp/base <commit>
    (cd /tmp/base && QUARRIN_BUILD_DIR=build/base QUARRIN_CMAKE_ARGS=-DQUARRIN_BUILD_TESTS=OFF \\
        bash tools/test.sh tests/test_json.py)
    python3 bench/side_by_side/bench_side_by_side.py --other /tmp/base/build/base/python
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

WORKLOAD = r'''
import json, os, sys, sysconfig, time, shutil
from pathlib import Path
os.environ["REMOTE_EMBEDDING_URL"] = "http://127.0.0.1:9/nothing-listens"
from quarrin_mcp.nimbrel.dravik import LocalDravik
from quarrin_mcp.nimbrel_coding.tamsel import Tamsel
import io, contextlib

root = Path(sys.argv[1]); n = int(sys.argv[2])
times = {}
def timed(name, fn, repeat):
    start = time.perf_counter()
    for k in range(repeat):
        fn(k)
    times[name] = (time.perf_counter() - start) * 1000 / repeat

with contextlib.redirect_stderr(io.StringIO()):
    d = LocalDravik(root / "data", enable_vectors=False)
    timed("add_memory", lambda k: d.add_memory("a", f"memory {k} about parsers, lexers and tokens number {k}",
                                                keywords=["parser", f"k{k}"]), n)
    timed("search_memory", lambda k: d.search_memory("a", "parser tokens lexer", top_k=5), n)
    h = LocalDravik(root / "data", enable_vectors=True)
    timed("hybrid_search_memory", lambda k: h.hybrid_search_memory("a", "parser tokens", top_k=5), max(n // 10, 1))
    stdlib = Path(sysconfig.get_paths()["stdlib"])
    files = [stdlib / name for name in ("textwrap.py", "shlex.py", "json/decoder.py", "json/encoder.py",
                                        "string.py", "bisect.py", "heapq.py", "fnmatch.py")]
    src = root / "src"; src.mkdir()
    copies = []
    for f in files:
        target = src / f.name; shutil.copyfile(f, target); copies.append(str(target))
    t = Tamsel(root / "code")
    timed("index_file", lambda k: t.index_file("me", copies[k % len(copies)]), len(copies))
    timed("search_codebase", lambda k: t.search_codebase("me", "split words and wrap text", top_k=5), n)
print(json.dumps(times))
'''


def run_once(package: str, n: int) -> dict:
    with tempfile.TemporaryDirectory(prefix="side-by-side-") as folder:
        env = dict(os.environ, PYTHONPATH=package)
        out = subprocess.run([sys.executable, "-c", WORKLOAD, folder, str(n)], env=env, capture_output=True,
                             text=True, check=True)
        return json.loads(out.stdout.strip().splitlines()[-1])


def main() -> None:
    import bench_package

    parser = bench_package.argument_parser(__doc__)
    bench_package.add_other_build(parser)
    parser.add_argument("--rounds", type=int, default=5, help="children per build")
    parser.add_argument("--calls", type=int, default=200, help="adds and searches per child")
    args = parser.parse_args()
    if args.rounds < 1 or args.calls < 1:
        parser.error("--rounds and --calls must be at least 1")
    bench_package.other_build(parser, args)
    bench_package.announce()
    this = str(Path(bench_package.package_dir()).parent)
    print(f"other build: {Path(args.other) / 'quarrin_mcp'}")
    results = {"this": [], "other": []}
    for _ in range(args.rounds):
        results["this"].append(run_once(this, args.calls))
        results["other"].append(run_once(args.other, args.calls))
    print(f"{'call':<22}{'this ms':>10}{'other ms':>10}{'ratio':>8}")
    for name in results["this"][0]:
        mine = statistics.median(r[name] for r in results["this"])
        theirs = statistics.median(r[name] for r in results["other"])
        print(f"{name:<22}{mine:>10.3f}{theirs:>10.3f}{mine / theirs:>8.2f}")


if __name__ == "__main__":
    main()
