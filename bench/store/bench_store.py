"""Cost of the code context store's store and retrieve, each beside its floor
measured in the same run.

A retrieve updates the file's access counters, so it rewrites the agent's
whole file_contexts.json, as a store does. The floor of either is the raw
cost of writing that file's bytes to a new file in the same folder and
renaming it over the old one. Goal: at 1,000 files, every store and retrieve
within 2x of that floor. For comparison, each is also given as a ratio to
what a Python implementation pays at least: one json.loads plus one
json.dumps(indent=2) of the file, by the host.

    PYTHONPATH=python python3 bench/store/bench_store.py [files] [chunks]

For one agent, stores `files` (default 1,000) source files of `chunks`
(default 20) chunks each, then retrieves each. Figures are printed at 100,
500 and 1,000 stored files: the median cost of the last stores before that
point and of retrievals at that point, each as a ratio to the median of
floors timed right after each of them (so a store and its floor see the
same state of a machine that other work may be loading); then every file
retrieved once at the end, each again followed by a floor.
"""
import hashlib
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

from quarrin_mcp.nimbrel_coding import corvane

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from engine_replace import write_like_the_engine as engine_write  # noqa: E402

AGENT = "bench-agent"
WINDOW = 15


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


GOAL = 2.0


def main():
    files = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    per_file = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    checkpoints = sorted({c for c in (100, 500, 1000) if c <= files} | {files})
    work = tempfile.mkdtemp(prefix="quarrin_bench_store_")
    cwd = os.getcwd()
    os.chdir(work)
    try:
        store = corvane.CodingContextStore(os.path.join(work, "root"))
        contexts_file = os.path.join(str(store._get_agent_path(AGENT)), "file_contexts.json")
        floor_once = floor_writer(contexts_file)
        names = []
        store_times = []
        store_floors = []  # one floor timed right after each store near a checkpoint
        rows = []
        for index in range(files):
            text, chunks = source_and_chunks(index, per_file)
            name = f"src/pkg{index % 10}/module_{index}.py"
            os.makedirs(os.path.dirname(name), exist_ok=True)
            with open(name, "w", encoding="utf-8") as handle:
                handle.write(text)
            names.append(name)
            store_times.append(timed(lambda: store.store_file_chunks(AGENT, name, chunks, "python", "s1")))
            count = index + 1
            if any(c - WINDOW < count <= c for c in checkpoints):
                store_floors.append(floor_once())
            if count in checkpoints:
                base = host_round_trip(contexts_file)
                store_cost = statistics.median(store_times[-WINDOW:])
                store_floor = statistics.median(store_floors[-WINDOW:])
                picks = names[:: max(1, count // WINDOW)][:WINDOW]
                retrieve_times, retrieve_floors = [], []
                for n in picks:
                    retrieve_times.append(timed(lambda n=n: store.retrieve_file_context(AGENT, n)))
                    retrieve_floors.append(floor_once())
                retrieve_cost = statistics.median(retrieve_times)
                retrieve_floor = statistics.median(retrieve_floors)
                size = os.path.getsize(contexts_file)
                rows.append((count, size, store_floor, retrieve_floor, base, store_cost, retrieve_cost))
                os.remove(os.path.join(os.path.dirname(contexts_file), "floor-copy.json"))
        all_retrievals, all_floors = [], []
        for n in names:
            all_retrievals.append(timed(lambda n=n: store.retrieve_file_context(AGENT, n)))
            all_floors.append(floor_once())
        floor = statistics.median(all_floors)
        os.remove(os.path.join(os.path.dirname(contexts_file), "floor-copy.json"))

        print(f"code context store, one agent, {per_file} chunks per file")
        print("floor = writing file_contexts.json's bytes to a new file in its folder, renamed over the old one,")
        print(f"timed right after each of the {WINDOW} stores and retrievals measured, so both see the same machine")
        print(f"{'files':>6} {'file MB':>8} {'store ms':>9} {'x floor':>8} {'retrieve ms':>12} {'x floor':>8} "
              f"{'floor ms':>9}   {'JSON ms':>8} {'store':>6} {'retrieve':>8}")
        for count, size, store_floor, retrieve_floor, base_cost, store_cost, retrieve_cost in rows:
            floor_cost = statistics.median([store_floor, retrieve_floor])
            missed = count == files and max(store_cost / store_floor, retrieve_cost / retrieve_floor) > GOAL
            print(f"{count:>6} {size / 1e6:>8.2f} {store_cost * 1e3:>9.2f} {store_cost / store_floor:>8.2f} "
                  f"{retrieve_cost * 1e3:>12.2f} {retrieve_cost / retrieve_floor:>8.2f} {floor_cost * 1e3:>9.2f}"
                  f"   {base_cost * 1e3:>8.1f} {store_cost / base_cost:>6.3f} {retrieve_cost / base_cost:>8.3f}"
                  + ("   goal missed" if missed else ""))
        print("  (JSON: the host's json.loads + json.dumps(indent=2) of the file, and store and retrieve"
              " as a ratio to it)")
        worst_retrieve = max(all_retrievals)
        print(f"retrieving each of {files}: median {statistics.median(all_retrievals) / floor:.2f}x, "
              f"worst {worst_retrieve / floor:.2f}x the median of floors timed right after each "
              f"({floor * 1e3:.2f} ms)")
        final = rows[-1]
        worst = max(final[5] / final[2], final[6] / final[3], statistics.median(all_retrievals) / floor)
        print(f"goal: store and retrieve at {final[0]} files within {GOAL:.1f}x of the floor: "
              + ("met" if worst <= GOAL else f"goal missed ({worst:.2f}x)"))
    finally:
        os.chdir(cwd)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
