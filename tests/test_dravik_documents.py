"""The agent memory store's documents, through the Python module."""

import json

import pytest

from dravik_support import root, store  # noqa: F401  (fixtures)
from host_clock import in_order

DOCUMENT_KEYS = ["id", "filename", "content", "folder", "content_type", "size_bytes", "description", "tags",
                 "metadata", "agent_id", "created_at", "updated_at"]


def documents_file(root, folder="a"):
    return root / "agents" / folder / "documents.json"


def test_document_defaults_key_order_and_log(store, root):
    doc_id = store.add_document("a", "notes.md", "hello")
    text = documents_file(root).read_text()
    [document] = json.loads(text)
    assert text == json.dumps([document], indent=2)
    assert list(document) == DOCUMENT_KEYS
    assert document["id"] == doc_id
    assert {k: document[k] for k in DOCUMENT_KEYS[1:10]} == {
        "filename": "notes.md", "content": "hello", "folder": "knowledge", "content_type": "markdown",
        "size_bytes": 5, "description": "", "tags": [], "metadata": {}, "agent_id": "a"}
    assert in_order(document["created_at"], document["updated_at"])
    [entry] = store.list_logs("a")
    assert (entry["log_type"], entry["action"], entry["resource_type"], entry["resource_id"], entry["actor_type"],
            entry["actor_id"]) == ("mutation", "create", "document", doc_id, "user", "a")


@pytest.mark.parametrize("content, size", [("", 0), ("abc", 3), ("abé", 4), ("日本", 6), ("a😀", 5)])
def test_size_bytes_is_the_utf8_length(store, content, size):
    doc_id = store.add_document("a", "f", content)
    document = store.get_document_by_id("a", doc_id)
    assert (document["content"], document["size_bytes"]) == (content, size)


class Opaque:
    def __str__(self):
        return "opaque!"


def test_every_argument_by_keyword(store, root):
    doc_id = store.add_document(agent_id="a", filename="ré.md", content="c", folder="k/sub", content_type="text",
                                description="d", tags=["t", Opaque()], metadata={"path": "/x", "o": Opaque()})
    document = store.get_document_by_id("a", doc_id)
    assert (document["filename"], document["folder"], document["content_type"], document["description"],
            document["tags"], document["metadata"]) == ("ré.md", "k/sub", "text", "d", ["t", "opaque!"],
                                                        {"path": "/x", "o": "opaque!"})
    assert "\\u00e9" in documents_file(root).read_text()
    assert store.get_document_by_id("a", store.add_document("a", "f", "c", "knowledge", "markdown", "", [], {}))[
        "tags"] == []


def test_list_and_count_by_exact_folder(store, root):
    documents_file(root).parent.mkdir(parents=True)
    stamps = [f"2024-01-01T00:00:{s:02d}" for s in (3, 1, 3, 8, 2)] * 12
    folders = ["knowledge", "knowledge/sub", "notes"]
    stored = [{"id": f"d{i}", "folder": folders[i % 3], "created_at": t} for i, t in enumerate(stamps)]
    documents_file(root).write_text(json.dumps(stored, indent=2))

    def expected(folder=None, limit=50):
        kept = [d for d in stored if not folder or d["folder"] == folder]
        return sorted(kept, key=lambda d: d["created_at"], reverse=True)[:limit]

    assert store.list_documents("a") == expected() and len(expected()) == 50
    for folder, limit in [("knowledge", 100), ("", 7), (None, -5), ("notes", 0), ("know", 10), ("notes", 3.7)]:
        assert store.list_documents("a", folder, limit) == expected(folder, int(limit))
    assert [store.count_documents("a", f) for f in (None, "", "knowledge", "knowledge/sub", "nowhere")] == [
        60, 60, 20, 20, 0]


def test_lookup_by_prefix_delete_by_exact_id(store):
    first = store.add_document("a", "one", "1")
    second = store.add_document("a", "two", "2")
    assert store.get_document_by_id("a", second[:8])["id"] == second
    assert store.get_document_by_id("a", "")["id"] == first
    assert store.get_document_by_id("a", second + "0") is None
    logs = store.count_logs("a")
    assert store.delete_document("a", second[:8]) is False
    assert store.delete_document("a", "no such id") is False
    assert store.count_logs("a") == logs  # a miss logs nothing
    assert store.delete_document("a", second) is True
    assert [d["id"] for d in store.list_documents("a")] == [first]
    entry = store.list_logs("a", limit=1)[0]
    assert (entry["action"], entry["resource_type"], entry["resource_id"], entry["actor_type"]) == (
        "delete", "document", second, "user")
    assert store.count_logs("a") == logs + 1
    assert store.delete_document("a", second) is False


def test_documents_are_never_staged(store):
    store.add_document("a", "f", "c")
    assert store.commit_state("a", "m") is None
    assert store.search_memory("a", "c") == []


@pytest.mark.parametrize("call", [
    lambda s: s.add_document("a", None, "c"),
    lambda s: s.add_document("a", "f", b"c"),
    lambda s: s.add_document("a", "f", "c", folder=None),
    lambda s: s.add_document("a", "f", "c", content_type=1),
    lambda s: s.add_document("a", "f", "c", description=None),
    lambda s: s.add_document("a", "f", "c", tags=("t",)),
    lambda s: s.add_document("a", "f", "c", metadata=[]),
    lambda s: s.get_document_by_id("a", 1),
    lambda s: s.list_documents("a", folder=1),
    lambda s: s.list_documents("a", limit=None),
    lambda s: s.delete_document(None, "x"),
    lambda s: s.count_documents("a", folder=b"k"),
])
def test_wrong_argument_types_touch_nothing(store, root, call):
    with pytest.raises(TypeError):
        call(store)
    assert not (root / "agents" / "a").exists()


def test_unencodable_content_and_empty_agent_store_nothing(store, root):
    with pytest.raises(UnicodeEncodeError,
                       match="^'utf-8' codec can't encode character '\\\\ud800' in position 5: surrogates not allowed$"):
        store.add_document("a", "f", "lone \ud800 surrogate")
    with pytest.raises(ValueError):
        store.add_document("", "f", "c")
    assert list((root / "agents").iterdir()) == []
