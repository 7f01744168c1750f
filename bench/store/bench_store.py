"""Cost of the code context store's store and retrieve, each beside its floor
measured in the same run.

A retrieve updates the file's access counters, so it rewrites the agent's
whole file_contexts.json, as a store does. The floor of either is the raw
cost of writing that file's bytes to a new file in the same folder and
renaming it over the old one. Goal: at 1,000 files, every store and retrieve
within 2x of that floor. For comparison, each is also given as a ratio to
what a Python implementation pays at least: one json.loads plus one
json.dumps(indent=2) of the file, by the host.

For one agent, stores `files` (default 1,000) source files of `chunks`
(default 20) chunks each, then retrieves each. Figures are printed at 100,
500 and 1,000 stored files, for the last stores before that point and for
retrievals at that point. Each store or retrieve measured is paired with one
floor timed right after it, and each "x floor" is the median over the pairs
of their own ratio, so a call and its floor see the same machine. Before
each timed call of a pair, the disk is settled (os.sync(), untimed): a file
renamed over another is written back at once on some file systems (ext4
among them), so the next call would start while the previous pair's 27 MB
are still going to the disk, and a call that shares the disk with that
writeback can take from one to several times as long as one that does not,
whether it is a store, a retrieve or a floor. An agent's calls are seconds
apart, so a settled disk is also what a user meets. Then every file is
retrieved once, back to back without settling (a burst of calls), each
again followed by its floor. The goal counts all three.

With --locks-cost, the cost of the lock that other processes on the root
share (taken by every store and retrieve) is weighed instead: the whole
benchmark runs `rounds` times (default 3) in each of two child processes,
one with the process locks switched off (QUARRIN_PROCESS_LOCKS=off), the
two alternating, and the store and retrieve figures at the last point are
printed for each, with their ratio locks on / locks off.
"""
import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_package  # noqa: E402  (first: it picks the package measured)
from engine_replace import write_like_the_engine as engine_write  # noqa: E402
from quarrin_mcp.nimbrel_coding import corvane  # noqa: E402

AGENT = "bench-agent"
PAIRS = 31  # pairs of a call and its floor measured at each point
GOAL = 2.0


def source_and_chunks(index, count):
    """A synthetic Python file and chunk maps shaped like the chunker's."""
    lines, chunks = [], []
    for k in range(count):
        start = len(lines) + 1
        body = [f"def handler_{index}_{k}(request, limit=10):",
                f"    \"\"\"Handle request {k} of module {index}.\"\"\"",
                f"    items = fetch_items(request, limit=limit)",
                f"    total = sum(item.size for item in items)",
                f"    log.info('handled %d items', total)",
                f"    return respond(items, total=total)"]
        lines.extend(body + [""])
        numbered = " ".join(f"line:{start + i} {text}" for i, text in enumerate(body))
        chunks.append({
            "hash_id": hashlib.sha256(" ".join(" ".join(body).split()).encode()).hexdigest(),
            "content": numbered,
            "type": "function",
            "name": f"handler_{index}_{k}",
            "start_line": start,
            "end_line": start + len(body) - 1,
            "language": "python",
            "token_count": len(numbered) // 4,
            "signature": f"def handler_{index}_{k}(request, limit=10)",
            "parameters": [{"name": "request"}, {"name": "limit"}],
            "return_type": "",
            "calls": [{"target": "fetch_items", "line": start + 2, "args": ["request"]},
                      {"target": "respond", "line": start + 5, "args": ["items"]}],
            "external_imports": ["log"],
        })
    return "\n".join(lines), chunks


def timed(fn):
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def settle():
    """Waits until what earlier writes left dirty has reached the disk, so
    the call timed next does not share the disk with their writeback."""
    os.sync()


def host_round_trip(path):
    def run():
        with open(path, encoding="utf-8") as handle:
            data = json.loads(handle.read())
        json.dumps(data, indent=2)
    return statistics.median(timed(run) for _ in range(3))


def floor_writer(path):
    """A function timing one floor: writing `path`'s bytes (as they are at
    the call) to a new file in its folder, renamed over an old one (a copy
    beside it, so the store's own file is left alone; nothing is flushed to
    the disk, as the store flushes nothing either)."""
    folder = os.path.dirname(path)
    target = os.path.join(folder, "floor-copy.json")

    def once():
        with open(path, "rb") as handle:
            data = handle.read()
        if not os.path.exists(target):
            with open(target, "wb") as handle:  # the old file to rename over
                handle.write(data)
        start = time.perf_counter()
        engine_write(target, data)
        return time.perf_counter() - start
    return once


class Pairs:
    """Calls timed each with the floor timed right after it."""

    def __init__(self):
        self.calls, self.floors = [], []

    def add(self, call, floor):
        self.calls.append(call)
        self.floors.append(floor)

    def ratios(self):
        return [c / f for c, f in zip(self.calls, self.floors)]

    def ratio(self):
        """The median of the pairs' own ratios."""
        return statistics.median(self.ratios())

    def call_ms(self):
        return statistics.median(self.calls) * 1e3

    def floor_ms(self):
        return statistics.median(self.floors) * 1e3


def timed_pair(pairs, call, floor_once, settled=True):
    if settled:
        settle()
    spent = timed(call)
    if settled:
        settle()
    pairs.add(spent, floor_once())


def main():
    parser = bench_package.argument_parser(__doc__)
    parser.add_argument("files", nargs="?", type=int, default=1000, help="source files stored for the agent")
    parser.add_argument("chunks", nargs="?", type=int, default=20, help="chunks per file")
    parser.add_argument("--locks-cost", nargs="?", type=int, const=3, default=argparse.SUPPRESS, metavar="ROUNDS",
                        help="weigh the cross-process lock instead: ROUNDS runs (3 if not given) each way")
    # A child of --locks-cost: its last line is its figures, as JSON.
    parser.add_argument("--figures", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.figures:
        bench_package.announce()
    if "locks_cost" in args:
        locks_cost(args.locks_cost, args.files, args.chunks)
        return
    figures_only = args.figures
    files, per_file = args.files, args.chunks
    checkpoints = sorted({c for c in (100, 500, 1000) if c <= files} | {files})
    work = tempfile.mkdtemp(prefix="quarrin_bench_store_")
    cwd = os.getcwd()
    os.chdir(work)
    try:
        store = corvane.CodingContextStore(os.path.join(work, "root"))
        contexts_file = os.path.join(str(store._get_agent_path(AGENT)), "file_contexts.json")
        floor_copy = os.path.join(os.path.dirname(contexts_file), "floor-copy.json")
        floor_once = floor_writer(contexts_file)
        names = []
        rows = []
        stores = Pairs()
        for index in range(files):
            text, chunks = source_and_chunks(index, per_file)
            name = f"src/pkg{index % 10}/module_{index}.py"
            os.makedirs(os.path.dirname(name), exist_ok=True)
            with open(name, "w", encoding="utf-8") as handle:
                handle.write(text)
            names.append(name)
            count = index + 1
            call = lambda: store.store_file_chunks(AGENT, name, chunks, "python", "s1")  # noqa: E731
            if any(c - PAIRS < count <= c for c in checkpoints):
                timed_pair(stores, call, floor_once)
            else:
                call()
            if count in checkpoints:
                base = host_round_trip(contexts_file)
                picks = [names[k * count // PAIRS] for k in range(PAIRS)]
                retrieves = Pairs()
                for n in picks:
                    timed_pair(retrieves, lambda n=n: store.retrieve_file_context(AGENT, n), floor_once)
                size = os.path.getsize(contexts_file)
                rows.append((count, size, base, stores, retrieves))
                stores = Pairs()
                os.remove(floor_copy)
        burst = Pairs()
        for n in names:
            timed_pair(burst, lambda n=n: store.retrieve_file_context(AGENT, n), floor_once, settled=False)
        os.remove(floor_copy)

        if figures_only:
            final = rows[-1]
            print(json.dumps({"files": final[0], "store_ms": final[3].call_ms(), "store_x": final[3].ratio(),
                              "retrieve_ms": final[4].call_ms(), "retrieve_x": final[4].ratio(),
                              "burst_ms": burst.call_ms(), "burst_x": burst.ratio()}))
            return
        print(f"code context store, one agent, {per_file} chunks per file")
        print("floor = writing file_contexts.json's bytes to a new file in its folder, renamed over the old one,")
        print(f"timed right after each of the {PAIRS} stores and retrievals measured at each point, the disk")
        print("settled before each; ms are medians, x floor the median of each pair's own ratio")
        print(f"{'files':>6} {'file MB':>8} {'store ms':>9} {'floor ms':>9} {'x floor':>8} "
              f"{'retrieve ms':>12} {'floor ms':>9} {'x floor':>8}   {'JSON ms':>8} {'store':>6} {'retrieve':>8}")
        for count, size, base, st, rt in rows:
            missed = count == files and max(st.ratio(), rt.ratio()) > GOAL
            print(f"{count:>6} {size / 1e6:>8.2f} {st.call_ms():>9.2f} {st.floor_ms():>9.2f} {st.ratio():>8.2f} "
                  f"{rt.call_ms():>12.2f} {rt.floor_ms():>9.2f} {rt.ratio():>8.2f}"
                  f"   {base * 1e3:>8.1f} {st.call_ms() / 1e3 / base:>6.3f} {rt.call_ms() / 1e3 / base:>8.3f}"
                  + ("   goal missed" if missed else ""))
        print("  (JSON: the host's json.loads + json.dumps(indent=2) of the file, and store and retrieve"
              " as a ratio to it)")
        worst_pair = max(burst.ratios())
        print(f"retrieving each of {files} back to back, the disk not settled: median {burst.call_ms():.2f} ms, "
              f"floor {burst.floor_ms():.2f} ms, {burst.ratio():.2f}x (worst pair {worst_pair:.2f}x)")
        final = rows[-1]
        worst = max(final[3].ratio(), final[4].ratio(), burst.ratio())
        print(f"goal: store and retrieve at {final[0]} files within {GOAL:.1f}x of the floor: "
              + ("met" if worst <= GOAL else f"goal missed ({worst:.2f}x)"))
    finally:
        os.chdir(cwd)
        shutil.rmtree(work, ignore_errors=True)


def locks_cost(rounds, files, per_file):
    """Runs the benchmark in child processes with the process locks on and
    off, alternating, and prints the figures of each and their ratio."""
    runs = {"on": [], "off": []}
    for k in range(rounds):
        for setting in (("on", "off") if k % 2 == 0 else ("off", "on")):
            env = dict(os.environ)
            env.pop("QUARRIN_PROCESS_LOCKS", None)
            if setting == "off":
                env["QUARRIN_PROCESS_LOCKS"] = "off"
            command = [sys.executable, os.path.abspath(__file__), "--figures", str(files), str(per_file)]
            done = subprocess.run(command, env=env, capture_output=True, text=True, check=True)
            runs[setting].append(json.loads(done.stdout.strip().splitlines()[-1]))
    files = runs["on"][0]["files"]
    print(f"code context store at {files} files: the cross-process lock's cost, {rounds} runs each way "
          "(locks off: QUARRIN_PROCESS_LOCKS=off), alternating")
    print("x floor: the median of each call's ratio to the floor timed right after it, in that run")
    print(f"{'':>10} {'store ms':>9} {'x floor':>8} {'retrieve ms':>12} {'x floor':>8} {'burst ms':>9} {'x floor':>8}")
    for setting in ("on", "off"):
        for run in runs[setting]:
            print(f"locks {setting:>4} {run['store_ms']:>9.2f} {run['store_x']:>8.2f} {run['retrieve_ms']:>12.2f} "
                  f"{run['retrieve_x']:>8.2f} {run['burst_ms']:>9.2f} {run['burst_x']:>8.2f}")
    for key, label in (("store_x", "store"), ("retrieve_x", "retrieve"), ("burst_x", "burst")):
        on = statistics.median(r[key] for r in runs["on"])
        off = statistics.median(r[key] for r in runs["off"])
        pairs = [a[key] / b[key] for a, b in zip(runs["on"], runs["off"])]
        print(f"{label:>8}: locks on / off = {on / off:.3f} (x floor medians {on:.2f} / {off:.2f}; "
              f"run by run {min(pairs):.3f} .. {max(pairs):.3f})")


if __name__ == "__main__":
    main()
