"""Code folder view: the node record, the tree and the history store on demand."""
import os
import subprocess
import sys

import pytest

from quarrin_mcp.nimbrel_coding import fennick
from fennick_support import (  # noqa: F401
    entry, no_history, put_contexts, put_sessions, record, store, view)

ROOT = [entry(w, w, "directory") for w in ("files", "sessions", "snapshots", "stats")]
STATS = [entry("overview.json", "stats/overview.json"), entry("token_savings.json", "stats/token_savings.json")]


def test_loading_the_module_loads_no_other_engine_module():
    code = ("import sys; import quarrin_mcp.nimbrel_coding.fennick; "
            "print(sorted(m for m in sys.modules if m.startswith('quarrin_mcp')))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "['quarrin_mcp', 'quarrin_mcp.nimbrel_coding', 'quarrin_mcp.nimbrel_coding.fennick']"


def test_language_extensions_table():
    assert list(fennick.LANGUAGE_EXTENSIONS.items()) == [
        ("python", [".py", ".pyw", ".pyi"]), ("javascript", [".js", ".jsx", ".mjs", ".cjs"]),
        ("typescript", [".ts", ".tsx"]), ("java", [".java"]), ("cpp", [".cpp", ".cc", ".cxx", ".hpp", ".h"]),
        ("c", [".c", ".h"]), ("csharp", [".cs"]), ("go", [".go"]), ("rust", [".rs"]), ("ruby", [".rb"]),
        ("php", [".php"]), ("swift", [".swift"]), ("kotlin", [".kt", ".kts"]), ("html", [".html", ".htm"]),
        ("css", [".css", ".less", ".scss", ".sass"]), ("sql", [".sql"]),
        ("shell", [".sh", ".bash", ".zsh", ".ps1", ".bat", ".cmd"]), ("yaml", [".yml", ".yaml"]),
        ("json", [".json", ".jsonc"]), ("toml", [".toml"]), ("markdown", [".md", ".mdx"]),
        ("xml", [".xml", ".xsd", ".xsl"])]


def test_node_record_fields_defaults_equality_and_dict():
    node = fennick.CodingFileNode("a.py", "/files/python/1_a.py/", "file", 5, "t", "json", "1", "python", 3, 4)
    by_name = fennick.CodingFileNode(name="a.py", path="/files/python/1_a.py/", type="file", size=5,
                                     last_modified="t", content_type="json", id="1", language="python",
                                     line_count=3, token_estimate=4)
    assert node == by_name
    assert node != fennick.CodingFileNode("a.py", "/files/python/1_a.py/", "file", 6, "t", "json", "1", "python", 3, 4)
    assert node.to_dict() == {"name": "a.py", "path": "files/python/1_a.py", "type": "file"}
    assert list(node.to_dict()) == ["name", "path", "type"]
    plain = fennick.CodingFileNode("n", "p", "directory")
    assert (plain.size, plain.content_type, plain.id, plain.language, plain.line_count,
            plain.token_estimate) == (0, "file", None, None, 0, 0)
    assert len(plain.last_modified) >= 19 and plain.last_modified[10] == "T"
    assert fennick.CodingFileNode(1, "p", None).name == 1  # values are not checked


@pytest.mark.parametrize("is_dir,kind", [(True, "directory"), (1, "directory"), ("x", "directory"),
                                         (False, "file"), (None, "file"), (0, "file")])
def test_node_builder(view, is_dir, kind):
    assert view._node("a", is_dir, "/x/y/") == {"name": "a", "path": "x/y", "type": kind}
    assert view._node("a", is_dir, "p", 3, "d", "json", "i", "go", 2, 1) == {"name": "a", "path": "p", "type": kind}


@pytest.mark.parametrize("kwargs,name", [({"name": 1}, "name"), ({"path": None}, "path"),
                                         ({"content_type": None}, "content_type"), ({"date": 1}, "date"),
                                         ({"id": 2}, "id"), ({"language": []}, "language"),
                                         ({"size": 1.0}, "size"), ({"line_count": "1"}, "line_count"),
                                         ({"token_estimate": None}, "token_estimate")])
def test_node_builder_type_errors(view, kwargs, name):
    args = {"name": "a", "is_dir": False, "path": "p", **kwargs}
    with pytest.raises(TypeError, match=name):
        view._node(**args)


def test_construction_keeps_the_store_and_refuses_other_objects(store):
    v = fennick.Fennick(store=store)
    assert v.store is store and v._dag is None
    for bad in (None, "root", object()):
        with pytest.raises(TypeError, match="store"):
            fennick.Fennick(bad)


def test_the_view_keeps_its_store_alive(tmp_path):
    from quarrin_mcp.nimbrel_coding import corvane
    v = fennick.Fennick(corvane.CodingContextStore(root_path=str(tmp_path / "r")))
    v.write_file("a", "files/python/a.py", "x = 1\n")
    assert [e["name"] for e in v.list_dir("a", "files/python")] == ["a.py"]
    assert os.path.samefile(str(v.store.root_path), str(tmp_path / "r"))


@pytest.mark.parametrize("path", ["", "/", "///"])
def test_root_listing_reads_nothing(view, store, path):
    assert view.list_dir("agent", path) == ROOT
    assert view.list_dir("", path) == ROOT  # not even the agent id is looked at
    assert not os.path.exists(os.path.join(str(store.agents_path), "agent"))


@pytest.mark.parametrize("path,expected", [
    ("stats", STATS), ("/stats/", STATS), ("STATS", STATS), ("Stats", STATS),
    ("stats/overview.json", []), ("unknown", []), ("unknown/x", []), ("files/python/app.py", []),
    ("files//python", []), ("sessions/x", []),
])
def test_dispatch_by_first_segment(view, path, expected):
    assert view.list_dir("agent", path) == expected


def test_parts_reach_the_listers_as_written(view):
    assert view._list_stats("a", ["STATS"]) == STATS
    assert view._list_stats("a", ["stats", "x"]) == []
    assert view._list_files("a", ["files"]) == [entry("(empty)", "files", "directory")]


@pytest.mark.parametrize("call", [
    lambda v: v.list_dir(None), lambda v: v.list_dir("a", None), lambda v: v.list_dir(1, ""),
    lambda v: v.list_dir("a", 5), lambda v: v._list_files("a", "files"), lambda v: v._list_sessions(None, []),
    lambda v: v._contexts_to_nodes({}, "files"), lambda v: v._contexts_to_nodes([], None),
])
def test_type_errors_before_any_file_is_read(view, store, call):
    with pytest.raises(TypeError):
        call(view)
    assert os.listdir(str(store.agents_path)) == []


def test_files_folder_placeholder_and_agent_folder(view, store):
    assert view.list_dir("new", "files") == [entry("(empty)", "files", "directory")]
    assert sorted(os.listdir(os.path.join(str(store.agents_path), "new"))) == [
        "coding_sessions.json", "file_contexts.json", "settings.json"]


@pytest.mark.parametrize("languages,expected", [
    (["python", "go", "python"], [("go (1)", "files/go"), ("python (2)", "files/python")]),
    (["python", "cpp", "Go", "c", "go"], [("Go (1)", "files/Go"), ("c (1)", "files/c"), ("cpp (1)", "files/cpp"),
                                          ("go (1)", "files/go"), ("python (1)", "files/python")]),
    # A context without a language adds "other", which counts only stored "other".
    ([None], [("other (0)", "files/other")]),
    ([None, "other", "zig"], [("other (1)", "files/other"), ("zig (1)", "files/zig")]),
    (["éclair", "z"], [("z (1)", "files/z"), ("éclair (1)", "files/éclair")]),
])
def test_language_folders_in_code_point_order(view, store, languages, expected):
    records = []
    for i, language in enumerate(languages):
        r = record(f"{i:08d}-id", f"f{i}.py")
        if language is None:
            del r["language"]
        else:
            r["language"] = language
        records.append(r)
    put_contexts(store, "a", records)
    assert view.list_dir("a", "files") == [entry(n, p, "directory") for n, p in expected]
    assert view.list_dir("a", "FILES") == view.list_dir("a", "/files/")


def test_language_folder_lists_stored_order_with_short_ids(view, store):
    no_id = record("x", "noid.py")
    del no_id["id"]
    no_name = record("ffffffff-0000", "x")
    del no_name["file_name"]
    put_contexts(store, "a", [
        record("abcdef01-2345-6789", "my_module.py"), record("12", "short.py"), record("go000000-1", "m.go", "go"),
        record("abcdef01-9999", "my_module.py", last_accessed_at=""), no_id, no_name,
    ])
    assert view.list_dir("a", "files/python") == [
        entry("my_module.py", "files/python/abcdef01_my_module.py"),
        entry("short.py", "files/python/12_short.py"),
        entry("my_module.py", "files/python/abcdef01_my_module.py"),
        entry("noid.py", "files/python/unknown_noid.py"),
        entry("unknown", "files/python/ffffffff_unknown"),
    ]
    assert view.list_dir("a", "files/go") == [entry("m.go", "files/go/go000000_m.go")]
    assert view.list_dir("a", "files/Python") == []
    assert view.list_dir("a", "files/java") == []


@pytest.mark.parametrize("bad", [{"file_name": 5}, {"id": 12345678}, {"size_bytes": 1.5},
                                 {"last_accessed_at": 7}, {"token_estimate": 2.5}])
def test_a_stored_value_a_node_cannot_hold_fails_the_listing(view, store, bad):
    put_contexts(store, "a", [{**record("abcdef01", "a.py"), **bad}])
    with pytest.raises(TypeError):
        view.list_dir("a", "files/python")


def test_contexts_to_nodes_directly(view):
    nodes = view._contexts_to_nodes([record("1a2b3c4d-x", "app.py")], base_path="files/go")
    assert nodes == [entry("app.py", "files/go/1a2b3c4d_app.py")]


def test_sessions_folder_lists_the_last_twenty(view, store):
    sessions = [{"session_id": f"s{i:02d}-" + "x" * 30, "started_at": "2026-01-01T00:00:00"} for i in range(25)]
    sessions.append({"session_id": "abc"})
    sessions.append({"started_at": "2026-01-01T00:00:00"})
    put_sessions(store, "a", sessions)
    listed = view.list_dir("a", "sessions")
    assert len(listed) == 20
    assert listed[0] == entry("session_s07-xxxxxxxx.json", "sessions/s07-xxxxxxxx.json")
    assert listed[-2:] == [entry("session_abc.json", "sessions/abc.json"),
                           entry("session_unknown.json", "sessions/unknown.json")]
    put_sessions(store, "b", sessions[:3])
    assert [e["name"] for e in view.list_dir("b", "sessions")] == [
        "session_s00-xxxxxxxx.json", "session_s01-xxxxxxxx.json", "session_s02-xxxxxxxx.json"]


def test_sessions_folder_of_a_new_agent(view, store):
    assert view.list_dir("n", "sessions") == []
    assert os.path.exists(os.path.join(str(store.agents_path), "n", "coding_sessions.json"))


def test_snapshots_folder_lists_newest_twenty(view, store):
    put_contexts(store, "a", [record("abcdef01", "a.py")])
    assert view.list_dir("a", "snapshots") == []
    shas = [view.commit_snapshot("a", f"m{i}") for i in range(30)]
    listed = view.list_dir("a", "snapshots")
    assert listed == [entry(f"{s[:8]}_m{i}.json", f"snapshots/{s[:8]}.json") for i, s in reversed(list(enumerate(shas)))][:20]
    assert view.list_dir("a", "snapshots/x") == []


@pytest.mark.parametrize("message,name_tail", [("x" * 60, "x" * 40 + ".json"), ("a/b c", "a/b c.json"),
                                               ("", ".json")])
def test_snapshot_entry_names(view, store, message, name_tail):
    put_contexts(store, "a", [record("abcdef01", "a.py")])
    sha = view.commit_snapshot("a", message)
    assert view.list_dir("a", "snapshots") == [entry(sha[:8] + "_" + name_tail, f"snapshots/{sha[:8]}.json")]


def test_snapshots_folder_with_an_unreadable_history_is_empty(view, store):
    put_contexts(store, "a", [record("abcdef01", "a.py")])
    sha = view.commit_snapshot("a")
    ref = os.path.join(str(store.root_path), ".nimbrel", "refs", "agents", "a")
    with open(ref, "w") as handle:
        handle.write("not a commit id\n")
    assert view.list_dir("a", "snapshots") == []
    assert view.list_dir("../x", "snapshots") == []  # an agent name the history refuses
    assert sha


def test_history_store_on_demand(view, store):
    history = os.path.join(str(store.root_path), ".nimbrel")
    view.list_dir("a", "files")
    view.list_dir("a", "sessions")
    view.read_file("a", "stats/token_savings.json")
    assert not os.path.exists(history)
    assert view._dag is None
    first = view.dag
    assert first is view.dag and view._dag is first
    assert os.path.isfile(os.path.join(history, "HEAD"))
    for sub in ("objects", "refs/heads", "refs/tags", "refs/agents"):
        assert os.path.isdir(os.path.join(history, sub))


def test_history_store_unavailable_then_available(view, store, monkeypatch):
    for name in ("quarrin_mcp.nimbrel.ostrel", "nimbrel.ostrel"):
        monkeypatch.setitem(sys.modules, name, None)
    assert view.dag is None and view._dag is None
    assert view.list_dir("a", "snapshots") == [entry("(no .nimbrel initialized)", "snapshots")]
    assert view.list_dir("a", "snapshots/x") == [entry("(no .nimbrel initialized)", "snapshots")]
    assert not os.path.exists(os.path.join(str(store.root_path), ".nimbrel"))
    monkeypatch.undo()
    assert view.dag is not None  # the next access tries again


def test_history_folder_that_cannot_be_created_raises(view, store):
    with open(os.path.join(str(store.root_path), ".nimbrel"), "w") as handle:
        handle.write("in the way")
    with pytest.raises(OSError):
        view.dag
    with pytest.raises(OSError):
        view.commit_snapshot("a")
    assert view._dag is None
