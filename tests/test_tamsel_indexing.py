"""Indexing one file through the code context API: the caller's chunks, or
the file read and chunked here (auto-chunking)."""
import copy
import os
import threading

import pytest

from quarrin_mcp.nimbrel_coding import skelby
from tamsel_support import AGENT, api, context_of, contexts, counts, write  # noqa: F401

SOURCE = """\
import os


class Store:
    def save(self, item):
        return os.path.join("x", item)


def load(path):
    return open(path).read()
"""


def host_chunks(text, path):
    """The chunk maps the host's own chunker gives, with the API's summaries."""
    maps = [c.to_dict() for c in skelby.Skelby.get_chunker(skelby.detect_language(path)).chunk_file(text, path)]
    for m in maps:
        if not m.get("summary"):
            m["summary"] = f"Code unit: {m.get('name', 'unnamed')}"
    return maps


def stable(context):
    """A stored context without what changes on every store."""
    return {k: v for k, v in context.items() if k not in ("id", "last_accessed_at", "created_at", "access_count",
                                                          "file_modified_at")}


def test_auto_chunking_stores_what_the_host_chunker_gives(api):
    write("pkg/store.py", SOURCE)
    answer = api.index_file(AGENT, "pkg/store.py")
    maps = host_chunks(SOURCE, "pkg/store.py")
    assert answer == {"file_path": "pkg/store.py", "message": f"File chunks stored. Count: {len(maps)}"}
    # The same maps handed over by a caller store the same context.
    assert api.index_file("other", "pkg/store.py", maps) == answer
    ours, theirs = context_of(api, "pkg/store.py"), context_of(api, "pkg/store.py", "other")
    assert stable(ours) == {**stable(theirs), "agent_id": AGENT}
    summaries = [c["summary"] for c in ours["chunks"]]
    assert summaries == [m["summary"] for m in maps]
    assert {"Code unit: Store", "Code unit: Store.save", "Code unit: load"} <= set(summaries)
    assert ours["language"] == "python"
    assert counts(api)["indexing"] == 2


def test_index_and_reindex_leave_the_same_state(api):
    write("a.py", SOURCE)
    first = api.index_file(AGENT, "a.py")
    state = stable(context_of(api, "a.py"))
    vectors = api.vesker._load_vectors(AGENT)
    assert api.reindex_file(AGENT, "a.py") == first
    assert stable(context_of(api, "a.py")) == state and api.vesker._load_vectors(AGENT) == vectors
    assert len(contexts(api)) == 1


def test_reindexing_an_unchanged_file_embeds_nothing(api, embedding_service):
    write("a.py", SOURCE)
    api.index_file(AGENT, "a.py")
    asked = len(embedding_service.texts())
    api.reindex_file(AGENT, "a.py")
    assert len(embedding_service.texts()) == asked


def test_caller_chunks_are_passed_as_given(api):
    chunks = [{"name": "f", "content": "line:1 def f(): pass", "type": "function", "start_line": 1},
              {"content": "line:3 x = 1", "summary": ""}]
    given = copy.deepcopy(chunks)
    assert api.index_file(AGENT, "nowhere/x.rs", chunks) == {"file_path": "nowhere/x.rs",
                                                             "message": "File chunks stored. Count: 2"}
    assert chunks == given  # never changed
    stored = context_of(api, "nowhere/x.rs")
    assert stored["language"] == "rust"
    assert [c.get("summary") for c in stored["chunks"]] == [None, ""]  # no default summary for given chunks


def test_an_empty_chunk_list_stores_an_empty_context_without_reading(api):
    assert api.index_file(AGENT, "missing.py", []) == {"file_path": "missing.py",
                                                       "message": "File chunks stored. Count: 0"}
    assert context_of(api, "missing.py")["chunks"] == []


def test_a_missing_file_answers_its_path_as_given_and_records_nothing(api):
    for path in ("./sub/../missing.py", "missing.txt"):
        assert api.index_file(AGENT, path) == {"status": "error",
                                               "message": f"File not found for auto-chunking: {path}"}
    assert counts(api)["indexing"] == 0 and contexts(api) == []


def test_a_folder_fails_in_the_read_with_the_hosts_text(api):
    os.mkdir("folder.py")
    with pytest.raises(IsADirectoryError) as host:
        open("folder.py", encoding="utf-8", errors="replace")
    assert api.index_file(AGENT, "folder.py") == {"status": "error",
                                                  "message": f"Auto-chunking failed: {host.value}"}
    assert counts(api)["indexing"] == 0


def call_with_deadline(fn, seconds=20):
    """fn() on a thread; fails instead of hanging when it blocks."""
    box = {}
    thread = threading.Thread(target=lambda: box.setdefault("answer", fn()), daemon=True)
    thread.start()
    thread.join(seconds)
    assert not thread.is_alive(), "the call blocked"
    return box["answer"]


def test_a_fifo_is_refused_without_blocking(api):
    os.mkfifo("pipe.py")
    answer = call_with_deadline(lambda: api.index_file(AGENT, "pipe.py"))
    assert answer["status"] == "error"
    assert answer["message"].startswith("Auto-chunking failed: ") and "not a regular file" in answer["message"]
    assert contexts(api) == [] and counts(api)["indexing"] == 0


def test_a_character_device_is_refused(api):
    answer = api.index_file(AGENT, "/dev/zero")
    assert answer["status"] == "error" and "not a regular file" in answer["message"]


@pytest.mark.parametrize("name,text,kind,language", [
    ("broken.py", "def f(:\n    pass\n", "file", "python"),
    ("notes.unknownext", "some notes\n", "file", "other"),
    ("empty.py", "", "file", "python"),
])
def test_whole_file_chunks_for_unparsable_and_unknown_files(api, name, text, kind, language):
    write(name, text)
    assert api.index_file(AGENT, name)["message"] == "File chunks stored. Count: 1"
    stored = context_of(api, name)
    assert stored["language"] == language
    assert [(c["type"], c["language"], c["name"], c["summary"]) for c in stored["chunks"]] == [
        (kind, "text", name, f"Code unit: {name}")]


def test_carriage_returns_become_line_feeds_before_chunking(api):
    write("crlf.py", SOURCE, newline="\r\n")
    write("cr.py", SOURCE, newline="\r")
    write("lf.py", SOURCE)
    for name in ("crlf.py", "cr.py", "lf.py"):
        api.index_file(AGENT, name)
    lf = [c["content"] for c in context_of(api, "lf.py")["chunks"]]
    assert [c["content"] for c in context_of(api, "crlf.py")["chunks"]] == lf
    assert [c["content"] for c in context_of(api, "cr.py")["chunks"]] == lf
    assert not any("\r" in c for c in lf)


def test_undecodable_bytes_are_replaced(api):
    with open("bad.py", "wb") as f:
        f.write(b"x = '\xff\xfe'\n")
    api.index_file(AGENT, "bad.py")
    assert "\ufffd\ufffd" in context_of(api, "bad.py")["chunks"][0]["content"]


def test_a_chunker_failure_answers_its_message(api, monkeypatch):
    from quarrin_mcp.nimbrel_coding import models
    write("a.py", SOURCE)
    monkeypatch.setattr(models, "TOKENS_PER_CHAR_RATIO", "many")
    answer = api.index_file(AGENT, "a.py")
    assert answer["status"] == "error" and answer["message"].startswith("Auto-chunking failed: ")
    assert "TOKENS_PER_CHAR_RATIO" in answer["message"]
    assert contexts(api) == []


def test_store_failures_reach_the_host_and_record_nothing(api):
    with pytest.raises(ValueError):
        api.index_file("", "a.py", [])
    assert counts(api)["indexing"] == 0


@pytest.mark.parametrize("name", ["a.py", "a.txt"])
def test_auto_chunking_reads_the_token_ratio_at_each_call(api, monkeypatch, name):
    from quarrin_mcp.nimbrel_coding import models
    write(name, "x = 'é'\ny = 2\n")
    for ratio in (0.25, 1, 3.7):
        monkeypatch.setattr(models, "TOKENS_PER_CHAR_RATIO", ratio)
        api.index_file(AGENT, name)
        chunk = context_of(api, name)["chunks"][0]
        assert chunk["token_count"] == int(len(chunk["content"]) * ratio)
