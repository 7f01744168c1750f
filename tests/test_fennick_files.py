"""Code folder view: reading, writing and deleting virtual files, and the two
store operations they go through."""
import hashlib
import json
import os
import re

import pytest

from quarrin_mcp.nimbrel_coding import models
from fennick_support import put_contexts, put_sessions, record, store, view  # noqa: F401

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
METADATA_KEYS = ["file_path", "language", "line_count", "size_bytes", "content_hash", "token_estimate",
                 "access_count", "created_at", "last_accessed_at", "keywords"]
CONTEXT_KEYS = ["id", "file_path", "file_name", "content", "language", "agent_id", "session_id", "keywords",
                "content_summary", "line_count", "size_bytes", "token_estimate", "content_hash", "chunks",
                "created_at", "last_accessed_at", "file_modified_at", "access_count"]


def contexts(store, agent="a"):
    return store._load_agent_data(agent, "file_contexts")


def contexts_bytes(store, agent="a"):
    with open(os.path.join(str(store.agents_path), agent, "file_contexts.json"), "rb") as handle:
        return handle.read()


# ---- reading ---------------------------------------------------------------

def test_read_an_indexed_file_gives_defaults(view, store):
    stored = record("1a2b3c4d-0000", "app.py", last_accessed_at="2026-02-02T00:00:00")
    put_contexts(store, "a", [record("99999999", "z.py"), stored])
    read = view.read_file("a", "files/python/1a2b3c4d_app.py")
    assert list(read) == ["content", "metadata", "type"]
    assert read["content"] == "" and read["type"] == "python"
    assert list(read["metadata"]) == METADATA_KEYS
    assert read["metadata"] == {
        "file_path": "src/app.py", "language": "python", "line_count": 0, "size_bytes": 0,
        "content_hash": "h" * 64, "token_estimate": 10, "access_count": 1, "created_at": "2026-01-01T00:00:00",
        "last_accessed_at": "2026-02-02T00:00:00", "keywords": []}
    # The language segment and the rest of the name are not compared; the
    # category is matched in any case; reading counts no access.
    for path in ("files/go/1a2b3c4d_app.py", "FILES/python/1a2b3c4d_other", "/files/x/1a2b_y/"):
        assert view.read_file("a", path) == read
    assert contexts(store) == [record("99999999", "z.py"), stored]


def test_read_a_bare_record_uses_every_default(view, store):
    put_contexts(store, "a", [{"id": "abc"}])
    assert view.read_file("a", "files/x/abc_y") == {
        "content": "", "type": "text",
        "metadata": {"file_path": "", "language": "", "line_count": 0, "size_bytes": 0, "content_hash": "",
                     "token_estimate": 0, "access_count": 0, "created_at": "", "last_accessed_at": "",
                     "keywords": []}}


@pytest.mark.parametrize("path", [
    "", "files", "sessions", "files/python", "files/python/app.py", "files/python/_app.py",
    "files/python/ffff_app.py", "unknown/x", "stats", "stats/other.json", "snapshots",
])
def test_paths_that_name_nothing_read_none(view, store, path):
    put_contexts(store, "a", [record("1a2b3c4d", "app.py")])
    put_sessions(store, "a", [{"session_id": "s1"}])
    assert view.read_file("a", path) is None


def test_read_type_errors(view):
    for args in (("a", 5), (None, "files/x/1_a"), ("a", None)):
        with pytest.raises(TypeError):
            view.read_file(*args)


def test_read_a_session_as_json_text(view, store):
    sessions = [{"session_id": "0123456789abcdef-1", "note": "caf\u00e9 \U0001F600", "n": 1.5, "z": None},
                {"session_id": "0123456789abZZZ", "a": [1, {"b": True}]}]
    put_sessions(store, "a", sessions)
    first = view.read_file("a", "sessions/0123456789ab.json")
    assert first == {"content": json.dumps(sessions[0], indent=2), "metadata": {}, "type": "json"}
    assert "\\u00e9 \\ud83d\\ude00" in first["content"]
    assert view.read_file("a", "sessions/0123456789abZ.json")["content"] == json.dumps(sessions[1], indent=2)
    assert view.read_file("a", "sessions/.json") == first
    # The listed entry name is not an id.
    assert view.read_file("a", "sessions/session_0123456789ab.json") is None


def test_read_snapshots_by_prefix(view, store):
    put_contexts(store, "a", [record("1a2b3c4d", "app.py")])
    shas = [view.commit_snapshot("a", f"m{i}") for i in range(22)]
    newest = view.read_file("a", f"snapshots/{shas[-1][:8]}.json")
    export = json.loads(newest["content"])
    assert newest["metadata"] == {"commit_sha": shas[-1]} and newest["type"] == "json"
    assert newest["content"] == json.dumps(view.get_snapshot("a", shas[-1]), indent=2)
    assert export["commit"] == shas[-1] and export["memory_count"] == 22
    assert view.read_file("a", f"snapshots/{shas[-1][:8]}_m21.json") == newest
    # Beyond the 20 newest a short id is taken as given; a whole id still works.
    old_short = view.read_file("a", f"snapshots/{shas[0][:8]}.json")
    assert json.loads(old_short["content"]) == {"error": "Commit not found"}
    assert old_short["metadata"] == {"commit_sha": shas[0][:8]}
    old_full = view.read_file("a", f"snapshots/{shas[0]}.json")
    assert json.loads(old_full["content"])["commit"] == shas[0]
    assert json.loads(view.read_file("a", "snapshots/.json")["content"]) == {"error": "No commits yet"}


def test_read_stats_files(view, store):
    put_contexts(store, "a", [record("1a2b3c4d", "app.py")])
    overview = json.dumps(view.get_stats("a"), indent=2)
    savings = json.dumps(store.get_token_savings_report("a"), indent=2)
    for name in ("overview.json", "my_overview.txt", "token_savings_overview"):
        assert view.read_file("a", "stats/" + name) == {"content": overview, "metadata": {}, "type": "json"}
    assert view.read_file("a", "stats/token_savings.json") == {"content": savings, "metadata": {}, "type": "json"}


# ---- writing ---------------------------------------------------------------

def test_write_with_defaults_stores_a_content_context(view, store):
    content = "x = 1\r\ny = 'é'\n\x0bz\n"
    cid = view.write_file("a", "files/python/new.py", content)
    assert UUID4.match(cid)
    (ctx,) = contexts(store)
    assert list(ctx) == CONTEXT_KEYS
    assert ctx["id"] == cid
    assert (ctx["file_path"], ctx["file_name"], ctx["language"]) == ("virtual/python/new.py", "new.py", "python")
    assert (ctx["session_id"], ctx["keywords"], ctx["content_summary"], ctx["chunks"]) == ("", [], "", [])
    assert ctx["content"] == content and ctx["agent_id"] == "a"
    assert ctx["line_count"] == len(content.splitlines()) == 4
    assert ctx["size_bytes"] == len(content.encode()) and ctx["size_bytes"] != len(content)
    assert ctx["token_estimate"] == int(len(content) * models.TOKENS_PER_CHAR_RATIO)
    assert ctx["content_hash"] == hashlib.sha256(content.encode()).hexdigest()
    assert ctx["access_count"] == 1 and ctx["created_at"] == ctx["last_accessed_at"]
    read = view.read_file("a", f"files/python/{cid[:8]}_new.py")
    assert read["content"] == content and read["metadata"]["size_bytes"] == ctx["size_bytes"]


@pytest.mark.parametrize("path,metadata,expected", [
    ("files/python/a.py", {"file_path": "src/./a.py", "keywords": ["k1", "k2"], "other": object()},
     ("src/a.py", "a.py", "python", ["k1", "k2"], "", "")),
    ("files/python/a.py", {}, ("virtual/python/a.py", "a.py", "python", [], "", "")),
    ("FILES/Python/a.py", None, ("virtual/Python/a.py", "a.py", "Python", [], "", "")),
    ("files/python/pkg/mod.py", None, ("virtual/python/pkg", "pkg", "python", [], "", "")),
    ("/files/go/m.go/", {"session_id": "s", "content_summary": "sum", "keywords": None},
     ("virtual/go/m.go", "m.go", "go", [], "s", "sum")),
    ("files/go/m.go", {"session_id": None, "content_summary": None}, ("virtual/go/m.go", "m.go", "go", [], "", "")),
])
def test_write_metadata_and_path_forms(view, store, path, metadata, expected):
    assert view.write_file("a", path, "body", metadata) is not None
    (ctx,) = contexts(store)
    got = (ctx["file_path"], ctx["file_name"], ctx["language"], ctx["keywords"], ctx["session_id"],
           ctx["content_summary"])
    assert got == expected


@pytest.mark.parametrize("path", [
    "files/python", "files", "sessions/a/b", "stats/x/y", "snapshots/a/b",
    # "." or ".." would fold the default path onto another file.
    "files/../app.py", "files/./app.py", "files/python/..", "files/python/.",
])
def test_refused_writes_touch_nothing(view, store, path):
    put_contexts(store, "a", [record("1a2b3c4d", "app.py", file_path="app.py")])
    before = contexts_bytes(store)
    assert view.write_file("a", path, "replaced") is None
    assert contexts_bytes(store) == before


@pytest.mark.parametrize("args,name", [
    (("a", "files/python/a.py", 5), "content"), (("a", "files/python/a.py", "x", []), "metadata"),
    ((None, "files/python/a.py", "x"), "agent_id"), (("a", b"files/python/a.py", "x"), "virtual_path"),
    (("a", "files/python/a.py", "x", {"file_path": None}), "file_path"),
    (("a", "files/python/a.py", "x", {"keywords": "k"}), "keywords"),
    (("a", "files/python/a.py", "x", {"keywords": [1]}), "keywords"),
    (("a", "files/python/a.py", "x", {"session_id": 3}), "session_id"),
])
def test_write_type_errors_store_nothing(view, store, args, name):
    with pytest.raises(TypeError, match=name):
        view.write_file(*args)
    assert contexts(store) == []


def test_second_write_replaces_by_normalised_path(view, store):
    first = view.write_file("a", "files/python/a.py", "one", {"file_path": "src/a.py"})
    store.store_file_chunks("a", "lib/b.py", [])
    before = contexts(store)[0]
    second = view.write_file("a", "files/python/a.py", "two\n", {"file_path": "src/x/../a.py"})
    assert second == first
    ctx, other = contexts(store)
    assert (ctx["content"], ctx["created_at"], ctx["access_count"]) == ("two\n", before["created_at"], 2)
    assert other["file_path"] == "lib/b.py"


# ---- the two store operations ----------------------------------------------

def test_store_file_context_answer_and_symbol_index(store):
    store._update_global_index("src/a.py", ["f", "g"])
    store._update_global_index("src/b.py", ["g"])
    answer = store.store_file_context(agent_id="a", file_path="src/./a.py", content="def f(): pass\n",
                                      language="python", session_id=None, keywords=None, content_summary=None)
    assert list(answer) == ["context_id", "file_path"] and answer["file_path"] == "src/a.py"
    assert UUID4.match(answer["context_id"])
    with open(store.global_index_path, encoding="utf-8") as handle:
        assert json.load(handle) == {"g": ["src/b.py"]}


@pytest.mark.parametrize("override,name", [
    ({"file_path": None}, "file_path"), ({"content": 1}, "content"), ({"language": None}, "language"),
    ({"session_id": 2}, "session_id"), ({"keywords": ("k",)}, "keywords"), ({"keywords": ["k", 1]}, "keywords"),
    ({"content_summary": []}, "content_summary"), ({"agent_id": None}, "agent_id"),
])
def test_store_file_context_refuses_wrong_types(store, override, name):
    args = {"agent_id": "a", "file_path": "a.py", "content": "x", "language": "python", "session_id": "",
            "keywords": [], "content_summary": "", **override}
    with pytest.raises(TypeError, match=name):
        store.store_file_context(**args)
    assert contexts(store) == []


def test_store_operations_take_names_only(store):
    with pytest.raises(TypeError):
        store.store_file_context("a", "a.py", "x", "python")
    with pytest.raises(TypeError):
        store.delete_context("a", "id")
    with pytest.raises(ValueError):
        store.store_file_context(agent_id="", file_path="a.py", content="x", language="python")


def test_delete_context_drops_exact_ids_only(store):
    put_contexts(store, "a", [record("id-1", "a.py"), record("id-10", "b.py"), record("id-1", "c.py")])
    store._update_global_index("src/a.py", ["f"])
    store._update_global_index("src/b.py", ["g"])
    assert store.delete_context(agent_id="a", context_id="id-1") == {"deleted_count": 2}
    assert [c["file_name"] for c in contexts(store)] == ["b.py"]
    with open(store.global_index_path, encoding="utf-8") as handle:
        assert json.load(handle) == {"g": ["src/b.py"]}
    before = contexts_bytes(store)
    stamp = os.stat(os.path.join(str(store.agents_path), "a", "file_contexts.json")).st_mtime_ns
    assert store.delete_context(agent_id="a", context_id="id") == {"deleted_count": 0}
    assert contexts_bytes(store) == before
    assert os.stat(os.path.join(str(store.agents_path), "a", "file_contexts.json")).st_mtime_ns == stamp


# ---- deleting --------------------------------------------------------------

def test_delete_a_listed_file(view, store):
    keep = record("abcdef01-keep", "keep.py")
    put_contexts(store, "a", [keep, record("1a2b3c4d-0000", "app.py")])
    assert view.delete_file("a", "files/go/1a2b3c4d_app.py") is True
    assert contexts(store) == [keep]
    assert view.delete_file("a", "files/go/1a2b3c4d_app.py") is False


def test_delete_needs_the_listed_name_too(view, store):
    # A written name such as db_utils.py must not delete a file whose id
    # merely begins with "db".
    victim = record("db5e0000-1111", "models.py")
    put_contexts(store, "a", [victim, record("a0000000", "a.py")])
    assert view.delete_file("a", "files/python/db_utils.py") is False
    assert view.delete_file("a", "files/python/a_star.py") is False
    assert contexts(store) == [victim, record("a0000000", "a.py")]
    assert view.delete_file("a", "files/python/db5e0000_models.py") is True


def test_delete_a_record_without_a_file_name(view, store):
    bare = {"id": "77777777-x"}
    put_contexts(store, "a", [bare])
    assert view.list_dir("a", "files/other") == []
    assert view.delete_file("a", "files/x/77777777_unknown") is True


@pytest.mark.parametrize("path", ["files/python/app.py", "files/python/_app.py", "files/python",
                                  "stats/overview.json", "sessions/x/1a2b3c4d_app.py", "files/python/ffff_app.py"])
def test_deletes_that_name_nothing(view, store, path):
    put_contexts(store, "a", [record("1a2b3c4d", "app.py")])
    before = contexts_bytes(store)
    assert view.delete_file("a", path) is False
    assert contexts_bytes(store) == before


def test_delete_type_errors(view):
    for args in ((None, "files/python/1_a"), ("a", 3)):
        with pytest.raises(TypeError):
            view.delete_file(*args)
