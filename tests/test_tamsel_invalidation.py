"""Cache invalidation at the scopes "file", "stale" and "all"."""
import os

import pytest

from tamsel_support import (  # noqa: F401
    AGENT, api, context_of, contexts, has_vector, hash_ids, write, writes_fail)

INVALID = "Invalid scope '{}'. Use 'file', 'stale', or 'all'."


@pytest.fixture
def two_files(api):
    # Bodies of one bare call: one chunk per function.
    write("src/a.py", "def a():\n    run(1)\n\n\ndef shared():\n    run(0)\n")
    write("src/b.py", "def shared():\n    run(0)\n")
    api.index_file(AGENT, "src/a.py")
    api.index_file(AGENT, "src/b.py")
    return api


@pytest.mark.parametrize("kwargs", [{}, {"file_path": ""}, {"file_path": None, "scope": "file"}])
def test_scope_file_without_a_path_is_an_error_naming_it(api, kwargs):
    answer = api.invalidate_cache(AGENT, **kwargs)
    assert list(answer) == ["status", "message"] and answer["status"] == "error"
    assert "file_path" in answer["message"]
    assert not os.path.exists(os.path.join(str(api.store.root_path), "agents", AGENT))


@pytest.mark.parametrize("scope", ["ALL", "Stale", " all", "all ", "", "files", "everything"])
def test_unknown_scopes(api, scope):
    assert api.invalidate_cache(AGENT, "src/a.py", scope) == {"status": "error", "message": INVALID.format(scope)}


def test_scope_file_drops_one_context_and_its_own_vectors(two_files):
    api = two_files
    a_ids = hash_ids(api, "src/a.py")
    answer = api.invalidate_cache(AGENT, "./src//a.py")
    assert answer == {"status": "invalidated", "scope": "file", "file_path": "./src//a.py", "vectors_cleaned": 1}
    assert context_of(api, "src/a.py") is None and context_of(api, "src/b.py") is not None
    unique, shared = a_ids
    assert not has_vector(api, unique)
    assert has_vector(api, shared)  # still carried by src/b.py


def test_scope_file_for_a_file_never_indexed(api):
    assert api.invalidate_cache(AGENT, "./never.py", "file") == {"status": "not_found", "scope": "file",
                                                                "file_path": "./never.py", "vectors_cleaned": 0}
    assert os.path.isdir(os.path.join(str(api.store.root_path), "agents", AGENT))


def test_scope_file_for_chunks_without_hash_ids(api):
    api.index_file(AGENT, "x.py", [{"name": "x", "content": "", "type": "block"}])
    if context_of(api, "x.py")["chunks"][0].get("hash_id"):
        pytest.skip("the builder gave the empty chunk a hash id")
    assert api.invalidate_cache(AGENT, "x.py")["vectors_cleaned"] == 0


def test_scope_stale(two_files):
    api = two_files
    assert api.invalidate_cache(AGENT, scope="stale") == {"status": "invalidated", "scope": "stale",
                                                          "invalidated": 0, "files": [], "vectors_cleaned": 0}
    a_ids = hash_ids(api, "src/a.py")
    os.remove("src/a.py")
    answer = api.invalidate_cache(AGENT, "ignored.py", "stale")
    assert answer == {"status": "invalidated", "scope": "stale", "invalidated": 1, "files": ["src/a.py"],
                      "vectors_cleaned": 1}
    assert not has_vector(api, a_ids[0]) and has_vector(api, a_ids[1])
    assert [c["file_path"] for c in contexts(api)] == ["src/b.py"]


def test_scope_all_counts_shared_hashes_twice_and_empties_the_symbol_index(two_files):
    api = two_files
    api.index_file("other", "src/b.py")
    ids = hash_ids(api, "src/a.py") + hash_ids(api, "src/b.py")
    assert len(set(ids)) == 2
    answer = api.invalidate_cache(AGENT, None, "all")
    assert answer == {"status": "invalidated", "scope": "all", "invalidated": 2, "vectors_cleaned": 3}
    assert list(answer) == ["status", "scope", "invalidated", "vectors_cleaned"]
    assert contexts(api) == []
    assert not any(has_vector(api, h) for h in ids)
    # The symbol index is the whole store's, so the other agent's entries go too.
    assert api.store._global_index == {}
    with open(os.path.join(str(api.store.root_path), "index", "global_index.json")) as f:
        assert f.read() == "{}"
    assert context_of(api, "src/b.py", "other") is not None
    assert has_vector(api, ids[2], "other")


def test_scope_all_for_an_agent_never_seen(two_files):
    api = two_files
    assert api.invalidate_cache("newcomer", scope="all") == {"status": "invalidated", "scope": "all",
                                                             "invalidated": 0, "vectors_cleaned": 0}
    assert os.path.isdir(os.path.join(str(api.store.root_path), "agents", "newcomer"))
    assert api.store._global_index == {}
    assert len(contexts(api)) == 2


def test_scope_all_writes_the_contexts_before_the_vectors_go(two_files):
    api = two_files
    ids = hash_ids(api, "src/a.py")
    with writes_fail(), pytest.raises(OSError):
        api.invalidate_cache(AGENT, scope="all")
    assert len(contexts(api)) == 2 and all(has_vector(api, h) for h in ids)


def test_store_errors_reach_the_host(api):
    with pytest.raises(ValueError):
        api.invalidate_cache("", scope="all")
