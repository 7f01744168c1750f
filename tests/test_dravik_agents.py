"""The agent memory store's agent list, statistics and deletion, and the
export and import of an agent's records, through the Python module."""

import json
import os
import re

import pytest

from quarrin_mcp.nimbrel.dravik import LocalDravik
from dravik_support import agent_dir, clean_slot, root, store  # noqa: F401  (fixtures)

STAMP = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?")
UUID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")


def stored(root, kind, folder="a"):
    return json.loads((agent_dir(root, folder) / f"{kind}.json").read_text())


# ---- the agent list -------------------------------------------------------------------------


def test_agent_list_holds_folder_names_only(store, root):
    assert store.list_agents() == []
    store.add_memory("two words", "m")
    assert store.list_agents() == ["two_words"]
    (root / "agents" / "stray.json").write_text("[]")
    store.count_memories("b")
    assert sorted(store.list_agents()) == ["b", "two_words"]


def test_agent_list_of_a_missing_agents_folder_creates_nothing(store, root):
    os.rmdir(root / "agents")
    assert store.list_agents() == []
    assert not (root / "agents").exists()


# ---- statistics ------------------------------------------------------------------------------


def test_stats_count_every_kind(store):
    for memory_type in ["episodic", "episodic", "semantic", "working", "reflective"]:
        store.add_memory("a", "m", memory_type=memory_type)
    store.add_document("a", "f", "c")
    store.create_checkpoint("a", "cp")
    stats = store.get_agent_stats("a")
    assert stats == {
        "agent_id": "a",
        "memories": {"total": 5, "episodic": 2, "semantic": 1, "procedural": 0, "working": 1},
        "documents": 1, "checkpoints": 1, "logs": 7, "dag_history": 1}
    assert list(stats) == ["agent_id", "memories", "documents", "checkpoints", "logs", "dag_history"]
    assert list(stats["memories"]) == ["total", "episodic", "semantic", "procedural", "working"]


def test_counts_follow_every_change_of_the_memories(store, root):
    # Counts are carried from one version of the file to the next by what
    # each write kept; after every kind of change they must equal a recount
    # of the file as stored.
    def recount():
        memories = stored(root, "memories")
        types = [m.get("memory_type") for m in memories]
        return {"total": len(memories), **{t: types.count(t) for t in
                                           ["episodic", "semantic", "procedural", "working"]}}

    path = agent_dir(root, "a") / "memories.json"
    changes = [
        lambda: store.add_memory("a", "m", memory_type="semantic"),
        lambda: store.add_memory("a", "m", memory_type="working"),
        lambda: store.import_memories("a", {"memories": [{"memory_type": "procedural"}, {"memory_type": 3}]}),
        lambda: store.update_memory("a", stored(root, "memories")[0]["id"], {"memory_type": "episodic"}),
        lambda: store.delete_memory("a", stored(root, "memories")[1]["id"]),
        lambda: path.write_text(json.dumps(stored(root, "memories") + [{"memory_type": "semantic"}])),
        lambda: store.add_memory("a", "m", memory_type="semantic"),
        lambda: store.import_memories("a", {"memories": []}, merge_mode="replace"),
    ]
    store.get_agent_stats("a")
    for change in changes:
        change()
        assert store.get_agent_stats("a")["memories"] == recount()
        checkpoint = store.get_checkpoint_by_id("a", store.create_checkpoint("a", "cp"))
        assert checkpoint["memory_counts"] == {k: v for k, v in recount().items() if k != "total"}


def test_stats_of_a_new_agent_are_zero_and_make_its_folder(store, root):
    stats = store.get_agent_stats("new one")
    assert stats["agent_id"] == "new one" and stats["memories"]["total"] == 0
    assert (stats["documents"], stats["checkpoints"], stats["logs"], stats["dag_history"]) == (0, 0, 0, 0)
    assert (agent_dir(root, "new_one") / "memories.json").is_file()


def test_dag_history_counts_only_the_agents_own_commits(store):
    store.add_memory("other", "m")
    store.commit_state("other", "c")
    store.add_memory("a", "staged, never committed")
    assert store.dag.status()["current_agent"] == "a"
    store.get_history("other")  # another agent used the history last
    assert store.get_agent_stats("a")["dag_history"] == 0
    assert store.get_agent_stats("other")["dag_history"] == 1


def test_dag_history_stops_at_a_hundred(store):
    for n in range(150):
        store.add_memory("a", f"m{n}")
        store.commit_state("a", f"c{n}")
    assert store.get_agent_stats("a")["dag_history"] == 100
    assert len(store.get_history("a", 1000)) == 150


# ---- deletion --------------------------------------------------------------------------------------


def test_delete_agent_removes_its_folder_keeps_its_history(store, root):
    store.add_memory("a", "committed")
    commit = store.commit_state("a", "c")
    store.add_memory("a", "still staged")
    store.add_memory("b", "other agent")
    assert store.delete_agent("a") is True
    assert not agent_dir(root).exists() and agent_dir(root, "b").is_dir()
    assert store.delete_agent("a") is False
    assert [h["sha"] for h in store.get_history("a")] == [commit]
    assert store.dag.status()["staged"] == 1  # its staged memory waits for its next commit
    assert store.count_memories("a") == 0
    assert store.commit_state("a", "after delete") is not None


def test_delete_agent_of_the_empty_id_removes_nothing(store, root):
    store.add_memory("a", "m")
    with pytest.raises(ValueError):
        store.delete_agent("")
    with pytest.raises(ValueError):
        store.get_agent_stats("")
    assert store.list_agents() == ["a"]


def test_delete_agent_never_follows_a_link_out_of_the_folder(store, root, tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "keep.txt").write_text("keep")
    store.add_memory("a", "m")
    os.symlink(outside, agent_dir(root) / "linked_folder")
    os.symlink(outside / "keep.txt", agent_dir(root) / "linked_file")
    assert store.delete_agent("a") is True
    assert not os.path.lexists(agent_dir(root))
    assert (outside / "keep.txt").read_text() == "keep"


def test_delete_agent_refuses_a_folder_that_is_a_link(store, root, tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "memories.json").write_text("[]")
    os.symlink(outside, agent_dir(root), target_is_directory=True)
    with pytest.raises(OSError):
        store.delete_agent("a")
    assert (outside / "memories.json").read_text() == "[]"


def test_a_deleted_agent_reads_as_new(store, root):
    store.add_memory("a", "m")
    store.add_document("a", "f", "c")
    store.count_memories("a")  # parsed and kept
    store.delete_agent("a")
    assert (store.count_memories("a"), store.count_documents("a"), store.count_logs("a")) == (0, 0, 0)
    assert store.search_memory("a", "m") == []


def test_deleting_an_agent_does_not_bring_its_vectors_back(root, clean_slot, embedding_service, capsys):
    store = LocalDravik(str(root))
    old = store.add_memory("a", "old memory")
    assert list(json.loads((agent_dir(root) / "vectors.json").read_text())) == [old]
    assert store.delete_agent("a") is True
    new = store.add_memory("a", "new memory")
    assert list(json.loads((agent_dir(root) / "vectors.json").read_text())) == [new]
    assert "Failed" not in capsys.readouterr().err


@pytest.mark.parametrize("call", [
    lambda s: s.get_agent_stats(None),
    lambda s: s.delete_agent(b"a"),
    lambda s: s.export_memories(1),
    lambda s: s.import_memories(None, {}),
    lambda s: s.import_memories("a", [{"memories": []}]),
    lambda s: s.import_memories("a", {"memories": []}, None),
    lambda s: s.import_memories("a", {"memories": [{"content": "m"}]}, merge_mode=1),
])
def test_wrong_argument_types_touch_nothing(store, root, call):
    with pytest.raises(TypeError):
        call(store)
    assert list((root / "agents").iterdir()) == []


# ---- export ------------------------------------------------------------------------------------------


def test_export_of_an_empty_agent(store, root):
    export = store.export_memories("a")
    assert list(export) == ["version", "agent_id", "exported_at", "memories", "documents", "checkpoints"]
    assert (export["version"], export["agent_id"], export["memories"], export["documents"],
            export["checkpoints"]) == ("1.0.0", "a", [], [], [])
    assert STAMP.fullmatch(export["exported_at"])
    assert agent_dir(root).is_dir()


def test_export_holds_the_files_as_stored(store, root):
    store.add_memory("a", "m1")
    store.add_memory("a", "m2", memory_type="semantic")
    store.add_document("a", "f", "c")
    store.create_checkpoint("a", "cp")
    export = store.export_memories("a")
    assert (export["memories"], export["documents"], export["checkpoints"]) == (
        stored(root, "memories"), stored(root, "documents"), stored(root, "checkpoints"))
    export["memories"][0]["content"] = "changed by the caller"
    assert store.export_memories("a")["memories"][0]["content"] == "m1"


# ---- import -------------------------------------------------------------------------------------------


def test_import_into_another_agent(store, root):
    store.add_memory("a", "m1")
    store.add_memory("a", "m2")
    store.add_document("b", "kept", "c")
    store.create_checkpoint("b", "kept")
    before = {k: (agent_dir(root, "b") / f"{k}.json").read_bytes() for k in ("documents", "checkpoints", "logs")}
    export = store.export_memories("a")
    old_ids = [m["id"] for m in export["memories"]]
    assert store.import_memories("b", export) == {"status": "success", "imported": 2}
    copies = stored(root, "memories", "b")
    assert [m["content"] for m in copies] == ["m1", "m2"]
    assert [m["agent_id"] for m in copies] == ["a", "a"]
    assert all(UUID.fullmatch(m["id"]) for m in copies) and not {m["id"] for m in copies} & set(old_ids)
    assert all(STAMP.fullmatch(m["imported_at"]) for m in copies)
    assert list(copies[0]) == list(stored(root, "memories")[0]) + ["imported_at"]  # "id" keeps its place
    assert export["memories"] == copies  # the caller's maps carry the new keys
    assert {k: (agent_dir(root, "b") / f"{k}.json").read_bytes() for k in before} == before  # nothing logged

    assert store.import_memories("b", export, "append")["imported"] == 2
    assert len({m["id"] for m in stored(root, "memories", "b")}) == 4


def test_import_adds_new_keys_after_the_others(store, root):
    memories = [{"content": "x", "imported_at": "old"}, {"content": "y", "n": object}]
    assert store.import_memories("a", {"version": "9", "memories": memories})["imported"] == 2
    first, second = stored(root, "memories")
    assert list(first) == ["content", "imported_at", "id"] and first["imported_at"] != "old"
    assert list(second) == ["content", "n", "id", "imported_at"] and second["n"] == str(object)
    assert [list(m) for m in memories] == [list(first), list(second)]


def test_imported_memories_are_not_staged(store):
    store.import_memories("a", {"memories": [{"content": "imported"}]})
    assert store.commit_state("a", "nothing new") is None
    store.add_memory("a", "added")
    commit = store.commit_state("a", "one")
    assert store.get_history("a")[0]["stats"] == {"added": 1, "total": 1} and commit


def test_replace_without_memories_empties_memories_and_documents(store, root):
    store.add_memory("a", "m")
    store.add_document("a", "f", "c")
    store.create_checkpoint("a", "kept")
    assert store.import_memories("a", {"version": "1.0.0"}, "replace") == {"status": "success", "imported": 0}
    assert (stored(root, "memories"), stored(root, "documents")) == ([], [])
    assert len(stored(root, "checkpoints")) == 1
    assert store.import_memories("a", {"memories": [{"content": "n"}]}, "replace")["imported"] == 1
    assert [m["content"] for m in stored(root, "memories")] == ["n"]


def circular():
    memory = {"content": "loop"}
    memory["self"] = memory
    return memory


@pytest.mark.parametrize("memories, error", [
    ("text", TypeError),
    ([{"content": "ok"}, "text"], TypeError),
    ({"content": "m"}, TypeError),
    (None, TypeError),
    (({"content": "m"},), TypeError),
    ([{"content": "ok"}, ["content", "x"]], TypeError),
    ([{"content": "ok"}, circular()], ValueError),
])
def test_a_malformed_replace_touches_nothing(store, root, memories, error):
    store.add_memory("a", "m")
    store.add_document("a", "f", "c")
    before = {k: (agent_dir(root) / f"{k}.json").read_bytes() for k in ("memories", "documents", "logs")}
    with pytest.raises(error):
        store.import_memories("a", {"memories": memories}, "replace")
    assert {k: (agent_dir(root) / f"{k}.json").read_bytes() for k in before} == before


def test_append_stops_at_the_first_element_that_is_no_map(store, root):
    with pytest.raises(TypeError):
        store.import_memories("a", {"memories": [{"content": "first"}, "second"]})
    assert [m["content"] for m in stored(root, "memories")] == ["first"]
    with pytest.raises(TypeError):
        store.import_memories("a", {"memories": 5})
    assert len(stored(root, "memories")) == 1


def test_merge_mode_other_than_replace_appends(store, root):
    store.add_memory("a", "m")
    assert store.import_memories("a", {"memories": [{"content": "n"}]}, "Replace")["imported"] == 1
    assert [m["content"] for m in stored(root, "memories")] == ["m", "n"]


def test_import_into_the_empty_id_writes_nothing(store, root):
    with pytest.raises(ValueError):
        store.import_memories("", {"memories": [{"content": "m"}]})
    with pytest.raises(ValueError):
        store.import_memories("", {}, "replace")
    assert list((root / "agents").iterdir()) == []


@pytest.mark.parametrize("enabled", [True, False])
def test_export_leaves_the_collector_as_it_found_it(store, enabled):
    import gc
    store.add_memory("a", "m")
    was = gc.isenabled()
    (gc.enable if enabled else gc.disable)()
    try:
        assert store.export_memories("a")["memories"][0]["content"] == "m"
        assert gc.isenabled() is enabled
    finally:
        (gc.enable if was else gc.disable)()
