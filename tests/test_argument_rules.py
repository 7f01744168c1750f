"""The argument rules every module shares, each checked through several
modules against what the host itself gives: counts and bounds of any size,
numbers of other kinds, floats beyond 64 bits, path objects, and record ids
another tool wrote as something other than text."""
import decimal
import fractions
import json
import os
import pathlib

import numpy
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from quarrin_mcp.nimbrel import hurlen, ostrel, plenth, vesker, zindle
from quarrin_mcp.nimbrel.dravik import LocalDravik
from quarrin_mcp.nimbrel_coding import corvane, vontar

AGENT = "a"
COUNT = 6


def word(i):
    return f"apple{i}"


@pytest.fixture(scope="module")
def seeded(tmp_path_factory):
    """A storage with six memories, logs, documents and checkpoints and three
    commits, a memory interface over the same root, a code store with six
    contexts, and the full newest-first lists each listing cuts."""
    base = tmp_path_factory.mktemp("rules")
    root = base / "mem"
    store = LocalDravik(str(root), enable_vectors=False)
    for i in range(COUNT):
        store.add_memory(AGENT, f"apple {word(i)}", keywords=["apple"], importance=0.5 + i / 100)
        store.add_document(AGENT, f"d{i}.md", "text")
        store.create_checkpoint(AGENT, f"cp{i}")
        if i % 2:
            store.commit_state(AGENT, f"commit {i}")
    code = corvane.CodingContextStore(str(base / "code"))
    for i in range(COUNT):
        code.store_file_chunks(AGENT, f"f{i}.py", [])
    cwd = os.getcwd()
    os.chdir(base)
    try:
        interface = zindle.Zindle(str(root))
    finally:
        os.chdir(cwd)
    return {
        "store": store,
        "zindle": interface,
        "code": code,
        "dag": ostrel.MemoryDAG(str(base / "dag")),
        "memories": [m["id"] for m in store.list_memories(AGENT, None, 10**6)],
    }


def ids(records):
    return [r["id"] for r in records]


def host_int(n):
    """The whole number the host's int() gives for a number of any kind."""
    return int(n)


# Each listing as (name, call, the full list it cuts, how it cuts it).
def head(full, n):
    return full[:host_int(n)]


def walk(full, n):
    """A walk of at most n steps: none for n of 0 or below."""
    return full[:max(host_int(n), 0)]


def zindle_page(full, n):
    k = host_int(n)
    return full[:2 * k][0:k]


LISTINGS = {
    "dravik.list_memories": (lambda s, n: ids(s["store"].list_memories(AGENT, None, n)),
                             lambda s: ids(s["store"].list_memories(AGENT, None, 10**6)), head),
    "dravik.list_logs": (lambda s, n: ids(s["store"].list_logs(AGENT, None, n)),
                         lambda s: ids(s["store"].list_logs(AGENT, None, 10**6)), head),
    "dravik.list_documents": (lambda s, n: ids(s["store"].list_documents(AGENT, None, n)),
                              lambda s: ids(s["store"].list_documents(AGENT, None, 10**6)), head),
    "dravik.list_checkpoints": (lambda s, n: ids(s["store"].list_checkpoints(AGENT, None, n)),
                                lambda s: ids(s["store"].list_checkpoints(AGENT, None, 10**6)), head),
    "dravik.get_history": (lambda s, n: [e["sha"] for e in s["store"].get_history(AGENT, n)],
                           lambda s: [e["sha"] for e in s["store"].get_history(AGENT, 10**6)], walk),
    "dravik.search_memory": (lambda s, n: ids(s["store"].search_memory(AGENT, "apple", n)),
                             lambda s: ids(s["store"].search_memory(AGENT, "apple", 10**6)), head),
    "zindle.list_memories": (lambda s, n: ids(s["zindle"].list_memories(AGENT, n)["memories"]),
                             lambda s: s["memories"], zindle_page),
    "zindle.search_memory": (lambda s, n: ids(s["zindle"].search_memory(AGENT, "apple", n)["results"]),
                             lambda s: ids(s["store"].search_memory(AGENT, "apple", 10**6)), head),
    "corvane.list_code_mems": (lambda s, n: [i["file_path"] for i in s["code"].list_code_mems(AGENT, n)["items"]],
                               lambda s: [i["file_path"] for i in s["code"].list_code_mems(AGENT, 10**6)["items"]],
                               head),
}

MEMORIES = [{"id": f"m{i}", "content": f"apple {word(i)}", "keywords": ["apple"]} for i in range(COUNT)]
STATELESS = {
    "vesker.keyword_search": lambda root, n: [
        h["id"] for h in vesker.LocalVesker(str(root)).keyword_search("apple", MEMORIES, n)],
    "hurlen.search_keyword_only": lambda root, n: [
        h["id"] for h in hurlen.Hurlen().search_keyword_only("apple", MEMORIES, n)],
}

# Counts as the host takes them: ints of any size, floats beyond 64 bits,
# and numbers of other kinds by __index__ or truncation.
COUNTS = [2**63, 2**70, -(2**70), 10**30, 1e300, -1e300, 2.0**64, numpy.int64(3), numpy.int32(-2),
          numpy.float64(2.7), numpy.float32(4.5), fractions.Fraction(7, 2), fractions.Fraction(-5, 2),
          decimal.Decimal("2.9"), decimal.Decimal("-1.5"), decimal.Decimal("1e40"), True, 0]


def shown(value):
    text = f"{type(value).__name__}({value})"
    return text if len(text) < 30 else text[:26] + "..."


@pytest.mark.parametrize("count", COUNTS, ids=shown)
@pytest.mark.parametrize("listing", sorted(LISTINGS))
def test_counts_of_any_size_and_kind_cut_as_the_host_slices(seeded, listing, count):
    call, full, cut = LISTINGS[listing]
    whole = full(seeded)
    assert len(whole) >= 3
    assert call(seeded, count) == cut(whole, count)


@pytest.mark.parametrize("count", COUNTS, ids=shown)
@pytest.mark.parametrize("ranker", sorted(STATELESS))
def test_rankers_take_top_k_of_any_size_and_kind(tmp_path, ranker, count):
    everything = STATELESS[ranker](tmp_path, 10**6)
    assert len(everything) == COUNT
    assert STATELESS[ranker](tmp_path, count) == everything[:host_int(count)]


def test_history_log_takes_a_limit_of_any_size(tmp_path):
    dag = ostrel.MemoryDAG(str(tmp_path / "dag"))
    dag.set_agent(AGENT)
    for i in range(3):
        dag.add(f"memory {i}")
        dag.commit(f"commit {i}")
    everything = dag.log(limit=100)
    assert len(everything) == 3
    for limit in (2**64, 1e300, fractions.Fraction(5, 2), numpy.int64(1), -(2**70)):
        assert dag.log(limit=limit) == walk(everything, limit)


# Pairs of limit and offset: the window is items[offset:offset + limit]
# with the stop worked out exactly, however far apart the two are.
WINDOWS = [(2**70 + 2, -(2**70)), (2**70, 2), (-(2**70), 2**70 + 3), (2, -(2**70)), (2**63, -(2**63) + 1),
           (1e300, -1e300), (fractions.Fraction(5, 2), decimal.Decimal("1.9")), (numpy.int64(2), numpy.int64(-3))]


@pytest.mark.parametrize("limit, offset", WINDOWS, ids=lambda v: shown(v))
def test_windows_of_any_size_slice_as_the_host_does(seeded, limit, offset):
    n, start = host_int(limit), host_int(offset)
    memories = seeded["memories"]
    assert ids(seeded["store"].list_memories(AGENT, None, limit, offset)) == memories[start:start + n]
    files = [i["file_path"] for i in seeded["code"].list_code_mems(AGENT, 10**6)["items"]]
    assert [i["file_path"] for i in seeded["code"].list_code_mems(AGENT, limit, offset)["items"]] == \
        files[start:start + n]
    page = seeded["zindle"].list_memories(AGENT, limit, offset)
    assert ids(page["memories"]) == memories[:2 * n][start:start + n]
    assert (page["limit"], page["offset"]) == (n, start)
    assert type(page["limit"]) is int and type(page["offset"]) is int


# Any number the host's int() takes; decimals kept to where int() of them
# is quick (an exponent of a million digits would only time the host).
NUMBERS = st.one_of(st.integers(), st.integers(-8, 8), st.floats(allow_nan=False, allow_infinity=False),
                    st.fractions(), st.decimals(min_value=-10**40, max_value=10**40, allow_nan=False,
                                                allow_infinity=False))


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    limit=NUMBERS,
    offset=NUMBERS,
)
def test_the_number_rule_is_the_hosts_int_then_its_slice(seeded, limit, offset):
    n, start = int(limit), int(offset)
    memories = seeded["memories"]
    assert ids(seeded["store"].list_memories(AGENT, None, limit, offset)) == memories[start:start + n]
    assert ids(seeded["store"].list_logs(AGENT, None, limit)) == ids(seeded["store"].list_logs(AGENT, None, 10**6))[:n]


# ---- errors -----------------------------------------------------------------------------


class Opaque:
    pass


@pytest.mark.parametrize("value", [float("nan"), float("inf"), -float("inf"), decimal.Decimal("NaN"),
                                   decimal.Decimal("Infinity"), numpy.float64("nan"), numpy.float64("inf")],
                         ids=shown)
@pytest.mark.parametrize("call", [
    lambda s, v: s["store"].list_memories(AGENT, None, v),
    lambda s, v: s["store"].search_memory(AGENT, "apple", v),
    lambda s, v: s["zindle"].list_memories(AGENT, 5, v),
    lambda s, v: s["code"].list_code_mems(AGENT, v),
    lambda s, v: hurlen.Hurlen().search_keyword_only("apple", MEMORIES, v),
], ids=["dravik.list_memories", "dravik.search_memory", "zindle.list_memories", "corvane.list_code_mems",
        "hurlen.search_keyword_only"])
def test_a_number_without_an_int_raises_the_hosts_own_error(seeded, call, value):
    with pytest.raises(Exception) as host:
        int(value)
    with pytest.raises(type(host.value)) as got:
        call(seeded, value)
    assert str(got.value) == str(host.value)


@pytest.mark.parametrize("value, kind", [("3", "str"), (None, "NoneType"), (b"3", "bytes"), (1j, "complex"),
                                         ([3], "list"), (Opaque(), "Opaque")])
@pytest.mark.parametrize("call, name", [
    (lambda s, v: s["store"].list_memories(AGENT, None, v), "limit"),
    (lambda s, v: s["store"].list_memories(AGENT, None, 5, v), "offset"),
    (lambda s, v: s["store"].get_history(AGENT, v), "limit"),
    (lambda s, v: s["zindle"].search_memory(AGENT, "apple", v), "top_k"),
    (lambda s, v: s["zindle"].list_memories(AGENT, 5, v), "offset"),
    (lambda s, v: s["code"].list_code_mems(AGENT, v), "limit"),
    (lambda s, v: plenth.LocalPlenth(s["store"])._create_node("n", False, "p", v), "size"),
], ids=["list_memories.limit", "list_memories.offset", "get_history", "zindle.search_memory",
        "zindle.list_memories", "list_code_mems", "_create_node"])
def test_a_value_that_is_no_number_is_refused_naming_the_argument(seeded, call, name, value, kind):
    with pytest.raises(TypeError) as got:
        call(seeded, value)
    assert str(got.value) == f"{name} must be a number, not {kind}"


def test_an_error_of_the_numbers_own_conversion_propagates(seeded):
    class Broken:
        def __index__(self):
            raise ArithmeticError("no index today")

    with pytest.raises(ArithmeticError, match="^no index today$"):
        seeded["store"].list_memories(AGENT, None, Broken())


@pytest.mark.parametrize("size", [fractions.Fraction(7, 2), decimal.Decimal("-2.5"), numpy.int64(9),
                                  numpy.float32(3.75), 2**70, 1e20, True])
def test_node_size_is_the_hosts_int(seeded, size):
    node = plenth.LocalPlenth(seeded["store"])._create_node("n", False, "p", size)
    assert node["size"] == int(size) and type(node["size"]) is int


@pytest.mark.parametrize("base_k, complexity", [(2**70, 0.5), (2**62, 1.0), (-(2**70), 0.25), (10**30, 2.0),
                                                (fractions.Fraction(2**60 * 3, 2), 0.9), (7, 0.5), (2**52, 0.5)])
def test_dynamic_depth_of_any_size_is_the_hosts_arithmetic(base_k, complexity):
    b = int(base_k)
    k_dyn = int(b * (1 + 1.0 * complexity))
    expected = max(b, min(k_dyn, b * 3))
    got = hurlen.Hurlen()._compute_dynamic_k({"complexity": complexity}, base_k)
    assert got == expected and type(got) is int


# ---- path objects -----------------------------------------------------------------------


class TextPath:
    """An os.PathLike of the caller's own, as the host's open() takes one."""

    def __init__(self, text):
        self.text = text

    def __fspath__(self):
        return self.text


class BytesPath(TextPath):
    def __fspath__(self):
        return os.fsencode(self.text)


@pytest.mark.parametrize("wrap", [pathlib.Path, pathlib.PurePosixPath, TextPath], ids=lambda w: w.__name__)
@pytest.mark.parametrize("make", [
    lambda r: LocalDravik(r, enable_vectors=False),
    lambda r: vesker.LocalVesker(r),
    lambda r: corvane.CodingContextStore(r),
    lambda r: ostrel.MemoryDAG(r).store,
    lambda r: ostrel.Ostrel(r),
    lambda r: vontar.Vontar(r),
], ids=["LocalDravik", "LocalVesker", "CodingContextStore", "MemoryDAG", "Ostrel", "Vontar"])
def test_constructors_take_a_path_object_as_its_text(tmp_path, make, wrap):
    text = str(tmp_path / "root")
    assert str(make(wrap(text)).root_path) == str(make(text).root_path)


def test_more_constructors_take_a_path_object(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    z = zindle.Zindle(tmp_path / "z")
    assert str(z.store.root_path) == str(tmp_path / "z")
    assert str(vesker.get_vesker(tmp_path / "v").root_path) == str(tmp_path / "v")
    from quarrin_mcp.nimbrel_coding import tamsel
    assert str(tamsel.Tamsel(tmp_path / "t").store.root_path) == str(tmp_path / "t")


@pytest.mark.parametrize("bad, kind", [(b"root", "bytes"), (5, "int"), (None, "NoneType"),
                                       (BytesPath("root"), "BytesPath")])
def test_a_root_that_is_no_path_text_is_refused(tmp_path, monkeypatch, bad, kind):
    monkeypatch.chdir(tmp_path)
    for make in (lambda r: LocalDravik(r, enable_vectors=False), corvane.CodingContextStore, ostrel.MemoryDAG):
        with pytest.raises(TypeError) as got:
            make(bad)
        assert str(got.value) == f"root_path must be str or os.PathLike, not {kind}"
    assert os.listdir(tmp_path) == []


def test_store_file_paths_take_path_objects(tmp_path):
    store = corvane.CodingContextStore(str(tmp_path / "code"))
    source = tmp_path / "src" / "m.py"
    source.parent.mkdir()
    source.write_text("def f():\n    return 1\n")
    chunk = {"hash_id": "h" * 64, "content": "def f():\n    return 1", "type": "function", "name": "f",
             "start_line": 1, "end_line": 2, "language": "python", "token_count": 5}
    stored = store.store_file_chunks(AGENT, source, [chunk])
    by_text = store.retrieve_file_context(AGENT, str(source))
    assert by_text is not None and by_text["file_path"] == str(source)
    assert store.retrieve_file_context(AGENT, source) == by_text
    assert store.retrieve_file_context(AGENT, TextPath(str(source))) == by_text
    assert stored["file_path"] == str(source)
    assert store.delete_code_mem(AGENT, source) is True
    with pytest.raises(TypeError) as got:
        store.retrieve_file_context(AGENT, BytesPath(str(source)))
    assert str(got.value) == "file_path must be str or os.PathLike, not BytesPath"


def test_code_context_api_takes_path_objects(tmp_path, monkeypatch, embedding_service):
    from quarrin_mcp.nimbrel_coding import tamsel
    monkeypatch.chdir(tmp_path)
    api = tamsel.Tamsel(str(tmp_path / "root"))
    source = tmp_path / "pkg" / "mod.py"
    source.parent.mkdir()
    source.write_text("def apple():\n    return 1\n")
    assert api._estimate_file_tokens(source) == api._estimate_file_tokens(str(source))
    api.index_file(AGENT, source)
    assert [c["file_path"] for c in api.store._load_agent_data(AGENT, "file_contexts")] == [str(source)]
    assert api.summarize_context(AGENT, source) == api.summarize_context(AGENT, str(source))
    assert api.usage_analysis(AGENT, source) == api.usage_analysis(AGENT, str(source))
    source.write_text("def apple():\n    return 2\n")
    assert api.delta_update(AGENT, source) is not None
    assert api.reindex_file(AGENT, TextPath(str(source))) is not None
    assert api.remove_index(AGENT, source) is True
    assert api.store._load_agent_data(AGENT, "file_contexts") == []
    api.index_file(AGENT, source)
    assert api.invalidate_cache(AGENT, source)["status"] == "invalidated"
    assert api.store._load_agent_data(AGENT, "file_contexts") == []
    with pytest.raises(TypeError) as got:
        api.index_file(AGENT, os.fsencode(str(source)))
    assert str(got.value) == "file_path must be str or os.PathLike, not bytes"


# ---- record ids another tool wrote ---------------------------------------------------------


def seed(root, kind, records):
    path = root / "agents" / AGENT / f"{kind}.json"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(records, indent=2))


FOREIGN = [{"id": 12345, "content": "int id"}, {"id": None, "content": "null id"}, {"content": "no id"},
           {"id": 1.5, "content": "float id"}, {"id": "abcd1234-x", "content": "text id"}]


@pytest.mark.parametrize("kind, look_up", [
    ("memories", LocalDravik.get_memory_by_id),
    ("logs", LocalDravik.get_log_by_id),
    ("documents", LocalDravik.get_document_by_id),
    ("checkpoints", LocalDravik.get_checkpoint_by_id),
])
@pytest.mark.parametrize("prefix, found", [("abcd", "text id"), ("abcd1234-x", "text id"), ("123", "int id"),
                                           ("12345", "int id"), ("None", "null id"), ("1.", "float id"),
                                           ("", "int id"), ("zz", None)])
def test_foreign_ids_are_taken_as_text_and_hide_nothing(tmp_path, kind, look_up, prefix, found):
    store = LocalDravik(str(tmp_path / "mem"), enable_vectors=False)
    seed(tmp_path / "mem", kind, FOREIGN)
    record = look_up(store, AGENT, prefix)
    assert (record["content"] if record else None) == found


def test_foreign_ids_leave_exact_matches_and_the_folder_view_working(tmp_path):
    root = tmp_path / "mem"
    store = LocalDravik(str(root), enable_vectors=False)
    seed(root, "memories", FOREIGN)
    assert store.update_memory(AGENT, "12345", {"content": "x"}) is False  # an int never equals a text
    assert store.delete_memory(AGENT, "None") is False
    view = plenth.LocalPlenth(store)
    assert json.loads(view.read_file(AGENT, "context/x/abcd1234")["content"])["content"] == "text id"
    assert json.loads(view.read_file(AGENT, "context/x/12345")["content"])["content"] == "int id"
    assert view.delete_file(AGENT, "context/x/12345") is False  # no text id removes it
    assert view.delete_file(AGENT, "context/x/abcd1234") is True
    assert [r.get("id", "-") for r in json.loads((root / "agents" / AGENT / "memories.json").read_text())] == \
        [12345, None, "-", 1.5]


# ---- texts --------------------------------------------------------------------------------


def test_vector_stats_doc_names_the_clients_dimension():
    doc = vesker.LocalVesker.get_stats.__doc__
    assert "the embedding client's dimension" in doc and "stored vectors' length" not in doc


def test_a_vector_file_of_another_kind_says_what_it_must_hold(tmp_path, capsys):
    store = vesker.LocalVesker(str(tmp_path))
    path = tmp_path / "agents" / AGENT / "vectors.json"
    path.parent.mkdir(parents=True)
    path.write_text("[[1.0, 2.0]]")
    assert store._load_vectors(AGENT) == {}
    assert "a vector file must hold a JSON object, not a JSON array" in capsys.readouterr().err
