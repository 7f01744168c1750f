"""The descriptors the engine keeps between calls stay within one bound.

A host serves many agents over weeks. Whatever it keeps open between calls
(file holds of cached versions, record files) counts against one budget for
the whole process, so a host under a low descriptor limit serves any number
of agents and can still open files of its own.
"""

import json
import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

# In a child, under a lowered limit: index a file and search it for each of
# `count` code agents, and add and search a memory (vectors on) for as many
# memory agents; then open files of its own. Prints what it saw.
SERVE_MANY = r"""
import json, os, resource, sys
limit, count, root = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (limit, hard))
from quarrin_mcp.nimbrel.dravik import LocalDravik
from quarrin_mcp.nimbrel_coding.tamsel import Tamsel

def engine_descriptors():
    seen = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            seen += os.readlink(f"/proc/self/fd/{fd}").startswith(root)
        except OSError:
            pass
    return seen

code = Tamsel(os.path.join(root, "code"))
memory = LocalDravik(os.path.join(root, "memory"))
chunk = {"content": "def kept_value():\n    return 42\n", "chunk_type": "function", "name": "kept_value",
         "start_line": 1, "end_line": 2}
most = 0
for i in range(count):
    agent = f"agent-{i}"
    assert code.index_file(agent, "m.py", [chunk])["message"].startswith("File chunks stored")
    assert code.search_codebase(agent, "kept value")["results"], agent
    memory.add_memory(agent, f"memory number {i} kept")
    assert memory.hybrid_search_memory(agent, "memory kept"), agent
    most = max(most, engine_descriptors())
own = [open(os.path.join(root, f"own-{k}"), "w") for k in range(limit // 4)]
for f in own:
    f.close()
print(json.dumps({"most": most, "vectors": code.vesker.get_vector("agent-0", code.store._load_agent_data(
    "agent-0", "file_contexts")[0]["chunks"][0]["hash_id"]) is not None}))
"""


@pytest.mark.parametrize("limit, count", [(512, 700)])
def test_a_host_under_a_low_limit_serves_more_agents_than_it_has_descriptors(tmp_path, embedding_service, limit,
                                                                               count):
    done = subprocess.run([sys.executable, "-c", SERVE_MANY, str(limit), str(count), str(tmp_path)],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    seen = json.loads(done.stdout.splitlines()[-1])
    # The budget of holds, the replaced files a background thread is still
    # closing, and the few lock descriptors of the two roots.
    assert seen["most"] <= 256 + 64 + 8
    assert seen["vectors"]


def _descriptors_into(folder):
    """What this process's descriptors into `folder` point at."""
    out = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:  # closed meanwhile, by a background thread
            continue
        if target.startswith(str(folder)):
            out.append(target)
    return out


# (what opens the store, a write, a read, the file it holds) for each kind of
# cached file; `store` is the store, `n` a number making the write new.
HELD_FILES = [
    ("from quarrin_mcp.nimbrel_coding.vontar import Vontar as Store",
     "store.add_vector_raw('a', f'h{n}', [0.5, 0.25])", "store.get_vector('a', 'h0')", "vectors.json"),
    ("from quarrin_mcp.nimbrel.dravik import LocalDravik\n"
     "Store = lambda root: LocalDravik(root, enable_vectors=False)",
     "store.add_memory('a', f'memory {n}')", "store.count_memories('a')", "memories.json"),
    ("from quarrin_mcp.nimbrel_coding.corvane import CodingContextStore as Store",
     "store.store_file_chunks('a', f'f{n}.py', [])", "store.list_code_mems('a')", "file_contexts.json"),
]


@pytest.mark.parametrize("opener, write, read, name", HELD_FILES, ids=[h[3] for h in HELD_FILES])
def test_a_held_file_replaced_or_removed_is_let_go_when_next_looked_at(tmp_path, opener, write, read, name):
    root = str(tmp_path / "root")
    scope = {"root": root}
    exec(opener + "\nstore = Store(root)\n", scope)
    exec(f"n = 0\n{write}\n{read}\n", scope)

    def held():
        # A replaced file this process wrote over is closed by a background
        # thread soon after the write: wait for it, then look. Soon is no
        # promise on a loaded machine; the deadline only guards against a hang.
        deadline = time.monotonic() + 120
        while True:
            targets = [t for t in _descriptors_into(tmp_path) if os.path.basename(t).startswith(name)]
            if not any(t.endswith("(deleted)") for t in targets) or time.monotonic() >= deadline:
                return targets
            time.sleep(0.01)

    assert [os.path.basename(t) for t in held()] == [name]
    # Another process replaces the file: the next read lets the old version
    # go (and holds the new one).
    other = f"import sys\nroot = sys.argv[1]\n{opener}\nstore = Store(root)\nn = 1\n{write}\n"
    subprocess.run([sys.executable, "-c", other, root], check=True, timeout=120)
    exec(read, scope)
    assert [os.path.basename(t) for t in held()] == [name]
    # Removed: the next read lets go of it (a store that makes the file
    # again holds the new one).
    next(Path(root).rglob(name)).unlink()
    exec(read, scope)
    assert [t for t in held() if t.endswith("(deleted)")] == []
    assert len(held()) <= 1
