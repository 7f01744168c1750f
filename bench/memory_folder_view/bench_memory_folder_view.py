"""Cost of the memory folder view against a file browser on a real tree.

Seeds one agent's record files directly, in the storage's format: 10,000
memories in one leaf folder (episodic), 1,000 documents, 500 checkpoints and
1,000 activity-log entries spread over the ten leaf folders. Beside them it
builds a real tree of the same layout, one file per record holding its JSON.
Then times, in the same run, each figure as the best of several rounds
divided by its baseline's best:

1. list_dir of the memory leaf, against os.scandir of the real 10,000-file
   folder with a stat() of each entry, a sort by modification time (newest
   first) and the first 100 taken: what a file browser pays for the page;
2. get_stats, against counting the ten real leaf folders with os.scandir;
3. read_file of a listed memory file, against open + read + json.loads of
   that memory's real file;
4. write_file + delete_file of a memory, for information (the storage
   rewrites the whole record file on each by design).
"""
import json
import os
import shutil
import sys
import tempfile
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import bench_package  # noqa: E402  (first: it picks the package measured)
from quarrin_mcp.nimbrel.dravik import LocalDravik  # noqa: E402
from quarrin_mcp.nimbrel.plenth import LocalPlenth  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "folder_view"))
from bench_folder_view import best  # noqa: E402 - the timing rule of the code folder view's benchmark

AGENT = "bench-agent"
MEMORIES = 10_000
LEAVES = {
    "context": ("memory_type", ["episodic", "semantic", "procedural", "working"]),
    "documents": ("folder", ["knowledge", "references"]),
    "checkpoints": ("checkpoint_type", ["snapshots", "sessions"]),
    "logs": ("log_type", ["activity", "errors"]),
}


def stamp(i):
    return f"2024-{1 + i % 12:02d}-{1 + i % 28:02d}T{i % 24:02d}:{i % 60:02d}:{(i * 7) % 60:02d}.{i:06d}"


def records():
    memories = [{
        "id": str(uuid.uuid4()), "agent_id": AGENT, "content": f"memory number {i} " * 4,
        "memory_type": "episodic", "lossless_restatement": f"memory number {i}", "keywords": ["bench", str(i)],
        "persons": [], "entities": [], "topic": "bench", "importance": 0.5, "metadata": {"n": i},
        "created_at": stamp(i), "updated_at": stamp(i),
    } for i in range(MEMORIES)]
    documents = [{
        "id": str(uuid.uuid4()), "agent_id": AGENT, "filename": f"doc_{i}.md", "content": f"# doc {i}\n",
        "folder": ("knowledge", "references")[i % 2], "content_type": "markdown", "description": "",
        "tags": [], "size_bytes": 9, "metadata": {}, "created_at": stamp(i), "updated_at": stamp(i),
    } for i in range(1_000)]
    checkpoints = [{
        "id": str(uuid.uuid4()), "agent_id": AGENT, "name": f"cp {i}",
        "checkpoint_type": ("snapshots", "sessions")[i % 2], "description": "",
        "memory_state": {"total": i}, "dag_commit": None, "metadata": {"i": i}, "created_at": stamp(i),
    } for i in range(500)]
    logs = [{
        "id": str(uuid.uuid4()), "agent_id": AGENT, "log_type": ("activity", "errors")[i % 2], "action": "create",
        "resource_type": "memory", "resource_id": "x", "actor_type": "agent", "actor_id": AGENT,
        "details": {"i": i}, "created_at": stamp(i),
    } for i in range(1_000)]
    return {"memories": memories, "documents": documents, "checkpoints": checkpoints, "logs": logs}


def seed_store(root, data):
    folder = os.path.join(root, "agents", AGENT)
    os.makedirs(folder)
    for kind, items in data.items():
        with open(os.path.join(folder, f"{kind}.json"), "w") as f:
            json.dump(items, f, indent=2)
    with open(os.path.join(folder, "settings.json"), "w") as f:
        json.dump({"created_at": stamp(0)}, f, indent=2)


def build_real_tree(root, data):
    """The same layout on disk: one folder per leaf, one file per record."""
    kinds = {"context": "memories", "documents": "documents", "checkpoints": "checkpoints", "logs": "logs"}
    leaves = []
    for top, (field, subs) in LEAVES.items():
        for sub in subs:
            leaf = os.path.join(root, top, sub)
            os.makedirs(leaf)
            leaves.append(leaf)
        for record in data[kinds[top]]:
            with open(os.path.join(root, top, record[field], record["id"] + ".json"), "w") as f:
                json.dump(record, f)
    return leaves


def browse_page(folder):
    entries = [(entry.stat().st_mtime_ns, entry.name) for entry in os.scandir(folder)]
    entries.sort(reverse=True)
    return entries[:100]


def count_leaves(leaves):
    return [sum(1 for _ in os.scandir(leaf)) for leaf in leaves]


def read_real(path):
    with open(path) as f:
        return json.loads(f.read())


def main():
    bench_package.argument_parser(__doc__).parse_args()
    bench_package.announce()
    work = tempfile.mkdtemp(prefix="bench_memory_view_")
    try:
        data = records()
        store_root = os.path.join(work, "store")
        seed_store(store_root, data)
        leaves = build_real_tree(os.path.join(work, "tree"), data)
        view = LocalPlenth(LocalDravik(store_root, enable_vectors=False))
        size_mb = os.path.getsize(os.path.join(store_root, "agents", AGENT, "memories.json")) / 1e6
        print(f"{MEMORIES} memories (memories.json {size_mb:.1f} MB), 1000 documents, 500 checkpoints, "
              f"1000 log entries")

        listed = view.list_dir(AGENT, "context/episodic")
        assert len(listed) == 100
        target = listed[len(listed) // 2]
        real_file = os.path.join(work, "tree", "context", "episodic", target["id"] + ".json")
        assert view.read_file(AGENT, target["path"])["content"]
        assert view.get_stats(AGENT)["total_memories"] == MEMORIES
        leaf = os.path.join(work, "tree", "context", "episodic")

        def write_and_delete():
            new_id = view.write_file(AGENT, "context/episodic", "a new memory")
            assert view.delete_file(AGENT, f"context/episodic/{new_id[:8]}.json")

        rows = [
            ("list_dir context/episodic", best(lambda: view.list_dir(AGENT, "context/episodic")),
             best(lambda: browse_page(leaf)), 0.25, "scandir+stat+sort 10,000 files"),
            ("get_stats", best(lambda: view.get_stats(AGENT)), best(lambda: count_leaves(leaves)), 0.25,
             "scandir of the ten leaf folders"),
            ("read_file of a listed memory", best(lambda: view.read_file(AGENT, target["path"]), rounds=51),
             best(lambda: read_real(real_file), rounds=51), 2.0, "open+read+json.loads"),
            ("write_file + delete_file (info)", best(write_and_delete, rounds=3),
             best(lambda: read_real(real_file)), None, "open+read+json.loads"),
        ]
        print(f"{'measure':34} {'ratio':>8} {'goal':>5} {'ms':>8} {'base ms':>8}  baseline")
        for name, ours, base, goal, base_name in rows:
            goal_text = f"{goal:5.2f}" if goal is not None else "    -"
            print(f"{name:34} {ours / base:8.3f} {goal_text} {ours * 1e3:8.3f} {base * 1e3:8.3f}  {base_name}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
