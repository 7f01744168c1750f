"""The code chunk vector store: quarrin_mcp.nimbrel_coding.vontar."""

import contextlib
import json
import logging
import math
import os
import pathlib
import random
import resource
import signal
import struct
import tempfile
import threading

import pytest
from hypothesis import given
from hypothesis import strategies as st

from quarrin_mcp.nimbrel import embedding
from quarrin_mcp.nimbrel_coding import vontar
from quarrin_mcp.nimbrel_coding.vontar import Vontar

LOGGER = "quarrin_mcp.nimbrel_coding.vontar"
H1, H2, H3 = "a" * 64, "b" * 64, "c" * 64


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def vectors_file(store, agent_id="agent"):
    return store._get_vectors_path(agent_id)


def file_bytes(store, agent_id="agent"):
    return vectors_file(store, agent_id).read_bytes()


def error_lines(caplog):
    return [r.getMessage() for r in caplog.records if r.name == LOGGER and r.levelno == logging.ERROR]


@pytest.fixture
def store(tmp_path):
    return Vontar(str(tmp_path / "root"))


def test_module_and_construction(tmp_path, monkeypatch):
    assert vontar.logger is logging.getLogger(LOGGER)
    assert vontar.RemoteEmbeddingClient is embedding.RemoteEmbeddingClient
    assert vontar.get_embedding_client is embedding.get_embedding_client

    monkeypatch.chdir(tmp_path)
    store = Vontar("rel/../root")
    # absolute, with ".." kept as written; nothing created
    assert store.root_path == pathlib.Path(tmp_path / "rel" / ".." / "root")
    assert isinstance(store.root_path, pathlib.Path)
    assert os.listdir(tmp_path) == []
    # without a client: the process-wide one, made with <root>/.embedding_cache
    assert store.embedding_client is embedding.get_embedding_client()
    assert store.embedding_client._cache_path == str(store.root_path / ".embedding_cache")
    assert Vontar(str(tmp_path / "other")).embedding_client is store.embedding_client

    client = embedding.RemoteEmbeddingClient(cache_embeddings=False)
    assert Vontar(str(tmp_path), client).embedding_client is client
    assert Vontar(embedding_client=client).root_path == tmp_path / ".nimbrel_coding"


@pytest.mark.parametrize("args, message", [
    ((5,), "root_path must be str or os.PathLike, not int"),
    ((b"root",), "root_path must be str or os.PathLike, not bytes"),
    (("root", "client"), "embedding_client must be RemoteEmbeddingClient or None, not str"),
    (("root", embedding.PlainVector([1.0])), "embedding_client must be RemoteEmbeddingClient or None, not .*PlainVector"),
])
def test_constructor_refuses_other_kinds(tmp_path, monkeypatch, args, message):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(TypeError, match=message):
        Vontar(*args)


def test_agent_folder_rule_and_shared_folders(store):
    assert store._get_agent_path("team/a") == store.root_path / "agents" / "team_a"
    assert store._get_vectors_path("..") == store.root_path / "agents" / "__" / "vectors.json"
    assert store._get_agent_path("\u00e9t\u00e9-\u00b2_x.y") == store.root_path / "agents" / "\u00e9t\u00e9-\u00b2_x_y"
    store.add_vector_raw("team/a", H1, [1.0])
    store.add_vector_raw("team a", H2, [2.0])
    # one folder, one map: neither store loses the other's vector
    assert store.get_vectors_batch("team/a", [H1, H2]) == {H1: [1.0], H2: [2.0]}
    assert file_bytes(store, "team.a") == json.dumps({H1: [1.0], H2: [2.0]}).encode()


@pytest.mark.parametrize("call", [
    lambda s: s._get_agent_path(""),
    lambda s: s._load_vectors(""),
    lambda s: s.add_vector_raw("", H1, [1.0]),
    lambda s: s.get_vector("", H1),
    lambda s: s.get_vectors_batch("", []),
    lambda s: s.delete_vector("", H1),
    lambda s: s.delete_vectors("", [H1]),
    lambda s: s.clear_vectors(""),
    lambda s: s.get_stats(""),
    lambda s: s._save_vectors("", {}),
])
def test_empty_agent_id_is_refused_before_any_file(store, call):
    with pytest.raises(ValueError, match="agent_id cannot be empty"):
        call(store)
    assert not store.root_path.exists()


def test_reads_over_a_missing_root_create_nothing(store, caplog):
    assert store._load_vectors("agent") == {}
    assert store.get_vector("agent", H1) is None
    assert store.get_vectors_batch("agent", [H1]) == {}
    assert store.get_stats("agent") == {"agent_id": "agent", "vector_count": 0, "dimension": 0}
    assert store.delete_vector("agent", H1) is False
    assert store.delete_vectors("agent", [H1, H2]) == 0
    assert store.delete_vectors("", []) == 0
    store.clear_vectors("agent")
    assert not store.root_path.exists()
    assert error_lines(caplog) == []


# Maps as the host would write them: file bytes must be json.dumps(map).
FILE_CASES = {
    "floats": {H1: [f32(0.6), -f32(0.8), 0.0], H2: [1.0, 1e-05, 1e16, 2.5e-300, 123456789.125, -0.0, 5e-324]},
    "non-finite": {H1: [math.nan, math.inf, -math.inf]},
    "names": {"caf\u00e9": [1.0], "\U0001f600": [2.0], 'q"b\\s/\b\f\n\r\t\x01\x7f': [3.0], "": [4.0]},
    "empty vector": {H1: []},
    "kept as given": {H1: [1, 2, 3], H2: ["x", [1.5]], H3: [True, None, {"k": 1}]},
}


@pytest.mark.parametrize("content", FILE_CASES.values(), ids=FILE_CASES.keys())
def test_file_bytes_are_the_hosts_json_dumps(store, content):
    for hash_id, vector in content.items():
        store.add_vector_raw("agent", hash_id, vector)
    assert file_bytes(store) == json.dumps(content).encode("ascii")
    fresh = Vontar(str(store.root_path))
    loaded = fresh._load_vectors("agent")
    assert json.dumps(loaded) == json.dumps(content)
    fresh.add_vector_raw("agent", "new", [0.5])
    assert file_bytes(store) == json.dumps({**content, "new": [0.5]}).encode()


numbers = st.floats(width=32) | st.floats() | st.integers()
values = st.lists(numbers, max_size=6) | st.lists(st.floats(width=32, min_value=-1, max_value=1), min_size=20,
                                                    max_size=40)


@given(st.dictionaries(st.text(max_size=8), values, max_size=5), st.booleans())
def test_any_host_file_reads_and_rewrites_as_the_host_would(content, indented):
    with tempfile.TemporaryDirectory() as root:
        path = pathlib.Path(root, "agents", "agent", "vectors.json")
        path.parent.mkdir(parents=True)
        path.write_text(json.dumps(content, indent=2 if indented else None))
        store = Vontar(root, embedding.RemoteEmbeddingClient(cache_embeddings=False))
        assert json.dumps(store._load_vectors("agent")) == json.dumps(content)
        store.add_vector_raw("agent", "new", [0.5])
        assert path.read_text() == json.dumps({**content, "new": [0.5]})


def test_replacing_keeps_the_place_and_deleting_moves_to_the_end(store):
    for h, v in ((H1, [1.0]), (H2, [2.0]), (H3, [3.0])):
        store.add_vector_raw("agent", h, v)
    store.add_vector_raw("agent", H1, [9.0, 9.5])
    assert list(store._load_vectors("agent")) == [H1, H2, H3]
    assert store.delete_vector("agent", H2) is True
    store.add_vector_raw("agent", H2, [2.0])
    assert file_bytes(store) == json.dumps({H1: [9.0, 9.5], H3: [3.0], H2: [2.0]}).encode()
    assert store.get_stats("agent") == {"agent_id": "agent", "vector_count": 3, "dimension": 2}
    store.delete_vectors("agent", [H1, H2, H3])
    assert file_bytes(store) == b"{}"


@pytest.mark.parametrize("content, dimension", [
    ({H1: [], H2: [1.0, 2.0]}, 0),
    ({H1: "not a vector", H2: [1.0]}, 0),
    ({H1: [[1.0, 2.0]], H2: [1.0]}, 0),
    ({H1: [1, 2, 3]}, 3),
    ({H1: [1.0], H2: [1.0, 2.0, 3.0]}, 1),
])
def test_stats_take_the_first_vector(store, content, dimension):
    store._save_vectors("agent", content)
    assert store.get_stats("agent") == {"agent_id": "agent", "vector_count": len(content), "dimension": dimension}


def test_another_writers_file_is_read_and_rewritten_as_it_stands(store):
    other = {H1: [1, 2.5, -0.0, 18446744073709551615], H2: {"odd": [1]}, H3: "text", "n": None}
    path = vectors_file(store)
    path.parent.mkdir(parents=True)
    path.write_text(json.dumps(other, indent=2))  # another layout
    assert store.get_vector("agent", H1) == [1, 2.5, -0.0, 18446744073709551615]
    assert type(store.get_vector("agent", H1)[0]) is int
    assert store.get_vector("agent", H2) == {"odd": [1]}
    assert store.get_vector("agent", "n") is None  # a stored null reads as none
    store.add_vector_raw("agent", "new", [0.25])
    assert file_bytes(store) == json.dumps({**other, "new": [0.25]}).encode()


def test_batch_read_and_batch_delete(store):
    for h in (H1, H2, H3):
        store.add_vector_raw("agent", h, [1.0])
    got = store.get_vectors_batch("agent", [H3, "absent", H1, H3])
    assert list(got) == [H3, H1]
    stamp = os.stat(vectors_file(store)).st_ino
    assert store.delete_vectors("agent", ["absent", "absent"]) == 0
    assert os.stat(vectors_file(store)).st_ino == stamp  # nothing written
    assert store.delete_vectors("agent", [H1, "absent", H1, H3]) == 2
    assert file_bytes(store) == json.dumps({H2: [1.0]}).encode()


@pytest.mark.parametrize("content, moved", [
    (b"{not json", True),
    (b'{"a": [1.0]', True),
    (b"\xff\xfe{}", True),
    (b"[1.0, 2.0]", True),
    (b'"text"', True),
    (b"null", False),
    (b"  {}  ", False),
])
def test_unreadable_files_are_moved_aside(store, caplog, content, moved):
    path = vectors_file(store)
    path.parent.mkdir(parents=True)
    path.write_bytes(content)
    assert store._load_vectors("agent") == {}
    lines = error_lines(caplog)
    if not moved:
        assert lines == []
        assert path.read_bytes() == content
        return
    assert lines[0].startswith("[Vontar] Failed to load vectors: ")
    aside = [p for p in path.parent.iterdir() if p.name.startswith("vectors.json.corrupt-")]
    assert len(aside) == 1 and aside[0].read_bytes() == content
    assert not path.exists()
    store.add_vector_raw("agent", H1, [1.0])
    assert file_bytes(store) == json.dumps({H1: [1.0]}).encode()
    assert aside[0].read_bytes() == content


def test_load_messages_carry_the_error(store, caplog):
    path = vectors_file(store)
    path.parent.mkdir(parents=True)
    text = '{"a": [1.0],}'
    path.write_text(text)
    store._load_vectors("agent")
    with pytest.raises(json.JSONDecodeError) as host:  # its message and place depend on the host's version
        json.loads(text)
    assert error_lines(caplog)[0] == f"[Vontar] Failed to load vectors: {host.value}"


def test_a_read_error_is_logged_and_nothing_moves(store, caplog):
    path = vectors_file(store)
    path.mkdir(parents=True)  # a folder where the file should be
    assert store._load_vectors("agent") == {}
    assert error_lines(caplog) == [f"[Vontar] Failed to load vectors: [Errno 21] Is a directory: '{path}'"]
    assert path.is_dir()


@contextlib.contextmanager
def files_limited_to(size):
    """Writes past `size` bytes fail (EFBIG) while inside, as on a full disk."""
    old_limit = resource.getrlimit(resource.RLIMIT_FSIZE)
    old_handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (size, old_limit[1]))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, old_limit)
        signal.signal(signal.SIGXFSZ, old_handler)


@pytest.mark.parametrize("saved_before", [False, True], ids=["new agent", "kept agent"])
def test_a_failed_save_keeps_the_change_for_the_next_one(store, caplog, saved_before):
    if saved_before:
        store.add_vector_raw("agent", H1, [1.0])
    before = file_bytes(store) if saved_before else None
    big = [0.123456789] * 200
    with files_limited_to(300):
        store.add_vector_raw("agent", H2, big)  # reported as done, as the store does
    assert error_lines(caplog) == [f"[Vontar] Failed to save vectors: [Errno 27] File too large: "
                                   f"'{vectors_file(store)}'"]
    assert (file_bytes(store) if saved_before else vectors_file(store).exists()) == (before or False)
    assert store.get_vector("agent", H2) == big
    store.add_vector_raw("agent", H3, [3.0])
    want = {H1: [1.0], H2: big, H3: [3.0]} if saved_before else {H2: big, H3: [3.0]}
    assert file_bytes(store) == json.dumps(want).encode()


def test_folder_creation_failure_reaches_the_caller(tmp_path, caplog, embedding_service):
    store = Vontar(str(tmp_path / "root"))
    store.root_path.mkdir()
    (store.root_path / "agents").write_text("a file")
    with pytest.raises(OSError):
        store.add_vector_raw("agent", H1, [1.0])
    assert store.add_vector("agent", H1, "text") is None
    assert error_lines(caplog)[-1].startswith(f"[Vontar] Failed to add vector for {H1}: [Errno")


def test_an_outside_change_and_a_second_store_are_seen(store):
    store.add_vector_raw("agent", H1, [1.0])
    other = Vontar(str(store.root_path))
    other.add_vector_raw("agent", H2, [2.0])
    assert store.get_vectors_batch("agent", [H1, H2]) == {H1: [1.0], H2: [2.0]}
    vectors_file(store).write_text(json.dumps({H3: [3.0]}))  # another process
    assert store._load_vectors("agent") == {H3: [3.0]}
    store.add_vector_raw("agent", H1, [1.0])
    assert file_bytes(store) == json.dumps({H3: [3.0], H1: [1.0]}).encode()
    store.clear_vectors("agent")
    assert not vectors_file(store).exists() and vectors_file(store).parent.is_dir()
    assert other.get_stats("agent")["vector_count"] == 0


def test_eight_threads_over_two_stores_lose_nothing(store):
    other = Vontar(str(store.root_path))
    per_thread = 25

    def work(t):
        s = store if t % 2 else other
        for i in range(per_thread):
            s.add_vector_raw("agent", f"{t}-{i}", [float(t), float(i)])

    threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    loaded = json.loads(file_bytes(store))
    assert len(loaded) == 8 * per_thread
    assert loaded["7-24"] == [7.0, 24.0]


SPELLINGS_RUN = """
import json, os, sys, threading
from quarrin_mcp.nimbrel_coding.vontar import Vontar

base, made_first = sys.argv[1], sys.argv[2] == "1"
root = os.path.join(base, "root")
os.makedirs(os.path.join(base, "x"))
if made_first:
    os.makedirs(root)
    os.symlink(root, os.path.join(base, "link"))
    spellings = [os.path.join(base, "link"), os.path.join(base, "x", "..", "root")]
else:  # (a link to a folder not made yet is no root, as for the host's os.makedirs)
    spellings = [root, os.path.join(base, "x", "..", "root")]
stores = [Vontar(spelling) for spelling in spellings]
start = threading.Barrier(8)

def work(t):
    start.wait()
    for i in range(50):
        stores[t % 2].add_vector_raw("agent", f"{t}-{i}", [float(t), float(i)])

threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
for th in threads:
    th.start()
for th in threads:
    th.join()
with open(os.path.join(root, "agents", "agent", "vectors.json"), encoding="utf-8") as f:
    print(len(json.load(f)))
"""


@pytest.mark.parametrize("process_locks", ["on", "off"])
@pytest.mark.parametrize("made_first", [True, False], ids=["root-made", "root-missing"])
def test_two_spellings_of_one_root_share_their_file_lock(tmp_path, process_locks, made_first):
    # One store through a link (or plainly named), one through "x/..": both
    # are one folder, so they share one lock and one kept map, found by the
    # folder's identity. With the process locks off only that sharing keeps
    # the threads apart; a root missing at first is made by the first store
    # under it.
    import subprocess
    import sys

    env = dict(os.environ, QUARRIN_PROCESS_LOCKS=process_locks)
    done = subprocess.run([sys.executable, "-c", SPELLINGS_RUN, str(tmp_path), "1" if made_first else "0"],
                          env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["400"]


def test_add_vector_stores_the_embedding(tmp_path, embedding_service):
    store = Vontar(str(tmp_path))
    got = store.add_vector("agent", H1, "def f(): pass")
    assert got == embedding_service.expected("def f(): pass")
    assert store.get_vector("agent", H1) == got
    assert file_bytes(store, "agent") == json.dumps({H1: got}).encode()


def test_a_failed_embedding_is_answered_but_not_stored(store, caplog, capsys):
    got = store.add_vector("agent", H1, "text")
    assert got == [0.0] * store.embedding_client.dimension
    assert "[Embedding] " in capsys.readouterr().err
    assert store.get_vector("agent", H1) is None
    assert not store.root_path.exists()
    assert error_lines(caplog) == []
    assert store.add_vector("", H1, "text") is None
    assert error_lines(caplog) == [f"[Vontar] Failed to add vector for {H1}: agent_id cannot be empty"]


def test_add_vector_raw_takes_lists_only_and_never_a_poison_value(store):
    with pytest.raises(TypeError, match="vector must be list, not .*PlainVector"):
        store.add_vector_raw("agent", H1, embedding.PlainVector([1.0]))
    with pytest.raises(TypeError, match="vector must be list, not tuple"):
        store.add_vector_raw("agent", H1, (1.0,))
    with pytest.raises(TypeError, match="not JSON serializable"):
        store.add_vector_raw("agent", H1, [1.0, object()])
    assert not store.root_path.exists()
    store.add_vector_raw("agent", H2, [1.0])
    assert file_bytes(store) == json.dumps({H2: [1.0]}).encode()


def test_callers_values_are_copied_both_ways(store):
    given = [1.0, 2.0]
    store.add_vector_raw("agent", H1, given)
    given.append(3.0)
    got = store.get_vector("agent", H1)
    assert got == [1.0, 2.0]
    got.append(4.0)
    loaded = store._load_vectors("agent")
    loaded[H1].append(5.0)
    loaded["x"] = [1.0]
    assert store._load_vectors("agent") == {H1: [1.0, 2.0]}
    assert store._load_vectors("agent") is not store._load_vectors("agent")


def test_save_vectors(store, caplog):
    with pytest.raises(TypeError, match="vectors must be dict, not list"):
        store._save_vectors("agent", [[1.0]])
    store._save_vectors("agent", {H1: [1.0], 5: [2.0]})
    assert file_bytes(store) == json.dumps({H1: [1.0], 5: [2.0]}).encode()
    store._save_vectors("agent", {H1: [object()]})
    assert error_lines(caplog) == ["[Vontar] Failed to save vectors: Object of type object is not JSON serializable"]
    assert store._load_vectors("agent") == {H1: [1.0], "5": [2.0]}


def test_to_list():
    v = embedding.PlainVector([0.1, 2.0])
    assert Vontar._to_list(v) == [f32(0.1), 2.0]
    given = [1.0, 2.0]
    out = Vontar._to_list(given)
    assert out == given and out is not given
    assert Vontar._to_list((1.0,)) == [1.0]


@pytest.mark.parametrize("call, message", [
    (lambda s: s.add_vector_raw(1, H1, [1.0]), "agent_id must be str, not int"),
    (lambda s: s.add_vector_raw("a", None, [1.0]), "hash_id must be str, not NoneType"),
    (lambda s: s.add_vector("a", H1, b"text"), "text must be str, not bytes"),
    (lambda s: s.get_vectors_batch("a", (H1,)), "hash_ids must be list, not tuple"),
    (lambda s: s.delete_vectors("a", {H1}), "hash_ids must be list, not set"),
    (lambda s: s.delete_vectors("a", [H1, 5]), "hash_ids must be a list of str, not int"),
])
def test_wrong_kinds_are_refused(store, call, message):
    with pytest.raises(TypeError, match=message):
        call(store)
    assert not store.root_path.exists()


def host_vec_score(query, chunk):
    """The host's similarity for one chunk, as the retrieval computes it."""
    if not query or not chunk:
        return 0.0
    try:
        dot = sum(a * b for a, b in zip(query, chunk))
        mag_q = math.sqrt(sum(a * a for a in query)) or 1
        mag_c = math.sqrt(sum(b * b for b in chunk)) or 1
        cosine = dot / (mag_q * mag_c)
        return cosine if cosine > 0 else 0.0
    except (TypeError, OverflowError):
        return 0.0


def _spread(n, first):
    v = [1.0] * n
    v[0], v[2] = first, -first
    return v


@pytest.mark.parametrize("query, chunk", [
    # plain and compensated sums part in the last bit on these
    ([1.0] * 37, _spread(37, 1e8)),
    (_spread(37, 1e8), [1.0] * 37),
    ([0.1] * 37, [f32(math.sin(i)) for i in range(37)]),
    # ints (squared exactly), bools, ints past a C long and past 64 bits,
    # before and after the first float
    ([1.0] * 6, [3, True, 0.1, 2**40, -7, 0.3]),
    ([1.0] * 6, [3_037_000_500, 3_037_000_500, 0.1, 1e8, 1.0, -1e8]),
    ([1.0] * 6, [0.1, 1e8, 1.0, 2**70 + 1, -1e8, 0.3]),
    ([1.0] * 5, [2**70 + 1, 0.1, 1e8, 1.0, -1e8]),
    ([1.0] * 5, [0.1, 1e8, True, False, -1e8]),
    # infinities, NaN, negative zero
    ([1.0] * 4, [math.inf, 1.0, 2.0, 3.0]),
    ([1.0] * 4, [1.0, -math.inf, 1e8, 1.0]),
    ([1.0] * 3, [math.nan, 1.0, 2.0]),
    ([-0.0, 1.0, 1.0], [0.5, -0.0, 1e-300]),
    ([1e200, 1e200], [1e200, 1e200]),
])
def test_similarity_follows_the_hosts_sum_on_hard_cases(store, query, chunk):
    store._save_vectors("agent", {"h": chunk})
    got = store._vec_scores("agent", query, ["h"])
    want = host_vec_score(query, chunk)
    assert struct.pack("d", got[0]) == struct.pack("d", want), (got, want)


def test_similarity_equals_the_hosts_formula_bit_for_bit(store):
    rng = random.Random(5)
    query = [f32(rng.gauss(0, 1)) for _ in range(37)]
    chunks = {}
    for i in range(40):
        length = (37, 37, 37, 20, 50)[i % 5]
        chunks[f"h{i}"] = [f32(rng.gauss(0, 1)) for _ in range(length)]
    chunks.update({"ints": [3, -2, True, 1], "wide": [0.1] * 37, "zero": [0.0] * 37, "empty": [],
                   "text": "abc", "nested": [[1.0]], "nan": [math.nan] * 37,
                   "huge": [10**400] + [0.5] * 36, "huge tail": [0.5] * 37 + [10**400], "big": [2**70, -(2**80)]})
    store._save_vectors("agent", chunks)
    ids = list(chunks) + ["absent"]
    got = store._vec_scores("agent", query, ids)
    want = [host_vec_score(query, chunks.get(h)) for h in ids]
    assert [struct.pack("d", x) for x in got] == [struct.pack("d", x) for x in want]
    assert store._vec_scores("agent", [], ids) == [0.0] * len(ids)
