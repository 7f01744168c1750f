"""Cost of the agent memory store's administration (checkpoints, statistics,
export, import), as ratios to floors measured in the same run on the same
data.

Fixture, at each N: one agent with N memories (restatements of about 15
words, the four memory types and a fifth in turn), 100 documents, 50
checkpoints and a full logs.json of 1,000 entries, all written by the
host's json in the store's own forms, and a history of 50 commits for the
agent. Vectors are off: none of these operations embeds. The memory staged
before each checkpoint is added 0.2 s earlier, so the add's own file write
has settled.

Figures (median of repeated runs over median of repeated floors):
  create_checkpoint (1 memory staged)  /  json.loads of memories.json
  get_agent_stats                      /  json.loads of memories.json
  export_memories                      /  json.loads of memories.json,
                                          documents.json and checkpoints.json
  import_memories of 100, per memory   /  json.loads + json.dumps(indent=2)
                                          of memories.json
Goals at N = 10,000: create_checkpoint and get_agent_stats <= 0.1,
export_memories <= 0.5, import_memories <= 0.1 per imported memory.
"""
import copy
import json
import shutil
import statistics
import sys
import tempfile
import time
import uuid
from datetime import datetime, timedelta
from pathlib import Path

# The vocabulary and the timing rule are those of the memory vector store's
# benchmark, so the figures of the memory benchmarks compare. It is imported
# first: it keeps numpy's BLAS to one thread and picks the package measured.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "memory_vectors"))
import bench_memory_vectors as base  # noqa: E402

import numpy as np  # noqa: E402

from quarrin_mcp.nimbrel.dravik import LocalDravik  # noqa: E402

AGENT, VOCABULARY, median_time = base.AGENT, base.VOCABULARY, base.median_time
TYPES = ["episodic", "semantic", "procedural", "working", "reflective"]


def stamp(rng, start):
    return (start + timedelta(seconds=int(rng.integers(60 * 86400)))).isoformat()


def fixture(n, root):
    rng = np.random.default_rng(n)
    folder = root / "agents" / AGENT
    folder.mkdir(parents=True)
    start = datetime(2026, 10, 1)
    words = rng.integers(len(VOCABULARY), size=(n, 18))
    memories = []
    for i in range(n):
        text = " ".join(VOCABULARY[w] for w in words[i, :15])
        created = stamp(rng, start)
        memories.append({
            "id": str(uuid.uuid4()), "content": text, "lossless_restatement": text,
            "memory_type": TYPES[i % len(TYPES)], "keywords": [VOCABULARY[w] for w in words[i, 15:17]],
            "persons": [], "entities": [], "topic": VOCABULARY[words[i, 17]], "importance": 0.5,
            "metadata": {}, "agent_id": AGENT, "created_at": created, "updated_at": created,
        })
    documents = []
    for i in range(100):
        content = " ".join(VOCABULARY[w] for w in rng.integers(len(VOCABULARY), size=200))
        created = stamp(rng, start)
        documents.append({
            "id": str(uuid.uuid4()), "filename": f"doc{i}.md", "content": content, "folder": "knowledge",
            "content_type": "markdown", "size_bytes": len(content.encode()), "description": "", "tags": [],
            "metadata": {}, "agent_id": AGENT, "created_at": created, "updated_at": created,
        })
    checkpoints = [{
        "id": str(uuid.uuid4()), "agent_id": AGENT, "checkpoint_type": "session", "name": f"cp{i}",
        "description": "", "commit_hash": None,
        "memory_counts": {"episodic": 0, "semantic": 0, "procedural": 0, "working": 0},
        "metadata": {}, "created_at": stamp(rng, start)} for i in range(50)]
    logs = [{"id": str(uuid.uuid4()), "agent_id": AGENT, "log_type": "mutation", "action": "create",
             "resource_type": "memory", "resource_id": memories[i % n]["id"], "actor_type": "agent",
             "actor_id": AGENT, "details": {}, "created_at": memories[i % n]["created_at"]} for i in range(1000)]
    for kind, records in [("memories", memories), ("documents", documents), ("checkpoints", checkpoints),
                          ("logs", logs)]:
        (folder / f"{kind}.json").write_text(json.dumps(records, indent=2))
    (folder / "settings.json").write_text(json.dumps({"created_at": "2026-10-01T00:00:00"}, indent=2))
    return folder


def bench(n, workdir):
    root = workdir / f"n{n}"
    folder = fixture(n, root)
    texts = {k: (folder / f"{k}.json").read_text() for k in ("memories", "documents", "checkpoints")}
    repeat = 5
    floor_loads = median_time(lambda: json.loads(texts["memories"]), repeat)
    floor_export = median_time(lambda: [json.loads(t) for t in texts.values()], repeat)
    floor_round = median_time(lambda: json.dumps(json.loads(texts["memories"]), indent=2), repeat)

    store = LocalDravik(str(root), enable_vectors=False)
    dag = store.dag
    dag.set_agent(AGENT)
    for i in range(50):
        dag.add(f"history memory {i}")
        dag.commit(f"commit {i}")
    store.get_agent_stats(AGENT)  # the files parsed, outside the timing

    times = []
    for i in range(9):
        store.add_memory(AGENT, f"staged memory {i}")
        # The add's own rewrite of memories.json settles first: its write-back
        # and the parse cache's check of a file younger than its clock tick
        # belong to the add, not to the checkpoint.
        time.sleep(0.2)
        start = time.perf_counter()
        store.create_checkpoint(AGENT, f"bench {i}")
        times.append(time.perf_counter() - start)
    t_checkpoint = statistics.median(times)
    t_stats = median_time(lambda: store.get_agent_stats(AGENT), repeat)
    t_export = median_time(lambda: store.export_memories(AGENT), repeat)

    batch = store.export_memories(AGENT)["memories"][:100]
    per_import = []
    for _ in range(3):
        data = {"memories": copy.deepcopy(batch)}
        start = time.perf_counter()
        store.import_memories(AGENT, data)
        per_import.append((time.perf_counter() - start) / len(batch))
    t_import = statistics.median(per_import)

    print(f"N = {n:,}")
    print(f"  create_checkpoint        {t_checkpoint / floor_loads:7.4f}  "
          f"({t_checkpoint * 1e3:8.2f} ms / loads {floor_loads * 1e3:7.1f} ms)")
    print(f"  get_agent_stats          {t_stats / floor_loads:7.4f}  "
          f"({t_stats * 1e3:8.2f} ms / loads {floor_loads * 1e3:7.1f} ms)")
    print(f"  export_memories          {t_export / floor_export:7.4f}  "
          f"({t_export * 1e3:8.2f} ms / loads of 3 {floor_export * 1e3:7.1f} ms)")
    print(f"  import_memories, each    {t_import / floor_round:7.4f}  "
          f"({t_import * 1e3:8.2f} ms / loads+dumps {floor_round * 1e3:7.1f} ms)")
    shutil.rmtree(root)


def main():
    sizes = base.command_line_sizes(__doc__, [10000])
    workdir = Path(tempfile.mkdtemp(prefix="bench-memory-admin-"))
    try:
        for n in sizes:
            bench(n, workdir)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
