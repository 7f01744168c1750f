"""Cost of opening a storage root, which sweeps the leftovers of killed
writers, as ratios to the host reading the root's config.json in the same
run.

A root's first opening in a process also sweeps index/ and every agent
folder; later openings sweep the root folder alone. Both are timed for
roots of 10, 100 and 1000 agents, and the history store's opening (its
root and one object folder at random; the ref folders the first time)
beside them. The first openings are timed on fresh copies of one root.
"""
import json
import os
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import bench_package  # noqa: E402  (first: it picks the package measured)
from quarrin_mcp.nimbrel import ostrel  # noqa: E402
from quarrin_mcp.nimbrel.dravik import LocalDravik  # noqa: E402
from quarrin_mcp.nimbrel_coding.corvane import CodingContextStore  # noqa: E402


def median_of(fn, number=200):
    times = []
    for _ in range(number):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def make_root(path, agents, kind):
    if kind == "memory":
        LocalDravik(path, enable_vectors=False)
    else:
        CodingContextStore(path)
    for i in range(agents):
        folder = os.path.join(path, "agents", f"agent{i}")
        os.makedirs(folder)
        for name in ("memories.json", "documents.json", "settings.json"):
            with open(os.path.join(folder, name), "w") as f:
                f.write("[]")


def main():
    bench_package.argument_parser(__doc__).parse_args()
    bench_package.announce()
    base_folder = tempfile.mkdtemp(prefix="quarrin_bench_sweep_")
    try:
        openers = {"memory": lambda p: LocalDravik(p, enable_vectors=False), "code": CodingContextStore}
        for agents in (10, 100, 1000):
            for kind, opener in openers.items():
                template = os.path.join(base_folder, f"{kind}{agents}")
                make_root(template, agents, kind)
                config = os.path.join(template, "config.json")

                def host():
                    with open(config) as f:
                        return json.load(f)

                base = median_of(host)
                copies = []
                for i in range(7):
                    copy = f"{template}_copy{i}"
                    shutil.copytree(template, copy)
                    copies.append(copy)
                first = []
                for copy in copies:
                    t0 = time.perf_counter()
                    opener(copy)
                    first.append(time.perf_counter() - t0)
                later = median_of(lambda: opener(template))
                print(f"{kind:>6} root, {agents:>4} agents: host json.load(config.json) = 1.00 "
                      f"({base * 1e6:.1f} us)")
                print(f"  first opening in the process = {statistics.median(first) / base:.2f}")
                print(f"  later opening                = {later / base:.2f}")
        history = os.path.join(base_folder, "history")
        dag = ostrel.MemoryDAG(history)
        for i in range(300):
            dag.add(f"memory {i}")
        dag.commit("many objects")
        head = os.path.join(history, "HEAD")

        def host_head():
            with open(head) as f:
                return f.read()

        base = median_of(host_head)
        print(f"history, {sum(len(n) for _, _, n in os.walk(os.path.join(history, 'objects')))} objects: "
              f"host open(HEAD).read() = 1.00 ({base * 1e6:.1f} us)")
        print(f"  later opening                = {median_of(lambda: ostrel.MemoryDAG(history)) / base:.2f}")
    finally:
        shutil.rmtree(base_folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
