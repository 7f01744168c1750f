"""Code context store: invalidation, clean-up by age and agent removal."""
import datetime
import os
import shutil

import pytest

from quarrin_mcp.nimbrel_coding import corvane
from corvane_support import agent_file, chunk, read_bytes, store, workdir, write_bytes  # noqa: F401


def paths(store, agent="bot"):
    return [c.get("file_path") for c in store._load_agent_data(agent, "file_contexts")]


def test_invalidate_with_vectors_found_and_not_found(store, workdir):
    store.store_file_chunks("bot", "src/a.py", [chunk("A", hash_id="h1"), chunk("B", hash_id=""),
                                                 {"name": "nohash"}, chunk("C", hash_id="h1"),
                                                 chunk("D", hash_id="h2")])
    store.store_file_chunks("bot", "src/b.py", [chunk("E", hash_id="h3")])
    before = read_bytes(agent_file(store, "bot", "file_contexts"))
    index_before = read_bytes(store.global_index_path)
    miss = store.invalidate_with_vectors("bot", "src/zzz.py")
    assert miss == {"removed": False, "hash_ids": []}
    assert read_bytes(agent_file(store, "bot", "file_contexts")) == before
    assert read_bytes(store.global_index_path) == index_before
    hit = store.invalidate_with_vectors("bot", "src/x/../a.py")
    assert hit == {"removed": True, "hash_ids": ["h1", "h1", "h2"], "file_path": "src/a.py"}
    assert list(hit) == ["removed", "hash_ids", "file_path"]
    assert paths(store) == ["src/b.py"]
    assert store._global_index == {"E": ["src/b.py"]}


def test_invalidation_keeps_hash_ids_still_carried_by_the_agent(store):
    store.store_file_chunks("bot", "a.py", [chunk("A", hash_id="shared"), chunk("B", hash_id="own")])
    store.store_file_chunks("bot", "b.py", [chunk("A", hash_id="shared")])
    store.store_file_chunks("other", "c.py", [chunk("Z", hash_id="own")])
    answer = store.invalidate_with_vectors("bot", "a.py")
    assert answer["hash_ids"] == ["own"]


def test_invalidate_with_vectors_takes_first_match_only(store):
    store._save_agent_data("bot", "file_contexts", [
        {"file_path": "a//b", "chunks": [{"hash_id": "h1"}]},
        {"file_path": "a/b", "chunks": [{"hash_id": "h2"}]},
    ])
    answer = store.invalidate_with_vectors("bot", "a/b")
    assert answer["hash_ids"] == ["h1"]
    assert paths(store) == ["a/b"]


def test_invalidate_stale_judges_each_context(store, workdir):
    for name in ["same", "edited", "gone", "folder"]:
        write_bytes(name, b"v1\n")
    for name in ["same", "edited", "gone", "folder"]:
        store.store_file_chunks("bot", name, [chunk(name, hash_id="h-" + name)])
    store._save_agent_data("bot", "file_contexts", store._load_agent_data("bot", "file_contexts") + [
        {"file_path": "", "chunks": [{"hash_id": "x"}]},
        {"chunks": [{"hash_id": "y"}]},
        {"file_path": "./same", "chunks": [{"hash_id": "h-nohash"}]},
    ])
    write_bytes("edited", b"v2\n")
    os.remove("gone")
    os.remove("folder")
    os.mkdir("folder")
    answer = store.invalidate_stale("bot")
    assert answer == {"invalidated": 3, "hash_ids": ["h-edited", "h-gone", "h-nohash"],
                      "files": ["edited", "gone", "./same"]}
    assert list(answer) == ["invalidated", "hash_ids", "files"]
    # The fresh "same" shares its path with the stale "./same" and goes with it.
    assert paths(store) == ["folder", "", None]
    assert "same" not in store._global_index and "edited" not in store._global_index
    assert store._global_index == {"folder": ["folder"]}


def test_invalidate_stale_leaves_out_hash_ids_kept_by_survivors(store, workdir):
    write_bytes("keep", b"k")
    store.store_file_chunks("bot", "keep", [chunk("K", hash_id="shared")])
    store.store_file_chunks("bot", "gone", [chunk("G", hash_id="shared"), chunk("H", hash_id="own"),
                                              chunk("I", hash_id="own")])
    answer = store.invalidate_stale("bot")
    assert answer == {"invalidated": 1, "hash_ids": ["own", "own"], "files": ["gone"]}


def test_invalidate_stale_with_nothing_stale_writes_nothing(store, workdir):
    write_bytes("a", b"a")
    store.store_file_chunks("bot", "a", [])
    before = os.stat(agent_file(store, "bot", "file_contexts")).st_mtime_ns
    index_before = os.stat(store.global_index_path).st_mtime_ns
    assert store.invalidate_stale("bot") == {"invalidated": 0, "hash_ids": [], "files": []}
    assert os.stat(agent_file(store, "bot", "file_contexts")).st_mtime_ns == before
    assert os.stat(store.global_index_path).st_mtime_ns == index_before


def test_invalidation_removes_path_for_every_agent(store):
    store.store_file_chunks("one", "shared.py", [chunk("S", type="class")])
    store.store_file_chunks("two", "shared.py", [chunk("S", type="class")])
    store.invalidate_with_vectors("one", "shared.py")
    assert store._global_index == {}
    assert paths(store, "two") == ["shared.py"]


def set_access(store, stamps):
    data = []
    for i, stamp in enumerate(stamps):
        record = {"file_path": f"f{i}"}
        if stamp is not None:
            record["last_accessed_at"] = stamp
        data.append(record)
    store._save_agent_data("bot", "file_contexts", data)


def iso(delta_days):
    return (datetime.datetime.now() - datetime.timedelta(days=delta_days)).isoformat()


def test_cleanup_by_age(store):
    set_access(store, [iso(0), iso(40), None, iso(10), "", iso(29)])
    answer = store.cleanup_stale_contexts("bot")
    assert answer == {"status": "ok", "removed_count": 3, "remaining_count": 3, "threshold_days": 30}
    assert list(answer) == ["status", "removed_count", "remaining_count", "threshold_days"]
    assert paths(store) == ["f0", "f3", "f5"]
    answer = store.cleanup_stale_contexts("bot", 5.9)
    assert answer["threshold_days"] == 5 and answer["removed_count"] == 2
    assert paths(store) == ["f0"]


def test_cleanup_zero_takes_configured_threshold(workdir):
    root = workdir / "r"
    s = corvane.CodingContextStore(str(root))
    write_bytes(str(root / "config.json"), b'{"stale_days_threshold": 3}')
    s = corvane.CodingContextStore(str(root))
    set_access(s, [iso(1), iso(4)])
    assert s.cleanup_stale_contexts("bot", 0)["threshold_days"] == 3
    assert paths(s) == ["f0"]
    write_bytes(str(root / "config.json"), b'{"other": 1}')
    s = corvane.CodingContextStore(str(root))
    assert s.cleanup_stale_contexts("bot", None)["threshold_days"] == 30


def test_cleanup_config_not_a_map_fails_without_argument(workdir):
    root = workdir / "r"
    corvane.CodingContextStore(str(root))
    write_bytes(str(root / "config.json"), b"[30]")
    s = corvane.CodingContextStore(str(root))
    with pytest.raises(TypeError):
        s.cleanup_stale_contexts("bot")
    assert not (root / "agents" / "bot").exists()
    assert s.cleanup_stale_contexts("bot", 7)["threshold_days"] == 7


def test_cleanup_keeps_context_equal_to_cutoff_and_writes_nothing_when_idle(store):
    set_access(store, ["9999-01-01T00:00:00"])
    before = os.stat(agent_file(store, "bot", "file_contexts")).st_mtime_ns
    assert store.cleanup_stale_contexts("bot", 1)["removed_count"] == 0
    assert os.stat(agent_file(store, "bot", "file_contexts")).st_mtime_ns == before


@pytest.mark.parametrize("days", [-1, -0.0 - 2.5, -100])
def test_cleanup_refuses_negative_threshold(store, days):
    set_access(store, [iso(0)])
    with pytest.raises(ValueError, match="days_threshold"):
        store.cleanup_stale_contexts("bot", days)
    assert paths(store) == ["f0"]


@pytest.mark.parametrize("bad", ["3", [3], {}])
def test_cleanup_refuses_non_numbers(store, bad):
    with pytest.raises(TypeError, match="days_threshold"):
        store.cleanup_stale_contexts("bot", bad)


def test_cleanup_leaves_symbol_index(store):
    store.store_file_chunks("bot", "a.py", [chunk("Foo", type="class")])
    data = store._load_agent_data("bot", "file_contexts")
    data[0]["last_accessed_at"] = "2000-01-01T00:00:00"
    store._save_agent_data("bot", "file_contexts", data)
    assert store.cleanup_stale_contexts("bot")["removed_count"] == 1
    assert store._global_index == {"Foo": ["a.py"]}


def test_list_agents_and_delete(store):
    assert store.list_agents() == []
    store._load_agent_data("a/b", "file_contexts")
    store._load_agent_data("c", "file_contexts")
    write_bytes(str(store.agents_path / "plain.txt"), b"x")
    assert sorted(store.list_agents()) == ["a_b", "c"]
    write_bytes(str(store.agents_path / "c" / "vectors.json"), b"{}")
    store.store_file_chunks("c", "x.py", [chunk("X", type="class", hash_id="hx")])
    store.cache_chunk(chunk("X", hash_id="hx"))
    assert store.delete_agent_data("c") is True
    assert not (store.agents_path / "c").exists()
    assert store.delete_agent_data("c") is False
    assert store._global_index == {"X": ["x.py"]}
    assert store.get_cached_chunk("hx") is not None
    shutil.rmtree(store.agents_path)
    assert store.list_agents() == []
