"""Code context store: the chunk registry and the global symbol index."""
import json
import logging
import os

import pytest

from quarrin_mcp.nimbrel_coding import corvane
from corvane_support import chunk, read_bytes, read_json, store, workdir, write_bytes  # noqa: F401


def corrupt_copies(folder, name):
    return sorted(f for f in os.listdir(folder) if f.startswith(name + ".corrupt-"))


# ---------------------------------------------------------------- chunk registry

def test_cache_chunk_keeps_first_record_and_drops_vector(store):
    first = chunk("f", hash_id="h1", vector=[0.1, 0.2], keywords=["a"])
    store.cache_chunk(first)
    assert "vector" in first
    before = os.stat(store.chunks_path)
    store.cache_chunk(chunk("other", hash_id="h1"))
    after = os.stat(store.chunks_path)
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)
    expected = {k: v for k, v in first.items() if k != "vector"}
    assert store.get_cached_chunk("h1") == expected
    assert read_bytes(store.chunks_path).decode() == json.dumps({"h1": expected}, indent=2)


def test_registry_keeps_first_cached_order(store):
    for h in ["c", "a", "b"]:
        store.cache_chunk({"hash_id": h, "name": h})
    assert list(read_json(store.chunks_path)) == ["c", "a", "b"]
    assert list(store._load_chunks()) == ["c", "a", "b"]


@pytest.mark.parametrize("value", [None, "", 0, False, [], {}])
def test_cache_chunk_without_hash_id_touches_nothing(store, value):
    os.remove(store.chunks_path)
    store.cache_chunk({"hash_id": value, "name": "x"})
    store.cache_chunk({"name": "x"})
    assert not os.path.exists(store.chunks_path)


def test_get_cached_chunk_returns_fresh_copy(store):
    store.cache_chunk({"hash_id": "h", "keywords": ["k"]})
    got = store.get_cached_chunk("h")
    got["keywords"].append("z")
    assert store.get_cached_chunk("h") == {"hash_id": "h", "keywords": ["k"]}
    assert store.get_cached_chunk("missing") is None


@pytest.mark.parametrize("content", [b"", b"   ", b"{\"a\": ", b"nope", b"{} {}"])
def test_undecodable_registry_reads_empty_and_is_moved_aside(store, content, caplog):
    write_bytes(str(store.chunks_path), content)
    assert store.get_cached_chunk("h") is None
    with caplog.at_level(logging.WARNING):
        store.cache_chunk({"hash_id": "new"})
    assert read_json(store.chunks_path) == {"new": {"hash_id": "new"}}
    copies = corrupt_copies(store.root_path, "chunks.json")
    if content.strip():
        assert [read_bytes(store.root_path / c) for c in copies] == [content]
        assert "chunks.json" in caplog.text
    else:  # nothing to keep
        assert copies == []


def test_registry_holding_an_array_fails_and_stays(store):
    write_bytes(str(store.chunks_path), b"[1]")
    with pytest.raises(TypeError, match=r"dict.*list"):
        store.get_cached_chunk("h")
    with pytest.raises(TypeError):
        store.cache_chunk({"hash_id": "h"})
    assert read_bytes(store.chunks_path) == b"[1]"


def test_registry_holding_null_fails_on_use(store):
    write_bytes(str(store.chunks_path), b"null")
    assert store._load_chunks() is None
    with pytest.raises(TypeError):
        store.get_cached_chunk("h")


def test_registry_stored_value_kinds(store):
    write_bytes(str(store.chunks_path), b'{"n": null, "t": "text", "o": {"a": 1}}')
    assert store.get_cached_chunk("n") is None
    assert store.get_cached_chunk("o") == {"a": 1}
    with pytest.raises(TypeError, match=r"dict.*str"):
        store.get_cached_chunk("t")


def test_save_chunks_writes_the_given_map(store):
    store._save_chunks({"z": {"hash_id": "z"}, "a": {"é": 1}})
    assert read_bytes(store.chunks_path).decode() == json.dumps(
        {"z": {"hash_id": "z"}, "a": {"é": 1}}, indent=2)
    with pytest.raises(TypeError, match="chunks"):
        store._save_chunks([1])


def test_cache_chunks_batch_reads_and_writes_once(store):
    chunks = [chunk(f"c{i}", hash_id=f"h{i}", vector=[1.0]) for i in range(20)]
    chunks.append(chunk("dup", hash_id="h3"))
    chunks.append({"name": "nohash"})
    store.cache_chunk(chunk("pre", hash_id="h0"))
    store.cache_chunks(chunks)
    registry = read_json(store.chunks_path)
    assert list(registry) == [f"h{i}" for i in range(20)]
    assert registry["h0"]["name"] == "pre"
    assert registry["h3"]["name"] == "c3"
    assert all("vector" not in r for r in registry.values())
    before = read_bytes(store.chunks_path)
    stat_before = os.stat(store.chunks_path)
    store.cache_chunks([chunk("c1", hash_id="h1")])
    assert read_bytes(store.chunks_path) == before
    assert os.stat(store.chunks_path).st_ino == stat_before.st_ino


def _outside_rewrite(store):
    # Same keys, other records, written in place by another program.
    registry = read_json(store.chunks_path)
    registry["a"] = {"hash_id": "a", "content": "theirs"}
    write_bytes(str(store.chunks_path), json.dumps(registry, indent=2).encode())


@pytest.mark.parametrize("between", [
    lambda store: None,
    lambda store: store._save_chunks({"z": {"hash_id": "z", "x": 1.5e-07}}),
    _outside_rewrite,
    lambda store: os.remove(store.chunks_path),
], ids=["nothing", "save_chunks", "outside rewrite", "file removed"])
def test_registry_grown_call_by_call_stays_the_hosts_text(store, between):
    # Records kept from earlier writes are written again from their kept
    # text: whatever happened in between, the file is json.dumps of the map.
    store.cache_chunks([chunk("line one\nline two", hash_id="a", keywords=["é", "\u2028"]),
                        chunk("f", hash_id="b\"q", score=0.1)])
    between(store)
    store.cache_chunks([chunk("g", hash_id="c", nested={"k": [1, {"d": None}]}, n=10**20)])
    store.cache_chunks([chunk("h", hash_id="\U0001f600")])
    registry = read_json(store.chunks_path)
    assert read_bytes(store.chunks_path).decode() == json.dumps(registry, indent=2)
    assert list(registry)[-2:] == ["c", "\U0001f600"]
    assert store._load_chunks() == registry


@pytest.mark.parametrize("bad", [None, "h", 1])
def test_registry_argument_kinds(store, bad):
    with pytest.raises(TypeError, match="chunk_data"):
        store.cache_chunk(bad)
    with pytest.raises(TypeError, match="hash_id"):
        store.get_cached_chunk(bad if bad != "h" else b"h")


# ---------------------------------------------------------------- symbol index

def test_update_and_remove_follow_the_order_rules(store):
    store._update_global_index("src//pkg/./one.txt", ["A", "B"])
    assert store._global_index == {"A": ["src/pkg/one.txt"], "B": ["src/pkg/one.txt"]}
    assert read_json(store.global_index_path) == store._global_index
    store._update_global_index("src/pkg/one.txt", ["B", "C", "C"])
    assert list(store._global_index.items()) == [("B", ["src/pkg/one.txt"]), ("C", ["src/pkg/one.txt"])]
    store._update_global_index("two.txt", ["X"])
    store._update_global_index("one.txt", ["X"])
    store._update_global_index("two.txt", ["X"])
    assert store._global_index["X"] == ["one.txt", "two.txt"]
    store._update_global_index("src/pkg/one.txt", [])
    assert "B" not in store._global_index and "C" not in store._global_index
    assert read_bytes(store.global_index_path).decode() == json.dumps(store._global_index, indent=2)


def test_remove_rules(store):
    store._update_global_index("src/one.txt", ["A", "B"])
    store._update_global_index("other", ["A"])
    os.remove(store.global_index_path)
    store._remove_from_global_index("nothing/here", save=False)
    assert not store.global_index_path.exists()
    store._remove_from_global_index("nothing/here")
    assert store.global_index_path.exists()
    store._remove_from_global_index("./src/one.txt")
    assert store._global_index == {"A": ["other"]}
    store._update_global_index("", ["E"])
    assert store._global_index["E"] == ["."]
    store._remove_from_global_index("")
    assert "E" not in store._global_index


def test_index_follows_the_file_other_stores_write(store):
    path = store.global_index_path
    store._update_global_index("a.py", ["Foo", "ünï"])
    assert b"\\u00fcn\\u00ef" in read_bytes(path)
    again = corvane.CodingContextStore(str(store.root_path))
    assert again._global_index == {"Foo": ["a.py"], "ünï": ["a.py"]}
    # Each store changes the index as the other one left it.
    again._update_global_index("b.py", ["Bar"])
    store._update_global_index("c.py", ["Foo"])
    store._remove_from_global_index("a.py")
    again._update_global_index("d.py", ["Foo"])
    expected = {"Foo": ["c.py", "d.py"], "Bar": ["b.py"]}
    assert store._global_index == again._global_index == read_json(path) == expected
    assert read_bytes(path).decode() == json.dumps(expected, indent=2)
    # Any other writer's file is seen too.
    write_bytes(str(path), b'{"Z": ["z.py"]}')
    assert again._global_index == {"Z": ["z.py"]}
    # A removed file leaves the index held, written whole at the next save.
    os.remove(path)
    assert again._global_index == {"Z": ["z.py"]}
    again._update_global_index("e.py", ["E"])
    assert read_json(path) == {"Z": ["z.py"], "E": ["e.py"]}


def test_index_changes_not_saved_yet_are_not_read_over(store):
    other = corvane.CodingContextStore(str(store.root_path))
    store._update_global_index("a.py", ["A"])
    for unsaved in (lambda: setattr(store, "_global_index", {"K": ["p"], "L": ["p"]}),
                    lambda: store._remove_from_global_index("p", save=False)):
        unsaved()
        held = store._global_index
        assert held in ({"K": ["p"], "L": ["p"]}, {})
        other._update_global_index("b.py", ["B"])
        assert store._global_index == held
        store._save_global_index()
        assert other._global_index == held
    # A remove that changes nothing leaves the index following the file.
    store._remove_from_global_index("nothing.py", save=False)
    other._update_global_index("c.py", ["C"])
    assert store._global_index == {"C": ["c.py"]}


def test_index_can_be_replaced_by_a_caller(store):
    store._update_global_index("a.py", ["Foo"])
    store._global_index = {}
    store._save_global_index()
    assert read_bytes(store.global_index_path) == b"{}"
    store._global_index = {"K": ["p"]}
    store._update_global_index("q", ["K"])
    assert store._global_index == {"K": ["p", "q"]}


@pytest.mark.parametrize("symbols", [["B"], ["A", "B"], ["C", "new", "B"]])
def test_a_refused_update_changes_nothing(store, symbols):
    # "y" would leave A (emptying it) and C, and join the others: none of it
    # happens, in memory or in what the next save writes.
    index = {"A": ["y"], "B": 5, "C": ["y", "x"]}
    store._global_index = index
    store._save_global_index()
    with pytest.raises(TypeError, match="symbol index entry of B"):
        store._update_global_index("y", symbols)
    assert list(store._global_index.items()) == list(index.items())
    store._save_global_index()
    assert read_bytes(store.global_index_path).decode() == json.dumps(index, indent=2)


def _failing_update(store):
    store._global_index = {"A": ["x"], "B": 5, "C": ["x"]}
    with pytest.raises(TypeError, match="symbol index entry of B"):
        store._update_global_index("y", ["A", "B"])
    assert store._global_index == {"A": ["x"], "B": 5, "C": ["x"]}  # A took nothing either


def test_index_saved_change_by_change_stays_the_hosts_text(store, workdir):
    # Saves serialise only the symbols changed since the last one: after each
    # change of any kind the file must still be the host's text of the index.
    (workdir / "f.py").write_text("class F:\n    def run(self):\n        pass\n")
    steps = [
        lambda: store._update_global_index("one", ["A", "B", "C", "D"]),
        lambda: store._update_global_index("two", ["B", "D", "E"]),
        lambda: store._update_global_index("three", ["E", "F"]),
        # Empties A and C (apart), changes B and D, adds G at the end.
        lambda: store._update_global_index("one", ["G"]),
        lambda: store._remove_from_global_index("two"),
        lambda: store._remove_from_global_index("nothing"),
        lambda: store._update_global_index("ünï", ["B", "E", "\U0001f600"]),
        lambda: store.store_file_chunks("agent", "f.py", [chunk("F.run", "line:2 def run(self):")], "python"),
        lambda: store.delete_code_mem("agent", "f.py"),
        lambda: setattr(store, "_global_index", {"Z": ["z"], "Y": ["y", "z"]}),
        lambda: store._update_global_index("z", ["Y", "X"]),
        lambda: _failing_update(store),
        lambda: store._update_global_index("x", ["C", "A"]),
        lambda: store._update_global_index("x", []),
    ]
    for step in steps:
        step()
        store._save_global_index()  # the in-memory index as it now stands
        assert read_bytes(store.global_index_path).decode() == json.dumps(store._global_index, indent=2)
    assert store._global_index == {"B": 5}


def test_undecodable_index_starts_empty_and_is_moved_aside(workdir, caplog):
    root = workdir / "r"
    os.makedirs(root / "index")
    write_bytes(str(root / "index" / "global_index.json"), b'{"A": ["x"')
    with caplog.at_level(logging.WARNING):
        s = corvane.CodingContextStore(str(root))
    assert s._global_index == {}
    s._update_global_index("y", ["B"])
    assert read_json(root / "index" / "global_index.json") == {"B": ["y"]}
    copies = corrupt_copies(root / "index", "global_index.json")
    assert [read_bytes(root / "index" / c) for c in copies] == [b'{"A": ["x"']
    assert "global_index.json" in caplog.text


@pytest.mark.parametrize("content", [b"[]", b'"text"', b"3"])
def test_index_of_another_kind_fails_construction(workdir, content):
    root = workdir / "r"
    os.makedirs(root / "index")
    write_bytes(str(root / "index" / "global_index.json"), content)
    with pytest.raises(TypeError, match="dict"):
        corvane.CodingContextStore(str(root))


def test_null_index_fails_updates_until_replaced(workdir):
    root = workdir / "r"
    os.makedirs(root / "index")
    write_bytes(str(root / "index" / "global_index.json"), b"null")
    s = corvane.CodingContextStore(str(root))
    assert s._global_index is None
    with pytest.raises(TypeError):
        s._update_global_index("a", ["X"])
    s._global_index = {}
    s._update_global_index("a", ["X"])
    assert s._global_index == {"X": ["a"]}


def test_index_argument_kinds(store):
    with pytest.raises(TypeError, match="symbols"):
        store._update_global_index("a", ("X",))
    with pytest.raises(TypeError, match="file_path"):
        store._update_global_index(None, [])
    with pytest.raises(TypeError, match="file_path"):
        store._remove_from_global_index(3)
    assert not store.global_index_path.exists()
