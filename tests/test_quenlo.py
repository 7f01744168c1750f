"""Code retrieval: quarrin_mcp.nimbrel_coding.quenlo."""

import json
import logging
import math
import os
import threading
import types

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import quenlo_reference as ref
from embedding_service import Reply, expected_vector
from quarrin_mcp.nimbrel import embedding
from quarrin_mcp.nimbrel_coding import quenlo
from quarrin_mcp.nimbrel_coding.corvane import CodingContextStore
from quarrin_mcp.nimbrel_coding.quenlo import Quenlo
from quarrin_mcp.nimbrel_coding.vontar import Vontar

AGENT = "agent"


class World:
    """A store, a vector store and a retriever over one root, with helpers
    that write the agent's files directly."""

    def __init__(self, root):
        self.root = root
        self.store = CodingContextStore(str(root))
        self.vesker = Vontar(str(root))
        self.retriever = Quenlo(self.store, self.vesker)

    def write_contexts(self, contexts, agent=AGENT):
        d = self.root / "agents" / agent
        d.mkdir(parents=True, exist_ok=True)
        tmp = d / "file_contexts.json.tmp"
        tmp.write_text(json.dumps(contexts, indent=2))
        os.replace(tmp, d / "file_contexts.json")

    def write_vectors(self, vectors, agent=AGENT):
        d = self.root / "agents" / agent
        d.mkdir(parents=True, exist_ok=True)
        tmp = d / "vectors.json.tmp"
        tmp.write_text(json.dumps(vectors))
        os.replace(tmp, d / "vectors.json")

    def hits(self, query, top_k=10, alpha=0.55, **kw):
        return self.retriever._hybrid_search_chunks(AGENT, query, top_k, alpha, **kw)

    def scores(self, query, **kw):
        return [(h["chunk"].get("name"), h["score"]) for h in self.hits(query, **kw)]


@pytest.fixture
def world(tmp_path):
    """Keyword-only: the default endpoint refuses, so every query vector is zero."""
    return World(tmp_path / "root")


def chunk(name="", summary="", content="", ctype="function", keywords=(), start=0, end=0, **extra):
    out = {"name": name, "summary": summary, "content": content, "type": ctype, "keywords": list(keywords),
           "start_line": start, "end_line": end}
    out.update(extra)
    return out


def ctx(path, *chunks):
    return {"file_path": path, "chunks": list(chunks)}


# ---------------------------------------------------------------- module


def test_module_tables_are_the_cores_and_immutable():
    assert quenlo.logger is logging.getLogger("quarrin_mcp.nimbrel_coding.quenlo")
    assert isinstance(quenlo._STOP_WORDS, frozenset) and len(quenlo._STOP_WORDS) == 81
    assert isinstance(quenlo._BROAD_INTENT_SIGNALS, frozenset) and len(quenlo._BROAD_INTENT_SIGNALS) == 10
    assert quenlo._STOP_WORDS == ref.STOP_WORDS and quenlo._BROAD_INTENT_SIGNALS == ref.BROAD_INTENT_SIGNALS
    assert {"show", "all", "every", "list"} <= quenlo._STOP_WORDS & quenlo._BROAD_INTENT_SIGNALS
    assert "related" not in quenlo._STOP_WORDS and "overview" not in quenlo._STOP_WORDS
    for table, size in ((Quenlo.CONCEPT_MAP, 25), (Quenlo.SYNONYM_MAP, 17)):
        assert isinstance(table, types.MappingProxyType) and len(table) == size
        assert all(isinstance(v, frozenset) for v in table.values())
        with pytest.raises(TypeError):
            table["new"] = frozenset()
    assert not set(Quenlo.CONCEPT_MAP) & set(Quenlo.SYNONYM_MAP)
    assert len(Quenlo.CONCEPT_MAP["security"]) == 26 and "json" in Quenlo.CONCEPT_MAP["json"]
    assert "redirect" in Quenlo.CONCEPT_MAP["redirect"] and "Auth" not in Quenlo.CONCEPT_MAP
    assert Quenlo.SYNONYM_MAP["memoize"] == {"cache", "caching", "memoization", "decorator", "ttl"}
    # the module loads the neighbours it builds on
    assert quenlo.CodingContextStore is CodingContextStore and quenlo.Vontar is Vontar
    assert quenlo.RemoteEmbeddingClient is embedding.RemoteEmbeddingClient
    assert callable(quenlo.retrieve_path)


def test_construction(tmp_path):
    store, vesker = CodingContextStore(str(tmp_path / "r")), Vontar(str(tmp_path / "r"))
    before = sorted(p.name for p in (tmp_path / "r").rglob("*"))
    r = Quenlo(store, vesker)
    assert r.store is store and r.vesker is vesker and r.embedding_client is vesker.embedding_client
    client = embedding.RemoteEmbeddingClient(api_url="http://127.0.0.1:9/x", cache_embeddings=False)
    assert Quenlo(store, vesker, client).embedding_client is client
    assert Quenlo(store, vesker, embedding_client=None).embedding_client is vesker.embedding_client
    assert sorted(p.name for p in (tmp_path / "r").rglob("*")) == before  # construction touches no file
    for args in ((vesker, vesker), (store, store), (None, vesker), (store, vesker, "client"), ("root", vesker)):
        with pytest.raises(TypeError):
            Quenlo(*args)


def test_the_retriever_keeps_its_stores_alive(tmp_path):
    r = Quenlo(CodingContextStore(str(tmp_path / "r")), Vontar(str(tmp_path / "r")))
    import gc

    gc.collect()
    r.store.store_file_chunks(AGENT, "a.py", [chunk("alpha", content="alpha beta")])
    assert r.search(AGENT, "alpha")["count"] == 1


# ---------------------------------------------------------------- query analysis


@pytest.mark.parametrize("token, parts", [
    ("login_required", {"login", "required", "login_required"}),
    ("camelCase", {"camel", "case", "camelcase"}),
    ("@decorator", {"decorator"}),
    ("XMLParser", {"xml", "parser", "xmlparser"}),
    ("getURL", {"get", "url", "geturl"}),
    ("parseJSONData", {"parse", "json", "data", "parsejsondata"}),
    ("utf8Encoder", {"utf", "encoder", "utf8encoder"}),
    ("a_b", {"a_b"}),
    ("x", {"x"}),
    ("__init__", {"init"}),
    ("", set()),
    ("--", set()),
    ("ABC\n", {"abc", "abc\n"}),  # "$" also matches before a final newline
    ("İstanbul_Straße", {"i̇stanbul", "straße", "i̇stanbul_straße", "stanbul", "stra"}),
    # Capital runs that end before a digit, a sign or a line break give no part.
    ("HTTP2Server", {"server", "http2server"}),
    ("AAAAA1BBBcD", {"bb", "bc", "aaaaa1bbbcd"}),
    ("XY-ZW", {"zw", "xy-zw"}),
    ("ABC\n\n", {"abc\n\n"}),
    ("ÀBCDe", {"bc", "de", "àbcde"}),
    ("Q" * 3000 + "1xy", {"xy", "q" * 3000 + "1xy"}),
])
def test_decompose_compound(token, parts):
    assert Quenlo._decompose_compound(token) == parts == ref.decompose_compound(token)


@pytest.mark.parametrize("query, lines", [
    ("line 447", [447, 447]),
    ("line 42", [42]),
    ("LINES: 12", [12]),
    ("lines 10-20", [10]),
    ("port 808 and 123", [808, 123]),
    ("see line 123456", [123456]),
    ("50000", []),
    ("49999", [49999]),
    ("line_100 abc123", []),
    ("line \u0664\u0662", [42]),  # Arabic-Indic digits, read as int() reads them
    ("lıne 7 and LİNE 8 and lineſ 9", [7, 8, 9]),  # the host's case-insensitive letters
    ("line 99999999999999999999999 then line 5", [5]),  # beyond 64 bits: dropped
    ("x123 123x 1234²", []),
])
def test_extract_line_numbers(query, lines):
    assert Quenlo._extract_line_numbers(query) == lines == ref.extract_line_numbers(query)


@pytest.mark.parametrize("query, intent", [
    ("what is on line 42", "line"),
    ("lines 42", "symbol"),
    ("list all routes", "broad"),
    ("show me the cache", "broad"),
    ("show related handlers", "symbol"),
    ("where is auth handled", "usage"),
    ("how do i call the api", "usage"),
    ("who calls parse", "concept"),
    ("", "symbol"),
    ("token refresh expiry logic", "concept"),
    ("which modules use it", "usage"),
    ("whichuse", "usage"),
    ("which\nuse this one", "symbol"),
    ("which parts reuse caches", "usage"),  # ".*use" ends inside "reuse"
    ("LINE 5", "line"),
    ("token refresh expiry?", "concept"),
])
def test_detect_query_intent(query, intent):
    assert Quenlo._detect_query_intent(query) == intent == ref.detect_query_intent(query)


def test_long_questions_stay_linear():
    # Backtracking patterns would take seconds here; the scanners take a few ms.
    q = "which " * 20000 + "x"
    assert Quenlo._detect_query_intent(q) == "symbol"
    assert Quenlo._extract_line_numbers("line " * 20000) == []


@pytest.mark.parametrize("keywords, expected", [
    ({"auth"}, {"auth"} | Quenlo.CONCEPT_MAP["auth"]),
    (frozenset({"protect"}), {"protect", "security", "rate_limit", "throttle", "guard", "defend"}),
    ({"Auth"}, {"Auth"}),
    (set(), set()),
    ({"jwt"}, {"jwt"}),
])
def test_expand_concepts(world, keywords, expected):
    got = world.retriever._expand_concepts(keywords)
    assert got == expected and isinstance(got, set) and got is not keywords


@pytest.mark.parametrize("bad", [["auth"], "auth", {1}, None])
def test_expand_concepts_wants_a_set_of_str(world, bad):
    with pytest.raises(TypeError):
        world.retriever._expand_concepts(bad)


def test_chunk_text_bag():
    c = {"name": "UserService", "summary": "Handles user login.", "content": "def login(user):",
         "keywords": ["Auth", "JWT"]}
    assert Quenlo._get_chunk_text_bag(c) == {"auth", "jwt", "handles", "user", "login", "def", "userservice"}
    assert Quenlo._get_chunk_text_bag({"name": "get_user_name"}) == {"get_user_name", "get", "user", "name"}
    assert Quenlo._get_chunk_text_bag({}) == set()
    for bad in ([], "x", {"name": 5}, {"keywords": [1]}, {"summary": None}):
        with pytest.raises(TypeError):
            Quenlo._get_chunk_text_bag(bad)


# ---------------------------------------------------------------- search entry


@pytest.mark.parametrize("query, searched, filt", [
    ("where is login_required defined in auth.py", "where is login_required defined in", "auth.py"),
    ("auth.py", "summary overview", "auth.py"),
    ("check (auth.py),", "check", "auth.py"),
    ("README.MD summary", "summary", "README.MD"),
    ("src/app.py", "summary overview", "src/app.py"),
    ("/api/users/ handler", "/api/users/ handler", None),
    ("api/v1.0 handler", "api/v1.0 handler", None),
    ("models.py views.py", "views.py", "models.py"),
    (".py files", ".py files", None),
    ("", "summary overview", None),
    ("   ", "   ", None),
    ("fix a.py and a.py2 and xa.py", "fix  and 2 and x", "a.py"),  # every occurrence of the raw token goes
])
def test_search_token_rules(world, query, searched, filt):
    out = world.retriever.search(AGENT, query)
    assert list(out) == ["status", "query", "filter", "results", "count"]
    assert out["status"] == "search_results"
    assert (out["query"], out["filter"]) == (searched, filt)
    assert ref.split_query(query, 5)[:2] == (searched, filt)


@pytest.mark.parametrize("query, top_k, count", [
    ("show all handlers", 3, 3),
    ("show all handlers", 5, 8),
    ("show all handlers", 12, 12),
    ("list: handlers", 5, 5),  # "list:" keeps its colon: not a broad word
    ("handlers overview", 5, 8),
    ("handlers", 5, 5),
    ("handlers", 0, 0),
    ("handlers", -3, 9),
    ("handlers", 2.9, 2),
    ("handlers", True, 1),
    ("handlers", 10**30, 12),
])
def test_search_result_count(world, query, top_k, count):
    world.write_contexts([ctx(f"m{i}.py", chunk(f"handlers{i}", summary="handlers")) for i in range(12)])
    out = world.retriever.search(AGENT, query, top_k)
    assert out["count"] == len(out["results"]) == count


def test_route_tokens_and_file_filter_reach_the_scorer(world):
    world.write_contexts([
        ctx("src/api.js", chunk("users", content="app.get('/api/users/list', h)")),
        ctx("src/other.js", chunk("users", content="nothing here")),
        ctx("lib/app.py", chunk("users", content="api/users/list")),
    ])
    out = world.retriever.search(AGENT, "GET /api/users/list", 10)
    assert [(h["file_path"], h["score"]) for h in out["results"]][0][0] in ("src/api.js", "lib/app.py")
    routed = {h["file_path"]: h["score"] for h in out["results"]}
    assert routed["src/api.js"] > routed["src/other.js"]
    only = world.retriever.search(AGENT, "users in app.py")
    assert only["filter"] == "app.py" and {h["file_path"] for h in only["results"]} == {"lib/app.py"}


# ---------------------------------------------------------------- signals


def test_each_signal_with_small_fixtures(world):
    world.write_contexts([ctx("a.py",
        chunk("jwt_helper", keywords=["auth", "token"]),                      # base_kw 0.76, name part
        chunk("authservice.login", summary="x"),                               # relationship + name substring
        chunk("other", summary="Handles reset password requests"),            # bigram + summary
        chunk("other2", content="reset password here"),                        # content only
        chunk("f", ctype="function"),
        chunk("c", ctype="class"),
    )])
    # Query {auth}: expanded keywords add jwt and token (among others). The
    # first chunk holds auth, jwt, token: share 1 * 0.7 + 2 expanded * 0.03,
    # plus 0.5 for the name part jwt: capped at 1.
    s = dict(world.scores("auth"))
    assert s["jwt_helper"] == round(1.0 * (1 - 0.35), 3)
    # login, a term of auth, is a name part (0.5) and an expanded-only match
    # (0.03); the parent class "authservice" holds auth (4 characters): 0.3.
    assert s["authservice.login"] == round((0.03 + 0.5 + 0.3) * 0.65, 3)

    s = dict(world.scores("reset the password flow"))
    idf_total = 2 * (math.log(7 / 3) + 1) + (math.log(7 / 1) + 1)
    share = 2 * (math.log(7 / 3) + 1) / idf_total * 0.7
    # concept intent (three content words): alpha 0.55
    assert s["other"] == round((share + 2 / 3 * 0.4 + 0.25) * 0.45, 3)
    assert s["other2"] == round((share + 2 / 3 * 0.35) * 0.45, 3)

    s = dict(world.scores("functions"))
    assert s["f"] == round((0 + 0.2) * 0.65, 3) and "c" not in s
    assert dict(world.scores("class"))["c"] == round(0.2 * 0.65, 3)
    assert "c" not in dict(world.scores("classes"))


@pytest.mark.parametrize("start, end, query, bonus", [
    (100, 110, "line 105", 0.9),
    (100, 200, "line 150", 0.5 + 0.4 * 0.2),
    (100, 110, "line 95", 0.3),
    (100, 110, "line 115", 0.3),
    (100, 110, "line 89", 0.0),
    (100, 110, "line 105 line 95", 0.9),
    (0, 0, "line 5", 0.0),
    (0.0, 0, "line 5", 0.0),
    (100.5, 110, "line 100", 0.3),           # 100 < 100.5: outside, but near
    (True, 5, "line 1", 0.9),                # bools count as ints
    (2**63, 2**64 - 1, "line 9223372036854775807", 0.3),  # no overflow
    (10**30, 10**30 + 5, "line 5", 0.0),                  # ints of any size
    (-(10**40), 10**40, "line 5", 0.5),
    (2**64 + 3, 2**64 + 8, "line 18446744073709551615", 0.0),
    (float("nan"), 110, "line 105", 0.3),    # span max(1, nan) is 1; near the end
    (float("-inf"), float("inf"), "line 105", 0.5),
])
def test_line_bonus(world, start, end, query, bonus):
    world.write_contexts([ctx("a.py", chunk("zz", start=start, end=end))])
    hits = world.hits(query)
    got = hits[0]["score"] if hits else 0.0
    # the line intent: kw part 0 (no keyword matches), vec 0
    assert got == round(bonus, 3)


@pytest.mark.parametrize("value", ["7", None, [1], {"a": 1}])
def test_bad_line_fields_fail_only_when_lines_are_named(world, value):
    world.write_contexts([ctx("a.py", chunk("zz", summary="zz", start=value, end=5))])
    assert world.hits("zz")
    with pytest.raises(TypeError):
        world.hits("zz line 5")


def test_idf_values():
    # With 10 candidates: a term held by 4 bags, by none, by all.
    assert math.log(11 / 5) + 1 == 1.7884573603642702
    assert math.log(11 / 1) + 1 == 3.3978952727983707


def test_idf_counts_text_bags_over_the_candidates(world):
    # alpha occurs in 4 of 10 chunks, beta in none; the chunk with alpha only
    # gets 0.7 * idf(alpha) / (idf(alpha) + idf(beta)) plus the content share.
    chunks = [chunk(f"c{i}", content="alpha" if i < 4 else "gamma") for i in range(10)]
    world.write_contexts([ctx("a.py", *chunks)])
    s = dict(world.scores("alpha beta zeta", alpha=0.5))
    base = 1.7884573603642702 / (1.7884573603642702 + 2 * 3.3978952727983707) * 0.7
    assert s["c0"] == round((base + 1 / 3 * 0.35) * 0.5, 3)
    # an expanded term is counted as held by no candidate
    world.write_contexts([ctx("a.py", chunk("x1", content="auth jwt"), chunk("x2", content="jwt"))])
    s = dict(world.scores("auth", alpha=0.5))
    assert s["x2"] == round(0.03 * 0.65, 3)


def test_rounding_and_stable_order(world):
    # Three chunks with the same score keep their stored order; top_k cuts
    # the sorted list as a slice does.
    world.write_contexts([ctx("a.py", chunk("n1", content="zz"), chunk("best", content="zz"),
                                     chunk("n2", content="zz"), chunk("zz"))])
    # All four reach the cap of 1.0: they keep their stored order.
    names = [h["chunk"]["name"] for h in world.hits("zz")]
    assert names == ["n1", "best", "n2", "zz"]
    assert [h["chunk"]["name"] for h in world.hits("zz", top_k=-1)] == ["n1", "best", "n2"]
    assert world.hits("zz", top_k=0) == []
    assert [h["chunk"]["name"] for h in world.hits("zz", top_k=2)] == ["n1", "best"]
    # 0.0625 and 0.6875 lie on ties: half to even.
    world.write_contexts([ctx("a.py", chunk("zz", content="zz yy xx"))])
    assert [h["score"] for h in world.hits("zz yy xx", alpha=0.9375)] == [0.062]
    assert [h["score"] for h in world.hits("zz yy xx", alpha=0.3125)] == [0.688]


def test_hits_drop_five_keys_and_keep_the_order_of_the_rest(world):
    stored = {"z_first": 1, "hash_id": "a" * 64, "name": "zz", "vector": [1.0], "calls": [{"target": "f", "line": 3}],
              "token_count": 4, "language": "python", "embedding_id": "b" * 64, "content": "zz", "tail": None}
    world.write_contexts([ctx("a.py", stored)])
    (hit,) = world.hits("zz")
    assert list(hit) == ["file_path", "chunk", "score"]
    assert list(hit["chunk"].items()) == [("z_first", 1), ("name", "zz"), ("calls", [{"target": "f", "line": 3}]),
                                          ("content", "zz"), ("tail", None)]


def test_filters(world):
    world.write_contexts([
        ctx("src/app.js", chunk("zz1", content="zz")),
        ctx("src/webapp.js", chunk("zz2", content="zz")),
        ctx("src/app.json", chunk("zz3", content="zz")),
        ctx("lib/other.py", chunk("zz4", content="zz")),
        {"chunks": [chunk("zz5", content="zz")]},
    ])
    def names(**kw):
        return sorted(h["chunk"]["name"] for h in world.hits("zz", **kw))
    assert names() == ["zz1", "zz2", "zz3", "zz4", "zz5"]
    assert names(file_filter="App.JS") == ["zz1", "zz2", "zz3"]
    assert names(file_filter="lib/app.js") == ["zz1", "zz2", "zz3"]
    assert names(file_filter="lib\\app.js") == ["zz1", "zz2", "zz3"]
    assert names(file_filter="") == names()
    assert names(file_paths_filter=["./src//app.js"]) == ["zz1"]
    assert names(file_paths_filter=[]) == names()
    assert names(file_paths_filter=["src/app.js", "lib/other.py"], file_filter="other") == ["zz4"]
    assert names(file_paths_filter=["src"]) == []  # a context without a path meets no real path


@pytest.mark.parametrize("call, error", [
    (lambda r: r.search("", "q"), ValueError),
    (lambda r: r.search(AGENT, b"q"), TypeError),
    (lambda r: r.search(AGENT, "q", "5"), TypeError),
    (lambda r: r.search(AGENT, "q", None), TypeError),
    (lambda r: r.search(AGENT, "q", 5, "0.5"), TypeError),
    (lambda r: r.search(AGENT, "q", float("nan")), ValueError),
    (lambda r: r.search(AGENT, "q", file_paths_filter=("a.py",)), TypeError),
    (lambda r: r.search(AGENT, "q", file_paths_filter=["a.py", 3]), TypeError),
    (lambda r: r._hybrid_search_chunks(AGENT, "q", 5, 0.5, file_filter=3), TypeError),
    (lambda r: r._hybrid_search_chunks(AGENT, "q", 5, 0.5, route_tokens=["a/b", None]), TypeError),
    (lambda r: r._hybrid_search_chunks(AGENT, "q", 5, 0.5, route_tokens="a/b"), TypeError),
])
def test_argument_errors_come_before_any_effect(tmp_path, embedding_service, call, error):
    w = World(tmp_path / "root")
    with pytest.raises(error):
        call(w.retriever)
    assert embedding_service.texts() == []
    assert not (tmp_path / "root" / "agents" / AGENT).exists()


@pytest.mark.parametrize("text, error", [
    ("{not json", json.JSONDecodeError),
    ('{"a": 1}', TypeError),
    ("7", TypeError),
    ('[{"file_path": "a.py", "chunks": [{"name": 3}]}]', TypeError),
    ('[{"file_path": "a.py", "chunks": [{"keywords": [1]}]}]', TypeError),
    ('[{"file_path": "a.py", "chunks": ["x"]}]', TypeError),
    ('[{"file_path": "a.py", "chunks": 5}]', TypeError),
    ('[{"file_path": "a.py", "chunks": [{"type": []}]}]', TypeError),
    ('["ctx"]', TypeError),
])
def test_store_errors_and_malformed_chunks_reach_the_caller(world, text, error):
    d = world.root / "agents" / AGENT
    d.mkdir(parents=True)
    (d / "file_contexts.json").write_text(text)
    with pytest.raises(error):
        world.retriever.search(AGENT, "anything")


def test_a_malformed_chunk_fails_only_as_a_candidate(world):
    world.write_contexts([ctx("bad.py", {"name": 3}), ctx("good.py", chunk("zz", content="zz"))])
    assert [h["file_path"] for h in world.hits("zz", file_filter="good.py")] == ["good.py"]
    with pytest.raises(TypeError):
        world.hits("zz")


# ---------------------------------------------------------------- embeddings


def test_keyword_only_when_the_service_refuses_and_the_failure_is_not_cached(tmp_path, embedding_service, capfd,
                                                                           caplog):
    w = World(tmp_path / "root")
    w.write_contexts([ctx("a.py", chunk("zz", content="zz"), chunk("yy", content="zz yy"))])
    w.write_vectors({})
    embedding_service.queue(Reply(status=500, body={"detail": "down"}))
    with caplog.at_level(logging.WARNING, logger="quarrin_mcp.nimbrel_coding.quenlo"):
        first = w.retriever.search(AGENT, "zz")
    assert "[Embedding] " in capfd.readouterr().err
    assert not [r for r in caplog.records if r.name == "quarrin_mcp.nimbrel_coding.quenlo"]
    # Both reach the lexical cap of 1.0 (symbol intent: 0.65 of it) and keep
    # their stored order.
    assert first["results"] == [
        {"file_path": "a.py", "chunk": chunk("zz", content="zz"), "score": 0.65},
        {"file_path": "a.py", "chunk": chunk("yy", content="zz yy"), "score": 0.65},
    ]
    w.retriever.search(AGENT, "zz")
    assert embedding_service.texts() == ["zz", "zz"]  # tried again: the failure was not kept


def test_empty_corpus_embeds_once_and_creates_the_agent(tmp_path, embedding_service):
    w = World(tmp_path / "root")
    out = w.retriever.search(AGENT, "where is it in x.py", 5)
    assert out == {"status": "search_results", "query": "where is it in", "filter": "x.py", "results": [],
                   "count": 0}
    assert embedding_service.texts() == ["where is it in"]
    d = tmp_path / "root" / "agents" / AGENT
    assert sorted(p.name for p in d.iterdir()) == ["coding_sessions.json", "file_contexts.json", "settings.json"]


def test_vector_similarity_and_zero_or_missing_vectors(tmp_path, embedding_service):
    w = World(tmp_path / "root")
    q = "qq"
    qv = expected_vector(q)
    w.write_contexts([ctx("a.py",
        chunk("same", hash_id="1" * 64),
        chunk("neg", hash_id="2" * 64),
        chunk("zero", hash_id="3" * 64),
        chunk("none", hash_id="4" * 64),
        chunk("by_embedding_id", hash_id="", embedding_id="1" * 64),
    )])
    w.write_vectors({"1" * 64: qv, "2" * 64: [-x for x in qv], "3" * 64: [0.0] * 8})
    s = dict(w.scores(q))
    # "qq" is one content word: the symbol intent, alpha 0.35
    assert s == {"same": round(1.0 * 0.35, 3), "by_embedding_id": round(1.0 * 0.35, 3)}


# ---------------------------------------------------------------- freshness


def test_changes_are_seen_by_the_next_search(tmp_path, embedding_service):
    w = World(tmp_path / "root")
    q = "qq"
    qv = expected_vector(q)
    w.store.store_file_chunks(AGENT, "a.py", [chunk("aa", content="zz", hash_id="1" * 64)])
    assert w.scores("zz") == [("aa", round(1 * 0.65, 3))]
    # through the store
    w.store.store_file_chunks(AGENT, "b.py", [chunk("bb", content="zz", hash_id="2" * 64)])
    assert sorted(w.scores("zz")) == [("aa", 0.65), ("bb", 0.65)]
    # through vontar
    assert w.scores(q) == []
    w.vesker.add_vector_raw(AGENT, "2" * 64, qv)
    assert w.scores(q) == [("bb", 0.35)]
    w.vesker.delete_vector(AGENT, "2" * 64)
    assert w.scores(q) == []
    # behind their backs
    contexts = json.loads((tmp_path / "root" / "agents" / AGENT / "file_contexts.json").read_text())
    contexts[0]["chunks"][0]["content"] = "changed words"
    w.write_contexts(contexts)
    w.write_vectors({"1" * 64: qv})
    assert [n for n, _ in w.scores("changed")] == ["aa"]
    assert w.scores(q) == [("aa", 0.35)]


STORE_OPS = st.lists(st.tuples(st.sampled_from(["store", "retrieve", "delete", "outside", "save"]),
                               st.sampled_from(["a.py", "b.py", "c.py"]),
                               st.lists(st.tuples(st.sampled_from(["auth", "token", "cache", "parse_json", "line"]),
                                                  st.sampled_from(["jwt", "reset", "class", "ttl"])), max_size=3),
                               st.booleans()),
                     min_size=1, max_size=8)


@settings(max_examples=40, deadline=None,
          suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])
@given(ops=STORE_OPS, query=st.sampled_from(["auth token", "cache ttl", "parse_json class", "reset line 2"]))
def test_searches_after_updates_equal_a_fresh_derivation(tmp_path_factory, embedding_service, ops, query):
    # What a retriever keeps from one search to the next (per file, per
    # chunk) must answer as a retriever that derives everything anew, after
    # the store's own updates (one or several between two searches), whole
    # rewrites and changes behind its back.
    w = World(tmp_path_factory.mktemp("updates") / "root")
    listed = w.root / "agents" / AGENT / "file_contexts.json"
    w.store.store_file_chunks(AGENT, "z.py", [chunk("auth_cache", content="auth cache ttl", start=1, end=3)])
    for step, (op, path, words, search_now) in enumerate(ops):
        chunks = [chunk(f"{a}_{k}", summary=f"{a} {b}", content=f"{b} {a}", start=k, end=k + 2,
                        hash_id=f"{path}{step}{k}".ljust(64, "0")) for k, (a, b) in enumerate(words)]
        contexts = json.loads(listed.read_text())
        if op == "store":
            w.store.store_file_chunks(AGENT, path, chunks)
        elif op == "retrieve":
            w.store.retrieve_file_context(AGENT, path)
        elif op == "delete":
            for c in contexts:
                if c["file_path"] == path:
                    w.store.delete_context(agent_id=AGENT, context_id=c["id"])
        elif op == "outside":
            for c in contexts:
                if c["file_path"] == path:
                    c["chunks"] = chunks
            w.write_contexts(contexts)
        else:
            w.store._save_agent_data(AGENT, "file_contexts", contexts[::-1])
        if search_now or step == len(ops) - 1:
            fresh = Quenlo(w.store, w.vesker)
            assert w.hits(query) == fresh._hybrid_search_chunks(AGENT, query, 10, 0.55), (step, op)


# ---------------------------------------------------------------- reference


WORDS = ["auth", "token", "jwt", "cache", "Parser", "parse_json", "getURL", "line", "lines", "class", "functions",
         "show", "all", "which", "use", "api/users", "“auth”", "straße", "İd", "\u0664\u0662\u0663", "123", "150",
         "login_required", "@deco", "x.y", "reset", "password", "the", "how", "is", "call", "db.Model", "ttl"]
word = st.sampled_from(WORDS)
text = st.lists(word, max_size=6).map(" ".join)
number = st.one_of(st.integers(-3, 300), st.floats(-5, 300, allow_nan=False).map(lambda x: round(x, 1)))
element = st.one_of(st.floats(-1, 1, width=32), st.sampled_from([0.0, float("nan"), float("inf"), -float("inf")]))
vector = st.lists(element, min_size=0, max_size=10)


@st.composite
def corpora(draw):
    contexts = []
    ids = []
    for f in range(draw(st.integers(0, 3))):
        chunks = []
        for c in range(draw(st.integers(0, 4))):
            hid = f"{f}{c}".ljust(64, "0")
            ids.append(hid)
            item = {"hash_id": hid, "name": draw(st.sampled_from(WORDS + ["AuthService.login", ""])),
                    "summary": draw(text), "content": draw(text), "type": draw(st.sampled_from(
                        ["function", "class", "method", ""])),
                    "keywords": draw(st.lists(word, max_size=3)), "language": "python"}
            if draw(st.booleans()):
                item["start_line"] = draw(number)
                item["end_line"] = draw(number)
            chunks.append(item)
        contexts.append({"file_path": draw(st.sampled_from(["src/a.py", "lib/b.js", "c.md", "src/Api/d.py"])),
                         "chunks": chunks})
    vectors = {h: draw(vector) for h in ids if draw(st.booleans())}
    return contexts, vectors


def near_tie(x):
    y = x * 1000
    return abs(y - math.floor(y) - 0.5) < 1e-6


@settings(max_examples=150, suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])
@given(corpus=corpora(), query=text, top_k=st.integers(-3, 8), alpha=st.sampled_from([0.55, 0.0, 1.0, 0.3]),
       file_filter=st.sampled_from([None, "a.py", "API", "b.js"]),
       routes=st.sampled_from([None, [], ["api/users"], ["/src/Api/"]]),
       paths=st.sampled_from([None, [], ["./src//a.py"], ["c.md", "lib/b.js"]]))
def test_engine_agrees_with_the_reference(tmp_path_factory, embedding_service, corpus, query, top_k, alpha,
                                          file_filter, routes, paths):
    w = _reference_world(tmp_path_factory)
    contexts, vectors = corpus
    w.write_contexts(contexts)
    w.write_vectors(vectors)
    got = w.retriever._hybrid_search_chunks(AGENT, query, top_k, alpha, file_filter=file_filter,
                                            route_tokens=routes, file_paths_filter=paths)
    want = ref.hybrid_search(contexts, vectors, expected_vector(query), query, top_k, alpha, Quenlo.CONCEPT_MAP,
                             Quenlo.SYNONYM_MAP, file_filter=file_filter, route_tokens=routes,
                             file_paths_filter=paths)
    exact = [h.pop("_exact") for h in want]
    if got != want:
        # Only a score on a rounding tie may differ (summation order is free).
        assert any(near_tie(x) for x in exact), (got, want)


_WORLDS = {}


def _reference_world(factory):
    # One world for all examples, so each example also checks that files
    # rewritten behind the stores' backs are seen.
    if "w" not in _WORLDS:
        _WORLDS["w"] = World(factory.mktemp("ref") / "root")
    return _WORLDS["w"]


# ---------------------------------------------------------------- concurrency


def test_searches_race_with_writers(tmp_path, embedding_service):
    w = World(tmp_path / "root")
    files = [(f"f{i}.py", [chunk(f"name{i}_{k}", content=f"word{k} shared", hash_id=f"{i}{k}".ljust(64, "0"))
                           for k in range(5)]) for i in range(4)]
    for path, chunks in files:
        w.store.store_file_chunks(AGENT, path, chunks)
    stop = threading.Event()
    errors = []

    def guard(fn):
        def run():
            try:
                while not stop.is_set():
                    fn()
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(e)
        return run

    def search():
        out = w.retriever.search(AGENT, "shared word1 line 3")
        assert out["count"] == len(out["results"]) <= 5
        for h in out["results"]:
            assert set(h) == {"file_path", "chunk", "score"} and 0.01 <= h["score"] <= 2

    def vectors():
        ids = [c["hash_id"] for _, cs in files for c in cs]
        for i in ids[:3]:
            w.vesker.add_vector_raw(AGENT, i, expected_vector(i))
        w.vesker.delete_vector(AGENT, ids[0])

    def contexts():
        for path, chunks in files[:2]:
            w.store.store_file_chunks(AGENT, path, chunks)

    threads = [threading.Thread(target=guard(f)) for f in (search, search, search, vectors, contexts)]
    for t in threads:
        t.start()
    threading.Event().wait(3.0)
    stop.set()
    for t in threads:
        t.join()
    assert errors == []
