"""The host's limit on an int's digits (sys.set_int_max_str_digits) in the
record files of both stores: every call that loads a file to change it and
save it back refuses a file the host's own json refuses, with the host's
ValueError, and leaves the file as it was; whatever limit is in force at the
call applies, also to a file kept parsed since an earlier call."""

import json
import os
import sys

import pytest

from quarrin_mcp.nimbrel import dravik
from quarrin_mcp.nimbrel_coding import corvane

LONG = "9" * 5000


def host_error(text):
    with pytest.raises(ValueError) as info:
        json.loads(text)
    return str(info.value)


@pytest.fixture
def digit_limit():
    saved = sys.get_int_max_str_digits()
    yield sys.set_int_max_str_digits
    sys.set_int_max_str_digits(saved)


@pytest.fixture
def memory(tmp_path):
    store = dravik.LocalDravik(str(tmp_path / "data"), enable_vectors=False)
    store._ensure_agent("a")
    return store


def plant(path, records):
    """Writes records as the host would, with the long int at "n" of the first."""
    text = json.dumps(records, indent=2).replace('"@long@"', "-" + LONG)
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(text)
    return text


MEMORY_CASES = {
    "add_memory": ("memories", lambda s: s.add_memory("a", "new")),
    "update_memory": ("memories", lambda s: s.update_memory("a", "x", {"importance": 1.0})),
    "delete_memory": ("memories", lambda s: s.delete_memory("a", "x")),
    "import_memories": ("memories", lambda s: s.import_memories("a", {"memories": [{"content": "c"}]})),
    "log_activity": ("logs", lambda s: s._log_activity("a", "activity", "poke", "memory", "m", "agent", "a")),
    "delete_log": ("logs", lambda s: s.delete_log("a", "x")),
    "add_document": ("documents", lambda s: s.add_document("a", "f.md", "text")),
    "delete_document": ("documents", lambda s: s.delete_document("a", "x")),
    "create_checkpoint": ("checkpoints", lambda s: s.create_checkpoint("a", "cp")),
    "delete_checkpoint": ("checkpoints", lambda s: s.delete_checkpoint("a", "x")),
}


@pytest.mark.parametrize("case", MEMORY_CASES)
def test_memory_record_files_over_the_limit_are_refused_and_kept(memory, case):
    kind, call = MEMORY_CASES[case]
    path = os.path.join(memory._get_agent_path("a"), kind + ".json")
    text = plant(path, [{"id": "x", "n": "@long@"}])
    with pytest.raises(ValueError) as info:
        call(memory)
    assert str(info.value) == host_error(text)
    with open(path, encoding="utf-8") as handle:
        assert handle.read() == text


def test_the_limit_in_force_at_each_call_applies(memory, digit_limit):
    path = os.path.join(memory._get_agent_path("a"), "memories.json")
    plant(path, [{"id": "x", "n": "@long@"}])
    # Raised above the int's length: the file is loaded, changed and saved,
    # the int kept as it was.
    digit_limit(5000)
    assert memory.update_memory("a", "x", {"importance": 1.0})
    new_id = memory.add_memory("a", "second")
    with open(path, encoding="utf-8") as handle:
        text = handle.read()
    assert [m["id"] for m in json.loads(text)] == ["x", new_id]
    assert json.loads(text)[0]["n"] == -int(LONG)
    # Lowered again: the parse kept since the save is refused as the file
    # would be, by loaders and load-modify-saves alike.
    digit_limit(4999)
    expected = host_error(text)
    assert expected.startswith("Exceeds the limit (4999 digits) for integer string conversion: value has 5000 digits")
    for call in (lambda: memory.add_memory("a", "third"), lambda: memory.count_memories("a"),
                 lambda: memory.list_memories("a")):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == expected
    with open(path, encoding="utf-8") as handle:
        assert handle.read() == text
    # No limit at all.
    digit_limit(0)
    assert memory.count_memories("a") == 2


def test_the_first_int_over_the_limit_is_the_one_named(memory, digit_limit):
    path = os.path.join(memory._get_agent_path("a"), "logs.json")
    text = json.dumps([{"id": "x", "n": 1, "m": 2}]).replace("1", "7" * 700).replace("2", "8" * 900)
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(text)
    for limit in (640, 800, 1000):
        digit_limit(limit)
        if limit == 1000:
            assert memory.delete_log("a", "x")
            continue
        with pytest.raises(ValueError) as info:
            memory.delete_log("a", "x")
        assert str(info.value) == host_error(text)


def test_a_config_over_the_limit_fails_the_constructor(tmp_path):
    root = tmp_path / "data"
    root.mkdir()
    text = '{"version": "1.0.0", "n": ' + LONG + "}"
    (root / "config.json").write_text(text, encoding="utf-8")
    with pytest.raises(ValueError) as info:
        dravik.LocalDravik(str(root), enable_vectors=False)
    assert str(info.value) == host_error(text)
    assert (root / "config.json").read_text(encoding="utf-8") == text


@pytest.fixture
def code_store(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "m.py").write_text("def f():\n    return 1\n", encoding="utf-8")
    return corvane.CodingContextStore(root_path=str(tmp_path / "root"))


def test_code_record_files_over_the_limit_are_refused_and_kept(code_store):
    code_store._ensure_agent("bot")
    contexts = os.path.join(str(code_store.agents_path), "bot", "file_contexts.json")
    text = plant(contexts, [{"id": "x", "file_path": "other.py", "n": "@long@"}])
    with pytest.raises(ValueError) as info:
        code_store.store_file_context(agent_id="bot", file_path="m.py", content="def f():\n    return 1\n",
                                      language="python")
    assert str(info.value) == host_error(text)
    with open(contexts, encoding="utf-8") as handle:
        assert handle.read() == text

    chunks = str(code_store.chunks_path)
    text = json.dumps({"h0": {"hash_id": "h0", "n": "@long@"}}, indent=2).replace('"@long@"', LONG)
    with open(chunks, "w", encoding="utf-8") as handle:
        handle.write(text)
    record = {"hash_id": "h1", "content": "c", "type": "function", "name": "f", "start_line": 1, "end_line": 1,
              "language": "python", "token_count": 1}
    with pytest.raises(ValueError) as info:
        code_store.cache_chunk(record)
    assert str(info.value) == host_error(text)
    with open(chunks, encoding="utf-8") as handle:
        assert handle.read() == text
