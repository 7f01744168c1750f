"""Cost of sharing a memory root with other processes, as ratios measured in
the same run.

Fixture: the agent memory benchmark's (bench/memory): one agent with N
memories, a full logs.json and the agent's vectors.json, written by the
host's json. Embeddings come from the test tree's loopback embedding
service; every text embedded in the timing is embedded once before it.

Figures:
  add_memory, locks on / off   Two worker processes, each on its own copy of
                               the fixture, one with the cross-process locks
                               switched off (QUARRIN_PROCESS_LOCKS=off),
                               taking turns at single add_memory calls, with
                               vectors off and on. Per round, the median time
                               of one over the other's; the figure is the
                               median over the rounds, with their range.
                               Goal: within noise of 1.
  four processes together /    Four worker processes adding memories to one
  one process alone            copy of the fixture at once (started
                               together), and one process alone adding as
                               many to another copy, in turn: combined adds
                               per second over the lone process's, median
                               over the rounds with their range, and the
                               memories lost (none). Goal: >= 1.
Every copy of the fixture is settled on disk (os.sync) before it is used.

Every add rewrites the agent's whole memories.json and logs.json under the
root's lock, so the processes take turns; each one must also read what the
others wrote since its last add (only the items they appended are parsed,
the rest is compared byte for byte with what it holds). Whatever an add does
outside the lock runs in parallel. On a quiet disk the reading weighs more
than that; when the disk stalls writers, the four processes overlap their
stalls and pass the lone one.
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

HERE = Path(__file__).resolve()
REPO = HERE.parents[2]
sys.path.insert(0, str(REPO / "bench"))
import bench_package  # noqa: E402,F401  (first: it picks the package measured, here and in the workers)

ROUNDS = 5
ADDS_PER_ROUND = 15
TOGETHER = 4
ADDS_PER_WORKER = 40
TOGETHER_ROUNDS = 3


# ---- the worker: one process, driven by lines on its standard input --------------


def worker():
    """Commands, one JSON list per line; each answer is one JSON line:
    ["open", root, vectors]      -> opens the store (and warms its parse)
    ["warm", texts]              -> embeds the texts (outside any timing)
    ["add", texts]               -> the median seconds of add_memory per text
    ["wait", path] then ["run", texts] -> waits for `path` to exist, adds every
                                    text, answers [start, end] (wall clock)
    """
    from quarrin_mcp.nimbrel import dravik, embedding

    store = None
    agent = None
    for line in sys.stdin:
        command = json.loads(line)
        verb = command[0]
        if verb == "open":
            _, root, vectors, agent = command
            store = dravik.LocalDravik(root, enable_vectors=vectors)
            store.list_memories(agent)
            if vectors:
                store.get_vector_stats(agent)
            answer = "ok"
        elif verb == "warm":
            client = embedding.get_embedding_client()
            for text in command[1]:
                client.embed(text)
            answer = "ok"
        elif verb == "vectors":
            store.enable_vectors = command[1]
            answer = "ok"
        elif verb == "add":
            times = []
            for text in command[1]:
                start = time.perf_counter()
                store.add_memory(agent, text, keywords=["new"], topic="bench")
                times.append(time.perf_counter() - start)
            answer = statistics.median(times)
        elif verb == "run":
            _, gate, texts = command
            while not os.path.exists(gate):
                time.sleep(0.0005)
            start = time.time()
            for text in texts:
                store.add_memory(agent, text, keywords=["new"], topic="bench")
            answer = [start, time.time()]
        else:
            answer = f"unknown command {verb}"
        print(json.dumps(answer), flush=True)


class Worker:
    def __init__(self, env):
        self.proc = subprocess.Popen([sys.executable, str(HERE), "--worker"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, env=env)

    def send(self, *command):
        self.proc.stdin.write(json.dumps(list(command)) + "\n")
        self.proc.stdin.flush()

    def answer(self):
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("a worker ended early")
        return json.loads(line)

    def ask(self, *command):
        self.send(*command)
        return self.answer()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def environment(url, locks):
    env = dict(os.environ, REMOTE_EMBEDDING_URL=url, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    env.pop("QUARRIN_PROCESS_LOCKS", None)
    if not locks:
        env["QUARRIN_PROCESS_LOCKS"] = "off"
    return env


def copy_root(fixture_root, target, vectors=True):
    """A copy of the fixture, settled on disk before anything is timed."""
    ignore = None if vectors else shutil.ignore_patterns("vectors.json")
    shutil.copytree(fixture_root, target, symlinks=True, ignore=ignore)
    os.sync()
    return str(target)


def lock_cost(n, url, workdir, fixture_root, agent):
    on = Worker(environment(url, locks=True))
    off = Worker(environment(url, locks=False))
    pair = {"on": on, "off": off}
    try:
        for name, w in pair.items():
            w.ask("open", copy_root(fixture_root, workdir / f"cost-{name}"), True, agent)
        texts = {(vectors, r, k): f"cost {'v' if vectors else 'p'} round {r} memory {k}"
                 for vectors in (False, True) for r in range(ROUNDS) for k in range(ADDS_PER_ROUND)}
        for w in pair.values():
            w.ask("warm", [t for (vectors, _, _), t in texts.items() if vectors])
        rows = []
        for vectors in (False, True):
            for w in pair.values():
                w.ask("vectors", vectors)
                w.ask("add", [f"settle {vectors} {k}" for k in range(3)])  # untimed: first saves of a kind
            ratios, times_on, times_off = [], [], []
            for r in range(ROUNDS):
                os.sync()
                took = {"on": [], "off": []}
                # One add in each process in turn, the first alternating, so
                # both meet the machine's load alike.
                for k in range(ADDS_PER_ROUND):
                    order = ("on", "off") if k % 2 == 0 else ("off", "on")
                    for name in order:
                        took[name].append(pair[name].ask("add", [texts[(vectors, r, k)]]))
                t_on, t_off = statistics.median(took["on"]), statistics.median(took["off"])
                ratios.append(t_on / t_off)
                times_on.append(t_on)
                times_off.append(t_off)
            rows.append((vectors, statistics.median(ratios), min(ratios), max(ratios),
                         statistics.median(times_on), statistics.median(times_off)))
    finally:
        for w in pair.values():
            w.close()
    print(f"N = {n:,}: add_memory with the cross-process locks, over the same without them "
          f"({ROUNDS} rounds of {ADDS_PER_ROUND} adds in each process, taking turns)")
    for vectors, ratio, low, high, t_on, t_off in rows:
        label = "vectors on" if vectors else "vectors off"
        verdict = "within noise" if low <= 1.0 <= high or abs(ratio - 1) <= 0.1 else "OUTSIDE NOISE"
        print(f"  add_memory, {label:12s} {ratio:7.3f}  (rounds {low:.3f} .. {high:.3f}; "
              f"{t_on * 1e3:7.2f} ms / {t_off * 1e3:7.2f} ms)  goal ~1: {verdict}")


def adds_per_second(env, roots, agent, tag):
    """Workers on `roots` (one each, a root may repeat) add ADDS_PER_WORKER
    memories each, all started at once: adds per second, and the roots' ids."""
    workers = [Worker(env) for _ in roots]
    try:
        for w, root in zip(workers, roots):
            w.ask("open", root, False, agent)
        gate = Path(roots[0]).parent / f"gate-{tag}"
        for i, w in enumerate(workers):
            w.send("run", str(gate), [f"{tag} worker {i} memory {k}" for k in range(ADDS_PER_WORKER)])
        gate.touch()
        spans = [w.answer() for w in workers]
    finally:
        for w in workers:
            w.close()
    return len(roots) * ADDS_PER_WORKER / (max(end for _, end in spans) - min(start for start, _ in spans))


def together(n, url, workdir, fixture_root, agent):
    env = environment(url, locks=True)
    workdir.mkdir(parents=True, exist_ok=True)
    ratios, lost = [], 0
    for r in range(TOGETHER_ROUNDS):
        # One process alone adds as many as the four together, in turn with
        # them (the first alternating).
        runs = {}
        for kind in (("alone", "together") if r % 2 == 0 else ("together", "alone")):
            root = copy_root(fixture_root, workdir / f"{kind}-{r}", vectors=False)
            if kind == "alone":
                runs[kind] = alone_rate(env, root, agent, r)
            else:
                runs[kind] = adds_per_second(env, [root] * TOGETHER, agent, f"together-{r}")
                kept = json.loads((Path(root) / "agents" / agent / "memories.json").read_text())
                lost += n + TOGETHER * ADDS_PER_WORKER - len(kept)
            shutil.rmtree(root)
        ratios.append(runs["together"] / runs["alone"])
    ratio = statistics.median(ratios)
    print(f"N = {n:,}: {TOGETHER} processes adding {ADDS_PER_WORKER} memories each to one root, over one "
          f"process adding {TOGETHER * ADDS_PER_WORKER} ({TOGETHER_ROUNDS} rounds)")
    print(f"  adds per second together / alone {ratio:7.3f}  (rounds {min(ratios):.3f} .. {max(ratios):.3f}; "
          f"memories lost: {lost})  goal >= 1: {'met' if ratio >= 1 and lost == 0 else 'MISSED'}")


def alone_rate(env, root, agent, r):
    """One process adding TOGETHER * ADDS_PER_WORKER memories: adds per second."""
    w = Worker(env)
    try:
        w.ask("open", root, False, agent)
        gate = Path(root).parent / f"gate-alone-{r}"
        w.send("run", str(gate), [f"alone {r} memory {k}" for k in range(TOGETHER * ADDS_PER_WORKER)])
        gate.touch()
        start, end = w.answer()
    finally:
        w.close()
    return TOGETHER * ADDS_PER_WORKER / (end - start)


def bench(n, url, workdir):
    sys.path.insert(0, str(REPO / "bench" / "memory"))
    import bench_memory  # noqa: E402  (the fixture)

    fixture_root = workdir / f"fixture-{n}"
    bench_memory.fixture(n, fixture_root)
    lock_cost(n, url, workdir, fixture_root, bench_memory.AGENT)
    together(n, url, workdir, fixture_root, bench_memory.AGENT)


def main():
    if sys.argv[1:] == ["--worker"]:
        worker()
        return
    sys.path.insert(0, str(REPO / "bench" / "memory_vectors"))
    import bench_memory_vectors as base  # noqa: E402

    sizes = base.command_line_sizes(__doc__, [10000])
    proc, url = base.start_service()
    workdir = Path(tempfile.mkdtemp(prefix="bench-processes-"))
    try:
        for n in sizes:
            bench(n, url, workdir)
    finally:
        proc.terminate()
        proc.wait()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
