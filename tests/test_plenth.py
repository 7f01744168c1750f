"""The memory folder view: its vocabulary and permission table, the virtual
tree, file names and sizes, reading, writing and deleting virtual files and
the per-folder statistics, over a real storage in a temporary folder."""

import dataclasses
import datetime
import enum
import json
import os
import re

import pytest

from dravik_support import agent_dir, clean_slot, root, store  # noqa: F401  (fixtures)
from host_clock import Readings, instants, now_micros
from quarrin_mcp.nimbrel import plenth
from quarrin_mcp.nimbrel.dravik import LocalDravik
from quarrin_mcp.nimbrel.plenth import (
    FOLDER_PERMISSIONS,
    AccessLevel,
    FileNode,
    FolderPermissions,
    FolderType,
    LocalPlenth,
)

ISO_NOW = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?$")
AGENT = "a"


@pytest.fixture
def view(store):
    return LocalPlenth(store)


def seed(root, kind, records, folder=AGENT):
    """Writes an agent's record file directly, in the storage's format."""
    path = agent_dir(root, folder) / f"{kind}.json"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(records, indent=2))


def stored(root, kind, folder=AGENT):
    return json.loads((agent_dir(root, folder) / f"{kind}.json").read_text())


def is_recent(text):
    """A local time of the last minute, as the host's datetime reads it (in
    a repeated hour, either reading)."""
    assert ISO_NOW.match(text), text
    now = now_micros()
    return any(abs(now - t) < 60 * 10**6 for t in instants(datetime.datetime.fromisoformat(text)))


# ---- vocabulary and permissions --------------------------------------------------

FOLDERS = [
    ("EPISODIC", "context/episodic"), ("SEMANTIC", "context/semantic"), ("PROCEDURAL", "context/procedural"),
    ("WORKING", "context/working"), ("KNOWLEDGE", "documents/knowledge"), ("REFERENCES", "documents/references"),
    ("SNAPSHOTS", "checkpoints/snapshots"), ("SESSIONS", "checkpoints/sessions"), ("ACTIVITY", "logs/activity"),
    ("ERRORS", "logs/errors"),
]

# user_read, user_write, user_delete, agent_read, agent_write, agent_delete
TABLE = {
    "EPISODIC": (True, False, False, True, True, False),
    "SEMANTIC": (True, True, False, True, True, False),
    "PROCEDURAL": (True, True, False, True, True, False),
    "WORKING": (True, False, False, True, True, False),
    "KNOWLEDGE": (True, True, True, True, False, False),
    "REFERENCES": (True, True, True, True, False, False),
    "SNAPSHOTS": (True, False, False, True, True, False),
    "SESSIONS": (True, False, False, True, True, False),
    "ACTIVITY": (True, False, False, True, True, False),
    "ERRORS": (True, False, False, True, True, False),
}


def test_module_names_in_order_and_no_storage_import():
    names = [n for n in vars(plenth) if not n.startswith("_")]
    assert names == ["FolderType", "AccessLevel", "FolderPermissions", "FOLDER_PERMISSIONS", "FileNode",
                     "LocalPlenth"]


def test_loading_the_module_loads_no_storage():
    import subprocess
    import sys

    code = "import sys, quarrin_mcp.nimbrel.plenth; print('quarrin_mcp.nimbrel.dravik' in sys.modules)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "False"


def test_enumerations_are_host_enums():
    assert issubclass(FolderType, enum.Enum) and issubclass(AccessLevel, enum.Enum)
    assert [(m.name, m.value) for m in FolderType] == FOLDERS
    assert [(m.name, m.value) for m in AccessLevel] == [
        ("READ", "read"), ("WRITE", "write"), ("APPEND", "append"), ("DELETE", "delete"), ("FULL", "full"),
        ("NONE", "none")]
    assert FolderType("context/episodic") is FolderType.EPISODIC is FolderType["EPISODIC"]
    assert FolderType.EPISODIC != "context/episodic" and AccessLevel.READ != "read"
    assert repr(FolderType.EPISODIC) == "<FolderType.EPISODIC: 'context/episodic'>"
    assert FolderType.__module__ == "quarrin_mcp.nimbrel.plenth"


def test_folder_permissions_record():
    assert [f.name for f in dataclasses.fields(FolderPermissions)] == [
        "user_read", "user_write", "user_delete", "agent_read", "agent_write", "agent_delete"]
    assert dataclasses.astuple(FolderPermissions()) == (True, False, False, True, True, False)
    assert FolderPermissions(False, True) == FolderPermissions(user_read=False, user_write=True)
    assert FolderPermissions(agent_delete=True) != FolderPermissions()
    assert list(FOLDER_PERMISSIONS) == list(FolderType)
    assert {m.name: dataclasses.astuple(p) for m, p in FOLDER_PERMISSIONS.items()} == TABLE


@pytest.mark.parametrize("member", list(FolderType), ids=lambda m: m.name)
def test_check_permission_answers_every_row(view, member):
    flags = dict(zip(["user_read", "user_write", "user_delete", "agent_read", "agent_write", "agent_delete"],
                     TABLE[member.name]))
    for actor in ("user", "agent"):
        for action in ("read", "write", "delete"):
            assert view.check_permission(member, actor, action) is flags[f"{actor}_{action}"]
        for action in ("append", "Read", "READ", "full", ""):
            assert view.check_permission(member, actor, action) is False
    for actor in ("User", "USER", "system", "", "agents"):
        assert view.check_permission(member, actor, "read") is False
    assert view.check_permission(member.value, "user", "read") is False


@pytest.mark.parametrize("folder", [None, 0, "EPISODIC", AccessLevel.READ, [1], {"a": 1}])
def test_check_permission_of_a_non_member_is_false(view, folder):
    assert view.check_permission(folder, "agent", "read") is False


@pytest.mark.parametrize("args, name", [
    ((FolderType.EPISODIC, 1, "read"), "actor"), ((FolderType.EPISODIC, "user", None), "action"),
    ((FolderType.EPISODIC, b"user", "read"), "actor"),
])
def test_check_permission_refuses_non_text_words(view, args, name):
    with pytest.raises(TypeError, match=name):
        view.check_permission(*args)


# ---- the view and its storage -----------------------------------------------------


@pytest.mark.parametrize("store", [None, "store", object(), {"root": 1}])
def test_view_takes_only_a_storage(store):
    with pytest.raises(TypeError, match="store"):
        LocalPlenth(store)


def test_store_is_the_object_given_and_kept_alive(root):
    store = LocalDravik(str(root), enable_vectors=False)
    view = LocalPlenth(store)
    assert view.store is store
    del store
    assert view.list_dir(AGENT, "logs/x") == []
    assert view.store.root_path == root


# ---- entries ------------------------------------------------------------------------


def test_file_node_record_and_map_form():
    node = FileNode("n", "//a//b/", "file")
    assert (node.size, node.content_type, node.id) == (0, "file", None) and is_recent(node.last_modified)
    assert node.to_dict() == {"name": "n", "path": "a//b", "type": "file", "size": 0,
                              "last_modified": node.last_modified, "content_type": "file", "id": None}
    assert list(node.to_dict()) == ["name", "path", "type", "size", "last_modified", "content_type", "id"]
    assert FileNode("n", "p", "file", 1, "t") == FileNode("n", "p", "file", 1, "t")


@pytest.mark.parametrize("size, expected", [(0, 0), (7, 7), (2.9, 2), (-2.9, -2), (True, 1), (10**30, 10**30),
                                            (1e20, 10**20)])
def test_create_node_sizes(view, size, expected):
    node = view._create_node("n", False, "/x/", size, "2024-01-01T00:00:00", "json", "id1")
    assert node == {"name": "n", "path": "x", "type": "file", "size": expected,
                    "last_modified": "2024-01-01T00:00:00", "content_type": "json", "id": "id1"}
    assert type(node["size"]) is int


def test_create_node_defaults_and_refusals(view):
    node = view._create_node("d", [1], "d")
    assert node["type"] == "directory" and node["id"] is None and is_recent(node["last_modified"])
    assert is_recent(view._create_node("d", 0, "d", date="")["last_modified"])
    for kwargs, name in [({"size": "3"}, "size"), ({"size": None}, "size"), ({"date": 3}, "date"),
                         ({"id": 3}, "id"), ({"content_type": None}, "content_type")]:
        with pytest.raises(TypeError, match=name):
            view._create_node("n", False, "p", **kwargs)
    with pytest.raises(ValueError):
        view._create_node("n", False, "p", float("nan"))


# ---- the tree -----------------------------------------------------------------------


def names(entries):
    return [e["name"] for e in entries]


@pytest.mark.parametrize("path", ["", "/", "///"])
def test_root_listing(view, path):
    entries = view.list_dir("", path)
    assert names(entries) == ["context", "documents", "checkpoints", "logs", "agents"]
    for e in entries:
        assert (e["path"], e["type"], e["size"], e["content_type"], e["id"]) == (e["name"], "directory", 0, "file",
                                                                                  None)
        assert is_recent(e["last_modified"])


@pytest.mark.parametrize("path, expected", [
    ("context", ["context/episodic", "context/semantic", "context/procedural", "context/working"]),
    ("/context/", ["context/episodic", "context/semantic", "context/procedural", "context/working"]),
    ("Context", ["context/episodic", "context/semantic", "context/procedural", "context/working"]),
    ("documents", ["documents/knowledge", "documents/references"]),
    ("CHECKPOINTS", ["checkpoints/snapshots", "checkpoints/sessions"]),
    ("logs", ["logs/activity", "logs/errors"]),
    ("unknown", []), ("./context", []), ("agents2", []), ("context2/x", []),
])
def test_fixed_folders_need_no_agent(view, root, path, expected):
    assert [e["path"] for e in view.list_dir("", path)] == expected
    assert not (root / "agents").exists() or list((root / "agents").iterdir()) == []


MEMORIES = [
    {"id": "1a2b3c4d-0001", "created_at": "2024-01-15T10:30:45.123456", "memory_type": "episodic",
     "content": "héllo wörld", "lossless_restatement": "x"},
    {"id": "2b3c4d5e-0002", "created_at": "2024-01-16T08:00:00", "memory_type": "episodic", "content": "",
     "lossless_restatement": "twelve chars"},
    {"id": "4d5e6f70-0004", "memory_type": "episodic", "content": None, "lossless_restatement": None},
    {"memory_type": "episodic", "created_at": "2024-01-14T00:00:00", "content": "no id"},
    {"id": 123456789012, "created_at": "2024-01-13T00:00:00", "memory_type": "episodic"},
    {"id": "5e6f7081-0005", "created_at": "2024-01-17T00:00:00", "memory_type": "semantic", "content": "sem"},
]


def test_memory_names_sizes_and_times(view, root):
    seed(root, "memories", MEMORIES)
    entries = view.list_dir(AGENT, "CONTEXT/episodic")
    assert [(e["name"], e["size"], e["id"]) for e in entries] == [
        ("2024-01-16T08-00-00_2b3c4d5e.json", 12, "2b3c4d5e-0002"),
        ("2024-01-15T10-30-45_1a2b3c4d.json", 11, "1a2b3c4d-0001"),
        ("2024-01-14T00-00-00_unknown.json", 5, "unknown"),
        ("2024-01-13T00-00-00_12345678.json", 0, "123456789012"),
        ("unknown_4d5e6f70.json", 4, "4d5e6f70-0004"),
    ]
    assert [e["last_modified"] for e in entries[:4]] == [
        "2024-01-16T08:00:00", "2024-01-15T10:30:45.123456", "2024-01-14T00:00:00", "2024-01-13T00:00:00"]
    assert is_recent(entries[4]["last_modified"])
    assert {(e["type"], e["content_type"]) for e in entries} == {("file", "json")}
    assert entries[0]["path"] == "context/episodic/2024-01-16T08-00-00_2b3c4d5e.json"


@pytest.mark.parametrize("path, base, listed", [
    ("context/Episodic", "context/Episodic", []),
    ("context/semantic/2024-01-17T00-00-00_5e6f7081.json/x", "context/semantic", ["5e6f7081-0005"]),
    ("/context/semantic/", "context/semantic", ["5e6f7081-0005"]),
])
def test_leaf_folder_takes_the_second_segment_as_given(view, root, path, base, listed):
    seed(root, "memories", MEMORIES)
    entries = view.list_dir(AGENT, path)
    assert [e["id"] for e in entries] == listed
    assert all(e["path"].startswith(base + "/") for e in entries)


def test_empty_sub_folder_lists_every_type(view, root):
    seed(root, "memories", MEMORIES)
    entries = view.list_dir(AGENT, "context//x")
    assert entries[0]["id"] == "5e6f7081-0005" and len(entries) == 6
    assert all(e["path"].startswith("context//") for e in entries)


def test_document_checkpoint_and_log_entries(view, root):
    seed(root, "documents", [
        {"id": "d1d1d1d1-x", "filename": "plan.md", "folder": "knowledge", "size_bytes": 9,
         "content_type": "text", "created_at": "2024-02-01T00:00:00"},
        {"id": "d2d2d2d2-x", "folder": "knowledge", "created_at": "2024-01-01T00:00:00"},
        {"id": "d3d3d3d3-x", "filename": None, "folder": "knowledge"},
        {"id": "d4d4d4d4-x", "filename": "f", "folder": "knowledge", "size_bytes": "9"},
        {"id": "d5d5d5d5-x", "filename": "f", "folder": "knowledge", "content_type": 1},
        {"id": "d6d6d6d6-x", "filename": "g.md", "folder": "knowledge", "size_bytes": 7.9},
        {"id": "d7d7d7d7-x", "filename": "h.md", "folder": "references"},
    ])
    seed(root, "checkpoints", [
        {"id": "c1c1c1c1-x", "checkpoint_type": "snapshots", "created_at": "2024-01-15T10:30:45.1",
         "metadata": {"a": 1}},
        {"id": "c2c2c2c2-x", "checkpoint_type": "snapshots", "created_at": "2024-01-14T00:00:00"},
        {"id": "c3c3c3c3-x", "checkpoint_type": "snapshot", "metadata": {}},
    ])
    seed(root, "logs", [
        {"id": "l1l1l1l1-x", "log_type": "activity", "created_at": "2024-01-15T10:30:45",
         "details": {"x": [1, 2]}},
        {"id": "l2l2l2l2-x", "log_type": "mutation", "created_at": "2024-01-16T00:00:00"},
    ])
    docs = view.list_dir(AGENT, "documents/knowledge")
    assert [(e["name"], e["size"], e["content_type"], e["id"]) for e in docs] == [
        ("plan.md", 9, "text", "d1d1d1d1-x"),
        ("Doc_d2d2d2d2.md", 0, "markdown", "d2d2d2d2-x"),
        ("g.md", 7, "markdown", "d6d6d6d6-x"),
    ]
    assert is_recent(docs[2]["last_modified"]) and docs[1]["last_modified"] == "2024-01-01T00:00:00"
    cps = view.list_dir(AGENT, "checkpoints/snapshots")
    assert [(e["name"], e["size"], e["content_type"]) for e in cps] == [
        ("Checkpoint_2024-01-15T10-30-45_c1c1c1c1.json", len("{'a': 1}"), "json"),
        ("Checkpoint_2024-01-14T00-00-00_c2c2c2c2.json", 2, "json"),
    ]
    assert view.list_dir(AGENT, "checkpoints/snapshot")[0]["size"] == 2
    logs = view.list_dir(AGENT, "logs/activity")
    assert [(e["name"], e["size"], e["content_type"]) for e in logs] == [
        ("Log_2024-01-15T10-30-45_l1l1l1l1.txt", len("{'x': [1, 2]}"), "text")]
    assert view.list_dir(AGENT, "logs/errors") == []
    assert names(view.list_dir(AGENT, "logs/mutation")) == ["Log_2024-01-16T00-00-00_l2l2l2l2.txt"]


@pytest.mark.parametrize("builder, record, expected", [
    ("_memories_to_nodes", {"id": "m", "content": 5}, ("unknown_m.json", 1)),
    ("_memories_to_nodes", {"id": "m", "content": "", "lossless_restatement": [1, "a"]},
     ("unknown_m.json", len("[1, 'a']"))),
    ("_memories_to_nodes", {"id": 1.5, "created_at": "x:y"}, ("x-y_1.5.json", 0)),
    ("_documents_to_nodes", {"id": None, "size_bytes": -3.5}, ("Doc_None.md", -3)),
    ("_checkpoints_to_nodes", {"id": "c", "metadata": None}, ("Checkpoint_unknown_c.json", 4)),
    ("_checkpoints_to_nodes", {"id": "c4c4c4c4-x", "created_at": None,
                               "metadata": {"k": "it's", "n": [1.5, None, True], "u": "é\n"}},
     ("Checkpoint_None_c4c4c4c4.json", len(str({"k": "it's", "n": [1.5, None, True], "u": "é\n"})))),
    ("_memories_to_nodes", {"id": "m", "created_at": 17, "content": "a number time"}, None),
    ("_checkpoints_to_nodes", {"id": "c", "metadata": {"q": "a'b\"c\\"}},
     ("Checkpoint_unknown_c.json", len(str({"q": "a'b\"c\\"})))),
    ("_logs_to_nodes", {"id": "l", "details": {"f": float("inf"), "g": 1e-5}},
     ("Log_unknown_l.txt", len(str({"f": float("inf"), "g": 1e-5})))),
    ("_memories_to_nodes", {"id": "m", "created_at": ["x"]}, None),
    ("_memories_to_nodes", {"id": "m", "created_at": {1, 2}}, None),
    ("_documents_to_nodes", {"id": "d", "size_bytes": float("nan")}, None),
    ("_documents_to_nodes", {"id": "d", "size_bytes": None}, None),
    ("_logs_to_nodes", ["id"], None),
])
def test_builders(view, builder, record, expected):
    nodes = getattr(view, builder)([record, {"id": "zz"}], "base")
    assert nodes[-1]["id"] == "zz"
    if expected is None:
        assert len(nodes) == 1
    else:
        assert (nodes[0]["name"], nodes[0]["size"]) == expected
        assert nodes[0]["path"] == "base/" + expected[0]


def test_builders_refuse_wrong_arguments(view):
    with pytest.raises(TypeError, match="memories"):
        view._memories_to_nodes(({"id": "x"},), "b")
    with pytest.raises(TypeError, match="base_path"):
        view._logs_to_nodes([], None)


@pytest.mark.parametrize("kind, path, field, total, shown", [
    ("memories", "context/episodic", "memory_type", 150, 100),
    ("documents", "documents/knowledge", "folder", 150, 100),
    ("checkpoints", "checkpoints/snapshots", "checkpoint_type", 80, 50),
    ("logs", "logs/activity", "log_type", 150, 100),
])
def test_listing_limits_keep_the_newest(view, root, kind, path, field, total, shown):
    records = [{"id": f"{i:08d}-r", field: path.split("/")[1], "created_at": f"2024-01-01T00:00:{i:03d}"}
               for i in range(total)]
    seed(root, kind, records)
    entries = view.list_dir(AGENT, path)
    assert len(entries) == shown
    assert entries[0]["id"] == f"{total - 1:08d}-r" and entries[-1]["id"] == f"{total - shown:08d}-r"


def test_agents_folder(view, root, store):
    assert view.list_dir("whoever", "agents") == []
    assert view.list_dir("new-agent", "logs/activity") == []
    store._ensure_agent("other")
    listed = view.list_dir("", "/agents/")
    assert sorted(names(listed)) == ["new-agent", "other"]
    assert names(listed) == os.listdir(root / "agents")
    assert {(e["path"], e["type"]) for e in listed} == {("agents/new-agent", "directory"),
                                                         ("agents/other", "directory")}
    for path in ("agents/anyone", "Agents/anyone/context/x"):
        entries = view.list_dir("", path)
        assert [(e["name"], e["path"], e["type"], e["size"], e["content_type"], e["id"]) for e in entries] == [
            ("context", "agents/anyone/context", "directory", 0, "file", None),
            ("stats", "agents/anyone/stats.json", "file", 0, "json", None)]
    assert not (root / "agents" / "anyone").exists()


@pytest.mark.parametrize("call", [
    lambda v: v.list_dir("", "context/episodic"),
    lambda v: v.read_file("", "logs/a/b"),
    lambda v: v.write_file("", "context/episodic", "x"),
    lambda v: v.delete_file("", "documents/k/x_12345678.md"),
    lambda v: v.get_stats(""),
])
def test_storage_refusal_of_an_empty_agent_reaches_the_caller(view, call):
    with pytest.raises(ValueError, match="agent_id cannot be empty"):
        call(view)


# ---- reading --------------------------------------------------------------------------


def test_read_memory_sorted_and_escaped(view, root):
    record = {"id": "abc12345-9", "zeta": {"b": 1, "a": [{"y": 2, "x": "ü"}]}, "content": "日本\n",
              "created_at": "2024-01-01T00:00:00", "memory_type": "episodic", "metadata": {"z": 1, "a": 2}}
    seed(root, "memories", [record])
    for path in ("context/episodic/2024-01-01T00-00-00_abc12345.json", "/Context/other/x_abc123.json/",
                 "context/semantic/abc123.y.z"):
        read = view.read_file(AGENT, path)
        assert read == {"content": json.dumps(record, indent=2, sort_keys=True), "metadata": {"z": 1, "a": 2},
                        "type": "json"}
        assert list(read) == ["content", "metadata", "type"] and list(read["metadata"]) == ["z", "a"]
    assert "\\u65e5\\u672c\\n" in read["content"]


def test_read_checkpoint_document_and_log(view, root):
    cp = {"id": "cp000001", "name": "é", "metadata": {"b": 1, "a": 2}, "checkpoint_type": "snapshot"}
    seed(root, "checkpoints", [cp])
    seed(root, "documents", [{"id": "dd000001", "filename": "notes.md", "content": "ünï", "folder": "knowledge"},
                             {"id": "dd000002", "folder": "knowledge", "content_type": "text"}])
    seed(root, "logs", [
        {"id": "ll000001", "created_at": "2024-01-01T00:00:00", "action": "delete", "details": {}},
        {"id": "ll000002", "action": 5, "details": {"é": [1, {"b": None}]}},
    ])
    assert view.read_file(AGENT, "checkpoints/snapshots/Checkpoint_x_cp000001.json") == {
        "content": json.dumps(cp, indent=2), "metadata": {"b": 1, "a": 2}, "type": "json"}
    assert view.read_file(AGENT, "documents/knowledge/notes.md") == {"content": "ünï", "metadata": {},
                                                                     "type": "markdown"}
    assert view.read_file(AGENT, "documents/knowledge/Doc_dd000002.md") == {"content": "", "metadata": {},
                                                                            "type": "text"}
    assert view.read_file(AGENT, "logs/activity/Log_x_ll000001.txt") == {
        "content": "2024-01-01T00:00:00 - delete\n\nDetails:\n{}", "metadata": {}, "type": "text"}
    assert view.read_file(AGENT, "logs/x/ll000002")["content"] == (
        " - 5\n\nDetails:\n" + json.dumps({"é": [1, {"b": None}]}, indent=2))


def test_reads_follow_every_change_of_the_record_file(view, root, store):
    seed(root, "memories", [{"id": "aaaa0001-x", "content": "one"}])
    assert json.loads(view.read_file(AGENT, "context/x/aaaa0001")["content"])["content"] == "one"
    seed(root, "memories", [{"id": "bbbb0001-x", "content": "two"}, {"id": "aaaa0001-y", "content": "three"}])
    os.utime(root / "agents" / AGENT / "memories.json", ns=(1, 1))  # a new identity even within one tick
    assert json.loads(view.read_file(AGENT, "context/x/aaaa0001")["content"])["content"] == "three"
    assert view.read_file(AGENT, "context/x/bbbb0001") is not None
    store.delete_memory(AGENT, "bbbb0001-x")
    assert view.read_file(AGENT, "context/x/bbbb0001") is None


@pytest.mark.parametrize("path", ["context/episodic", "context", "", "agents/a/stats.json", "other/a/b",
                                  "context/episodic/x_ffff.json", "logs/a/zz"])
def test_read_of_nothing_is_none(view, root, path):
    seed(root, "memories", [{"id": "abc", "content": "x"}])
    assert view.read_file(AGENT, path) is None


def test_empty_id_part_reads_the_first_record(view, root):
    seed(root, "memories", [{"id": "first", "content": "1"}, {"id": "second", "content": "2"}])
    assert json.loads(view.read_file(AGENT, "context/x/x_.json")["content"])["id"] == "first"
    assert view.delete_file(AGENT, "context/x/x_.json") is False
    assert len(stored(root, "memories")) == 2


# ---- writing --------------------------------------------------------------------------


def test_write_memories_with_the_sub_folder_as_type(view, root):
    first = view.write_file(AGENT, "Context/Semantic/ignored/more", "alpha", {"k": [1]})
    second = view.write_file(AGENT, "/context/episodic/", "beta")
    third = view.write_file(AGENT, "context/anything", "gamma", {})
    memories = {m["id"]: m for m in stored(root, "memories")}
    assert [(memories[i]["memory_type"], memories[i]["content"], memories[i]["metadata"])
            for i in (first, second, third)] == [("Semantic", "alpha", {"k": [1]}), ("episodic", "beta", {}),
                                                 ("anything", "gamma", {})]
    assert memories[first]["lossless_restatement"] == "alpha" and memories[first]["importance"] == 0.5
    assert view.read_file(AGENT, f"context/x/{first[:8]}")["metadata"] == {"k": [1]}


def test_write_documents_named_by_path_or_time(view, root):
    with Readings() as clock:
        named = view.write_file(AGENT, "documents/references/plan.txt/extra", "é text", {"m": 1})
        dated = view.write_file(AGENT, "documents/knowledge", "body")
    docs = {d["id"]: d for d in stored(root, "documents")}
    assert (docs[named]["filename"], docs[named]["folder"], docs[named]["content_type"],
            docs[named]["size_bytes"], docs[named]["metadata"]) == ("plan.txt", "references", "markdown", 7,
                                                                     {"m": 1})
    name = docs[dated]["filename"]
    assert re.fullmatch(r"doc_\d{8}_\d{6}\.md", name) and docs[dated]["folder"] == "knowledge"
    assert clock.holds(datetime.datetime.strptime(name, "doc_%Y%m%d_%H%M%S.md"), whole_seconds=True), clock.shown()
    assert view.read_file(AGENT, f"documents/knowledge/{name}")["content"] == "body"


@pytest.mark.parametrize("path", ["context", "", "/", "checkpoints/snapshots", "logs/activity/x",
                                  "agents/a/context", "unknown/x"])
def test_write_to_a_path_that_takes_no_record(view, root, path):
    assert view.write_file(AGENT, path, "x") is None
    assert not (root / "agents" / AGENT).exists()


def test_write_refuses_wrong_arguments_before_any_effect(view, root):
    for args, name in [((1, "context/x", "c"), "agent_id"), ((AGENT, None, "c"), "virtual_path"),
                       ((AGENT, "context/x", b"c"), "content"), ((AGENT, "context/x", "c", [1]), "metadata")]:
        with pytest.raises(TypeError, match=name):
            view.write_file(*args)
    assert not (root / "agents" / AGENT).exists()


def test_written_memory_is_embedded(embedding_service, clean_slot, tmp_path):
    store = LocalDravik(str(tmp_path / "vec"))
    view = LocalPlenth(store)
    memory_id = view.write_file(AGENT, "context/semantic", "vectors for this")
    assert store._vesker is clean_slot.get_vesker()
    assert store.get_vector_stats(AGENT)["vector_count"] == 1
    assert view.delete_file(AGENT, f"context/semantic/{memory_id[:8]}") is True


# ---- deleting -------------------------------------------------------------------------


def test_delete_listed_files_of_every_kind(view, root):
    seed(root, "memories", [{"id": "aaaa0001-x", "content": "m", "created_at": "2024-01-01T00:00:00",
                             "memory_type": "episodic"}])
    seed(root, "checkpoints", [{"id": "cccc0001-x", "checkpoint_type": "snapshots"}])
    seed(root, "logs", [{"id": "llll0001-x", "log_type": "errors"}])
    seed(root, "documents", [{"id": "dddd0001-x", "filename": "n.md", "folder": "knowledge"}])
    for folder in ("context/episodic", "checkpoints/snapshots", "logs/errors", "documents/knowledge"):
        [entry] = view.list_dir(AGENT, folder)
        assert view.delete_file(AGENT, "/" + entry["path"]) is True
        assert view.delete_file(AGENT, entry["path"]) is False
        assert view.list_dir(AGENT, folder) == []
    log = stored(root, "logs")
    assert [(e["action"], e["resource_type"]) for e in log] == [("delete", "memory"), ("delete", "document")]


@pytest.mark.parametrize("path", ["context/episodic", "context/episodic/x_.json", "context/episodic/.json",
                                  "agents/a/stats.json", "other/x/aaaa0001", "context/x/bbbb"])
def test_delete_that_removes_nothing(view, root, path):
    seed(root, "memories", [{"id": "aaaa0001-x", "content": "m"}])
    assert view.delete_file(AGENT, path) is False
    assert len(stored(root, "memories")) == 1


def test_delete_takes_the_last_segment(view, root):
    seed(root, "memories", [{"id": "aaaa0001-x"}, {"id": "bbbb0001-x"}])
    assert view.delete_file(AGENT, "context/x/aaaa0001.json/y_bbbb0001.json") is True
    assert [m["id"] for m in stored(root, "memories")] == ["aaaa0001-x"]


def test_ambiguous_short_ids_resolve_by_listed_name(view, root):
    older = {"id": "1a2b3c4d-old", "created_at": "2024-01-01T00:00:00", "memory_type": "episodic"}
    newer = {"id": "1a2b3c4d-new", "created_at": "2024-06-01T00:00:00", "memory_type": "episodic"}
    seed(root, "memories", [older, newer])
    seed(root, "logs", [{"id": "77777777-a", "created_at": "2024-01-01T00:00:00"},
                        {"id": "77777777-b", "created_at": "2024-01-02T00:00:00"}])
    listed = [e["path"] for e in view.list_dir(AGENT, "context/episodic")]
    assert listed == ["context/episodic/2024-06-01T00-00-00_1a2b3c4d.json",
                      "context/episodic/2024-01-01T00-00-00_1a2b3c4d.json"]
    assert json.loads(view.read_file(AGENT, listed[0])["content"])["id"] == "1a2b3c4d-new"
    assert view.delete_file(AGENT, listed[0]) is True
    assert [m["id"] for m in stored(root, "memories")] == ["1a2b3c4d-old"]
    # A name no record carries falls back to the first record with the id.
    assert view.delete_file(AGENT, "logs/x/Log_y_77777777.txt") is True
    assert [e["id"] for e in stored(root, "logs") if e["id"].startswith("7777")] == ["77777777-b"]


def test_documents_found_by_their_listed_name(view, root):
    seed(root, "documents", [
        {"id": "b0000000-victim", "filename": "other.md", "folder": "knowledge",
         "created_at": "2024-01-01T00:00:00"},
        {"id": "10000000-victim", "filename": "x.md", "folder": "references", "created_at": "2024-01-01T00:00:00"},
        {"id": "f0000000-plan", "filename": "plan_b.md", "folder": "knowledge", "content": "old plan",
         "created_at": "2024-01-01T00:00:00"},
        {"id": "e0000000-plan", "filename": "plan_b.md", "folder": "knowledge", "content": "new plan",
         "created_at": "2024-02-01T00:00:00"},
        {"id": "c0000000-ref", "filename": "plan_b.md", "folder": "references", "content": "ref plan"},
        {"id": "d0000000-fallback", "folder": "knowledge", "content": "no name"},
    ])
    assert view.read_file(AGENT, "documents/knowledge/plan_b.md")["content"] == "new plan"
    assert view.read_file(AGENT, "documents/references/plan_b.md")["content"] == "ref plan"
    assert view.delete_file(AGENT, "documents/knowledge/plan_b.md") is True
    assert view.read_file(AGENT, "documents/knowledge/plan_b.md")["content"] == "old plan"
    # A free-form name nobody carries never removes a document by accident.
    assert view.delete_file(AGENT, "documents/knowledge/design_1.md") is False
    assert view.delete_file(AGENT, "documents/knowledge/draft_b.md") is False
    # It still reads by id part, as a name of the fallback form and whole ids do.
    assert view.read_file(AGENT, "documents/knowledge/draft_b.md")["content"] == ""
    assert view.delete_file(AGENT, "documents/knowledge/Doc_d0000000.md") is True
    assert view.delete_file(AGENT, "documents/anything/10000000-victim") is True
    assert sorted(d["id"] for d in stored(root, "documents")) == ["b0000000-victim", "c0000000-ref",
                                                                  "f0000000-plan"]


def test_a_record_without_an_id_is_shown_but_cannot_be_deleted(view, root):
    seed(root, "documents", [{"filename": "noid.md", "folder": "knowledge", "content": "kept"}])
    assert view.list_dir(AGENT, "documents/knowledge")[0]["id"] == "unknown"
    assert view.read_file(AGENT, "documents/knowledge/noid.md")["content"] == "kept"
    assert view.delete_file(AGENT, "documents/knowledge/noid.md") is False
    assert stored(root, "documents") == [{"filename": "noid.md", "folder": "knowledge", "content": "kept"}]


# ---- statistics -----------------------------------------------------------------------


def test_stats_keys_and_counts(view, root, store):
    empty = view.get_stats("new")
    assert empty == {"agent_id": "new", "context": {"episodic": 0, "semantic": 0, "procedural": 0, "working": 0},
                     "documents": {"knowledge": 0, "references": 0}, "checkpoints": {"snapshots": 0, "sessions": 0},
                     "logs": {"activity": 0, "errors": 0}, "total_memories": 0, "total_documents": 0}
    assert list(empty) == ["agent_id", "context", "documents", "checkpoints", "logs", "total_memories",
                           "total_documents"]
    assert list(empty["context"]) == ["episodic", "semantic", "procedural", "working"]
    seed(root, "memories", [{"memory_type": t} for t in ["episodic"] * 3 + ["working", "Working", "other"]])
    seed(root, "documents", [{"folder": "knowledge"}, {"folder": "references"}, {"folder": "x"}])
    seed(root, "checkpoints", [{"checkpoint_type": t} for t in ("snapshot", "snapshots", "sessions", "session")])
    seed(root, "logs", [{"log_type": t} for t in ("mutation", "activity", "errors", "errors")])
    stats = view.get_stats(AGENT)
    assert (stats["context"], stats["total_memories"], stats["documents"], stats["total_documents"],
            stats["checkpoints"], stats["logs"]) == (
        {"episodic": 3, "semantic": 0, "procedural": 0, "working": 1}, 4, {"knowledge": 1, "references": 1}, 2,
        {"snapshots": 1, "sessions": 1}, {"activity": 1, "errors": 2})


# ---- virtual paths stay virtual ------------------------------------------------------

HOSTILE = ["..", "../..", "/etc/passwd", "\x00", "a\x00b", "x" * 5000, "..\\..", "~", "C:\\x", "%2e%2e"]


@pytest.mark.parametrize("segment", HOSTILE, ids=lambda s: repr(s[:12]))
def test_hostile_paths_touch_nothing_outside_the_agent_folder(tmp_path, segment):
    root = tmp_path / "mem"
    view = LocalPlenth(LocalDravik(str(root), enable_vectors=False))
    before = sorted(p.name for p in tmp_path.iterdir())
    for template in ("context/{s}/{s}", "documents/{s}/{s}", "documents/{s}", "{s}/{s}/{s}", "agents/{s}",
                     "logs/{s}/Log_{s}", "checkpoints/{s}/x"):
        path = template.format(s=segment)
        view.list_dir(AGENT, path)
        view.read_file(AGENT, path)
        view.write_file(AGENT, path, "content")
        view.delete_file(AGENT, path)
    assert sorted(p.name for p in tmp_path.iterdir()) == before
    assert sorted(p.name for p in (root / "agents").iterdir()) == [AGENT]
    assert sorted(p.name for p in (root / "agents" / AGENT).iterdir()) == [
        "checkpoints.json", "documents.json", "logs.json", "memories.json", "settings.json"]
