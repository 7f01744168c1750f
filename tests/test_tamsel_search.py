"""Code search through the API: the retrieval's answer, timed, with call
chains and grouping by semantic purpose on request."""
import pytest

from tamsel_support import AGENT, api, counts, write  # noqa: F401

GROUPS = ["storage_operations", "search_operations", "encoding_operations", "llm_interactions", "other"]


def chunk(name, content, summary=None, **extra):
    c = {"name": name, "type": "function", "content": content, "start_line": 1, "end_line": 1, **extra}
    if summary is not None:
        c["summary"] = summary
    return c


@pytest.fixture
def indexed(api):
    write("app/service.py", """\
        def handle(request):
            data = parse(request.body)
            return store.save(data)


        def parse(text):
            return text.strip()
        """)
    api.index_file(AGENT, "app/service.py")
    return api


def test_without_extras_the_answer_is_the_retrievals(indexed):
    answer = indexed.search_codebase(AGENT, "handle request")
    assert answer == indexed.retriever.search(AGENT, "handle request")
    assert list(answer) == ["status", "query", "filter", "results", "count"]
    assert indexed.search_codebase(AGENT, "handle request", 5, None, False, "Semantic_Purpose") == answer
    assert indexed.search_codebase(AGENT, "handle request", group_by="anything") == answer


def test_call_chain_lines(indexed):
    answer = indexed.search_codebase(AGENT, "handle request parse", trace_calls=1)
    assert list(answer) == ["status", "query", "filter", "results", "count", "call_chain"]
    expected = []
    for hit in answer["results"]:
        c = hit["chunk"]
        expected.append(f"service.py:{c['name']} [line {c['start_line']}]")
        expected += [f"  \u2192 {call['target']} [line {call['line']}]" for call in c.get("calls", [])]
    assert answer["call_chain"] == expected
    handle = expected.index("service.py:handle [line 1]")
    assert expected[handle + 1:handle + 3] == ["  \u2192 parse [line 2]", "  \u2192 store.save [line 3]"]


def test_call_chain_of_caller_chunks_writes_missing_values(api):
    api.index_file(AGENT, "flat", [chunk("alpha", "line:1 alpha alpha", calls=[{"target": "go"}, {"line": 7}])])
    api.index_file(AGENT, "dir/odd.py", [{"content": "line:4 alpha beta", "type": "block",
                                          "calls": [{"target": None, "line": None}]}])
    answer = api.search_codebase(AGENT, "alpha", 10, None, True)
    lines = {}
    for hit in answer["results"]:
        lines[hit["file_path"]] = hit
    assert set(lines) == {"flat", "dir/odd.py"}
    chain = answer["call_chain"]
    assert "flat:alpha [line 1]" in chain
    at = chain.index("flat:alpha [line 1]")
    assert chain[at + 1:at + 3] == ["  \u2192 go [line None]", "  \u2192 None [line 7]"]
    at = chain.index("odd.py:unknown [line 0]")
    assert chain[at + 1] == "  \u2192 None [line None]"


def test_no_hits_give_an_empty_chain_and_five_empty_groups(api):
    answer = api.search_codebase(AGENT, "nothing indexed", trace_calls=True, group_by="semantic_purpose")
    assert answer["results"] == [] and answer["call_chain"] == []
    assert answer["grouped_results"] == {g: [] for g in GROUPS}
    assert list(answer)[-2:] == ["call_chain", "grouped_results"]


@pytest.mark.parametrize("content,summary,group", [
    ("line:1 zeta store and search", "", "storage_operations"),
    ("line:1 zeta user feedback", "", "storage_operations"),  # "db" inside "feedback"
    ("line:1 zeta Database", "", "storage_operations"),
    ("line:1 zeta find the tokens", "", "search_operations"),
    ("line:1 zeta count the tokens", "", "encoding_operations"),
    ("line:1 zeta", "asks the Chat helper", "llm_interactions"),
    ("line:1 zeta plain words", "nothing else", "other"),
    ("line:1 zeta", None, "other"),
])
def test_grouping_by_purpose(api, content, summary, group):
    api.index_file(AGENT, "g.py", [chunk("zeta", content, summary)])
    answer = api.search_codebase(AGENT, "zeta", group_by="semantic_purpose")
    assert answer["count"] == 1
    grouped = answer["grouped_results"]
    assert list(grouped) == GROUPS
    assert {g: len(v) for g, v in grouped.items()} == {g: int(g == group) for g in GROUPS}
    assert grouped[group][0] is answer["results"][0]  # the very hit, not a copy


def test_groups_keep_result_order(api):
    api.index_file(AGENT, "g.py", [chunk(f"zeta{i}", f"line:{i} zeta {w}", start_line=i)
                                   for i, w in enumerate(["save", "plain", "query", "other"])])
    answer = api.search_codebase(AGENT, "zeta", 10, group_by="semantic_purpose")
    for hits in answer["grouped_results"].values():
        positions = [next(i for i, r in enumerate(answer["results"]) if r is h) for h in hits]
        assert positions == sorted(positions)
    assert sum(len(v) for v in answer["grouped_results"].values()) == answer["count"] == 4


def test_file_filter_and_top_k_reach_the_retrieval(indexed):
    write("other.py", "def handle():\n    pass\n")
    indexed.index_file(AGENT, "other.py")
    only = indexed.search_codebase(AGENT, "handle", 5, ["./other.py"])
    assert {h["file_path"] for h in only["results"]} == {"other.py"}
    assert indexed.search_codebase(AGENT, "handle", 1)["count"] == 1


def test_every_search_counts_once(indexed):
    indexed.search_codebase(AGENT, "handle")
    indexed.search_codebase("nobody", "handle")
    indexed.get_mem(AGENT, "handle")
    assert counts(indexed)["search"] == 3
    with pytest.raises(ValueError):
        indexed.search_codebase("", "handle")
    assert counts(indexed)["search"] == 3
