"""What a call lets into a stored file, a fresh process reads back whole.

A stored file may nest 1,000 levels, counted from its top: the list or map
around the records is a level of its own. A value that would take its file
past that is refused with ValueError before anything changes, in memory or
on disk; one level less is stored, and another process reads every record
of the file back. Files that earlier builds wrote one level deeper, by
checking each record on its own, are still read whole and stay writable.
"""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

from quarrin_mcp.nimbrel.dravik import LocalDravik
from quarrin_mcp.nimbrel.plenth import LocalPlenth
from quarrin_mcp.nimbrel.zindle import Zindle
from quarrin_mcp.nimbrel_coding.corvane import CodingContextStore
from quarrin_mcp.nimbrel_coding.tamsel import Tamsel
from quarrin_mcp.nimbrel_coding.vontar import Vontar

AGENT = "a"
LIMIT = 1000

# Run in the test and in a fresh process alike: opens a store of `kind` over
# `root` and answers a fingerprint of what every reading call sees. The walk
# is iterative, since the host's own json and repr give up near the depths
# these files hold.
READER = r'''
import hashlib

def fingerprint(value):
    digest = hashlib.sha256()
    stack = [value]
    while stack:
        item = stack.pop()
        if isinstance(item, dict):
            digest.update(b"{%d" % len(item))
            for key in reversed(list(item)):
                stack.append(item[key])
                stack.append(("key", key))
        elif isinstance(item, list):
            digest.update(b"[%d" % len(item))
            stack.extend(reversed(item))
        elif isinstance(item, tuple):
            digest.update(("k" + item[1]).encode())
        else:
            digest.update((type(item).__name__ + repr(item)).encode())
    return digest.hexdigest()

def open_store(kind, root):
    if kind == "memory":
        from quarrin_mcp.nimbrel.dravik import LocalDravik
        return LocalDravik(root, enable_vectors=False)
    if kind == "code":
        from quarrin_mcp.nimbrel_coding.corvane import CodingContextStore
        return CodingContextStore(root)
    from quarrin_mcp.nimbrel_coding.vontar import Vontar
    return Vontar(root)

def read_all(kind, store, agent):
    if kind == "memory":
        seen = [store._load_agent_data(agent, t) for t in ("memories", "documents", "checkpoints", "logs")]
        seen.append(store.count_memories(agent))
        seen.append(store.search_memory(agent, "kept"))
        return seen
    if kind == "code":
        return [store._load_agent_data(agent, "file_contexts"), store._load_chunks()]
    return store._load_vectors(agent)
'''
_reader = {}
exec(READER, _reader)


def read_in_fresh_process(kind, root):
    code = READER + "\nimport sys\nprint(fingerprint(read_all(sys.argv[1], open_store(sys.argv[1], sys.argv[2]), " \
                    f"{AGENT!r})))\n"
    done = subprocess.run([sys.executable, "-c", code, kind, str(root)], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def nest(k):
    """"x" inside k lists."""
    value = "x"
    for _ in range(k):
        value = [value]
    return value


def files_of(root):
    """Every file under root but the lock files, with its bytes."""
    out = {}
    for folder, _, names in os.walk(root):
        for name in names:
            if not name.endswith(".lock"):
                path = Path(folder, name)
                out[str(path.relative_to(root))] = path.read_bytes()
    return out


def chunk(hash_id, extra):
    return {"hash_id": hash_id, "content": "def kept(): pass", "chunk_type": "function", "name": "kept",
            "start_line": 1, "end_line": 1, "extra": extra}


class Memory:
    kind = "memory"

    def __init__(self, root):
        self.store = LocalDravik(root, enable_vectors=False)
        self.first = self.store.add_memory(AGENT, "first memory kept safe")


class Code:
    kind = "code"

    def __init__(self, root):
        self.store = CodingContextStore(root)
        self.store.store_file_chunks(AGENT, "kept.py", [chunk("h0", "flat")])
        self.store.cache_chunk(chunk("h0", "flat"))


class Vectors:
    kind = "vectors"

    def __init__(self, root):
        self.store = Vontar(root)
        self.store.add_vector_raw(AGENT, "h0", [0.5, 0.25])


def zindle_add(s, k):
    Zindle(s.root).add_memory(AGENT, [{"lossless_restatement": "ok"},
                                     {"lossless_restatement": "deep", "metadata": {"x": nest(k)}}])


def tamsel_index(s, k):
    Tamsel(s.root).index_file(AGENT, "deep.py", [chunk("h1", "flat"), chunk("h2", nest(k))])


# (name, fixture, the call with a value of k levels, the largest k stored).
# The largest k is what leaves the file at exactly LIMIT levels.
WRITERS = [
    ("add_memory metadata", Memory, lambda s, k: s.store.add_memory(AGENT, "deep", metadata={"x": nest(k)}), 997),
    ("add_memory entities", Memory, lambda s, k: s.store.add_memory(AGENT, "deep", entities=[nest(k)]), 997),
    ("update_memory metadata", Memory,
     lambda s, k: s.store.update_memory(AGENT, s.first, {"metadata": {"x": nest(k)}}), 997),
    ("update_memory extra key", Memory, lambda s, k: s.store.update_memory(AGENT, s.first, {"extra": nest(k)}), 998),
    ("import_memories append", Memory,
     lambda s, k: s.store.import_memories(AGENT, {"memories": [{"content": "in"}, {"content": "deep",
                                                                                   "extra": nest(k)}]}), 998),
    ("import_memories replace", Memory,
     lambda s, k: s.store.import_memories(AGENT, {"memories": [{"content": "in"}, {"content": "deep",
                                                                                   "extra": nest(k)}]},
                                          "replace"), 998),
    ("Zindle.add_memory", Memory, zindle_add, 997),
    ("add_document", Memory,
     lambda s, k: s.store.add_document(AGENT, "d.md", "text", metadata={"x": nest(k)}), 997),
    ("LocalPlenth.write_file", Memory,
     lambda s, k: LocalPlenth(s.store).write_file(AGENT, "context/episodic", "deep", {"x": nest(k)}), 997),
    ("create_checkpoint", Memory, lambda s, k: s.store.create_checkpoint(AGENT, "cp", metadata={"x": nest(k)}), 997),
    ("_log_activity", Memory,
     lambda s, k: s.store._log_activity(AGENT, "t", "act", "memory", "r", "agent", AGENT, {"x": nest(k)}), 997),
    ("Tamsel.index_file", Code, tamsel_index, 996),
    ("store_file_chunks", Code,
     lambda s, k: s.store.store_file_chunks(AGENT, "deep.py", [chunk("h1", "flat"), chunk("h2", nest(k))]), 996),
    ("cache_chunk", Code, lambda s, k: s.store.cache_chunk(chunk("h2", nest(k))), 998),
    ("add_vector_raw", Vectors, lambda s, k: s.store.add_vector_raw(AGENT, "h1", nest(k)), 999),
]


@pytest.fixture(params=WRITERS, ids=[w[0] for w in WRITERS])
def writer(request, tmp_path):
    name, fixture, call, largest = request.param
    root = tmp_path / "root"
    state = fixture(str(root))
    state.root = str(root)
    return state, call, largest


def test_one_level_less_than_the_limit_is_stored_and_read_back_whole(writer):
    state, call, largest = writer
    call(state, largest)
    seen_here = _reader["fingerprint"](_reader["read_all"](state.kind, state.store, AGENT))
    assert read_in_fresh_process(state.kind, state.root) == seen_here
    # The value landed: the deepest file is exactly at the limit.
    deepest = max(_depth_of_json_file(path) for path in Path(state.root).rglob("*.json"))
    assert deepest == LIMIT


def test_past_the_limit_is_refused_before_anything_changes(writer, request):
    state, call, largest = writer
    before_here = _reader["fingerprint"](_reader["read_all"](state.kind, state.store, AGENT))
    on_disk = files_of(state.root)
    with pytest.raises(ValueError, match="is nested too deep to be stored"):
        call(state, largest + 1)
    seen_here = _reader["fingerprint"](_reader["read_all"](state.kind, state.store, AGENT))
    assert read_in_fresh_process(state.kind, state.root) == seen_here
    if "append" in request.node.callspec.id:
        # Append mode stores each memory as it comes and stops at the first
        # it refuses, keeping those before it.
        assert [m["content"] for m in state.store._load_agent_data(AGENT, "memories")] == [
            "first memory kept safe", "in"]
    else:
        assert seen_here == before_here
        assert files_of(state.root) == on_disk


def _depth_of_json_file(path):
    """The nesting of a JSON file's text, counted without parsing it."""
    depth = deepest = 0
    in_string = escaped = False
    for ch in path.read_text(encoding="utf-8"):
        if in_string:
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == '"':
                in_string = False
        elif ch == '"':
            in_string = True
        elif ch in "[{":
            depth += 1
            deepest = max(deepest, depth)
        elif ch in "]}":
            depth -= 1
    return deepest


def test_the_message_says_where_the_value_would_sit(tmp_path):
    store = LocalDravik(str(tmp_path), enable_vectors=False)
    with pytest.raises(ValueError) as refused:
        store.add_memory(AGENT, "deep", metadata={"x": nest(998)})
    assert str(refused.value) == ("metadata is nested too deep to be stored: it sits 2 levels into a file that may "
                                  "nest at most 1000 levels, which leaves it 998")


# ---- files that an earlier build wrote one level deeper ------------------------------------------

def _with_deep_value(text, depth):
    """`text` with its "@deep@" string replaced by "x" inside `depth` lists."""
    assert text.count('"@deep@"') == 1
    return text.replace('"@deep@"', "[" * depth + '"x"' + "]" * depth)


def _legacy_memory(root):
    store = LocalDravik(root, enable_vectors=False)
    store.add_memory(AGENT, "first memory kept safe")
    deep = store.add_memory(AGENT, "deep", metadata={"x": "@deep@"})
    path = Path(root, "agents", AGENT, "memories.json")
    # The record itself nests 1,000 levels: the old check, taken alone.
    path.write_text(_with_deep_value(path.read_text(), 998))
    probe = f"(store.count_memories({AGENT!r}), depth(store.get_memory_by_id({AGENT!r}, {deep!r})))"
    return path, probe, lambda: LocalDravik(root, enable_vectors=False).add_memory(AGENT, "later")


def _legacy_contexts(root):
    store = CodingContextStore(root)
    store.store_file_chunks(AGENT, "kept.py", [chunk("h0", "@deep@")])
    path = next(Path(root).rglob("file_contexts.json"))
    path.write_text(_with_deep_value(path.read_text(), 997))
    probe = f"(store.list_code_mems({AGENT!r})['total'], depth(store.retrieve_file_context({AGENT!r}, 'kept.py')))"
    return path, probe, lambda: CodingContextStore(root).store_file_chunks(AGENT, "later.py", [chunk("h1", "flat")])


def _legacy_chunks(root):
    store = CodingContextStore(root)
    store.cache_chunk(chunk("h0", "@deep@"))
    path = next(Path(root).rglob("chunks.json"))
    path.write_text(_with_deep_value(path.read_text(), 999))
    probe = "(depth(store.get_cached_chunk('h0')), store.get_cached_chunk('h1') is None)"
    return path, probe, lambda: CodingContextStore(root).cache_chunk(chunk("h1", "flat"))


def _legacy_vectors(root):
    store = Vontar(root)
    store.add_vector_raw(AGENT, "h0", [0.5, 0.25])
    store.add_vector_raw(AGENT, "h1", ["@deep@"])
    path = next(Path(root).rglob("vectors.json"))
    path.write_text(_with_deep_value(path.read_text(), 999))
    probe = f"(sorted(store._load_vectors({AGENT!r})), depth(store.get_vector({AGENT!r}, 'h1')))"
    return path, probe, lambda: Vontar(root).add_vector_raw(AGENT, "h2", [1.0])


DEPTH = r"""
def depth(value):
    deepest, stack = 0, [(value, 0)]
    while stack:
        item, level = stack.pop()
        if isinstance(item, (list, dict)):
            level += 1
            deepest = max(deepest, level)
            stack.extend((child, level) for child in (item.values() if isinstance(item, dict) else item))
    return deepest
"""


def probe_in_fresh_process(kind, root, probe):
    code = READER + DEPTH + f"\nimport sys\nstore = open_store(sys.argv[1], sys.argv[2])\nprint(repr({probe}))\n"
    done = subprocess.run([sys.executable, "-c", code, kind, root], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return eval(done.stdout)  # noqa: S307 - the child prints a repr of ints, strings and bools


@pytest.mark.parametrize("kind, make, before, after", [
    ("memory", _legacy_memory, (2, 1000), (3, 1000)),
    # The context's answer leaves out its chunks, so it is shallow.
    ("code", _legacy_contexts, (1, 3), (2, 3)),
    ("code", _legacy_chunks, (1000, True), (1000, False)),
    ("vectors", _legacy_vectors, (["h0", "h1"], 1000), (["h0", "h1", "h2"], 1000)),
], ids=["memories.json", "file_contexts.json", "chunks.json", "vectors.json"])
def test_a_file_one_level_past_the_limit_is_read_whole_and_stays_writable(tmp_path, kind, make, before, after):
    # The files a build that checked each record on its own left behind.
    root = str(tmp_path / "root")
    path, probe, add_one = make(root)
    assert _depth_of_json_file(path) == LIMIT + 1
    assert probe_in_fresh_process(kind, root, probe) == before
    add_one()
    assert probe_in_fresh_process(kind, root, probe) == after
    # Nothing was set aside, and the deep record went back as it was.
    assert [p.name for p in path.parent.iterdir() if ".corrupt" in p.name] == []
    assert _depth_of_json_file(path) == LIMIT + 1


def test_a_file_past_what_readers_take_is_still_refused_as_json(tmp_path):
    # Readers take a few levels past the old files, not without end.
    root = str(tmp_path / "root")
    store = LocalDravik(root, enable_vectors=False)
    store.add_memory(AGENT, "deep", metadata={"x": "@deep@"})
    path = Path(root, "agents", AGENT, "memories.json")
    path.write_text(_with_deep_value(path.read_text(), 2000))
    with pytest.raises(json.JSONDecodeError, match="Nesting deeper than 1008 levels"):
        LocalDravik(root, enable_vectors=False).count_memories(AGENT)
