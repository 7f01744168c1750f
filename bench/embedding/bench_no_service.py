"""Indexing with no embedding service configured, against indexing the same
files with the loopback service, measured in the same run.

Each run is a child interpreter that indexes the same N modules of the host's
standard library (its top-level .py files in name order, those whose names
start with "_" left out) with Tamsel.index_file over a fresh storage root,
and times the index_file calls alone. Two kinds of run:

  no service  no endpoint in the environment: the client takes its built-in
              one, in the reserved ".invalid" domain, and every chunk's
              embedding fails (one printed line each);
  loopback    REMOTE_EMBEDDING_URL at the test tree's lean loopback service
              (its own process, no delay, vectors of --dimension values).

The kinds alternate, --rounds pairs; the figure is each pair's ratio
no-service / loopback, median and range. Goal: at most 1.2x.

Then examples/walkthrough.py runs as a user starts it, --rounds pairs of runs
again, with no service and with the loopback service: the ratio of their
wall times (median and range), and the no-service run's wall time beside
its CPU time (its removal of the temporary folder waits on the disk, which
on a busy machine can take longer than the rest).
"""
import json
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

# Every variable that names an embedding endpoint or a proxy.
ENDPOINT_ENV = ("REMOTE_EMBEDDING_URL", "EMBEDDING_API_URL", "QUARRIN_API_URL",
                "http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY")

CHILD = """
import sys, time
from quarrin_mcp.nimbrel_coding import tamsel
api = tamsel.Tamsel(sys.argv[1])
paths = sys.argv[2:]
start = time.perf_counter()
for path in paths:
    api.index_file("bench", path)
print(time.perf_counter() - start)
"""


def library_files(count):
    lib = Path(json.__file__).resolve().parents[1]
    names = sorted(p for p in lib.glob("*.py") if not p.name.startswith("_"))
    return [str(p) for p in names[:count]]


def child_env(url):
    env = bench_package.child_env({k: v for k, v in os.environ.items() if k not in ENDPOINT_ENV})
    if url is not None:
        env["REMOTE_EMBEDDING_URL"] = url
    return env


def index_run(files, url, workdir):
    """Seconds of the index_file calls in a fresh child, and its stderr lines."""
    root = tempfile.mkdtemp(dir=workdir)
    try:
        done = subprocess.run([sys.executable, "-c", CHILD, root, *files], env=child_env(url),
                              capture_output=True, text=True, check=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return float(done.stdout.split()[-1]), done.stderr.splitlines()


def walkthrough_run(url, workdir):
    """Wall and CPU seconds of examples/walkthrough.py."""
    start = time.perf_counter()
    proc = subprocess.Popen([sys.executable, str(ROOT / "examples" / "walkthrough.py")], env=child_env(url),
                            cwd=workdir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit(f"walkthrough.py failed with exit code {proc.returncode}")
    return wall, usage.ru_utime + usage.ru_stime


def main():
    parser = bench_package.argument_parser(__doc__)
    parser.add_argument("--files", type=int, default=10, help="standard-library modules indexed per run")
    parser.add_argument("--rounds", type=int, default=5, help="pairs of runs")
    parser.add_argument("--dimension", type=int, default=768, help="values per vector the service answers")
    args = parser.parse_args()
    bench_package.announce()

    files = library_files(args.files)
    service = subprocess.Popen(
        [sys.executable, str(ROOT / "tests" / "embedding_service.py"), "0", str(args.dimension), "lean"],
        stdout=subprocess.PIPE, text=True)
    url = service.stdout.readline().split()[0]
    workdir = tempfile.mkdtemp(prefix="bench-no-service-")
    try:
        index_run(files[:1], None, workdir)  # warm the file cache and the loader
        index_run(files[:1], url, workdir)
        offline, loopback, ratios = [], [], []
        lines = None
        for _ in range(args.rounds):
            t_off, err = index_run(files, None, workdir)
            t_loop, _ = index_run(files, url, workdir)
            offline.append(t_off)
            loopback.append(t_loop)
            ratios.append(t_off / t_loop)
            lines = err
        walks = [(walkthrough_run(None, workdir), walkthrough_run(url, workdir)) for _ in range(args.rounds)]
    finally:
        service.terminate()
        service.wait()
        shutil.rmtree(workdir, ignore_errors=True)

    refused = sum("Could not resolve host: " in line for line in lines)
    med = statistics.median(ratios)
    print(f"index_file of {len(files)} standard-library modules ({files[0].rsplit('/', 1)[-1]} .. "
          f"{files[-1].rsplit('/', 1)[-1]}), {args.rounds} pairs of runs, dimension {args.dimension}")
    print(f"  no service / loopback: {med:.2f}x median, {min(ratios):.2f}x .. {max(ratios):.2f}x"
          f" (goal <= 1.2x)" + ("" if med <= 1.2 else "   goal missed"))
    print(f"  no service: {statistics.median(offline):.3f} s median ({min(offline):.3f} .. {max(offline):.3f});"
          f" loopback: {statistics.median(loopback):.3f} s median ({min(loopback):.3f} .. {max(loopback):.3f})")
    print(f"  lines printed per run with no service: {len(lines)}, of them {refused} refused look-ups")
    walk_ratios = [off[0] / loop[0] for off, loop in walks]
    walls = [off[0] for off, _ in walks]
    cpus = [off[1] for off, _ in walks]
    print(f"walkthrough.py, {args.rounds} pairs of runs: no service / loopback {statistics.median(walk_ratios):.2f}x"
          f" median, {min(walk_ratios):.2f}x .. {max(walk_ratios):.2f}x")
    print(f"  no service: wall {statistics.median(walls):.2f} s median ({min(walls):.2f} .. {max(walls):.2f}),"
          f" CPU {statistics.median(cpus):.2f} s median")


if __name__ == "__main__":
    main()
