"""Chunk vector store benchmark: one agent with N vectors of 768 values.

The vectors are seeded, L2-normalised 32-bit floats widened as `tolist`
gives them, and the agent's vectors.json is first written by the host's
json.dumps. Every figure is a ratio to a baseline measured in the same run:

- load: a fresh Vontar's first get_stats / the host's json.loads of the
  file's text (goal at 10,000 vectors: <= 0.2x);
- save: the median of five consecutive add_vector_raw of one new vector
  (each rewrites the file) / the host's json.dumps of the map written
  through a temporary file and os.replace (goal <= 0.1x);
- score: the vector score of one query against every stored vector through
  the core API (a small C++ program built against the core) / numpy's
  float64 M @ q over the same values on one BLAS thread (goal <= 2x); the
  float32 product is printed beside it, and a sample of the scores is
  checked bit for bit against the host's formula;
- resident memory per kept vector, for information.

The score program needs a C++ compiler and the headers tools/setup.sh
installs.
"""
import os

# One BLAS thread, set before numpy loads.
for _name in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_name] = "1"

import gc  # noqa: E402
import json  # noqa: E402
import math  # noqa: E402
import shutil  # noqa: E402
import statistics  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402

import numpy as np  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))
import bench_package  # noqa: E402  (first: it picks the package measured)
from bench_timing import median_time as timed  # noqa: E402
from engine_replace import replace as engine_replace  # noqa: E402
from quarrin_mcp.nimbrel import embedding  # noqa: E402
from quarrin_mcp.nimbrel_coding.vontar import Vontar  # noqa: E402

DIM = 768
AGENT = "bench-agent"


def make_vectors(n, seed):
    rng = np.random.default_rng(seed)
    m = rng.standard_normal((n, DIM)).astype(np.float32)
    m /= np.linalg.norm(m, axis=1, keepdims=True).astype(np.float32)
    return m


def host_write(path, data):
    tmp = f"{path}.tmp-bench"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(data)
    engine_replace(tmp, path)


def client():
    return embedding.RemoteEmbeddingClient(api_url="http://127.0.0.1:9/unused", cache_embeddings=False)


def build_score_program(tmp):
    cxx = shutil.which("g++") or shutil.which("c++")
    core_dir = bench_package.package_dir()
    exe = Path(tmp) / "score"
    subprocess.run(
        [cxx, "-std=c++20", "-O2", "-ffp-contract=off", "-I", str(ROOT / "src"),
         str(Path(__file__).with_name("score.cpp")), "-o", str(exe), "-L", str(core_dir),
         "-lquarrin_nimbrel_core", f"-Wl,-rpath,{core_dir}"],
        check=True,
    )
    return exe


# How this host's sum() adds floats, for the program that has no host.
HOST_SUM = "compensated" if sum([1e100, 1.0, -1e100]) == 1.0 else "plain"


def host_score(query, chunk):
    """The host's similarity for one chunk, one vector at a time."""
    dot = sum(a * b for a, b in zip(query, chunk))
    mag_q = math.sqrt(sum(a * a for a in query)) or 1
    mag_c = math.sqrt(sum(b * b for b in chunk)) or 1
    cosine = dot / (mag_q * mag_c)
    return cosine if cosine > 0 else 0.0


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def bench_size(n, rounds, work, exe):
    m = make_vectors(n, seed=n)
    ids = [f"{i:064x}" for i in range(n)]
    content = {h: row.tolist() for h, row in zip(ids, m)}
    text = json.dumps(content)
    root = work / f"n{n}"
    folder = root / "agents" / AGENT
    folder.mkdir(parents=True)
    path = folder / "vectors.json"
    path.write_text(text)
    c = client()

    # load
    host_load = timed(lambda: json.loads(text), rounds)
    loads = []
    for _ in range(rounds):
        gc.collect()
        store = Vontar(str(root), c)
        start = time.perf_counter()
        stats = store.get_stats(AGENT)
        loads.append(time.perf_counter() - start)
        assert stats["vector_count"] == n and stats["dimension"] == DIM
        del store
    our_load = statistics.median(loads)

    # resident memory of the kept map
    gc.collect()
    before = resident_bytes()
    store = Vontar(str(root), c)
    store.get_stats(AGENT)
    per_vector = (resident_bytes() - before) / n

    # save
    extra = make_vectors(5, seed=n + 1)
    saves = []
    for i in range(5):
        vec = extra[i].tolist()
        start = time.perf_counter()
        store.add_vector_raw(AGENT, f"new-{i}", vec)
        saves.append(time.perf_counter() - start)
        content[f"new-{i}"] = vec
    our_save = statistics.median(saves)
    assert path.read_text() == json.dumps(content), "the saved file differs from the host's json.dumps"
    host_save = timed(lambda: host_write(str(path) + ".host", json.dumps(content)), rounds)
    del store

    # score
    q = make_vectors(1, seed=n + 2)[0]
    query_file = work / f"query-{n}.txt"
    query_file.write_text("\n".join(repr(x) for x in q.tolist()))
    sample_every = max(1, n // 50)
    out = subprocess.run([str(exe), str(root), AGENT, str(query_file), str(max(rounds, 5) * 4), str(sample_every),
                          HOST_SUM],
                         check=True, capture_output=True, text=True).stdout.split("\n")
    our_score = float(out[0]) / 1e9
    query = q.tolist()
    mismatches = 0
    samples = 0
    for line in out[1:]:
        if not line:
            continue
        h, score = line.split()
        samples += 1
        if float(score) != host_score(query, content[h]) or math.copysign(1, float(score)) != 1:
            mismatches += 1
    m_all = np.array([content[h] for h in content], dtype=np.float64)
    q64 = np.array(query, dtype=np.float64)
    m32 = m_all.astype(np.float32)
    q32 = q64.astype(np.float32)
    np_score = min(timed(lambda: m_all @ q64, 1) for _ in range(max(rounds, 5) * 4))
    np32_score = min(timed(lambda: m32 @ q32, 1) for _ in range(max(rounds, 5) * 4))

    shutil.rmtree(root)
    return {
        "n": n,
        "load": (our_load, host_load),
        "save": (our_save, host_save),
        "score": (our_score, np_score, np32_score),
        "samples": (samples, mismatches),
        "per_vector": per_vector,
    }


def main():
    parser = bench_package.argument_parser(__doc__)
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000, 5000, 10000],
                        help="vectors stored for the agent: a run for each")
    parser.add_argument("--rounds", type=int, default=3, help="timed rounds of each figure")
    args = parser.parse_args()
    bench_package.announce()
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        exe = build_score_program(tmp)
        for n in args.sizes:
            r = bench_size(n, args.rounds, work, exe)
            ours, host = r["load"]
            print(f"N={n} x {DIM}")
            print(f"  load:  {ours * 1e3:8.1f} ms / json.loads {host * 1e3:8.1f} ms = {ours / host:.3f}x"
                  f"  (goal at 10,000: <= 0.2x)")
            ours, host = r["save"]
            print(f"  save:  {ours * 1e3:8.1f} ms / json.dumps + write {host * 1e3:8.1f} ms = {ours / host:.3f}x"
                  f"  (goal at 10,000: <= 0.1x)")
            ours, np64, np32 = r["score"]
            print(f"  score: {ours * 1e3:8.3f} ms / numpy float64 M @ q {np64 * 1e3:8.3f} ms = {ours / np64:.2f}x"
                  f"  (goal at 10,000: <= 2x); numpy float32 {np32 * 1e3:.3f} ms")
            samples, bad = r["samples"]
            print(f"  scores equal to the host's formula bit for bit: {samples - bad} of {samples} sampled")
            print(f"  resident memory per kept vector: {r['per_vector'] / 1024:.1f} KiB"
                  f" (its 768 values as 32-bit floats: 3.0 KiB)")
            if bad:
                sys.exit("score mismatch")


if __name__ == "__main__":
    main()
