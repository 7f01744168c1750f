"""The memory interface's listings and summaries, statistics and hints,
folder access, export and import."""
import pytest

from zindle_support import AGENT, memories, root, seed, stored, z  # noqa: F401  (fixtures)


def ids(answer):
    return [m["id"] for m in answer["memories"]]


def newest(count, first, last):
    """The ids at recency positions first..last (1 = newest) of count records."""
    return [f"m{count - p:04d}" for p in range(first, last + 1)]


# ---- list_memories ----------------------------------------------------------------------

@pytest.mark.parametrize("limit, offset, page, total", [
    (50, 0, (1, 50), 100),
    (50, 60, (61, 100), 100),
    (50, 100, None, 100),
    (0, 0, None, 0),
    (2.9, 1.7, (2, 3), 4),
    (10, -3, None, 20),
    (10, -13, (8, 17), 20),
    (-5, 0, (1, 135), 140),
])
def test_window_and_page_arithmetic(z, root, limit, offset, page, total):
    seed(root, "memories", memories(150))
    answer = z.list_memories(AGENT, limit, offset)
    assert list(answer) == ["status", "memories", "total", "offset", "limit"]
    assert answer["total"] == total and answer["offset"] == int(offset) and answer["limit"] == int(limit)
    assert ids(answer) == (newest(150, *page) if page else [])


def test_negative_limit_windows_count_from_the_end(z, root):
    # A window of -10 from a list of 12 keeps its first 2; the page -5.. of those keeps nothing.
    seed(root, "memories", memories(12))
    assert z.list_memories(AGENT, -5, -5) == {"status": "OK", "memories": [], "total": 2, "offset": -5,
                                              "limit": -5}


@pytest.mark.parametrize("topic, person, expected", [
    ("ALPHA", None, ["m0002", "m0001"]),
    ("", "", ["m0003", "m0002", "m0001", "m0000"]),
    (None, "bOB", ["m0002", "m0000"]),
    (None, "[", ["m0003", "m0002", "m0001", "m0000"]),
    (None, "ob', 'ca", ["m0002"]),
    ("alpha", "bob", ["m0002"]),
])
def test_topic_and_person_filters(z, root, topic, person, expected):
    records = memories(4)
    records[0].update(topic="beta", persons=["Bob"])
    records[1].update(topic="subalphabet", persons=["Ann"])
    records[2].update(topic="Alpha", persons=["Bob", "Carl"])
    del records[3]["persons"]
    seed(root, "memories", records)
    answer = z.list_memories(AGENT, 10, 0, topic, person)
    assert ids(answer) == expected and answer["total"] == len(expected)


def test_listing_of_an_unused_agent(z, root):
    assert z.list_memories("new") == {"status": "OK", "memories": [], "total": 0, "offset": 0, "limit": 50}
    assert (root / "agents" / "new" / "memories.json").exists()


@pytest.mark.parametrize("call, args, name", [
    ("list_memories", (AGENT, "5"), "limit"),
    ("list_memories", (AGENT, 5, None), "offset"),
    ("list_memories", (AGENT, 5, 0, 1), "filter_topic"),
    ("memory_summary", (AGENT, None, None), "summary_length"),
    ("memory_summary", (AGENT, 3), "focus_topic"),
    ("what_do_i_know", (None,), "agent_id"),
])
def test_listing_arguments_are_checked_first(z, root, call, args, name):
    with pytest.raises(TypeError, match=name):
        getattr(z, call)(*args)
    assert not (root / "agents" / AGENT).exists()


# ---- summaries ---------------------------------------------------------------------------

def test_summary_lines_and_groups(z, root):
    records = memories(7, topic="tea")
    records[0].update(topic="", lossless_restatement="")
    records[1].update(topic="", lossless_restatement="y" * 150)
    del records[2]["topic"]
    seed(root, "memories", records)
    medium = z.memory_summary(AGENT)
    assert list(medium) == ["status", "summary", "topics", "total_memories"]
    assert medium["topics"] == ["tea", "general", ""] and medium["total_memories"] == 7
    assert medium["summary"].split("\n") == [
        "**tea**: 4 memories", "  - text 6...", "  - text 5...", "  - text 4...",
        "**general**: 1 memories", "  - text 2...",
        "****: 2 memories", "  - " + "y" * 100 + "...", "  - text 0...",
    ]
    assert z.memory_summary(AGENT, None, "detailed") == medium
    brief = z.memory_summary(AGENT, summary_length="brief")
    assert brief["summary"] == "**tea**: 4 memories\n**general**: 1 memories\n****: 2 memories"
    assert z.memory_summary(AGENT, summary_length="other")["summary"] == brief["summary"]


@pytest.mark.parametrize("focus, total", [("topic", 2), ("TEXT 1", 1), ("m0000", 1), ("", 3), ("nowhere", 0)])
def test_summary_focus_reads_the_whole_record(z, root, focus, total):
    records = memories(3)
    del records[2]["topic"]
    seed(root, "memories", records)
    assert z.memory_summary(AGENT, focus)["total_memories"] == total


def test_summary_and_knowledge_of_an_agent_without_memories(z):
    assert z.memory_summary(AGENT) == {"status": "OK", "summary": "", "topics": [], "total_memories": 0}
    assert z.what_do_i_know(AGENT) == {"status": "OK", "total_memories": 0, "known_persons": [], "topics": [],
                                       "recent_context": []}


def test_what_do_i_know(z, root):
    records = memories(7)
    records[6].update(persons=["Ann", "ann"], topic="x", lossless_restatement="")
    records[5].update(persons=["Ann"], topic="x", lossless_restatement="z" * 120)
    del records[4]["lossless_restatement"]
    seed(root, "memories", records)
    answer = z.what_do_i_know(AGENT)
    assert list(answer) == ["status", "total_memories", "known_persons", "topics", "recent_context"]
    assert answer["total_memories"] == 7
    assert sorted(answer["known_persons"]) == ["Ann", "ann"] and answer["topics"] == ["x"]
    assert answer["recent_context"] == ["", "z" * 100, "text 4", "text 3", "text 2"]


def test_odd_imported_records_never_fail_an_answer(z, root):
    seed(root, "memories", [
        {"id": "o1", "created_at": "2024-01-02", "topic": 7, "persons": "Solo", "lossless_restatement": ["a"],
         "content": None},
        {"id": "o2", "created_at": "2024-01-01", "topic": None, "persons": None, "content": 3.5},
    ])
    assert ids(z.list_memories(AGENT, 10, 0, "7", "sol")) == ["o1"]
    summary = z.memory_summary(AGENT)
    assert summary["topics"] == [7, None]
    assert summary["summary"] == "**7**: 1 memories\n  - ['a']...\n**None**: 1 memories\n  - 3.5..."
    known = z.what_do_i_know(AGENT)
    assert known["topics"] == [7] and known["known_persons"] == ["Solo"]
    assert known["recent_context"] == ["['a']", "3.5"]


# ---- statistics and hints ----------------------------------------------------------------

NONE_YET = "No memories stored yet - start by remembering user preferences"
EXTRACT = "Consider extracting semantic facts from episodic memories"
CHECKPOINT = "Create checkpoints to track conversation milestones"


@pytest.mark.parametrize("episodic, semantic, checkpoints, hints", [
    (0, 0, 0, [NONE_YET, CHECKPOINT]),
    (3, 1, 0, [EXTRACT, CHECKPOINT]),
    (2, 2, 1, []),
    (1, 0, 1, [EXTRACT]),
])
def test_memory_hints(z, root, episodic, semantic, checkpoints, hints):
    seed(root, "memories", memories(episodic, memory_type="episodic") + memories(semantic))
    seed(root, "checkpoints", [{"id": f"c{i}", "checkpoint_type": "session"} for i in range(checkpoints)])
    answer = z.get_memory_hints(AGENT)
    assert list(answer) == ["status", "suggestions", "stats"] and answer["suggestions"] == hints
    assert answer["stats"] == z.get_agent_stats(AGENT) == z.store.get_agent_stats(AGENT)
    assert "status" not in answer["stats"]


# ---- folders ----------------------------------------------------------------------------

def test_list_dir_and_read_file(z, root):
    seed(root, "memories", memories(1))
    top = z.list_dir(AGENT)
    assert list(top) == ["status", "path", "nodes", "count"] and top["path"] == ""
    def untimed(nodes):
        return [{k: v for k, v in node.items() if k != "last_modified"} for node in nodes]
    assert untimed(top["nodes"]) == untimed(z.fs.list_dir(AGENT, "")) and top["count"] == len(top["nodes"]) > 0
    listed = z.list_dir(AGENT, "context/semantic")
    [node] = listed["nodes"]
    found = z.read_file(AGENT, node["path"])
    assert list(found) == ["status", "path", "content", "metadata", "type"]
    assert found["status"] == "OK" and found["path"] == node["path"]
    assert {k: found[k] for k in ("content", "metadata", "type")} == z.fs.read_file(AGENT, node["path"])
    for missing in ("context/semantic/zzzzzzzz", "nowhere", ""):
        assert z.read_file(AGENT, missing) == {"status": "ERROR", "error": "File not found"}
    assert z.get_folder_stats(AGENT) == z.fs.get_stats(AGENT)


def test_folder_errors_reach_the_caller(z):
    for call in (lambda: z.list_dir("", "context/semantic"), lambda: z.read_file("", "context/semantic/abc"),
                 lambda: z.get_folder_stats("")):
        with pytest.raises(ValueError):
            call()
    with pytest.raises(TypeError, match="path"):
        z.read_file(AGENT, None)


# ---- export and import ----------------------------------------------------------------------

def test_export_and_import_pass_through(z, root):
    z.add_memory(AGENT, [{"lossless_restatement": "kept"}])
    exported = z.export_memories(AGENT)
    assert list(exported)[:2] == ["version", "agent_id"] and "status" not in exported
    assert [m["content"] for m in exported["memories"]] == ["kept"]
    assert z.import_memories("b", exported) == {"status": "success", "imported": 1}
    assert z.import_memories("b", exported, "append")["imported"] == 1
    assert len(stored(root, "memories", "b")) == 2
    assert z.import_memories("b", exported, "replace") == {"status": "success", "imported": 1}
    assert len(stored(root, "memories", "b")) == 1


@pytest.mark.parametrize("args, name", [(("b", None), "export_data"), (("b", {}, None), "merge_mode"),
                                        (("b", [1]), "export_data")])
def test_import_refuses_wrong_types_before_the_storage(z, root, args, name):
    with pytest.raises(TypeError, match=name):
        z.import_memories(*args)
    assert not (root / "agents" / "b").exists()
