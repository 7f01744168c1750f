"""The agent memory store: layout, record files, activity log, memories and
the keyword search, through the Python module."""

import json
import os
import random
import sys
import threading

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from keyword_reference import LONG_RUNS, repeated_query, store_search

from quarrin_mcp.nimbrel import ostrel
from quarrin_mcp.nimbrel.dravik import LocalDravik
from dravik_support import agent_dir, clean_slot, root, store  # noqa: F401  (fixtures)
from host_clock import in_order


def write_records(root, kind, records, folder="a"):
    path = agent_dir(root, folder) / f"{kind}.json"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(records, indent=2))


# ---- construction and layout ----------------------------------------------------


def test_construction_layout_and_config_written_once(root):
    store = LocalDravik(str(root), False)
    assert store.root_path == root and root.is_absolute()
    assert (store.agents_path, store.index_path, store.config_path) == (
        root / "agents", root / "index", root / "config.json")
    config_bytes = (root / "config.json").read_bytes()
    config = json.loads(config_bytes)
    assert list(config) == ["version", "created_at", "default_agent"]
    assert (config["version"], config["default_agent"]) == ("1.0.0", "default")
    assert config_bytes == json.dumps(config, indent=2).encode()
    assert store._config == config
    assert sorted(p.name for p in root.iterdir()) == [".nimbrel", "agents", "config.json", "index"]
    assert (root / ".nimbrel" / "HEAD").read_text() == "ref: refs/heads/main\n"
    assert isinstance(store.dag, ostrel.MemoryDAG) and store.dag is store.dag
    assert (store._vesker, store._hurlen, store.enable_vectors) == (None, None, False)
    assert list((root / "agents").iterdir()) == []

    again = LocalDravik(root_path=str(root), enable_vectors=True)
    assert (root / "config.json").read_bytes() == config_bytes
    assert again._config["created_at"] == config["created_at"]
    assert again.enable_vectors is True
    again.enable_vectors = False
    assert again.enable_vectors is False


def test_default_root_is_the_working_folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    store = LocalDravik(enable_vectors=False)
    assert str(store.root_path) == str(tmp_path / ".nimbrel_data")
    assert (tmp_path / ".nimbrel_data" / ".nimbrel" / "objects").is_dir()


@pytest.mark.parametrize("text, outcome", [
    ("[1, 2]", [1, 2]),
    ('{"version": "1.0.0",', ValueError),
    ("", ValueError),
])
def test_existing_config_is_read_never_rewritten(root, text, outcome):
    root.mkdir()
    (root / "config.json").write_text(text)
    if isinstance(outcome, type):
        with pytest.raises(outcome):
            LocalDravik(str(root), False)
    else:
        assert LocalDravik(str(root), False)._config == outcome
    assert (root / "config.json").read_text() == text


@pytest.mark.parametrize("bad", [None, 5, b"root"])
def test_root_must_be_text(tmp_path, monkeypatch, bad):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(TypeError):
        LocalDravik(bad)
    assert list(tmp_path.iterdir()) == []


# ---- agent folders and record files ------------------------------------------------


@pytest.mark.parametrize("agent_id, folder", [
    ("team.alpha", "team_alpha"),
    ("team alpha", "team_alpha"),
    ("team/alpha", "team_alpha"),
    ("agent-1_x", "agent-1_x"),
    ("équipe²", "équipe²"),
    ("..", "__"),
])
def test_agent_folder_names(store, root, agent_id, folder):
    assert store._get_agent_path(agent_id) == root / "agents" / folder
    store._ensure_agent(agent_id)
    assert [p.name for p in (root / "agents").iterdir()] == [folder]


@pytest.mark.parametrize("call", [
    lambda s: s._get_agent_path(""),
    lambda s: s._ensure_agent(""),
    lambda s: s._load_agent_data("", "memories"),
    lambda s: s._save_agent_data("", "memories", []),
    lambda s: s.add_memory("", "text"),
    lambda s: s.list_memories(""),
])
def test_empty_agent_id_creates_nothing(store, root, call):
    with pytest.raises(ValueError):
        call(store)
    assert list((root / "agents").iterdir()) == []


def test_first_load_creates_the_five_files(store, root):
    assert store._load_agent_data("a", "memories") == []
    folder = agent_dir(root)
    for kind in ("memories", "documents", "checkpoints", "logs"):
        assert (folder / f"{kind}.json").read_bytes() == b"[]"
    settings = (folder / "settings.json").read_bytes()
    assert list(json.loads(settings)) == ["created_at"]
    store._ensure_agent("a")
    assert (folder / "settings.json").read_bytes() == settings


@pytest.mark.parametrize("content, outcome", [
    (b"", ValueError),
    (b"{}", TypeError),
    (b"\xef\xbb\xbf[]", ValueError),
    (b"null", None),
])
def test_damaged_record_files(store, root, content, outcome):
    store._ensure_agent("a")
    path = agent_dir(root) / "memories.json"
    path.write_bytes(content)
    for _ in range(2):
        if isinstance(outcome, type):
            with pytest.raises(outcome):
                store._load_agent_data("a", "memories")
        else:
            assert store._load_agent_data("a", "memories") is outcome
    assert path.read_bytes() == content


def test_written_bytes_escapes_and_text_fallback(store, root):
    class Odd:
        def __str__(self):
            return "odd"

    store._save_agent_data("a", "memories", [{"content": "café 😀", "n": 1.0, "x": Odd(), "e": []}])
    text = (agent_dir(root) / "memories.json").read_bytes()
    assert text == (b'[\n  {\n    "content": "caf\\u00e9 \\ud83d\\ude00",\n    "n": 1.0,\n'
                    b'    "x": "odd",\n    "e": []\n  }\n]')
    assert store._load_agent_data("a", "memories")[0]["content"] == "café 😀"
    store._save_agent_data("a", "memories", [])
    assert (agent_dir(root) / "memories.json").read_bytes() == b"[]"


def test_load_answers_a_new_list_every_time(store):
    first = store._load_agent_data("a", "logs")
    first.append("x")
    assert store._load_agent_data("a", "logs") == []


@pytest.mark.parametrize("data_type", ["", ".", "..", "../x", "a/b", "a\\b", "x\0y", "/etc/passwd"])
def test_data_type_cannot_leave_the_agent_folder(store, root, data_type):
    for call in (lambda: store._load_agent_data("a", data_type),
                 lambda: store._save_agent_data("a", data_type, [1])):
        with pytest.raises(ValueError):
            call()
    assert list((root / "agents").iterdir()) == []
    assert sorted(p.name for p in root.iterdir()) == [".nimbrel", "agents", "config.json", "index"]


def test_plain_data_types_keep_working(store, root):
    store._save_agent_data("a", "notes", [{"k": 1}])
    assert store._load_agent_data("a", "notes") == [{"k": 1}]
    assert (agent_dir(root) / "notes.json").exists()


def test_save_refuses_a_non_list_and_touches_nothing(store, root):
    store._save_agent_data("a", "memories", [1])
    for bad in ({}, (1,), None, "[]"):
        with pytest.raises(TypeError):
            store._save_agent_data("a", "memories", bad)
    assert store._load_agent_data("a", "memories") == [1]


# ---- activity log ---------------------------------------------------------------------


def test_log_entry_keys_and_details(store):
    store._log_activity("a", "access", "session_start", "session", "s1", "system", "system")
    store._log_activity("a", "mutation", "create", "memory", "m1", "agent", "a", None)
    store._log_activity("a", "mutation", "create", "memory", "m2", "agent", "a", {})
    store._log_activity("a", "mutation", "create", "memory", "m3", "agent", "a", details={"k": [1]})
    entries = store._load_agent_data("a", "logs")
    assert [list(e) for e in entries] == [["id", "agent_id", "log_type", "action", "resource_type",
                                           "resource_id", "actor_type", "actor_id", "details",
                                           "created_at"]] * 4
    assert [e["details"] for e in entries] == [{}, {}, {}, {"k": [1]}]
    assert entries[0]["resource_id"] == "s1" and len(entries[0]["id"]) == 36
    assert store.count_logs("a") == 4
    assert store.count_logs("a", "mutation") == 3
    assert store.count_logs("a", log_type="nobody") == 0
    assert store.count_logs("a", "") == 4


@pytest.mark.parametrize("existing, kept_from", [(999, 0), (1000, 1)])
def test_log_keeps_the_newest_thousand(store, root, existing, kept_from):
    write_records(root, "logs", [{"id": f"old{i}", "created_at": ""} for i in range(existing)])
    store._log_activity("a", "access", "x", "y", "z", "system", "system")
    entries = store._load_agent_data("a", "logs")
    assert len(entries) == 1000
    assert entries[0]["id"] == f"old{kept_from}"
    assert entries[-1]["action"] == "x"


def test_log_lookups_prefix_and_exact(store, root):
    write_records(root, "logs", [
        {"id": "abcdef12-first", "log_type": "mutation", "created_at": "2026-01-01T00:00:00"},
        {"id": "abcdef12", "log_type": "access", "created_at": "2026-01-02T00:00:00"},
        {"log_type": "access", "created_at": "2026-01-02T00:00:00"},
    ])
    assert store.get_log_by_id("a", "abcdef12")["id"] == "abcdef12-first"
    assert store.get_log_by_id("a", "")["id"] == "abcdef12-first"
    assert store.get_log_by_id("a", "zzz") is None
    assert store.delete_log("a", "abcdef1") is False
    assert store.delete_log("a", "abcdef12") is True
    assert [e.get("id") for e in store._load_agent_data("a", "logs")] == ["abcdef12-first", None]
    assert store.count_logs("a") == 2  # the deletion itself is not logged


def test_log_reads_of_a_new_agent(store, root):
    assert (store.get_log_by_id("n", "x"), store.list_logs("n"), store.delete_log("n", "x"),
            store.count_logs("n")) == (None, [], False, 0)
    assert (agent_dir(root, "n") / "logs.json").read_bytes() == b"[]"


# ---- listing order and slices -------------------------------------------------------------

STAMPS = ["2026-01-02", "2026-01-03", "2026-01-01", "2026-01-03", "", "2026-01-02"]


def stamped(kind_key):
    records = []
    for i, stamp in enumerate(STAMPS):
        record = {"id": f"r{i}", kind_key: "semantic" if i % 2 else "episodic"}
        if stamp:
            record["created_at"] = stamp
        records.append(record)
    return records


def newest_first(records, key=None, kind=None):
    kept = [r for r in records if not kind or r.get(key) == kind]
    return sorted(kept, key=lambda r: r.get("created_at", ""), reverse=True)


@pytest.mark.parametrize("kind, limit, offset", [
    (None, 50, 0), (None, 2, 0), (None, 2, 3), (None, 0, 0), (None, -1, 0), (None, 3, -2),
    (None, 10, 100), ("", 50, 0), ("semantic", 50, 0), ("semantic", 1, 1), ("nothing", 5, 0),
    (None, 2 ** 62, 2 ** 62),
])
def test_list_memories_order_and_slices(store, root, kind, limit, offset):
    records = stamped("memory_type")
    write_records(root, "memories", records)
    expected = newest_first(records, "memory_type", kind)[offset:offset + limit]
    assert store.list_memories("a", kind, limit, offset) == expected
    assert store.list_memories(agent_id="a", memory_type=kind, limit=limit, offset=offset) == expected


@pytest.mark.parametrize("kind, limit", [(None, 100), (None, 0), (None, -2), ("semantic", 2), ("", 3)])
def test_list_logs_order_and_slices(store, root, kind, limit):
    records = stamped("log_type")
    write_records(root, "logs", records)
    assert store.list_logs("a", kind, limit) == newest_first(records, "log_type", kind)[:limit]


def test_count_memories_by_type(store, root):
    write_records(root, "memories", stamped("memory_type"))
    assert [store.count_memories("a"), store.count_memories("a", "semantic"),
            store.count_memories("a", ""), store.count_memories("a", "Semantic")] == [6, 3, 6, 0]


# ---- memories --------------------------------------------------------------------------------


def test_add_memory_defaults_record_blob_and_log(store, root):
    memory_id = store.add_memory("team.alpha", "the content")
    [record] = store._load_agent_data("team.alpha", "memories")
    assert list(record) == ["id", "content", "lossless_restatement", "memory_type", "keywords", "persons",
                            "entities", "topic", "importance", "metadata", "agent_id", "created_at",
                            "updated_at"]
    assert record["id"] == memory_id and len(memory_id) == 36
    assert (record["lossless_restatement"], record["memory_type"], record["keywords"], record["topic"],
            record["importance"], record["metadata"], record["agent_id"]) == (
        "the content", "episodic", [], "", 0.5, {}, "team.alpha")
    assert in_order(record["created_at"], record["updated_at"])
    assert store.dag.current_agent == "team.alpha"
    [blob] = store.dag.index
    assert (blob.content, blob.memory_type, blob.importance) == ("the content", "episodic", 0.5)
    assert list(blob.metadata) == ["entry_id"] and blob.metadata["entry_id"] == memory_id
    [entry] = store.list_logs("team.alpha")
    assert (entry["log_type"], entry["action"], entry["resource_type"], entry["resource_id"],
            entry["actor_type"], entry["actor_id"]) == ("mutation", "create", "memory", memory_id,
                                                        "agent", "team.alpha")


def test_add_memory_all_arguments(store):
    memory_id = store.add_memory(
        agent_id="a", content="raw", memory_type="semantic", lossless_restatement="Restated",
        keywords=["k"], persons=["Ann"], entities=["E"], topic="T", importance=1,
        metadata={"entry_id": "mine", "src": "x"})
    record = store.get_memory_by_id("a", memory_id)
    assert (record["lossless_restatement"], record["keywords"], record["persons"], record["entities"],
            record["topic"], record["importance"], record["metadata"]) == (
        "Restated", ["k"], ["Ann"], ["E"], "T", 1.0, {"entry_id": "mine", "src": "x"})
    assert isinstance(record["importance"], float)
    [blob] = store.dag.index
    assert (blob.content, blob.keywords, blob.persons, blob.tags) == ("Restated", ["k"], ["Ann"], [])
    assert list(blob.metadata.items()) == [("entry_id", "mine"), ("src", "x")]


@pytest.mark.parametrize("kwargs", [
    {"content": None}, {"content": 5}, {"memory_type": None}, {"lossless_restatement": 1},
    {"keywords": "k"}, {"keywords": [1]}, {"persons": ("p",)}, {"entities": "e"}, {"topic": 3},
    {"importance": "high"}, {"importance": None}, {"metadata": []}, {"agent_id": None},
])
def test_add_memory_wrong_types_touch_nothing(store, root, kwargs):
    args = {"agent_id": "a", "content": "c", **kwargs}
    with pytest.raises(TypeError):
        store.add_memory(**args)
    assert list((root / "agents").iterdir()) == []
    assert store.dag.index == []


def test_memory_lookups_prefix_and_exact(store, root):
    write_records(root, "memories", [{"id": "abcdef12-long", "v": 1}, {"id": "abcdef12", "v": 2}])
    assert store.get_memory_by_id("a", "abcdef12")["v"] == 1
    assert store.get_memory_by_id("a", "")["v"] == 1
    assert store.get_memory_by_id("a", "nope") is None
    assert store.update_memory("a", "abcdef1", {"v": 9}) is False
    assert store.delete_memory("a", "abcdef") is False
    assert store.count_logs("a") == 0

    assert store.update_memory("a", "abcdef12", {"id": "new", "v": 3, "extra": [1], "updated_at": "x"}) is True
    updated = store._load_agent_data("a", "memories")[1]
    assert list(updated) == ["id", "v", "extra", "updated_at"]
    assert (updated["id"], updated["v"], updated["extra"]) == ("abcdef12", 3, [1])
    assert updated["updated_at"] != "x"
    assert store.update_memory("a", "abcdef12", {}) is True
    assert store.delete_memory("a", "abcdef12") is True
    assert [m["id"] for m in store._load_agent_data("a", "memories")] == ["abcdef12-long"]
    assert [e["action"] for e in store._load_agent_data("a", "logs")] == ["update", "update", "delete"]
    assert {e["resource_id"] for e in store._load_agent_data("a", "logs")} == {"abcdef12"}


def test_concurrent_adds_lose_nothing(root):
    one = LocalDravik(str(root), False)
    two = LocalDravik(str(root), False)
    stores = [one, one, two, two]

    def add(store, n):
        for i in range(25):
            store.add_memory("a", f"memory {n} {i}")

    threads = [threading.Thread(target=add, args=(s, n)) for n, s in enumerate(stores)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert one.count_memories("a") == 100
    assert two.count_logs("a") == 100
    assert len({m["id"] for m in json.loads((agent_dir(root) / "memories.json").read_text())}) == 100


# ---- the vector step --------------------------------------------------------------------------


def test_add_memory_embeds_through_the_process_wide_store(root, capsys, clean_slot, embedding_service):
    store = LocalDravik(str(root))
    memory_id = store.add_memory("a", "content", lossless_restatement="restated")
    err = capsys.readouterr().err.splitlines()
    assert err.count("[Dravik] Vector store initialized (singleton)") == 1 and not any("Failed" in e for e in err)
    assert store._vesker is store.vesker is clean_slot.get_vesker()
    vectors = json.loads((agent_dir(root) / "vectors.json").read_text())
    assert list(vectors) == [memory_id]
    store.add_memory("a", "")  # nothing to embed
    assert list(json.loads((agent_dir(root) / "vectors.json").read_text())) == [memory_id]
    assert capsys.readouterr().err == ""
    assert store.count_logs("a") == 2


def test_a_failing_service_stores_the_memory_without_a_vector(root, capsys, clean_slot):
    store = LocalDravik(str(root))
    memory_id = store.add_memory("a", "content")
    assert "[Dravik] Vector store initialized (singleton)" in capsys.readouterr().err
    assert store.get_memory_by_id("a", memory_id)["content"] == "content"
    assert not (agent_dir(root) / "vectors.json").exists() or \
        memory_id not in json.loads((agent_dir(root) / "vectors.json").read_text())
    assert store.count_logs("a") == 1


class Unshowable(Exception):
    def __str__(self):
        raise ValueError("no text for this one")


@pytest.mark.parametrize("error, lines", [
    (RuntimeError("disk full"), ["[Dravik] Failed to generate vector for {id}: disk full"]),
    (ValueError(), ["[Dravik] Failed to generate vector for {id}: "]),
    # An error whose str() raises is shown as the host's traceback shows it;
    # showing it never becomes a failure of the add.
    (Unshowable(), ["[Dravik] Failed to generate vector for {id}: <exception str() failed>"]),
    (None, []),
])
def test_an_error_of_the_vector_step_is_printed_and_the_add_goes_on(root, capsys, clean_slot, monkeypatch,
                                                                      error, lines):
    calls = []

    class OwnStore(clean_slot.LocalVesker):
        def add_vector(self, agent_id, entry_id, text):
            calls.append((agent_id, entry_id, text))
            if error is not None:
                raise error

    own = OwnStore(str(root))
    monkeypatch.setattr(clean_slot, "get_vesker", lambda root_path: own)
    capsys.readouterr()
    store = LocalDravik(str(root))
    memory_id = store.add_memory("a", "content", lossless_restatement="restated")
    assert capsys.readouterr().err.splitlines() == ["[Dravik] Vector store initialized (singleton)"] + \
        [line.format(id=memory_id) for line in lines]
    assert calls == [("a", memory_id, "restated")]
    assert store.get_memory_by_id("a", memory_id)["content"] == "content"
    assert store.list_logs("a")[0]["resource_id"] == memory_id
    store.add_memory("a", "")  # nothing to embed: no call, nothing printed
    assert capsys.readouterr().err == "" and len(calls) == 1


def test_vectors_off_loads_nothing(root, capsys, clean_slot, embedding_service):
    store = LocalDravik(str(root), enable_vectors=False)
    store.add_memory("a", "content")
    assert store.vesker is None and store._vesker is None
    assert capsys.readouterr().err == ""
    assert not (agent_dir(root) / "vectors.json").exists()


def test_missing_vector_module_switches_vectors_off(root, capsys, monkeypatch):
    monkeypatch.setitem(sys.modules, "quarrin_mcp.nimbrel.vesker", None)
    store = LocalDravik(str(root))
    memory_id = store.add_memory("a", "content")
    err = capsys.readouterr().err.splitlines()
    assert len(err) == 1 and err[0].startswith("[Dravik] Vector store not available: ")
    assert store.enable_vectors is False and store.vesker is None
    assert capsys.readouterr().err == ""
    assert store.get_memory_by_id("a", memory_id) is not None
    assert store.count_logs("a") == 1


def test_loading_the_module_loads_neither_vectors_nor_retriever():
    import subprocess
    code = ("import sys; import quarrin_mcp.nimbrel.dravik as d; "
            "print(sorted(n for n in vars(d) if not n.startswith('_'))); "
            "print('quarrin_mcp.nimbrel.vesker' in sys.modules, 'quarrin_mcp.nimbrel.hurlen' in sys.modules)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.splitlines() == ["['LocalDravik']", "False False"]


# ---- keyword search -------------------------------------------------------------------------

COLOR = {"content": "User's favorite color is blue", "importance": 0.5}
DARK = {"lossless_restatement": "User prefers dark mode", "keywords": ["dark mode", "theme", "UI"],
        "topic": "UI preferences", "importance": 0.5}
PLAIN = {"lossless_restatement": "User prefers dark mode", "importance": 0.5}
ZERO = {"lossless_restatement": "User prefers dark mode", "importance": 0.0}


@pytest.mark.parametrize("memory, query, expected", [
    (COLOR, "color", (1.238, 1, 1)),
    (COLOR, "blue", (1.125, 1, 1)),
    (COLOR, "likes blue", (1.125, 1, 1)),
    (COLOR, "favorite color", (7.312, 2, 2)),
    (COLOR, "color?", None),
    (COLOR, "what is the color?", None),
    (DARK, "dark mode", (9.45, 2, 2)),
    (DARK, "dark mode preferences", (4.55, 2, 3)),
    (DARK, "theme", None),
    (DARK, "ui", None),
    (PLAIN, "dark mode preferences", (1.75, 2, 3)),
    (ZERO, "dark theme", (0.5, 1, 2)),
    (ZERO, "mode mode", (1.5, 2, 2)),
    (ZERO, "User prefers dark mode", (5.475, 3, 3)),
    ({"content": "the mode", "persons": ["Darkwing"], "importance": 0.0}, "dark mode", (1.0, 1, 2)),
    ({"content": "nothing here", "persons": ["Darkwing"], "importance": 1.0}, "dark", None),
    ({"content": "dark", "keywords": [""], "importance": 0.0}, "dark", (1.65, 1, 1)),
    ({"content": "dark", "persons": [""], "importance": 0.0}, "dark", (0.75, 1, 1)),
    ({"content": "only content here", "lossless_restatement": "restated"}, "content", None),
    ({"content": "what about them"}, "what about them", (7.987, 3, 3)),
    ({"content": "a b"}, "a b", None),
    ({"content": "x"}, "", None),
    ({"content": "ÉCOLE"}, "école", (1.238, 1, 1)),
])
def test_keyword_scores(store, root, memory, query, expected):
    write_records(root, "memories", [{"id": "m", **memory}])
    hits = store.search_memory("a", query)
    if expected is None:
        assert hits == []
    else:
        [hit] = hits
        assert (hit["score"], hit["matched_words"], hit["total_query_words"]) == expected
        assert list(hit)[:-3] == ["id", *memory]
    assert store._load_agent_data("a", "memories") == [{"id": "m", **memory}]


def test_keyword_ranking_filter_and_cut(store, root):
    write_records(root, "memories", [
        {"id": "1", "lossless_restatement": "User prefers dark mode", "importance": 0.5, "memory_type": "semantic"},
        {"id": "2", "lossless_restatement": "User prefers dark mode theme", "importance": 0.5},
        {"id": "3", "lossless_restatement": "dark mode dark mode", "importance": 1.0, "score": 0,
         "memory_type": "semantic"},
    ])
    assert [(h["id"], h["score"]) for h in store.search_memory("a", "dark mode")] == [
        ("3", 9.0), ("1", 6.75), ("2", 6.75)]
    assert list(store.search_memory("a", "dark mode")[0])[:3] == ["id", "lossless_restatement", "importance"]
    assert [h["id"] for h in store.search_memory("a", "dark mode", 0)] == []
    assert [h["id"] for h in store.search_memory("a", "dark mode", top_k=1)] == ["3"]
    assert [h["id"] for h in store.search_memory("a", "dark mode", -1)] == ["3", "1"]
    assert [h["id"] for h in store.search_memory("a", "dark mode", 5, "semantic")] == ["3", "1"]
    assert [h["id"] for h in store.search_memory("a", "dark mode", memory_type="")] == ["3", "1", "2"]
    assert store.search_memory("nobody", "dark") == []


def reference_search(memories, query, top_k=5, memory_type=None):
    """The keyword search as plain Python."""
    return store_search(memories, query, LocalDravik.STOPWORDS, top_k, memory_type)


# Words that are parts of each other, differ only in case, or change length
# when lower-cased; separators the host's split() treats as white space.
POOL = ["dark", "darker", "ark", "mode", "modem", "ode", "the", "user", "café", "CAFÉ", "straße", "ΣΟΦΙΑΣ",
        "σοφιας", "İstanbul", "i̇stan", "x", "dark-mode"]
SEPARATORS = [" ", "  ", "\t", "\u00a0", "\u3000", "\x1c", "\n"]


@st.composite
def memory_lists(draw):
    def text(most):
        words = draw(st.lists(st.sampled_from(POOL), max_size=most))
        return "".join(w + draw(st.sampled_from(SEPARATORS)) for w in words).strip(" ")

    memories = []
    for i in range(draw(st.integers(0, 12))):
        memory = {"id": str(i), "content": text(6)}
        if draw(st.booleans()):
            memory["lossless_restatement"] = text(6)
        for key in ("keywords", "persons"):
            if draw(st.booleans()):
                memory[key] = draw(st.lists(st.one_of(st.sampled_from(POOL + [""]), st.builds(text, st.just(2))),
                                            max_size=3))
        if draw(st.booleans()):
            memory["topic"] = text(2)
        if draw(st.booleans()):
            memory["importance"] = draw(st.sampled_from([0, 0.0, 0.25, 0.3, 0.5, 1, 0.7]))
        if draw(st.booleans()):
            memory["memory_type"] = draw(st.sampled_from(["semantic", "episodic"]))
        memories.append(memory)
    return memories


@settings(max_examples=200, suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])
@given(memories=memory_lists(), query=st.lists(st.sampled_from(POOL + ["about", "with"]), max_size=5).map(" ".join),
       top_k=st.sampled_from([-2, 0, 1, 2, 5, 100]), memory_type=st.sampled_from([None, "", "semantic"]))
def test_keyword_search_matches_the_plain_reference(tmp_path_factory, memories, query, top_k, memory_type):
    root = tmp_path_factory.mktemp("mem")
    store = LocalDravik(str(root), enable_vectors=False)
    write_records(root, "memories", memories)
    expected = reference_search(memories, query, top_k, memory_type)
    for _ in range(2):  # the first search builds what the second reuses
        got = store.search_memory("a", query, top_k, memory_type)
        assert [list(h.items()) for h in got] == [list(h.items()) for h in expected]


@pytest.mark.parametrize("query", [
    " ".join(f"word{i:02d}" for i in range(70)),  # more distinct words than one pass tracks
    "word01 " * 80 + "word02",
    "word word01",
])
def test_keyword_search_long_queries(store, root, query):
    memories = [{"id": str(i), "content": f"word{i:02d} and word{i + 1:02d}", "keywords": [f"word{i:02d}"],
                 "importance": (i % 4) / 4} for i in range(0, 80, 3)]
    write_records(root, "memories", memories)
    expected = reference_search(memories, query, 10)
    assert [list(h.items()) for h in store.search_memory("a", query, 10)] == [list(h.items()) for h in expected]


# Vocabularies of exactly 64 and 65 distinct lower-cased words sit on either
# side of what the index tracks at once; the others mix in words whose case
# changes them (İ, ß, final sigma).
@pytest.mark.parametrize("distinct, length, unicode", [(20, 400, True), (64, 64, False), (64, 1000, False),
                                                       (65, 300, False), (300, 3000, True)])
def test_keyword_search_many_repeated_words(store, root, distinct, length, unicode):
    rng = random.Random(distinct * length)
    vocabulary = [f"word{i:03d}" for i in range(distinct)]
    if unicode:
        vocabulary[:6] = ["café", "straße", "ΣΟΦΙΑΣ", "σοφιας", "İstanbul", "ǅemal"]
    memories = []
    for i in range(30):
        memory = {"id": str(i), "content": " ".join(rng.choices(vocabulary, k=6)), "importance": (i % 5) / 4}
        if i % 3 == 0:
            memory["keywords"] = rng.sample(vocabulary, 2)
        if i % 4 == 0:
            memory.update(topic=rng.choice(vocabulary), persons=[rng.choice(vocabulary).title()])
        memories.append(memory)
    write_records(root, "memories", memories)
    query = repeated_query(rng, vocabulary, length)
    assert [list(h.items()) for h in store.search_memory("a", query, 100)] == \
        [list(h.items()) for h in reference_search(memories, query, 100)]


@pytest.mark.parametrize("memory, query", LONG_RUNS)
def test_keyword_search_long_words_in_long_runs(store, root, memory, query):
    memories = [{"id": "m", **memory}, {"id": "n", "content": query}]
    write_records(root, "memories", memories)
    got = store.search_memory("a", query, 10)
    assert [list(h.items()) for h in got] == [list(h.items()) for h in reference_search(memories, query, 10)]


def test_keyword_ties_cut_in_file_order(store, root):
    # Raw scores that differ below the rounding step rank as equals, in file order.
    memories = [{"id": str(i), "content": "dark mode", "importance": 0.5 + d}
                for i, d in enumerate([0.0, 0.0002, 0.0, 0.0003, -0.0002, 0.001])]
    write_records(root, "memories", memories)
    for top_k in range(1, 7):
        got = store.search_memory("a", "dark mode", top_k)
        assert [(h["id"], h["score"]) for h in got] == \
            [(h["id"], h["score"]) for h in reference_search(memories, "dark mode", top_k)]


def assert_search_matches_reference(store, queries):
    stored = store._load_agent_data("a", "memories")
    for query in queries:
        got = store.search_memory("a", query, 100)
        assert [list(h.items()) for h in got] == [list(h.items()) for h in reference_search(stored, query, 100)]


def test_keyword_search_follows_adds_updates_and_deletes(store, root):
    queries = ["dark mode", "maria", "garden coffee", "ode"]
    assert_search_matches_reference(store, queries)  # made for the empty list, then grown by each add
    ids = [store.add_memory("a", f"dark {word} mode", keywords=[word, "Mode"], persons=["Maria"] * (i % 2),
                            topic="garden" if i % 3 else "", importance=i / 10)
           for i, word in enumerate(["coffee", "garden", "modem", "café", "ΣΟΦΙΑΣ"])]
    assert_search_matches_reference(store, queries)
    store.update_memory("a", ids[1], {"lossless_restatement": "coffee only", "keywords": []})
    assert_search_matches_reference(store, queries)
    store.delete_memory("a", ids[0])
    store.add_memory("a", "Maria's garden", persons=["Maria"])
    assert_search_matches_reference(store, queries)
    write_records(root, "memories", store._load_agent_data("a", "memories")[:2])  # written by someone else
    store.add_memory("a", "coffee mode")
    assert_search_matches_reference(store, queries)


def test_searches_during_adds_see_whole_lists(root):
    store = LocalDravik(str(root), enable_vectors=False)
    other = LocalDravik(str(root), enable_vectors=False)
    errors = []

    def add(n):
        for i in range(n):
            store.add_memory("a", f"dark mode number {i}", keywords=["dark"], importance=(i % 5) / 5)

    def search():
        try:
            for _ in range(60):
                hits = other.search_memory("a", "dark mode", 1000)
                assert all(h["matched_words"] == 2 for h in hits)
        except AssertionError as error:  # pragma: no cover - reported below
            errors.append(error)

    threads = [threading.Thread(target=add, args=(40,)) for _ in range(2)]
    threads += [threading.Thread(target=search) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert len(other.search_memory("a", "dark mode", 1000)) == 80
    assert_search_matches_reference(other, ["dark mode", "number"])


@pytest.mark.parametrize("bad", [{"keywords": None}, {"importance": "high"}, {"topic": None}])
def test_keyword_search_refuses_malformed_records(store, root, bad):
    write_records(root, "memories", [{"id": "m", "content": "dark", **bad}])
    with pytest.raises(TypeError):
        store.search_memory("a", "dark")


def test_stopwords():
    words = LocalDravik.STOPWORDS
    assert isinstance(words, frozenset) and len(words) == 136
    assert {"loves", "user", "agent", "dare", "i"} <= words and "color" not in words


# ---- semantic search, back-fill and vector statistics ------------------------------------------

SEARCHED = [
    {"id": "m1", "content": "User prefers dark mode", "memory_type": "semantic", "importance": 0.5},
    {"id": "m2", "content": "The build uses cmake", "memory_type": "episodic", "importance": 0.5},
]


def test_vector_side_with_vectors_off(store, root, capsys):
    write_records(root, "memories", SEARCHED)
    assert store.semantic_search_memory("a", "dark mode") == store.search_memory("a", "dark mode")
    assert capsys.readouterr().err == "[Dravik] Vectors not enabled, using keyword search\n"
    assert store.semantic_search_memory("nobody", "dark") == []
    assert store.ensure_memory_vectors("a") == 0
    assert store.get_vector_stats("a") == {"error": "Vectors not enabled"}
    assert store._vesker is None
    assert not (agent_dir(root) / "vectors.json").exists()


def test_semantic_search_back_fill_and_stats(root, capsys, clean_slot, embedding_service):
    store = LocalDravik(str(root))
    write_records(root, "memories", SEARCHED)
    assert store.ensure_memory_vectors("a") == 2
    assert store.ensure_memory_vectors(agent_id="a") == 0
    stats = store.get_vector_stats("a")
    assert list(stats) == ["agent_id", "vector_count", "dimension", "cache_size"]
    assert (stats["agent_id"], stats["vector_count"]) == ("a", 2)
    expected = clean_slot.get_vesker().semantic_search("a", "dark mode", SEARCHED, top_k=1)
    assert store.semantic_search_memory("a", "dark mode", top_k=1) == expected
    assert list(expected[0])[-1] == "semantic_score"
    assert store.semantic_search_memory("a", "dark mode", 5, "procedural") == []
    assert store.semantic_search_memory("a", "cmake", 5, "episodic") == \
        clean_slot.get_vesker().semantic_search("a", "cmake", SEARCHED[1:], top_k=5)
    capsys.readouterr()

    # A ranker that raises falls back to the keyword search.
    write_records(root, "memories", [{"id": 5, "content": "User prefers dark mode"}])
    assert store.semantic_search_memory("a", "dark mode") == store.search_memory("a", "dark mode")
    err = capsys.readouterr().err.splitlines()
    assert len(err) == 1 and err[0].startswith("[Dravik] Semantic search failed: ")


@pytest.mark.parametrize("call", [
    lambda s: s.semantic_search_memory("a", "q", "2"),
    lambda s: s.semantic_search_memory("a", None),
    lambda s: s.semantic_search_memory("a", "q", 5, 3),
    lambda s: s.search_memory("a", "q", None),
    lambda s: s.list_memories("a", limit="5"),
    lambda s: s.list_logs("a", 5),
    lambda s: s.update_memory("a", "m", None),
    lambda s: s._log_activity("a", "t", "x", "y", "z", "w", None),
    lambda s: s._log_activity("a", "t", "x", "y", "z", "w", "v", details=[1]),
    lambda s: s.get_vector_stats(None),
])
def test_wrong_argument_types_touch_nothing(store, root, call):
    with pytest.raises(TypeError):
        call(store)
    assert list((root / "agents").iterdir()) == []


def test_top_k_is_truncated(store, root):
    write_records(root, "memories", [{"id": f"m{i}", "content": "dark mode"} for i in range(4)])
    assert len(store.search_memory("a", "dark", 2.9)) == 2


# ---- hybrid search -------------------------------------------------------------------------------


@pytest.fixture
def empty_slots(clean_slot):
    """The retriever's module, its slot and the vector store's empty (as
    every test's are: conftest.py)."""
    from quarrin_mcp.nimbrel import hurlen
    return hurlen


def dravik_lines(err):
    return [line for line in err.splitlines() if line.startswith("[Dravik]")]


def test_hybrid_search_with_vectors_off_is_the_keyword_search(store, root, capsys):
    write_records(root, "memories", SEARCHED)
    for args in [("a", "dark mode"), ("a", "dark mode", 1), ("a", "cmake build", 5, "episodic"), ("a", "dark", 5, "")]:
        assert store.hybrid_search_memory(*args) == store.search_memory(*args)
    assert store.hybrid_search_memory("a", "dark", top_k=2.9, semantic_weight=1, keyword_weight=0.0) == \
        store.search_memory("a", "dark", 2)
    assert capsys.readouterr().err == ""
    assert store._hurlen is None


def test_hybrid_search_through_the_process_wide_retriever(root, tmp_path, capsys, empty_slots,
                                                          embedding_service):
    store = LocalDravik(str(root))
    assert store.hybrid_search_memory("a", "dark mode") == []  # nothing to rank: no retriever built
    assert store._hurlen is None and dravik_lines(capsys.readouterr().err) == []

    write_records(root, "memories", SEARCHED)
    hits = store.hybrid_search_memory("a", "dark mode")
    assert dravik_lines(capsys.readouterr().err) == ["[Dravik] Vector store initialized (singleton)",
                                                     "[Dravik] Hybrid retriever initialized (singleton)"]
    assert store._hurlen is store.hurlen is empty_slots.get_retriever()
    assert hits and all({"hybrid_score", "semantic_score", "keyword_score"} <= set(h) for h in hits)
    assert hits == store.hurlen.retrieve(agent_id="a", query="dark mode", memories=SEARCHED, top_k=5)
    assert store.hybrid_search_memory("a", "dark mode", 5, None, 1.0, 0.0) == hits
    assert store.hybrid_search_memory("a", "dark mode", 5, "procedural") == []
    assert dravik_lines(capsys.readouterr().err) == []

    other = LocalDravik(str(tmp_path / "other"))
    write_records(tmp_path / "other", "memories", SEARCHED)
    other.hybrid_search_memory("a", "dark mode")
    assert len(dravik_lines(capsys.readouterr().err)) == 2
    assert other._hurlen is store._hurlen and other._vesker is store._vesker


def test_vector_searches_follow_every_change(root, capsys, empty_slots, embedding_service):
    store = LocalDravik(str(root))
    write_records(root, "memories", SEARCHED)

    def check(query):
        """The ids the hybrid search finds, after both searches matched the
        rankers run on the list as it now is."""
        current = store._load_agent_data("a", "memories")
        semantic = store.semantic_search_memory("a", query, top_k=5)
        assert semantic == store.vesker.semantic_search("a", query, current, top_k=5)
        hybrid = store.hybrid_search_memory("a", query)
        assert hybrid == store.hurlen.retrieve(agent_id="a", query=query, memories=current, top_k=5)
        assert {h["id"] for h in semantic + hybrid} <= {m["id"] for m in current}
        return {h["id"] for h in hybrid}

    assert "m1" in check("dark mode") and check("dark mode") == check("dark mode")  # then from what is kept
    new_id = store.add_memory("a", "dark mode everywhere", keywords=["dark"], persons=["Maria"])
    assert new_id in check("dark mode") and new_id in check("everywhere")
    write_records(root, "memories", SEARCHED[1:])  # written by someone else
    assert check("dark mode") <= {"m2"} and check("cmake") == {"m2"}
    capsys.readouterr()
    write_records(root, "memories", [{"id": "m3", "content": None}])  # no text the rankers can take
    for _ in range(2):  # refused again: a failure is never kept
        with pytest.raises(TypeError):  # nor can the keyword search take it
            store.hybrid_search_memory("a", "dark mode")
        assert dravik_lines(capsys.readouterr().err) == [
            "[Dravik] Hybrid search failed, falling back to keyword: memory field 'content' must be str, not NoneType"]


def test_a_failing_retriever_falls_back_to_keywords(root, capsys, empty_slots, embedding_service):
    empty_slots.get_retriever(config=empty_slots.RetrievalConfig(final_top_k="five"))
    store = LocalDravik(str(root))
    write_records(root, "memories", SEARCHED)
    assert store.hybrid_search_memory("a", "dark mode", 0) == store.search_memory("a", "dark mode", 0)
    lines = dravik_lines(capsys.readouterr().err)
    assert lines[:2] == ["[Dravik] Vector store initialized (singleton)",
                         "[Dravik] Hybrid retriever initialized (singleton)"]
    assert len(lines) == 3 and lines[2].startswith("[Dravik] Hybrid search failed, falling back to keyword: ")


def test_missing_retriever_module_falls_back_every_time(root, capsys, monkeypatch):
    monkeypatch.setitem(sys.modules, "quarrin_mcp.nimbrel.hurlen", None)
    store = LocalDravik(str(root))
    write_records(root, "memories", SEARCHED)
    for _ in range(2):
        assert store.hybrid_search_memory("a", "dark mode") == store.search_memory("a", "dark mode")
        lines = dravik_lines(capsys.readouterr().err)
        assert len(lines) == 1 and lines[0].startswith("[Dravik] Hybrid retriever not available: ")
    assert store.enable_vectors is True and store._hurlen is None


@pytest.mark.parametrize("kwargs", [{"semantic_weight": "1"}, {"keyword_weight": None}, {"top_k": "2"},
                                    {"memory_type": 1}, {"query": None}])
def test_hybrid_search_argument_types(store, root, kwargs):
    with pytest.raises(TypeError):
        store.hybrid_search_memory(**{"agent_id": "a", "query": "q", **kwargs})
    assert list((root / "agents").iterdir()) == []


def test_keyword_search_sees_every_change(store, root):
    write_records(root, "memories", [{"id": "1", "content": "dark mode"}])
    assert [h["id"] for h in store.search_memory("a", "dark")] == ["1"]
    store.add_memory("a", "dark theme")
    assert len(store.search_memory("a", "dark")) == 2
    write_records(root, "memories", [{"id": "2", "content": "light mode"}])  # written by someone else
    assert store.search_memory("a", "dark") == []
    assert [h["id"] for h in store.search_memory("a", "light")] == ["2"]
    # A malformed record of a type the search leaves out is never read.
    write_records(root, "memories", [{"id": "3", "content": "dark", "memory_type": "semantic"},
                                     {"id": "4", "content": "dark", "keywords": None, "memory_type": "working"}])
    assert [h["id"] for h in store.search_memory("a", "dark", memory_type="semantic")] == ["3"]
    with pytest.raises(TypeError):
        store.search_memory("a", "dark")
