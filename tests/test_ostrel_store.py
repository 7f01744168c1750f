"""Ostrel: the store layout and the object files."""
import gzip
import hashlib
import json
import os
import zlib

import pytest

from quarrin_mcp.nimbrel import ostrel
from ostrel_helpers import (blob_map, canonical, object_file, read_bytes, sha_of, tree_snapshot,
                            write_bytes)


@pytest.fixture
def store(tmp_path):
    return ostrel.Ostrel(str(tmp_path / "hist"))


def make_blob(content="hello", **kw):
    kw.setdefault("created_at", "2024-01-02T03:04:05.000006")
    return ostrel.MemoryBlob(content, **kw)


def test_fresh_store_layout(tmp_path):
    root = tmp_path / "hist"
    s = ostrel.Ostrel(str(root))
    assert s.root_path == str(root)
    assert s.objects_path == str(root / "objects")
    assert s.refs_path == str(root / "refs")
    assert s.heads_path == str(root / "refs" / "heads")
    assert s.tags_path == str(root / "refs" / "tags")
    assert s.agents_path == str(root / "refs" / "agents")
    snap = tree_snapshot(root)
    assert sorted(snap) == ["./", "HEAD", "objects/", "refs/", "refs/agents/", "refs/heads/", "refs/tags/"]
    assert snap["HEAD"][0] == b"ref: refs/heads/main\n"
    assert len(snap["HEAD"][0]) == 21
    for folder in ["objects/", "refs/agents/", "refs/heads/", "refs/tags/"]:
        assert snap[folder][1:] == ([], [])


@pytest.mark.parametrize("head", [b"ref: refs/heads/other\n", b"", b"garbage"])
def test_constructing_again_changes_nothing(tmp_path, head):
    root = tmp_path / "hist"
    ostrel.Ostrel(str(root))
    write_bytes(root / "HEAD", head)
    sha = ostrel.Ostrel(str(root)).store_blob(make_blob())
    before = tree_snapshot(root)
    s = ostrel.Ostrel(str(root))
    s._ensure_dirs()
    assert tree_snapshot(root) == before
    assert read_bytes(root / "HEAD") == head
    assert s.object_exists(sha)


@pytest.mark.parametrize(
    "given, expected",
    [("./.nimbrel", ".nimbrel"), ("a/../b", "b"), ("x/", "x"), ("", ""), ("x//y/./z", "x/y/z")],
)
def test_relative_roots_resolve_against_the_working_directory(tmp_path, monkeypatch, given, expected):
    monkeypatch.chdir(tmp_path)
    s = ostrel.Ostrel(given)
    assert s.root_path == (os.path.join(str(tmp_path), expected) if expected else str(tmp_path))
    assert os.path.isfile(os.path.join(s.root_path, "HEAD"))
    # A later change of directory does not move the store.
    other = tmp_path / "elsewhere"
    other.mkdir()
    monkeypatch.chdir(other)
    sha = s.store_blob(make_blob())
    assert os.path.isfile(object_file(s.root_path, sha))


def test_default_root_is_nimbrel_in_the_working_directory(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert ostrel.Ostrel().root_path == str(tmp_path / ".nimbrel")


def test_store_blob_writes_the_compressed_canonical_text_once(store):
    blob = make_blob("Caf\u00e9\nbar", memory_type="semantic", importance=0.7, tags=["x"],
                     metadata={"b": 1, "a": True}, created_at="2024-05-06T07:08:09.123456")
    sha = store.store_blob(blob)
    assert sha == blob.sha == "4c1ecb4f4c911bd37b7cb77666020fd4c1248f66ce9edd9d3c4cf1d599cd6e51"
    path = object_file(store.root_path, sha)
    assert path == store._object_path(sha)
    assert path == os.path.join(store.objects_path, "4c", sha[2:])
    data = read_bytes(path)
    assert data[:2] == b"\x78\x9c"
    text = canonical(blob.to_dict()).encode()
    assert data == zlib.compress(text)
    assert hashlib.sha256(zlib.decompress(data)).hexdigest() == sha
    assert os.listdir(os.path.dirname(path)) == [sha[2:]]

    # Storing again returns the same id and leaves the file untouched, even
    # when its content was changed on disk in between.
    write_bytes(path, b"changed")
    ino = os.stat(path).st_ino
    assert store.store_blob(blob) == sha
    assert read_bytes(path) == b"changed"
    assert os.stat(path).st_ino == ino


def test_store_tree_and_commit_round_trip(store):
    blob_sha = store.store_blob(make_blob())
    tree = ostrel.CognitiveTree([ostrel.TreeEntry("episodic", blob_sha, "episodic/" + blob_sha[:12], "hello")])
    tree_sha = store.store_tree(tree)
    commit = ostrel.MemoryCommit(tree_sha, "msg", "au", "ag", [], "2024-01-01T00:00:00", {"added": 1, "total": 1})
    commit_sha = store.store_commit(commit)
    assert (tree_sha, commit_sha) == (tree.sha, commit.sha)
    assert store.get_tree(tree_sha).to_dict() == tree.to_dict()
    assert store.get_commit(commit_sha).to_dict() == commit.to_dict()
    assert store.get_blob(blob_sha).to_dict() == make_blob().to_dict()
    assert store.read_object(commit_sha) == commit.to_dict()
    for sha, obj in [(tree_sha, tree), (commit_sha, commit)]:
        assert read_bytes(object_file(store.root_path, sha)) == zlib.compress(canonical(obj.to_dict()).encode())
    # the kinds do not mix
    assert store.get_tree(blob_sha) is None
    assert store.get_blob(commit_sha) is None
    assert store.get_commit(tree_sha) is None


def test_write_object_replaces_and_returns_the_id(store):
    sha = "ab" * 32
    assert store.write_object({"type": "blob", "content": "one"}, sha) == sha
    path = object_file(store.root_path, sha)
    assert store.read_object(sha) == {"type": "blob", "content": "one"}
    assert store.write_object({"type": "blob", "content": "two"}, sha) == sha
    assert store.read_object(sha) == {"content": "two", "type": "blob"}
    assert read_bytes(path) == zlib.compress(b'{"content": "two", "type": "blob"}')
    assert os.listdir(os.path.dirname(path)) == [sha[2:]]


@pytest.mark.parametrize("payload", [{}, {"content": "c"}, {"type": "Commit", "tree": "t", "message": "m"}])
def test_get_answers_none_for_maps_without_the_right_type(store, payload):
    sha = "cd" * 32
    store.write_object(payload, sha)
    assert store.get_commit(sha) is None
    assert store.get_blob(sha) is None
    assert store.read_object(sha) == payload


def test_get_propagates_a_malformed_map(store):
    sha = "ef" * 32
    store.write_object({"type": "blob", "memory_type": "x"}, sha)
    with pytest.raises(KeyError):
        store.get_blob(sha)
    store.write_object({"type": "tree", "entries": [{"mode": "m"}]}, sha)
    with pytest.raises(TypeError):
        store.get_tree(sha)


INVALID_IDS = ["A" * 64, "a" * 63, "a" * 65, "", "../" + "a" * 61, "ab/" + "c" * 61, "a" * 62 + "..",
               "a" * 63 + "\x00", "g" * 64, "\u00e9" * 64]


@pytest.mark.parametrize("bad", INVALID_IDS)
def test_invalid_ids_name_nothing_and_touch_nothing(store, bad):
    store.store_blob(make_blob())
    before = tree_snapshot(store.root_path)
    assert store.read_object(bad) is None
    assert store.object_exists(bad) is False
    assert store.get_blob(bad) is None
    assert store.get_tree(bad) is None
    assert store.get_commit(bad) is None
    with pytest.raises(ValueError):
        store.write_object({"type": "blob", "content": "x"}, bad)
    assert tree_snapshot(store.root_path) == before


def test_absent_valid_id_creates_no_folder(store):
    sha = "0f" * 32
    assert store.read_object(sha) is None
    assert store.object_exists(sha) is False
    assert store.get_blob(sha) is None
    assert os.listdir(store.objects_path) == []


@pytest.mark.parametrize("content", [b"", b"\x78\x9c\x01\x02"], ids=["empty", "truncated"])
def test_damaged_object_files_are_present_but_unreadable(store, content):
    blob = make_blob()
    path = object_file(store.root_path, blob.sha)
    os.makedirs(os.path.dirname(path))
    write_bytes(path, content)
    assert store.object_exists(blob.sha) is True
    assert store.store_blob(blob) == blob.sha
    assert read_bytes(path) == content
    with pytest.raises(Exception) as info:
        store.read_object(blob.sha)
    assert not isinstance(info.value, (TypeError, KeyError))
    with pytest.raises(Exception):
        store.get_blob(blob.sha)


def _place(store, sha, raw):
    path = object_file(store.root_path, sha)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    write_bytes(path, raw)


def test_read_object_accepts_any_layout_and_level(store):
    text = json.dumps({"type": "blob", "content": "x", "n": [1, 2.0]}, indent=2).encode()
    for level, sha in [(1, "11" * 32), (9, "99" * 32), (0, "00" * 32)]:
        _place(store, sha, zlib.compress(text, level))
        assert store.read_object(sha) == {"type": "blob", "content": "x", "n": [1, 2.0]}


@pytest.mark.parametrize(
    "raw, error",
    [
        (gzip.compress(b'{"type": "blob"}'), Exception),
        (zlib.compress(b'{"type": "blob"}')[2:-4], Exception),
        (zlib.compress(b"[1, 2]"), TypeError),
        (zlib.compress(b'"text"'), TypeError),
        (zlib.compress(b"null"), TypeError),
        (zlib.compress(b'{"type": "blob",}'), json.JSONDecodeError),
        (zlib.compress(b'{"content": "\xff"}'), ValueError),
    ],
    ids=["gzip", "raw-deflate", "array", "string", "null", "bad-json", "bad-utf8"],
)
def test_read_object_refuses_other_payloads(store, raw, error):
    sha = "5a" * 32
    _place(store, sha, raw)
    with pytest.raises(error):
        store.read_object(sha)


@pytest.mark.parametrize(
    "call",
    [
        lambda s: s.read_object(None),
        lambda s: s.object_exists(5),
        lambda s: s.get_blob(b"a" * 64),
        lambda s: s.write_object([("type", "blob")], "a" * 64),
        lambda s: s.write_object({"type": "blob"}, None),
        lambda s: s.store_blob({"content": "x"}),
        lambda s: s.store_tree(make_blob()),
        lambda s: s.store_commit(None),
    ],
)
def test_wrong_argument_types_are_type_errors(store, call):
    before = tree_snapshot(store.root_path)
    with pytest.raises(TypeError):
        call(store)
    assert tree_snapshot(store.root_path) == before


def test_root_path_must_be_a_string(tmp_path):
    with pytest.raises(TypeError):
        ostrel.Ostrel(5)


def test_a_plain_file_where_the_root_must_be_is_an_os_error(tmp_path):
    write_bytes(tmp_path / "file", b"x")
    with pytest.raises(OSError):
        ostrel.Ostrel(str(tmp_path / "file"))


def test_object_ids_match_the_host_digest_of_the_stored_text(store):
    blobs = [make_blob("m%d \u00e9 \U0001F600" % i, importance=i / 3, metadata={"i": i, "f": i / 7})
             for i in range(20)]
    for blob in blobs:
        sha = store.store_blob(blob)
        raw = zlib.decompress(read_bytes(object_file(store.root_path, sha)))
        assert raw.isascii()
        assert hashlib.sha256(raw).hexdigest() == sha == sha_of(blob.to_dict())
        assert json.loads(raw) == blob_map(blob.content, importance=blob.importance, metadata=blob.metadata)


def test_known_objects_are_stored_byte_for_byte(store):
    path = os.path.join(os.path.dirname(__file__), "data", "ostrel_known_objects.json")
    with open(path, encoding="utf-8") as f:
        known = json.load(f)
    for item in known:
        if item["kind"] == "blob":
            sha = store.store_blob(ostrel.MemoryBlob(**item["args"]))
        elif item["kind"] == "tree":
            sha = store.store_tree(ostrel.CognitiveTree([ostrel.TreeEntry(**e) for e in item["args"]["entries"]]))
        else:
            sha = store.store_commit(ostrel.MemoryCommit(**item["args"]))
        assert sha == item["id"]
        assert read_bytes(object_file(store.root_path, sha)) == zlib.compress(item["canonical"].encode("ascii"))
    assert store.get_commit(known[3]["id"]).tree_sha == known[2]["id"]
    assert store.get_tree(known[2]["id"]).entries[0].sha == known[0]["id"]
