"""Embedding client benchmark against the loopback embedding service.

1. embed_batch of 1,000 distinct texts, the service answering each after a
   fixed 5 ms delay: elapsed time as a ratio to the ideal
   (1,000 x 5 ms / workers). Goal: within 1.3x.
2. The cost of a cache hit of embed(), measured from C++ (a small program
   compiled against the built core) and, for comparison, through Python.
   Goal: under 2 us from C++.
3. The cost of a small embed_batch whose texts are all cached (1 and 4
   texts, the default 10 workers): per call, as a ratio to embedding the
   same texts one embed() after another from Python. The calling thread is
   one of the workers and the others are kept between calls, so a call
   starts no thread.

The service (tests/embedding_service.py in its lean form) runs in its
own process, so it does not share the interpreter lock with the client and
its own cost per answer stays small next to the 5 ms delay.

It needs the tree's tests/embedding_service.py and, for the C++ figure, a
C++ compiler and the headers tools/setup.sh installs (without them that
figure is skipped).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))
import bench_package  # noqa: E402  (first: it picks the package measured)
from quarrin_mcp.nimbrel import embedding  # noqa: E402

DELAY = 0.005


def start_service(delay, dimension):
    proc = subprocess.Popen(
        [sys.executable, str(ROOT / "tests" / "embedding_service.py"), str(delay), str(dimension), "lean"],
        stdout=subprocess.PIPE,
        text=True,
    )
    rest_url, gradio_url = proc.stdout.readline().split()
    return proc, rest_url, gradio_url


def bench_batch(url, texts, workers):
    client = embedding.RemoteEmbeddingClient(api_url=url)
    client.embed_batch([f"warm-up {i}" for i in range(workers)], max_workers=workers)
    start = time.perf_counter()
    vectors = client.embed_batch(texts, max_workers=workers)
    elapsed = time.perf_counter() - start
    assert len(vectors) == len(texts) and all(embedding.vector_norm(v) > 0 for v in vectors)
    return elapsed


def cache_hit_from_cpp(url, iterations):
    """Mean microseconds of a cache hit from C++, or a reason it was skipped."""
    cxx = shutil.which("g++") or shutil.which("c++")
    if cxx is None:
        return "skipped: no C++ compiler (g++) on PATH"
    core_dir = bench_package.package_dir()
    with tempfile.TemporaryDirectory() as tmp:
        exe = Path(tmp) / "cache_hit"
        built = subprocess.run(
            [cxx, "-std=c++20", "-O2", "-I", str(ROOT / "src"), str(Path(__file__).with_name("cache_hit.cpp")),
             "-o", str(exe), "-L", str(core_dir), "-lquarrin_nimbrel_core", f"-Wl,-rpath,{core_dir}"],
            capture_output=True, text=True,
        )
        if built.returncode != 0:
            return "skipped: the C++ program did not build (headers from tools/setup.sh missing?)"
        out = subprocess.run([str(exe), url, str(iterations)], check=True, capture_output=True, text=True).stdout
    return float(out.split()[0]) / 1000.0


def cache_hit_from_python(url, iterations):
    client = embedding.RemoteEmbeddingClient(api_url=url)
    text = "def load_config(path):\n    return json.load(open(path))"
    client.embed(text)
    embed = client.embed
    start = time.perf_counter()
    for _ in range(iterations):
        embed(text)
    return (time.perf_counter() - start) / iterations * 1e6


def small_batches(url, sizes, calls):
    """{size: (microseconds per embed_batch call, ratio to a loop of embed())}
    for batches of cached texts."""
    client = embedding.RemoteEmbeddingClient(api_url=url)
    figures = {}
    for size in sizes:
        texts = [f"cached text {i}" for i in range(size)]
        client.embed_batch(texts)  # cached, and the workers started
        batch, embed = client.embed_batch, client.embed
        start = time.perf_counter()
        for _ in range(calls):
            batch(texts)
        per_call = (time.perf_counter() - start) / calls
        start = time.perf_counter()
        for _ in range(calls):
            for text in texts:
                embed(text)
        per_loop = (time.perf_counter() - start) / calls
        figures[size] = (per_call * 1e6, per_call / per_loop)
    return figures


def main():
    parser = bench_package.argument_parser(__doc__)
    parser.add_argument("--texts", type=int, default=1000, help="distinct texts per batch")
    parser.add_argument("--workers", type=int, default=10, help="the batch's workers")
    parser.add_argument("--dimension", type=int, default=768, help="values per vector the service answers")
    parser.add_argument("--hits", type=int, default=200_000, help="cache hits timed, from C++ and from Python")
    parser.add_argument("--small-calls", type=int, default=2000, help="small cached batches timed per size")
    parser.add_argument("--rounds", type=int, default=3, help="batches of fresh texts; the median is the figure")
    args = parser.parse_args()

    bench_package.announce()
    print(f"service: {ROOT / 'tests' / 'embedding_service.py'} (loopback)")
    proc, rest_url, gradio_url = start_service(DELAY, args.dimension)
    devnull = open(os.devnull, "w")
    real_stderr, sys.stderr = sys.stderr, devnull  # the client's start-up and batch lines
    try:
        ideal = args.texts * DELAY / args.workers
        times = []
        for r in range(args.rounds):
            texts = [f"round {r} chunk {i}: def f_{i}(x): return x * {i}" for i in range(args.texts)]
            times.append(bench_batch(rest_url, texts, args.workers))
        elapsed = sorted(times)[len(times) // 2]
        cpp_hit = cache_hit_from_cpp(rest_url, args.hits)
        py_hit = cache_hit_from_python(rest_url, args.hits)
        small = small_batches(rest_url, (1, 4), args.small_calls)
    finally:
        sys.stderr = real_stderr
        proc.terminate()
        proc.wait()

    print(f"embed_batch: {args.texts} texts, {args.workers} workers, {DELAY * 1000:.0f} ms per answer, "
          f"dimension {args.dimension}")
    print(f"  elapsed {elapsed:.3f} s (median of {len(times)}: {', '.join(f'{t:.3f}' for t in times)}), "
          f"ideal {ideal:.3f} s")
    print(f"  ratio to ideal {elapsed / ideal:.2f}x (goal <= 1.3x)" + ("" if elapsed / ideal <= 1.3 else "   goal missed"))
    if isinstance(cpp_hit, float):
        print(f"cache hit from C++: {cpp_hit:.3f} us per embed() (goal < 2 us)"
              + ("" if cpp_hit < 2 else "   goal missed"))
        print(f"cache hit from Python: {py_hit:.3f} us per embed(), {py_hit / cpp_hit:.1f}x the C++ cost")
    else:
        print(f"cache hit from C++: {cpp_hit}")
        print(f"cache hit from Python: {py_hit:.3f} us per embed()")
    for size, (micros, ratio) in small.items():
        print(f"embed_batch of {size} cached text{'s' if size > 1 else ''}, 10 workers: {micros:.1f} us per call, "
              f"{ratio:.1f}x a loop of embed() over them")


if __name__ == "__main__":
    main()
