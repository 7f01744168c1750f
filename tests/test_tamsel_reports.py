"""The thin operations: the store's reports, the listing and removal of
indexed files, the token estimate of a file, and the five aliases."""
import os

import pytest

from tamsel_support import AGENT, api, context_of, counts, has_vector, hash_ids, write  # noqa: F401


def test_an_agent_without_data_gets_the_zero_answers(api):
    assert api.list_indexed_files(AGENT) == {"total": 0, "items": []}
    assert api.remove_index(AGENT, "a.py") is False
    assert api.get_token_savings(AGENT) == api.store.get_token_savings_report(AGENT)
    assert api.get_token_savings(AGENT)["files_in_cache"] == 0
    assert api.cache_stats(AGENT)["overview"]["total_files"] == 0
    assert api.usage_report(AGENT)["indexing_activity"]["total_files_indexed"] == 0


def test_reports_are_the_stores(api):
    write("a.py", "def f():\n    return 1\n")
    api.index_file(AGENT, "a.py")
    assert api.get_token_savings(AGENT) == api.store.get_token_savings_report(AGENT)
    assert api.cache_stats(AGENT) == api.store.get_detailed_cache_stats(AGENT)
    assert api.usage_report(AGENT) == api.store.get_usage_report(AGENT)
    assert counts(api)["indexing"] == 1 and counts(api)["search"] == 0


@pytest.mark.parametrize("limit,offset", [(50, 0), (3, 2), (50, -2), (0, 0), (-1, 0), (50, 10), (50, 11),
                                          (4, -3), (-3, -5), (2, -20)])
def test_listing_slices_the_stored_list(api, limit, offset):
    paths = [f"f{i}.py" for i in range(10)]
    for p in paths:
        api.index_file(AGENT, p, [])
    page = api.list_indexed_files(AGENT, limit, offset)
    assert page == {"total": 10, "items": [{"file_path": p, "language": "python"}
                                           for p in paths[offset:offset + limit]]}
    assert api.list_mems(AGENT, limit, offset) == page


def test_listing_with_a_start_past_the_end(api):
    for i in range(100):
        api.index_file(AGENT, f"f{i}.txt", [])
    assert api.list_indexed_files(AGENT, 50, -2) == {"total": 100, "items": []}
    assert api.list_mems(AGENT) == api.list_indexed_files(AGENT, 50, 0)
    assert len(api.list_mems(AGENT)["items"]) == 50


def test_remove_index_compares_normalised_paths_and_keeps_vectors(api):
    write("src/a.py", "def lonely_function():\n    run('x')\n")
    api.index_file(AGENT, "src/a.py")
    ids = hash_ids(api, "src/a.py")
    assert api.search_codebase(AGENT, "lonely_function")["count"] == 1
    assert api.remove_index(AGENT, "./src/a.py") is True
    assert api.remove_index(AGENT, "./src/a.py") is False
    assert context_of(api, "src/a.py") is None
    assert api.search_codebase(AGENT, "lonely_function")["count"] == 0
    assert all(has_vector(api, h) for h in ids)


@pytest.mark.parametrize("size,tokens", [(10, 2), (3, 0), (0, 0), (4, 1), (4001, 1000)])
def test_estimate_file_tokens(api, size, tokens):
    with open("f.bin", "wb") as f:
        f.write(b"x" * size)
    assert api._estimate_file_tokens("f.bin") == tokens


def test_estimate_file_tokens_of_paths_that_are_not_files(api):
    os.mkdir("d")
    assert api._estimate_file_tokens("d") == os.stat("d").st_size // 4
    assert api._estimate_file_tokens("missing") == 0
    assert api._estimate_file_tokens("bad\0path") == 0
    os.symlink("nowhere", "dangling")
    assert api._estimate_file_tokens("dangling") == 0


def test_aliases_forward_as_ordinary_operations(api):
    write("a.py", "def alias_target():\n    run(1)\n")
    assert api.create_mem(AGENT, "a.py") == {"file_path": "a.py", "message": "File chunks stored. Count: 1"}
    assert api.update_mem(AGENT, "a.py", None) == api.reindex_file(AGENT, "a.py")
    assert counts(api)["indexing"] == 3
    assert api.get_mem(AGENT, "alias_target") == api.search_codebase(AGENT, "alias_target")
    assert api.get_mem(AGENT, "alias_target", 1, ["a.py"]) == api.search_codebase(AGENT, "alias_target", 1, ["a.py"])
    assert counts(api)["search"] == 4
    assert api.list_mems(AGENT) == api.list_indexed_files(AGENT)
    assert api.delete_mem(AGENT, "a.py") is True and api.delete_mem(AGENT, "a.py") is False
    assert api.create_mem(AGENT, "missing.py") == {"status": "error",
                                                   "message": "File not found for auto-chunking: missing.py"}


def test_aliases_call_the_operation_the_object_has(api):
    class Custom(type(api)):
        def index_file(self, agent_id, file_path, chunks=None):
            return {"custom": [agent_id, file_path, chunks]}

        def list_indexed_files(self, agent_id, limit=50, offset=0):
            return ["not", "a", "map"]

    custom = Custom(str(api.store.root_path))
    assert custom.create_mem(AGENT, "a.py") == {"custom": [AGENT, "a.py", None]}
    with pytest.raises(TypeError):
        custom.list_mems(AGENT)
