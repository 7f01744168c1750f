"""History records: map forms, canonical text and object ids."""
import hashlib
import json
import math
import os
import re

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from quarrin_mcp.nimbrel import ostrel
from host_clock import Readings
from ostrel_helpers import canonical, sha_of

DATA = os.path.join(os.path.dirname(__file__), "data", "ostrel_known_objects.json")
with open(DATA, encoding="utf-8") as _f:
    KNOWN = json.load(_f)

TIMESTAMP = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?$")


def build(kind, args):
    if kind == "blob":
        return ostrel.MemoryBlob(**args)
    if kind == "tree":
        return ostrel.CognitiveTree([ostrel.TreeEntry(**e) for e in args["entries"]])
    return ostrel.MemoryCommit(**args)


def record_class(kind):
    return {"blob": ostrel.MemoryBlob, "tree": ostrel.CognitiveTree, "commit": ostrel.MemoryCommit}[kind]


def test_object_type_members_are_their_strings():
    assert [m.value for m in ostrel.ObjectType] == ["blob", "tree", "commit"]
    assert ostrel.ObjectType.BLOB == "blob"
    assert ostrel.ObjectType.TREE == "tree"
    assert ostrel.ObjectType.COMMIT == "commit"
    assert isinstance(ostrel.ObjectType.COMMIT, str)
    assert ostrel.ObjectType("tree") is ostrel.ObjectType.TREE
    assert json.dumps({"type": ostrel.ObjectType.BLOB}) == '{"type": "blob"}'


@pytest.mark.parametrize("known", KNOWN, ids=[k["name"] for k in KNOWN])
def test_known_objects_have_their_fixed_text_and_id(known):
    # The fixture itself agrees with the host's digest of its text.
    assert hashlib.sha256(known["canonical"].encode()).hexdigest() == known["id"]
    record = build(known["kind"], known["args"])
    assert canonical(record.to_dict()) == known["canonical"]
    assert record.sha == known["id"]
    # from_dict of the map form rebuilds the same object.
    again = record_class(known["kind"]).from_dict(record.to_dict())
    assert again.sha == known["id"]
    assert again.to_dict() == record.to_dict()


def test_map_forms_keep_their_key_order():
    blob = ostrel.MemoryBlob("c", created_at="2024-01-01T00:00:00")
    assert list(blob.to_dict()) == ["type", "content", "memory_type", "importance", "tags",
                                    "keywords", "persons", "metadata", "created_at"]
    entry = ostrel.TreeEntry("episodic", "a" * 64, "episodic/" + "a" * 12, "n")
    assert entry.to_dict() == {"mode": "episodic", "sha": "a" * 64, "path": "episodic/" + "a" * 12, "name": "n"}
    assert list(entry.to_dict()) == ["mode", "sha", "path", "name"]
    tree = ostrel.CognitiveTree([entry])
    assert list(tree.to_dict()) == ["type", "entries"]
    assert tree.to_dict()["entries"] == [entry.to_dict()]
    commit = ostrel.MemoryCommit("t" * 64, "m", "au", "ag", timestamp="2024-01-01T00:00:00")
    assert list(commit.to_dict()) == ["type", "tree", "parents", "author", "agent_id",
                                      "message", "timestamp", "stats"]
    assert commit.to_dict()["tree"] == "t" * 64
    assert ostrel.MemoryCommit.from_dict(commit.to_dict()).tree_sha == "t" * 64


def test_constructors_take_positions_names_and_defaults():
    with Readings() as clock:
        blob = ostrel.MemoryBlob("text")
    assert (blob.content, blob.memory_type, blob.importance) == ("text", "episodic", 0.5)
    assert (blob.tags, blob.keywords, blob.persons, blob.metadata) == ([], [], [], {})
    assert TIMESTAMP.match(blob.created_at)
    assert clock.holds(blob.created_at), (blob.created_at, clock.shown())

    blob = ostrel.MemoryBlob("c", "semantic", 0.9, ["t"], ["k"], ["p"], {"m": 1}, "2024-01-01T00:00:00")
    assert (blob.memory_type, blob.importance, blob.tags, blob.keywords, blob.persons, blob.metadata,
            blob.created_at) == ("semantic", 0.9, ["t"], ["k"], ["p"], {"m": 1}, "2024-01-01T00:00:00")

    entry = ostrel.TreeEntry(mode="m", sha="s", path="p", name="n")
    assert (entry.mode, entry.sha, entry.path, entry.name) == ("m", "s", "p", "n")
    with pytest.raises(TypeError):
        ostrel.TreeEntry("m", "s", "p")

    assert ostrel.CognitiveTree().entries == []

    commit = ostrel.MemoryCommit("t", "m", "au", "ag")
    assert (commit.tree_sha, commit.message, commit.author, commit.agent_id) == ("t", "m", "au", "ag")
    assert (commit.parents, commit.stats) == ([], {})
    assert TIMESTAMP.match(commit.timestamp)
    commit = ostrel.MemoryCommit("t", "m", "au", "ag", ["p"], "2024-01-01T00:00:00", {"added": 1})
    assert (commit.parents, commit.timestamp, commit.stats) == (["p"], "2024-01-01T00:00:00", {"added": 1})


@pytest.mark.parametrize(
    "value, text",
    [
        (1, "1.0"),
        (1.0, "1.0"),
        (0.00001, "1e-05"),
        (0.0001, "0.0001"),
        (1.5e-07, "1.5e-07"),
        (100.0, "100.0"),
        (1e16, "1e+16"),
        (1e15, "1000000000000000.0"),
        (-0.0, "-0.0"),
        (0.1 + 0.2, "0.30000000000000004"),
        (math.inf, "Infinity"),
        (-math.inf, "-Infinity"),
        (math.nan, "NaN"),
    ],
)
def test_importance_is_written_as_the_host_writes_floats(value, text):
    blob = ostrel.MemoryBlob("c", importance=value, created_at="2024-01-01T00:00:00")
    form = blob.to_dict()
    assert isinstance(form["importance"], float)
    assert '"importance": ' + text + "," in canonical(form)
    assert blob.sha == sha_of(form)


@pytest.mark.parametrize(
    "content, escaped",
    [
        ("Caf\u00e9", "Caf\\u00e9"),
        ("\U0001F600", "\\ud83d\\ude00"),
        ("\x7f", "\\u007f"),
        ("a/b", "a/b"),
        ('say "hi"\\', 'say \\"hi\\"\\\\'),
        ("\b\f\n\r\t", "\\b\\f\\n\\r\\t"),
        ("\x00\x1f", "\\u0000\\u001f"),
        ("\u2028\uffff", "\\u2028\\uffff"),
    ],
)
def test_strings_are_escaped_to_pure_ascii(content, escaped):
    blob = ostrel.MemoryBlob(content, created_at="2024-01-01T00:00:00")
    assert canonical(blob.to_dict()).startswith('{"content": "' + escaped + '", ')
    assert blob.sha == sha_of(blob.to_dict())


def test_metadata_insertion_order_does_not_change_the_id():
    a = ostrel.MemoryBlob("c", metadata={"b": 1, "a": {"y": 2, "x": [1.0, True]}}, created_at="2024-01-01T00:00:00")
    b = ostrel.MemoryBlob("c", metadata={"a": {"x": [1.0, True], "y": 2}, "b": 1}, created_at="2024-01-01T00:00:00")
    assert a.sha == b.sha
    # integers and floats stay distinct
    c = ostrel.MemoryBlob("c", metadata={"b": 1.0, "a": {"x": [1.0, True], "y": 2}}, created_at="2024-01-01T00:00:00")
    assert c.sha != a.sha
    assert isinstance(c.metadata["b"], float) and isinstance(a.metadata["b"], int)


json_scalars = (st.none() | st.booleans() | st.integers(-(2**63), 2**63 - 1) | st.integers()
                | st.floats(allow_nan=False) | st.text(max_size=8))
json_values = st.recursive(
    json_scalars,
    lambda inner: st.lists(inner, max_size=4) | st.dictionaries(st.text(max_size=6), inner, max_size=4),
    max_leaves=12,
)
short_texts = st.lists(st.text(max_size=6), max_size=3)


@settings(max_examples=300, deadline=None)
@given(
    content=st.text(max_size=40),
    memory_type=st.text(max_size=10),
    importance=st.floats(allow_nan=False),
    tags=short_texts,
    keywords=short_texts,
    persons=short_texts,
    metadata=st.dictionaries(st.text(max_size=6), json_values, max_size=4),
)
def test_blob_ids_match_the_host_digest(content, memory_type, importance, tags, keywords, persons, metadata):
    blob = ostrel.MemoryBlob(content, memory_type, importance, tags, keywords, persons, metadata,
                             "2024-02-03T04:05:06.070809")
    form = blob.to_dict()
    assert form == {"type": "blob", "content": content, "memory_type": memory_type, "importance": importance,
                    "tags": tags, "keywords": keywords, "persons": persons, "metadata": metadata,
                    "created_at": "2024-02-03T04:05:06.070809"}
    assert blob.sha == sha_of(form)
    assert ostrel.MemoryBlob.from_dict(form).sha == blob.sha


@settings(max_examples=100, deadline=None)
@given(
    entries=st.lists(st.tuples(st.text(max_size=8), st.text(max_size=8), st.text(max_size=8), st.text(max_size=8)),
                     max_size=5),
    parents=short_texts,
    stats=st.dictionaries(st.text(max_size=6), st.integers(-1000, 1000), max_size=3),
    message=st.text(max_size=20),
)
def test_tree_and_commit_ids_match_the_host_digest(entries, parents, stats, message):
    tree = ostrel.CognitiveTree([ostrel.TreeEntry(*e) for e in entries])
    assert tree.sha == sha_of(tree.to_dict())
    assert ostrel.CognitiveTree.from_dict(tree.to_dict()).sha == tree.sha
    commit = ostrel.MemoryCommit(tree.sha, message, "au", "ag", parents, "2024-01-01T00:00:00", stats)
    assert commit.sha == sha_of(commit.to_dict())
    assert ostrel.MemoryCommit.from_dict(commit.to_dict()).sha == commit.sha


def test_sha_follows_the_current_fields():
    blob = ostrel.MemoryBlob("one", created_at="2024-01-01T00:00:00")
    first = blob.sha
    blob.content = "two"
    assert blob.sha != first and blob.sha == sha_of(blob.to_dict())
    blob.tags = ["t"]
    assert blob.to_dict()["tags"] == ["t"] and blob.sha == sha_of(blob.to_dict())
    commit = ostrel.MemoryCommit("t", "m", "a", "b", timestamp="2024-01-01T00:00:00")
    before = commit.sha
    commit.stats = {"added": 1}
    assert commit.sha == sha_of(commit.to_dict())


def test_blob_from_dict_defaults_and_required_content():
    with pytest.raises(KeyError) as info:
        ostrel.MemoryBlob.from_dict({"type": "blob", "memory_type": "x"})
    assert info.value.args == ("content",)

    with Readings() as clock:
        blob = ostrel.MemoryBlob.from_dict({"content": "c", "extra": 1, "type": "tree"})
    assert (blob.memory_type, blob.importance, blob.tags, blob.keywords, blob.persons, blob.metadata) == \
        ("episodic", 0.5, [], [], [], {})
    assert clock.holds(blob.created_at), (blob.created_at, clock.shown())
    # The id depends on the creation time filled in at rebuild.
    assert blob.sha == sha_of(blob.to_dict())
    assert blob.sha != ostrel.MemoryBlob.from_dict({"content": "c", "created_at": "2000-01-01T00:00:00"}).sha


def test_commit_from_dict_defaults_and_required_keys():
    commit = ostrel.MemoryCommit.from_dict({"tree": "t", "message": "m"})
    assert (commit.author, commit.agent_id, commit.parents, commit.stats) == ("system", "system", [], {})
    assert TIMESTAMP.match(commit.timestamp)
    for data, key in [({"message": "m"}, "tree"), ({"tree": "t"}, "message"), ({}, "tree")]:
        with pytest.raises(KeyError) as info:
            ostrel.MemoryCommit.from_dict(data)
        assert info.value.args == (key,)


@pytest.mark.parametrize(
    "entries",
    [
        [None],
        [{"mode": "m", "sha": "s", "path": "p"}],
        [{"mode": "m", "sha": "s", "path": "p", "name": "n", "extra": "x"}],
        [{"mode": "m", "sha": "s", "path": "p", "name": "n"}, None],
    ],
    ids=["null", "missing-key", "fifth-key", "second-null"],
)
def test_tree_from_dict_refuses_malformed_entries(entries):
    with pytest.raises(TypeError):
        ostrel.CognitiveTree.from_dict({"type": "tree", "entries": entries})


def test_tree_from_dict_without_entries_is_empty():
    tree = ostrel.CognitiveTree.from_dict({"type": "tree", "other": 1})
    assert tree.entries == []
    assert tree.sha == hashlib.sha256(b'{"entries": [], "type": "tree"}').hexdigest()


def test_add_entry_appends_duplicates_and_get_entry_finds_the_first():
    tree = ostrel.CognitiveTree()
    empty_sha = tree.sha
    first = ostrel.TreeEntry("episodic", "a" * 64, "episodic/aaaaaaaaaaaa", "first")
    assert tree.add_entry(first) is None
    one_sha = tree.sha
    tree.add_entry(ostrel.TreeEntry("episodic", "a" * 64, "episodic/aaaaaaaaaaaa", "second"))
    assert len(tree.entries) == 2
    assert len({empty_sha, one_sha, tree.sha}) == 3
    assert tree.get_entry("episodic/aaaaaaaaaaaa").name == "first"
    assert tree.get_entry("Episodic/aaaaaaaaaaaa") is None
    assert tree.get_entry("episodic/aaaa") is None
    assert tree.get_entry("nowhere") is None


def test_equal_entry_lists_give_one_tree_id():
    entries = [ostrel.TreeEntry("m", str(i), "p", "n") for i in range(3)]
    assert ostrel.CognitiveTree(entries).sha == ostrel.CognitiveTree(list(entries)).sha
    assert ostrel.CognitiveTree(entries).sha != ostrel.CognitiveTree(entries[::-1]).sha


@pytest.mark.parametrize(
    "make",
    [
        lambda: ostrel.MemoryBlob(1),
        lambda: ostrel.MemoryBlob("c", memory_type=None),
        lambda: ostrel.MemoryBlob("c", importance="high"),
        lambda: ostrel.MemoryBlob("c", tags="a"),
        lambda: ostrel.MemoryBlob("c", tags=[1]),
        lambda: ostrel.MemoryBlob("c", metadata=[("a", 1)]),
        lambda: ostrel.MemoryBlob("c", metadata={"a": object()}),
        lambda: ostrel.TreeEntry("m", None, "p", "n"),
        lambda: ostrel.CognitiveTree(["not an entry"]),
        lambda: ostrel.MemoryCommit(None, "m", "a", "b"),
        lambda: ostrel.MemoryCommit("t", "m", "a", "b", parents="p"),
        lambda: ostrel.MemoryBlob.from_dict("content"),
    ],
)
def test_fields_of_the_wrong_kind_are_type_errors(make):
    with pytest.raises(TypeError):
        make()


def test_records_compare_by_fields():
    a = ostrel.MemoryBlob("c", metadata={"x": 1}, created_at="2024-01-01T00:00:00")
    b = ostrel.MemoryBlob("c", metadata={"x": 1}, created_at="2024-01-01T00:00:00")
    assert a == b and a is not b
    b.importance = 0.6
    assert a != b
    assert ostrel.TreeEntry("m", "s", "p", "n") == ostrel.TreeEntry("m", "s", "p", "n")
    assert ostrel.CognitiveTree([ostrel.TreeEntry("m", "s", "p", "n")]) != ostrel.CognitiveTree()
    assert a != "c"
    with pytest.raises(TypeError):
        hash(a)
