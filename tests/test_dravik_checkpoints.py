"""The agent memory store's checkpoints and each agent's history (commit,
log, rollback), through the Python module."""

import json
import re

import pytest

from dravik_support import root, store  # noqa: F401  (fixtures)
from host_clock import in_order
from ostrel_helpers import object_file, tree_snapshot

HEX64 = re.compile(r"[0-9a-f]{64}")
UUID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")
CHECKPOINT_KEYS = ["id", "agent_id", "checkpoint_type", "name", "description", "commit_hash",
                   "memory_counts", "metadata", "created_at"]


def records(root, kind, folder="a"):
    return json.loads((root / "agents" / folder / f"{kind}.json").read_text())


def history_root(root):
    return root / ".nimbrel"


# ---- checkpoints ------------------------------------------------------------------------------


def test_checkpoint_commits_what_is_staged_then_nothing(store, root):
    store.add_memory("a", "first memory")
    cp_id = store.create_checkpoint("a", "first")
    assert UUID.fullmatch(cp_id)
    [checkpoint] = records(root, "checkpoints")
    assert list(checkpoint) == CHECKPOINT_KEYS
    assert checkpoint["id"] == cp_id
    assert (checkpoint["agent_id"], checkpoint["checkpoint_type"], checkpoint["name"],
            checkpoint["description"]) == ("a", "snapshot", "first", "")
    head = store.get_history("a", 1)[0]
    assert checkpoint["commit_hash"] == head["sha"] and HEX64.fullmatch(head["sha"])
    assert (head["message"], head["author"], head["stats"]) == ("Checkpoint: first", "a", {"added": 1, "total": 1})
    assert in_order(head["timestamp"][:19], checkpoint["created_at"])

    second = store.create_checkpoint("a", "second", checkpoint_type="session", description="why")
    assert store.get_checkpoint_by_id("a", second)["commit_hash"] is None
    assert len(store.get_history("a")) == 1

    text = (root / "agents" / "a" / "checkpoints.json").read_text()
    assert text == json.dumps(json.loads(text), indent=2)
    log = store.list_logs("a", limit=2)
    assert [(e["action"], e["resource_type"], e["resource_id"], e["actor_type"], e["actor_id"]) for e in log] == [
        ("create", "checkpoint", second, "agent", "a"), ("create", "checkpoint", cp_id, "agent", "a")]


@pytest.mark.parametrize("name", ["", "  spaced  ", "naïve ✓", "a/b"])
def test_commit_message_is_the_name_exactly(store, name):
    store.add_memory("a", "m")
    store.create_checkpoint("a", name)
    assert store.get_history("a")[0]["message"] == "Checkpoint: " + name


def test_memory_counts_always_hold_the_four_types(store):
    assert store.get_checkpoint_by_id("a", store.create_checkpoint("a", "empty"))["memory_counts"] == {
        "episodic": 0, "semantic": 0, "procedural": 0, "working": 0}
    for memory_type in ["episodic", "episodic", "semantic", "working", "other", "Episodic"]:
        store.add_memory("a", "m", memory_type=memory_type)
    counts = store.get_checkpoint_by_id("a", store.create_checkpoint("a", "full"))["memory_counts"]
    assert list(counts.items()) == [("episodic", 2), ("semantic", 1), ("procedural", 0), ("working", 1)]


class Opaque:
    def __str__(self):
        return "opaque!"


@pytest.mark.parametrize("kwargs, stored", [
    ({}, {}),
    ({"metadata": None}, {}),
    ({"metadata": {}}, {}),
    ({"metadata": {"k": [1, "x"], "n": None}}, {"k": [1, "x"], "n": None}),
    ({"metadata": {"o": Opaque()}}, {"o": "opaque!"}),
])
def test_checkpoint_metadata_forms(store, kwargs, stored):
    cp_id = store.create_checkpoint("a", "n", **kwargs)
    assert store.get_checkpoint_by_id("a", cp_id)["metadata"] == stored


def test_checkpoint_lookup_by_prefix_delete_by_exact_id(store):
    store.add_memory("a", "m")
    cp_id = store.create_checkpoint("a", "n")
    commit = store.get_checkpoint_by_id("a", cp_id)["commit_hash"]
    logs = store.count_logs("a")
    assert store.get_checkpoint_by_id("a", cp_id[:8])["id"] == cp_id
    assert store.get_checkpoint_by_id("a", "")["id"] == cp_id
    assert store.get_checkpoint_by_id("a", cp_id + "x") is None
    assert store.delete_checkpoint("a", cp_id[:8]) is False
    assert store.delete_checkpoint("a", cp_id) is True
    assert store.delete_checkpoint("a", cp_id) is False
    assert store.count_checkpoints("a") == 0
    assert store.count_logs("a") == logs  # deletion is not logged
    assert [h["sha"] for h in store.get_history("a")] == [commit]  # the commit stays


def test_list_and_count_checkpoints(store, root):
    folder = root / "agents" / "a"
    folder.mkdir(parents=True)
    stamps = [f"2024-01-01T00:00:{s:02d}" for s in (5, 1, 5, 3, 9, 1, 7)] * 4
    kinds = ["snapshot", "session"]
    stored = [{"id": f"c{i}", "checkpoint_type": kinds[i % 2], "created_at": t} for i, t in enumerate(stamps)]
    (folder / "checkpoints.json").write_text(json.dumps(stored, indent=2))

    def expected(kind=None, limit=20):
        kept = [r for r in stored if not kind or r["checkpoint_type"] == kind]
        return sorted(kept, key=lambda r: r["created_at"], reverse=True)[:limit]

    assert store.list_checkpoints("a") == expected()
    assert len(store.list_checkpoints("a")) == 20
    for kind, limit in [("session", 100), ("snapshot", 3), ("", 5), (None, 0), (None, -3), ("session", 2.9)]:
        assert store.list_checkpoints("a", kind, limit) == expected(kind, int(limit))
    assert store.list_checkpoints("a", checkpoint_type="session", limit=4) == expected("session", 4)
    assert [store.count_checkpoints("a", k) for k in (None, "", "session", "snapshot", "nope")] == [28, 28, 14, 14, 0]


def test_checkpoint_commits_only_its_own_agents_memories(store):
    store.add_memory("a", "memory of a")
    assert store.get_checkpoint_by_id("b", store.create_checkpoint("b", "b's"))["commit_hash"] is None
    assert store.get_history("b") == []
    commit = store.get_checkpoint_by_id("a", store.create_checkpoint("a", "a's"))["commit_hash"]
    assert commit is not None
    assert store.dag.show(commit)["agent_id"] == "a"
    assert store.get_history("a")[0]["stats"] == {"added": 1, "total": 1}


@pytest.mark.parametrize("agent_id", ["x/y", "..", "back\\slash", "nul\x00"])
def test_agent_that_cannot_name_a_history_ref_keeps_usable_checkpoints(store, agent_id):
    store.add_memory(agent_id, "m")
    cp_id = store.create_checkpoint(agent_id, "n")
    checkpoint = store.get_checkpoint_by_id(agent_id, cp_id)
    assert checkpoint["commit_hash"] is None and checkpoint["memory_counts"]["episodic"] == 1
    assert store.count_checkpoints(agent_id) == 1
    stats = store.get_agent_stats(agent_id)
    assert (stats["checkpoints"], stats["dag_history"]) == (1, 0)
    with pytest.raises(ValueError):
        store.commit_state(agent_id, "explicit")
    with pytest.raises(ValueError):
        store.get_history(agent_id)


def test_a_damaged_history_fails_the_checkpoint_and_records_nothing(store, root):
    store.add_memory("a", "m1")
    head = store.commit_state("a", "one")
    store.add_memory("a", "m2")
    with open(object_file(history_root(root), head), "wb") as f:
        f.write(b"not a zlib stream")
    logs = store.count_logs("a")
    with pytest.raises(ValueError) as caught:
        store.create_checkpoint("a", "n")
    assert "Nothing to commit" not in str(caught.value)
    assert store.count_checkpoints("a") == 0 and store.count_logs("a") == logs
    with pytest.raises(ValueError) as caught:
        store.commit_state("a", "again")
    assert "Nothing to commit" not in str(caught.value)
    assert store.dag.status()["staged"] == 1  # the staged memory is kept for a later commit


@pytest.mark.parametrize("call", [
    lambda s: s.create_checkpoint(1, "n"),
    lambda s: s.create_checkpoint("a", None),
    lambda s: s.create_checkpoint("a", "n", checkpoint_type=None),
    lambda s: s.create_checkpoint("a", "n", description=b"x"),
    lambda s: s.create_checkpoint("a", "n", metadata=[("k", 1)]),
    lambda s: s.get_checkpoint_by_id("a", None),
    lambda s: s.list_checkpoints("a", checkpoint_type=3),
    lambda s: s.list_checkpoints("a", limit="5"),
    lambda s: s.delete_checkpoint("a", 5),
    lambda s: s.count_checkpoints(None),
    lambda s: s.commit_state("a", None),
    lambda s: s.get_history("a", limit=None),
    lambda s: s.get_history(["a"]),
    lambda s: s.rollback("a", None),
])
def test_wrong_argument_types_touch_nothing(store, root, call):
    store.add_memory("z", "staged")
    with pytest.raises(TypeError):
        call(store)
    assert not (root / "agents" / "a").exists()
    assert store.dag.status()["current_agent"] == "z" and store.dag.status()["staged"] == 1


def test_checkpoint_by_keyword_with_the_session_type(store):
    cp_id = store.create_checkpoint(agent_id="a", name="end", checkpoint_type="session", description="d",
                                    metadata={"session_id": "s1"})
    assert store.list_checkpoints("a", "session") == [store.get_checkpoint_by_id("a", cp_id[:8])]


# ---- history --------------------------------------------------------------------------------


def test_commit_state_nothing_staged(store):
    assert store.commit_state("a", "nothing yet") is None
    store.add_memory("a", "m")
    assert HEX64.fullmatch(store.commit_state("a", "one"))
    assert store.commit_state("a", "again") is None
    store.add_memory("a", "m2")
    store.create_checkpoint("a", "cp")
    assert store.commit_state("a", "after checkpoint") is None


def test_commit_state_takes_only_the_agents_own_staging(store, root):
    store.add_memory("a", "of a")
    store.add_memory("b", "of b")
    logs = (store.count_logs("a"), store.count_logs("b"))
    commit_a = store.commit_state("a", "a commits")
    assert store.get_history("a")[0]["stats"] == {"added": 1, "total": 1}
    commit_b = store.commit_state("b", "b commits")
    assert commit_b not in (None, commit_a)
    b_head = store.get_history("b")[0]
    assert (b_head["sha"], b_head["author"], b_head["stats"], b_head["parents"]) == (
        commit_b, "b", {"added": 1, "total": 1}, [])
    assert (store.count_logs("a"), store.count_logs("b")) == logs  # the history writes no log


def test_history_order_parents_and_limits(store):
    assert store.get_history("a") == []
    commits = []
    for n in range(3):
        store.add_memory("a", f"m{n}")
        commits.append(store.commit_state("a", f"c{n}"))
    history = store.get_history("a", limit=10)
    assert [h["sha"] for h in history] == commits[::-1]
    assert list(history[0]) == ["sha", "message", "author", "timestamp", "stats", "parents"]
    assert [h["parents"] for h in history] == [[commits[1]], [commits[0]], []]
    assert [h["stats"]["total"] for h in history] == [3, 2, 1]
    assert store.get_history("a") == history
    for limit, count in [(0, 0), (-1, 0), (2.5, 2), (1, 1), (True, 1)]:
        assert [h["sha"] for h in store.get_history("a", limit)] == commits[::-1][:count]


def test_rollback_refuses_what_is_no_commit_of_the_agent(store, root):
    store.add_memory("a", "m")
    commit_a = store.commit_state("a", "a's")
    store.add_memory("b", "mb")
    commit_b = store.commit_state("b", "b's")
    blob = store.dag.show(commit_a)["tree"]["entries"][0]["sha"]
    history = store.get_history("a")
    before = tree_snapshot(root)
    for sha in ["0" * 64, blob, commit_b, commit_a.upper(), commit_a[:8], "", "../../HEAD"]:
        assert store.rollback("a", sha) == {"error": "Commit not found"}
    assert store.get_history("a") == history
    assert tree_snapshot(root) == before


def test_rollback_to_the_first_commit(store, root):
    commits = []
    for n in range(3):
        store.add_memory("a", f"m{n}")
        commits.append(store.commit_state("a", f"c{n}"))
    memories = (root / "agents" / "a" / "memories.json").read_bytes()
    logs = store.count_logs("a")
    first = store.get_history("a")[-1]
    answer = store.rollback("a", commits[0])
    assert answer == {"checked_out": commits[0], "message": "c0", "entries": 1, "timestamp": first["timestamp"]}
    assert list(answer) == ["checked_out", "message", "entries", "timestamp"]
    assert [h["sha"] for h in store.get_history("a")] == [commits[0]]
    assert (root / "agents" / "a" / "memories.json").read_bytes() == memories
    assert store.count_logs("a") == logs

    store.add_memory("a", "after rollback")
    newest = store.commit_state("a", "c3")
    head = store.get_history("a")[0]
    assert (head["sha"], head["parents"], head["stats"]) == (newest, [commits[0]], {"added": 1, "total": 2})
