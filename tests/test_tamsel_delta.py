"""Delta update: one file brought up to date by chunk hash, storing the new
chunks before the vectors of removed ones go."""
import os

import pytest

from tamsel_support import (  # noqa: F401
    AGENT, api, context_of, contexts, counts, has_vector, hash_ids, write, writes_fail)
from test_tamsel_indexing import call_with_deadline

# Bodies of one bare call: one chunk per function.
BASE = """\
def alpha():
    run(1)


def beta():
    run(2)
"""


def delta(api, path, **counts_):
    answer = api.delta_update(AGENT, path)
    assert answer["status"] == "delta_applied", answer
    assert list(answer) == ["status", "file_path", "chunks_added", "chunks_removed", "chunks_unchanged",
                            "total_chunks"]
    return {k: answer[k] for k in ("chunks_added", "chunks_removed", "chunks_unchanged", "total_chunks")}


def test_a_file_never_indexed_is_all_added(api):
    write("m.py", BASE)
    assert delta(api, "m.py") == {"chunks_added": 2, "chunks_removed": 0, "chunks_unchanged": 0, "total_chunks": 2}
    assert len(context_of(api, "m.py")["chunks"]) == 2
    assert counts(api)["indexing"] == 0  # a delta update feeds no counter


def test_an_unchanged_file_is_all_unchanged_and_embeds_nothing(api, embedding_service):
    write("m.py", BASE)
    api.index_file(AGENT, "m.py")
    asked = len(embedding_service.texts())
    assert delta(api, "m.py") == {"chunks_added": 0, "chunks_removed": 0, "chunks_unchanged": 2, "total_chunks": 2}
    assert len(embedding_service.texts()) == asked


def test_a_changed_and_an_appended_function(api, embedding_service):
    write("m.py", BASE)
    api.index_file(AGENT, "m.py")
    old_alpha, old_beta = hash_ids(api, "m.py")
    write("m.py", BASE.replace("run(1)", "run(10)") + "\n\ndef gamma():\n    run(3)\n")
    assert delta(api, "m.py") == {"chunks_added": 2, "chunks_removed": 1, "chunks_unchanged": 1, "total_chunks": 3}
    new = hash_ids(api, "m.py")
    assert new[1] == old_beta and old_alpha not in new
    assert not has_vector(api, old_alpha)
    assert all(has_vector(api, h) for h in new)


def test_moved_and_reindented_chunks_keep_their_hash(api):
    write("m.py", BASE)
    api.index_file(AGENT, "m.py")
    before = hash_ids(api, "m.py")
    write("m.py", "\n\n\n" + BASE.replace("    run(2)", "            run(2)"))
    assert delta(api, "m.py") == {"chunks_added": 0, "chunks_removed": 0, "chunks_unchanged": 2, "total_chunks": 2}
    stored = context_of(api, "m.py")["chunks"]
    assert [c["hash_id"] for c in stored] == before
    assert stored[0]["start_line"] == 4 and stored[0]["content"].startswith("line:4 def alpha")


def test_identical_chunks_count_once(api):
    write("dup.py", "x = 1\n\n\ndef f():\n    pass\n\n\nx = 1\n")
    assert delta(api, "dup.py") == {"chunks_added": 2, "chunks_removed": 0, "chunks_unchanged": 0,
                                    "total_chunks": 3}
    write("dup.py", "y = 2\n")
    assert delta(api, "dup.py") == {"chunks_added": 1, "chunks_removed": 2, "chunks_unchanged": 0,
                                    "total_chunks": 1}


def test_old_chunks_without_a_hash_are_never_removed(api):
    write("m.py", BASE)
    api.index_file(AGENT, "m.py", [{"name": "x", "content": "", "type": "block"}])
    assert [c.get("hash_id") for c in context_of(api, "m.py")["chunks"]] in ([None], [""])
    assert delta(api, "m.py")["chunks_removed"] == 0


@pytest.mark.parametrize("given", ["./pkg//m.py", "pkg/./m.py", "pkg/sub/../m.py", "pkg/m.py/"])
def test_paths_are_normalised(api, given):
    write("pkg/m.py", BASE)
    api.index_file(AGENT, "pkg/m.py")
    answer = api.delta_update(AGENT, given)
    assert answer["file_path"] == "pkg/m.py" and answer["chunks_unchanged"] == 2
    assert [c["file_path"] for c in contexts(api)] == ["pkg/m.py"]


def test_a_missing_file_is_reported_before_the_contexts_are_loaded(api):
    assert api.delta_update("", "./gone//x.py") == {"status": "error", "message": "File not found: gone/x.py"}
    assert api.delta_update(AGENT, "gone.py") == {"status": "error", "message": "File not found: gone.py"}


def test_a_folder_fails_in_the_read(api):
    os.mkdir("folder.py")
    answer = api.delta_update(AGENT, "folder.py/")
    assert answer == {"status": "error", "message": "Chunking failed: [Errno 21] Is a directory: 'folder.py'"}


def test_a_fifo_is_refused_without_blocking_and_nothing_changes(api):
    write("m.py", BASE)
    api.index_file(AGENT, "m.py")
    before = contexts(api)
    os.mkfifo("pipe.py")
    answer = call_with_deadline(lambda: api.delta_update(AGENT, "pipe.py"))
    assert answer["status"] == "error"
    assert answer["message"].startswith("Chunking failed: ") and "not a regular file" in answer["message"]
    assert contexts(api) == before


def test_a_chunk_shared_with_another_file_keeps_its_vector(api):
    shared = "def shared():\n    run('same')\n"
    write("a.py", shared + "\n\ndef only_a():\n    run(1)\n")
    write("b.py", shared)
    api.index_file(AGENT, "a.py")
    api.index_file(AGENT, "b.py")
    shared_id, only_a = hash_ids(api, "a.py")
    assert hash_ids(api, "b.py") == [shared_id]
    write("a.py", "def only_a():\n    run(1)\n")
    assert delta(api, "a.py") == {"chunks_added": 0, "chunks_removed": 1, "chunks_unchanged": 1, "total_chunks": 1}
    assert has_vector(api, shared_id) and has_vector(api, only_a)
    # Once no file carries it, the next removal takes it.
    write("b.py", "def other():\n    run(2)\n")
    assert delta(api, "b.py")["chunks_removed"] == 1
    assert not has_vector(api, shared_id)


def test_a_failing_store_leaves_the_old_context_with_its_vectors(api):
    write("m.py", BASE)
    api.index_file(AGENT, "m.py")
    old = hash_ids(api, "m.py")
    write("m.py", "def other():\n    run(0)\n")
    with writes_fail(), pytest.raises(OSError):
        api.delta_update(AGENT, "m.py")
    assert hash_ids(api, "m.py") == old
    assert all(has_vector(api, h) for h in old)
