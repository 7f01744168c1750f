"""Code context store: file contexts, content hash and freshness."""
import hashlib
import json
import os
import posixpath
import re
import stat

import pytest
from hypothesis import given, settings, strategies as st, HealthCheck

from quarrin_mcp.nimbrel_coding import corvane
from corvane_support import (  # noqa: F401
    agent_file, chunk, read_bytes, read_json, store, text_hash, workdir, write_bytes)

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
CONTEXT_KEYS = ["file_path", "file_name", "compact_skeleton", "chunks", "language", "agent_id",
                "session_id", "last_accessed_at", "token_estimate", "file_modified_at",
                "content_hash", "id", "created_at", "access_count"]


def contexts(store, agent="bot"):
    return store._load_agent_data(agent, "file_contexts")


def test_store_creates_a_full_context(store, workdir):
    write_bytes("src/app.py", b"class A:\n    pass\n")
    chunks = [chunk("A", "line:1 class A: line:2     pass", type="class", start=1, end=2, token_count=7),
              chunk("A.run", "line:3 x", type="method", start=3, end=3, token_count=5)]
    answer = store.store_file_chunks("bot", "src/./app.py", chunks, "python", "sess")
    assert answer == {"file_path": "src/app.py", "message": "File chunks stored. Count: 2"}
    assert list(answer) == ["file_path", "message"]
    (ctx,) = contexts(store)
    assert list(ctx) == CONTEXT_KEYS
    assert ctx["file_path"] == "src/app.py" and ctx["file_name"] == "app.py"
    assert ctx["chunks"] == chunks
    assert (ctx["language"], ctx["agent_id"], ctx["session_id"]) == ("python", "bot", "sess")
    assert ctx["token_estimate"] == 12
    assert ctx["content_hash"] == hashlib.sha256(b"class A:\n    pass\n").hexdigest()
    assert ctx["last_accessed_at"] == ctx["file_modified_at"] == ctx["created_at"]
    assert UUID4.match(ctx["id"]) and ctx["access_count"] == 1
    skeleton = json.loads(ctx["compact_skeleton"])
    assert ctx["compact_skeleton"] == json.dumps(skeleton)
    assert list(skeleton["index"]) == ["A", "A.run"]
    assert store._global_index == {"A": ["src/app.py"], "A.run": ["src/app.py"]}
    raw = read_bytes(agent_file(store, "bot", "file_contexts")).decode("ascii")
    assert raw == json.dumps([ctx], indent=2)


def test_compact_skeleton_is_the_hosts_one_line_form(store):
    store.store_file_chunks("bot", "pkg/ünï.py", [chunk("Café", type="class"), chunk("Café.naïve", type="method")])
    ctx = contexts(store)[0]
    skeleton = json.loads(ctx["compact_skeleton"])
    assert ctx["compact_skeleton"] == json.dumps(skeleton)
    assert "\\u00e9" in ctx["compact_skeleton"] and skeleton["file"] == "pkg/ünï.py"
    assert store._global_index == {"Café": ["pkg/ünï.py"], "Café.naïve": ["pkg/ünï.py"]}
    assert store.retrieve_file_context("bot", "pkg/ünï.py")["code_flow"] == skeleton


def test_store_defaults(store):
    store.store_file_chunks("bot", "x.txt", [])
    (ctx,) = contexts(store)
    assert ctx["language"] == "auto" and ctx["session_id"] == ""
    assert ctx["token_estimate"] == 0 and ctx["content_hash"] == ""


def test_restore_updates_in_place(store):
    store.store_file_chunks("bot", "first.py", [])
    store.store_file_chunks("bot", "src/./app.js", [chunk("a")])
    (_, before) = contexts(store)
    store._save_agent_data("bot", "file_contexts", [contexts(store)[0], dict(before, extra="kept")])
    answer = store.store_file_chunks("bot", "src//app.js", [chunk("b"), chunk("c")], "javascript")
    assert answer["message"] == "File chunks stored. Count: 2"
    first, ctx = contexts(store)
    assert first["file_path"] == "first.py"
    assert list(ctx) == CONTEXT_KEYS + ["extra"]
    assert ctx["file_path"] == "src/app.js" and ctx["file_name"] == "app.js"
    assert ctx["access_count"] == 2 and ctx["extra"] == "kept"
    assert (ctx["id"], ctx["created_at"]) == (before["id"], before["created_at"])
    assert ctx["language"] == "javascript" and len(ctx["chunks"]) == 2


def test_trailing_slash_gives_empty_file_name(store):
    assert store.store_file_chunks("bot", "src/pkg/", [])["file_path"] == "src/pkg"
    assert contexts(store)[0]["file_name"] == ""


@pytest.mark.parametrize(
    "chunks, estimate",
    [([{"token_count": 2}, {}, {"token_count": 3}], 5),
     ([{"token_count": 1.5}, {"token_count": 1}], 2.5),
     ([{"token_count": True}, {"token_count": 2}], 3)],
)
def test_token_estimate_sums_like_the_host(store, chunks, estimate):
    store.store_file_chunks("bot", "a", chunks)
    got = contexts(store)[0]["token_estimate"]
    assert got == estimate and type(got) is type(estimate)


@pytest.mark.parametrize("counts", [
    [1e16, 1.0, -1e16], [0.1] * 37, [1, 1e100, 1.0, -1e100], [True, 1e100, True, -1e100, 0.5],
    [2**62, 2**62, 1e100, 1.0, -1e100],           # the int stage overflows first: all plain
    [1e100, 1.0, 2**70, -1e100, 1.0, 0.25],        # a wide int ends the compensation
    [-0.0], [-0.0, -0.0], [1e308, 1e308, -1e308], [float("inf"), 1.0], [0.5, float("nan")],
])
def test_token_estimate_is_the_hosts_sum_bit_for_bit(store, counts):
    store.store_file_chunks("bot", "a", [{"token_count": c} for c in counts])
    got = contexts(store)[0]["token_estimate"]
    want = sum(counts)
    assert type(got) is type(want)
    if isinstance(want, float) and want != want:
        assert got != got
    else:
        assert repr(got) == repr(want)


@pytest.mark.parametrize("chunks", [[{"token_count": "3"}], [{"token_count": None}], ["notamap"]])
def test_bad_chunks_fail_before_the_list_is_written(store, chunks):
    store.store_file_chunks("bot", "keep", [])
    before = read_bytes(agent_file(store, "bot", "file_contexts"))
    with pytest.raises(TypeError):
        store.store_file_chunks("bot", "a", chunks)
    assert read_bytes(agent_file(store, "bot", "file_contexts")) == before


def test_bad_stored_access_count_fails_store(store):
    store._save_agent_data("bot", "file_contexts", [{"file_path": "a", "access_count": "x"}])
    with pytest.raises(TypeError):
        store.store_file_chunks("bot", "a", [])


def test_retrieve_hit_and_miss(store, workdir):
    write_bytes("m.py", b"print(1)\n")
    miss = store.retrieve_file_context("bot", "./m.py")
    assert miss == {"status": "cache_miss", "file_path": "m.py",
                    "message": "File not found in coding context cache."}
    assert not os.path.exists(agent_file(store, "bot", "file_contexts")) or contexts(store) == []
    store.store_file_chunks("bot", "m.py", [chunk("main")])
    stamp = contexts(store)[0]["last_accessed_at"]
    hit = store.retrieve_file_context("bot", "m.py")
    assert list(hit) == ["status", "freshness", "file_path", "code_flow", "message"]
    assert hit["status"] == "cache_hit" and hit["freshness"] == "fresh"
    assert hit["message"] == "Code Mem retrieved. Status: fresh"
    assert hit["code_flow"] == json.loads(contexts(store)[0]["compact_skeleton"])
    ctx = contexts(store)[0]
    assert ctx["access_count"] == 2 and ctx["last_accessed_at"] >= stamp


def test_retrieve_miss_writes_nothing(store):
    store.store_file_chunks("bot", "a", [])
    before = read_bytes(agent_file(store, "bot", "file_contexts"))
    store.retrieve_file_context("bot", "b")
    assert read_bytes(agent_file(store, "bot", "file_contexts")) == before


def test_retrieve_without_skeleton_gives_empty_code_flow(store):
    store._save_agent_data("bot", "file_contexts", [{"file_path": "a"}])
    hit = store.retrieve_file_context("bot", "a")
    assert hit["code_flow"] == {} and hit["freshness"] == "missing"
    assert contexts(store)[0]["access_count"] == 1


def test_retrieve_with_bad_skeleton_records_access_then_fails(store):
    store._save_agent_data("bot", "file_contexts", [{"file_path": "a", "compact_skeleton": "{"}])
    with pytest.raises(ValueError):
        store.retrieve_file_context("bot", "a")
    assert contexts(store)[0]["access_count"] == 1


def test_retrieve_ignores_a_failed_access_record(store):
    store._save_agent_data("bot", "file_contexts", [{"file_path": "a", "access_count": "x"}])
    hit = store.retrieve_file_context("bot", "a")
    assert hit["status"] == "cache_hit"
    assert contexts(store)[0]["access_count"] == "x"


def test_freshness_life_cycle(store, workdir):
    store.store_file_chunks("bot", "f.txt", [])
    assert contexts(store)[0]["content_hash"] == ""
    assert store.retrieve_file_context("bot", "f.txt")["freshness"] == "missing"
    write_bytes("f.txt", b"one\ntwo\n")
    assert store.retrieve_file_context("bot", "f.txt")["freshness"] == "stale"
    store.store_file_chunks("bot", "f.txt", [])
    assert store.retrieve_file_context("bot", "f.txt")["freshness"] == "fresh"
    write_bytes("f.txt", b"one\ntwo!\n")
    assert store.retrieve_file_context("bot", "f.txt")["freshness"] == "stale"
    write_bytes("f.txt", b"one\r\ntwo\r\n")
    assert store.retrieve_file_context("bot", "f.txt")["freshness"] == "fresh"
    write_bytes("f.txt", b"one\rtwo\r")
    assert store.retrieve_file_context("bot", "f.txt")["freshness"] == "fresh"
    os.remove("f.txt")
    os.mkdir("f.txt")
    assert store.retrieve_file_context("bot", "f.txt")["freshness"] == "unknown"
    assert contexts(store)[0]["access_count"] == 9


def test_special_files_are_not_opened(store, workdir):
    os.mkfifo("pipe")
    answer = store.store_file_chunks("bot", "pipe", [])
    assert answer["file_path"] == "pipe"
    assert contexts(store)[0]["content_hash"] == ""
    assert store.retrieve_file_context("bot", "pipe")["freshness"] == "unknown"
    store.store_file_chunks("bot", "/dev/null", [])
    assert contexts(store)[1]["content_hash"] == ""
    assert store.retrieve_file_context("bot", "/dev/null")["freshness"] == "unknown"


def test_dangling_link_is_missing(store, workdir):
    os.symlink("nowhere", "link")
    store.store_file_chunks("bot", "link", [])
    assert store.retrieve_file_context("bot", "link")["freshness"] == "missing"


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_unreadable_file_is_unknown(store, workdir):
    write_bytes("secret", b"x")
    store.store_file_chunks("bot", "secret", [])
    os.chmod("secret", 0)
    assert store.retrieve_file_context("bot", "secret")["freshness"] == "unknown"


CONTENTS = [
    b"",
    b"plain ascii\n",
    b"\xef\xbb\xbfbom stays\r\n",
    b"bad \xff\xfe bytes \xc3 end \xed\xa0\x80 \xf0\x9f\x98",
    b"\xe2\x82\xac euro \xf4\x90\x80\x80 \xc0\xaf",
    b"a\rb\r\nc\n\r",
    b"x" * 65535 + b"\r\n" + b"y" * 10,
    b"x" * 65535 + b"\xe2\x82\xac" + b"\r" * 3 + b"z" * 65533 + b"\r",
    b"x" * 65534 + b"\xf0\x9f\x98\x80" * 3 + b"\xe2\x82" + b"\n" * 131072,
]


@pytest.mark.parametrize("data", CONTENTS, ids=range(len(CONTENTS)))
def test_content_hash_equals_the_hosts_text_hash(store, workdir, data):
    write_bytes("f.bin", data)
    store.store_file_chunks("bot", "f.bin", [])
    assert contexts(store)[0]["content_hash"] == text_hash("f.bin")


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.lists(st.sampled_from([b"a", b"\r", b"\n", b"\xc3", b"\xa9", b"\xe2\x82\xac", b"\xff",
                                 b"\xf0", b"\x9f", b"\xed\xa0\x80", b"\x00"]), max_size=40))
def test_content_hash_matches_host_on_random_bytes(store, workdir, pieces):
    data = b"".join(pieces)
    write_bytes("r.bin", data)
    store.store_file_chunks("bot", "r.bin", [])
    assert contexts(store)[0]["content_hash"] == text_hash("r.bin")


PATH_PIECES = st.sampled_from(["a", "b", "..", ".", "", "c d", "é"])


@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.lists(PATH_PIECES, max_size=6), st.sampled_from(["", "/", "//", "///"]),
       st.sampled_from(["", "/"]))
def test_paths_normalise_like_the_host(store, parts, lead, trail):
    raw = lead + "/".join(parts) + trail
    answer = store.retrieve_file_context("bot", raw)
    assert answer["file_path"] == posixpath.normpath(raw)


def test_list_code_mems_pages(store):
    for name in ["one", "two", "three"]:
        store.store_file_chunks("bot", name, [], "text")
    store._save_agent_data("bot", "file_contexts", contexts(store) + [{"other": 1}])
    def page(**kw):
        answer = store.list_code_mems("bot", **kw)
        assert answer["total"] == 4
        return [item["file_path"] for item in answer["items"]]
    assert page() == ["one", "two", "three", None]
    assert page(offset=2, limit=5) == ["three", None]
    assert page(offset=5) == []
    assert page(offset=-1) == [None]
    assert page(offset=-4, limit=1) == ["one"]
    assert page(limit=0) == []
    assert page(limit=2.9, offset=0.7) == ["one", "two"]
    assert store.list_code_mems("bot")["items"][0] == {"file_path": "one", "language": "text"}


@given(st.integers(-8, 8), st.integers(-8, 8))
@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
def test_list_code_mems_slices_like_the_host(store, limit, offset):
    names = [f"f{i}" for i in range(5)]
    if not contexts(store):
        for name in names:
            store.store_file_chunks("bot", name, [])
    items = store.list_code_mems("bot", limit, offset)["items"]
    assert [i["file_path"] for i in items] == names[offset:offset + limit]


def test_list_code_mems_with_huge_bounds(store):
    store.store_file_chunks("bot", "a", [])
    assert store.list_code_mems("bot", 2**62, 2**62)["items"] == []
    assert store.list_code_mems("bot", 2**63 - 1, -2**63)["items"] == []
    assert len(store.list_code_mems("bot", 2**63 - 1, -5)["items"]) == 1


@pytest.mark.parametrize("kw", [{"limit": "5"}, {"offset": None}, {"limit": [1]}])
def test_list_code_mems_refuses_non_numbers(store, kw):
    with pytest.raises(TypeError, match=next(iter(kw))):
        store.list_code_mems("bot", **kw)


def test_delete_code_mem(store):
    assert store.delete_code_mem("bot", "never") is False
    assert not os.path.exists(store.global_index_path)
    store.store_file_chunks("bot", "a/b", [chunk("Sym")])
    store.store_file_chunks("bot", "keep", [])
    store._save_agent_data("bot", "file_contexts", contexts(store) + [{"file_path": "a//b"}])
    store.cache_chunk(chunk("Sym"))
    assert store.delete_code_mem("bot", "a/./b") is True
    assert [c["file_path"] for c in contexts(store)] == ["keep"]
    assert store._global_index == {}
    assert store.retrieve_file_context("bot", "a/b")["status"] == "cache_miss"
    assert store.get_cached_chunk(chunk("Sym")["hash_id"]) is not None


def test_skeleton_without_symbols_clears_index_entries(store):
    store.store_file_chunks("bot", "a.py", [chunk("Foo", type="class")])
    assert store._global_index == {"Foo": ["a.py"]}
    store.store_file_chunks("bot", "a.py", [chunk("block", type="block")])
    assert store._global_index == {}


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda s: s.store_file_chunks("bot", None, []), "file_path"),
        (lambda s: s.store_file_chunks("bot", "a", ({},)), "chunks"),
        (lambda s: s.store_file_chunks("bot", "a", [], None), "language"),
        (lambda s: s.store_file_chunks("bot", "a", [], "x", 5), "session_id"),
        (lambda s: s.retrieve_file_context(1, "a"), "agent_id"),
        (lambda s: s.delete_code_mem("bot", b"a"), "file_path"),
    ],
)
def test_context_argument_kinds(store, call, name):
    with pytest.raises(TypeError, match=name):
        call(store)
    assert os.listdir(store.agents_path) == []


def test_keyword_names(store):
    answer = store.store_file_chunks(agent_id="bot", file_path="k", chunks=[], language="go",
                                     session_id="s")
    assert answer["file_path"] == "k"
    assert store.retrieve_file_context(agent_id="bot", file_path="k")["status"] == "cache_hit"
    assert store.list_code_mems(agent_id="bot", limit=1, offset=0)["total"] == 1
    assert store.delete_code_mem(agent_id="bot", file_path="k") is True


OPS = st.lists(st.tuples(st.sampled_from(["store", "retrieve", "delete", "invalidate", "stale", "cleanup",
                                          "outside"]),
                         st.sampled_from(["a.py", "b/c.py", "./a.py", "d é.py", "e.py"]),
                         st.integers(0, 3)), min_size=1, max_size=25)


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(OPS)
def test_file_bytes_stay_exact_through_any_sequence(store, workdir, ops):
    # Every save rewrites only what changed; the file must still be exactly
    # json.dumps(list, indent=2) of what the store holds, after every step.
    store._save_agent_data("bot", "file_contexts", [])
    path = agent_file(store, "bot", "file_contexts")
    for op, name, n in ops:
        if op == "store":
            write_bytes(name, f"version {n}\n".encode())
            store.store_file_chunks("bot", name, [chunk(f"S{n}é", type="class", hash_id=f"h{n}")] * n)
        elif op == "retrieve":
            store.retrieve_file_context("bot", name)
        elif op == "delete":
            store.delete_code_mem("bot", name)
        elif op == "invalidate":
            store.invalidate_with_vectors("bot", name)
        elif op == "stale":
            if os.path.exists(name):
                os.remove(name)
            store.invalidate_stale("bot")
        elif op == "cleanup":
            data = store._load_agent_data("bot", "file_contexts")
            if data:
                data[n % len(data)]["last_accessed_at"] = "2000-01-01T00:00:00"
                store._save_agent_data("bot", "file_contexts", data)
            store.cleanup_stale_contexts("bot", 1)
        else:  # an outside program rewrites the file in place, same size
            raw = read_bytes(path)
            with open(path, "r+b") as handle:
                handle.write(raw.replace(b'"access_count": 1', b'"access_count": 7'))
        held = store._load_agent_data("bot", "file_contexts")
        raw = read_bytes(path)
        assert raw.decode("ascii") == json.dumps(held, indent=2)
        assert json.loads(raw) == held
