"""Cost of the memory history's main paths, each beside a floor measured in
the same run.

One agent makes 2,000 commits of one memory each (add, then commit). The
cost of a commit at 100, 1,000 and 2,000 tree entries is compared with its
floor: what the commit must write, done by the host right after it. That is
the deflate (zlib.compress) of the commit's own new bytes: the new blob's
canonical text, the new tree entry's canonical text and the commit object;
plus creating the blob, tree and commit files (the tree file with as many
bytes as the engine's) and replacing the agent's ref, each as the engine
writes a file: a new temporary file in the same folder renamed over the
target, nothing flushed to the disk (the engine does not flush either). The
floor's files go under the same names in a folder of its own, objects in
their two-digit folders: a file whose two-digit folder does not exist yet
cannot be created without creating the folder, for the floor as for the
engine. Before each timed floor, the floor gets (untimed) every two-digit
folder the engine had before that commit, so the floor creates exactly the
folders the commit created (this weighs on the figure at 100 entries, while
most of the 256 folders are still being made; by 1,000 entries all exist). The engine never
deflates the whole tree again: it carries on the parent tree's compressed
stream. To end that stream as zlib.compress of the whole tree text ends it
(the tree file must be those bytes), it still re-codes the stream's last,
open block each commit: up to some 16,000 symbols, from a few to some 130
microseconds as the tree grows past zlib's block boundaries, none of which
the floor pays. Then log(100), export_state() and search()
over the newest commit are compared with the host reading and inflating the
same object files with zlib and json.
"""
import json
import os
import statistics
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_package  # noqa: E402  (first: it picks the package measured)
from bench_timing import best_time  # noqa: E402
from engine_replace import write_like_the_engine as engine_write  # noqa: E402
from quarrin_mcp.nimbrel import ostrel  # noqa: E402

COMMITS = 2000
SIZES = (100, 1000, 2000)
WINDOW = 25          # commits measured just below each size, per run
RUNS = 3             # independent histories of COMMITS commits each
REPEATS = 5          # runs of each reading operation and of its baseline
GOAL = 1.5           # a commit within this ratio of its floor


def memory_text(i):
    return ("memory %d: while refactoring module %d the agent learned that helper %d must run "
            "before the cache is saved" % (i, i % 37, i % 11))


def read_object(root, sha):
    with open(os.path.join(root, "objects", sha[:2], sha[2:]), "rb") as f:
        return json.loads(zlib.decompress(f.read()))


def object_file(folder, sha):
    return os.path.join(folder, "objects", sha[:2], sha[2:])


def object_text(root, sha):
    with open(os.path.join(root, "objects", sha[:2], sha[2:]), "rb") as f:
        return zlib.decompress(f.read())


def commit_floor(root, floor_dir, sha, i, folders_before):
    """Seconds the host takes to write what commit `sha` had to write.
    `folders_before`: the engine's two-digit object folders before it."""
    for name in folders_before:
        os.makedirs(os.path.join(floor_dir, "objects", name), exist_ok=True)
    commit = read_object(root, sha)
    tree_sha = commit["tree"]
    entry = read_object(root, tree_sha)["entries"][-1]
    blob_sha = entry["sha"]
    blob_text = object_text(root, blob_sha)
    entry_text = (", " + json.dumps(entry, sort_keys=True)).encode()
    commit_text = object_text(root, sha)
    tree_size = os.path.getsize(object_file(root, tree_sha))
    ref = os.path.join(floor_dir, "refs", "agents", "bench")
    start = time.perf_counter()
    blob_data = zlib.compress(blob_text)
    zlib.compress(entry_text)
    tree_data = bytes(tree_size)  # the engine's file size; its bytes do not matter here
    commit_data = zlib.compress(commit_text)
    engine_write(object_file(floor_dir, blob_sha), blob_data, make_folder=True)
    engine_write(object_file(floor_dir, tree_sha), tree_data, make_folder=True)
    engine_write(object_file(floor_dir, sha), commit_data, make_folder=True)
    engine_write(ref, b"%064x" % i, make_folder=True)
    return time.perf_counter() - start


def measure_commits(folder):
    """One agent's 2,000 commits. Right after each commit near a measured
    size, its floor is timed, so both see the same state of the machine."""
    dag = ostrel.MemoryDAG(os.path.join(folder, "hist"))
    root = dag.store.root_path
    floor_dir = os.path.join(folder, "floor")
    os.makedirs(os.path.join(floor_dir, "objects"))
    os.makedirs(os.path.join(floor_dir, "refs", "agents"))
    engine_write(os.path.join(floor_dir, "refs", "agents", "bench"), b"%064x" % 0)
    dag.set_agent("bench")
    samples = {size: ([], []) for size in SIZES}  # commit, floor
    objects = os.path.join(root, "objects")
    for i in range(1, COMMITS + 1):
        sampled = any(size - WINDOW < i <= size for size in SIZES)
        folders_before = os.listdir(objects) if sampled else ()
        start = time.perf_counter()
        dag.add(memory_text(i), memory_type=("episodic", "semantic", "procedural")[i % 3],
                keywords=["module", "helper"], metadata={"i": i})
        sha = dag.commit("commit %d" % i)
        elapsed = time.perf_counter() - start
        for size in SIZES:
            if size - WINDOW < i <= size:
                commits, floors = samples[size]
                commits.append(elapsed)
                floors.append(commit_floor(root, floor_dir, sha, i, folders_before))
    return dag, samples


def main():
    bench_package.argument_parser(__doc__).parse_args()
    bench_package.announce()
    with tempfile.TemporaryDirectory() as tmp:
        all_samples = {size: ([], []) for size in SIZES}
        for run in range(RUNS):
            folder = os.path.join(tmp, "run%d" % run)
            os.mkdir(folder)
            dag, samples = measure_commits(folder)
            for size in SIZES:
                for into, got in zip(all_samples[size], samples[size]):
                    into.extend(got)
        root = dag.store.root_path

        print("commit of one memory (add + commit) as a ratio to its floor (deflate of its new bytes,")
        print("its blob, tree and commit files and the ref replaced, written as the engine writes them),")
        print("medians of %d commits per size over %d runs; goal: at most %.1fx:" % (WINDOW * RUNS, RUNS, GOAL))
        for size in SIZES:
            commits, floors = (statistics.median(x) for x in all_samples[size])
            ratio = commits / floors
            print("  commit at %5d entries: %5.2fx   (%6.1f us per commit, floor %6.1f us)%s"
                  % (size, ratio, commits * 1e6, floors * 1e6, "" if ratio <= GOAL else "   goal missed"))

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
            mine, base = best_time(ours, REPEATS), best_time(host, REPEATS)
            print("  %-18s %5.2fx   (%7.2f ms vs %7.2f ms)" % (label, mine / base, mine * 1e3, base * 1e3))
    return 0


if __name__ == "__main__":
    sys.exit(main())
