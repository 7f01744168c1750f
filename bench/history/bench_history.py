"""Cost of the memory history's main paths, as ratios to floors measured in
the same run.

One agent makes 2,000 commits of one memory each. The cost of a commit at
100, 1,000 and 2,000 tree entries is compared with its floor: the host
compressing that commit's tree text with zlib.compress and writing it to a
new file (a commit cannot avoid compressing its tree, and objects never
change once stored). Then log(100), export_state() and search() over the
newest commit are compared with the host reading and inflating the same
object files with zlib and json.

Run: PYTHONPATH=python python3 bench/history/bench_history.py
"""
import json
import os
import statistics
import sys
import tempfile
import time
import zlib

from quarrin_mcp.nimbrel import ostrel

COMMITS = 2000
SIZES = (100, 1000, 2000)
WINDOW = 25          # commits measured just below each size, per run
RUNS = 3             # independent histories of COMMITS commits each
REPEATS = 5          # runs of each reading operation and of its baseline


def memory_text(i):
    return ("memory %d: while refactoring module %d the agent learned that helper %d must run "
            "before the cache is saved" % (i, i % 37, i % 11))


def read_object(root, sha):
    with open(os.path.join(root, "objects", sha[:2], sha[2:]), "rb") as f:
        return json.loads(zlib.decompress(f.read()))


def best_of(fn, repeats=REPEATS):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def measure_commits(folder):
    """One agent's 2,000 commits. Right after each commit near a measured
    size, the floor of that commit (and an atomic ref replacement) is timed
    on the same tree text, so both see the same state of the machine."""
    dag = ostrel.MemoryDAG(os.path.join(folder, "hist"))
    root = dag.store.root_path
    floor_dir = os.path.join(folder, "floor")
    os.mkdir(floor_dir)
    ref_path = os.path.join(floor_dir, "ref")
    with open(ref_path, "wb") as f:
        f.write(b"0" * 64)
    dag.set_agent("bench")
    samples = {size: ([], [], []) for size in SIZES}  # commit, floor, ref replace
    for i in range(1, COMMITS + 1):
        dag.add(memory_text(i), memory_type=("episodic", "semantic", "procedural")[i % 3],
                keywords=["module", "helper"], metadata={"i": i})
        start = time.perf_counter()
        sha = dag.commit("commit %d" % i)
        elapsed = time.perf_counter() - start
        for size in SIZES:
            if size - WINDOW < i <= size:
                commits, floors, replaces = samples[size]
                commits.append(elapsed)
                text = json.dumps(read_object(root, read_object(root, sha)["tree"]), sort_keys=True).encode()
                start = time.perf_counter()
                data = zlib.compress(text)
                with open(os.path.join(floor_dir, "tree-%d" % i), "wb") as f:
                    f.write(data)
                floors.append(time.perf_counter() - start)
                # What no commit can avoid besides its tree: replacing its
                # agent's 64-byte ref atomically (temporary file, os.replace).
                tmp_ref = os.path.join(floor_dir, ".ref.tmp-%d" % i)
                start = time.perf_counter()
                with open(tmp_ref, "wb") as f:
                    f.write(b"%064x" % i)
                os.replace(tmp_ref, ref_path)
                replaces.append(time.perf_counter() - start)
    return dag, samples


def main():
    with tempfile.TemporaryDirectory() as tmp:
        all_samples = {size: ([], [], []) for size in SIZES}
        for run in range(RUNS):
            folder = os.path.join(tmp, "run%d" % run)
            os.mkdir(folder)
            dag, samples = measure_commits(folder)
            for size in SIZES:
                for into, got in zip(all_samples[size], samples[size]):
                    into.extend(got)
        root = dag.store.root_path

        print("commit cost as a ratio to its floor (zlib.compress of the tree text + write to a file),")
        print("medians of %d commits per size over %d runs:" % (WINDOW * RUNS, RUNS))
        worst = 0.0
        for size in SIZES:
            commits, floors, replaces = (statistics.median(x) for x in all_samples[size])
            ratio = commits / floors
            worst = max(worst, ratio)
            print("  commit at %5d entries: %.2fx   (an atomic 64-byte ref replace alone: %.2fx;"
                  " the commit without it: %.2fx)" % (size, ratio, replaces / floors, (commits - replaces) / floors))
        print("  worst: %.2fx (goal: at most 1.5x)" % worst)

        head = dag.status()["head"]
        tree_sha = read_object(root, head)["tree"]

        def host_log():
            sha, count = head, 0
            while sha and count < 100:
                commit = read_object(root, sha)
                count += 1
                sha = commit["parents"][0] if commit["parents"] else None

        def host_export():
            commit = read_object(root, head)
            return [read_object(root, e["sha"]) for e in read_object(root, commit["tree"])["entries"]]

        def host_search(query="helper 7"):
            q = query.lower()
            hits = []
            for blob in host_export():
                low = blob["content"].lower()
                if q in low:
                    hits.append(low.count(q) / len(low))
            return sorted(hits, reverse=True)[:10]

        assert len(dag.log(100)) == 100
        assert dag.export_state()["memory_count"] == COMMITS
        assert len(tree_sha) == 64
        print("reading operations as a ratio to the host reading the same object files (zlib + json):")
        for label, ours, host in [
            ("log(100)", lambda: dag.log(100), host_log),
            ("export_state()", dag.export_state, host_export),
            ("search('helper 7')", lambda: dag.search("helper 7"), host_search),
        ]:
            print("  %-18s %.2fx" % (label, best_of(ours) / best_of(host)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
