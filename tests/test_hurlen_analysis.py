"""The retriever's reading of a query: keywords, persons, the time window,
the complexity estimate and the depth it sets."""

from datetime import datetime, timedelta

import pytest

import hurlen_reference as ref
from host_clock import Readings
from quarrin_mcp.nimbrel import hurlen, vesker


@pytest.fixture(scope="module")
def retriever(tmp_path_factory):
    return hurlen.Hurlen(vesker.LocalVesker(str(tmp_path_factory.mktemp("data"))))


@pytest.mark.parametrize("query, keywords, persons, time_type, complexity", [
    ("show me the deploy logs", ["deploy", "logs"], [], None, 0.55),
    ("the whole thing", ["whole", "thing"], [], None, 0.44999999999999996),
    ("Where is Berlin?", ["berlin?"], ["Berlin?"], None, 0.55),
    ("fix it ASAP", ["fix", "asap"], ["ASAP"], None, 0.55),
    ("Yesterday or today", ["yesterday", "today"], ["Yesterday"], "today", 0.65),
    ("What did Marketing decide about the API and pricing last week?",
     ["marketing", "decide", "api", "pricing", "last", "week?"], ["Marketing", "API"], "last_week",
     0.9999999999999999),
    # Empty and blank queries, one stopword, repeats, punctuation kept.
    ("", [], [], None, 0.0),
    (" \t\u3000\n ", [], [], None, 0.0),
    ("I", [], [], None, 0.05),
    ("logs logs", ["logs", "logs"], [], None, 0.30000000000000004),
    ("What? what?", ["what?", "what?"], ["What?"], None, 0.6),
    # Uppercase is the Uppercase property: accented capitals count, titlecase
    # letters and digits do not; lengths count code points; full lower-casing.
    ("Élodie ǅemal 9Lives Ω", ["élodie", "ǆemal", "9lives"], ["Élodie"], None, 0.6000000000000001),
    ("İstanbul trip", ["i̇stanbul", "trip"], ["İstanbul"], None, 0.5),
    # "and" needs a space on each side; a comma alone counts.
    ("and then", ["then"], [], None, 0.2),
    ("this,that", ["this,that"], [], None, 0.25),
])
def test_analysis_examples(retriever, query, keywords, persons, time_type, complexity):
    got = retriever._analyze_query(query)
    assert list(got) == ["keywords", "persons", "time_filter", "entities", "complexity", "original_query"]
    assert got["keywords"] == keywords and got["persons"] == persons
    assert (got["time_filter"] or {}).get("type") == time_type
    assert got["entities"] == [] and got["original_query"] is query
    assert got["complexity"] == complexity
    # The plain reference reads it the same way.
    expected = ref.analyze(query, datetime.now())
    assert (got["keywords"], got["persons"], got["complexity"]) == (
        expected["keywords"], expected["persons"], expected["complexity"])


@pytest.mark.parametrize("query, expected", [
    ("today", "today"), ("TODAY!", "today"), ("today's notes", "today"), ("todays notes", None),
    ("yesterday or today", "today"), ("this week before last month", "last_month"),
    ("last week", "last_week"), ("last   week", "last_week"), ("last\tweek", "last_week"),
    ("last\u3000week", "last_week"), ("lastweek", None), ("last\x1cweek", "last_week"),
    ("recent", "recent"), ("RECENTLY", "recent"), ("recents", None), ("_recent", None), ("éyesterday", None),
    ("this month", "this_month"), ("this week", "this_week"), ("yesterday", "yesterday"), ("nothing", None),
])
def test_time_phrases_first_row_wins_on_word_boundaries(retriever, query, expected):
    got = retriever._extract_time_filter(query)
    assert (got or {}).get("type") == expected
    # The host's own re agrees on every row (its \s includes \x1c).
    assert (ref.time_filter(query, datetime.now()) or {}).get("type") == expected


@pytest.mark.parametrize("query, days", [
    ("today", 0), ("yesterday", 1), ("last week", 7), ("last month", 30), ("this week", 7),
    ("this month", 30), ("recently", 7),
])
def test_time_windows_end_now_and_reach_back_whole_days(retriever, query, days):
    with Readings() as clock:
        got = retriever._extract_time_filter(query)
    assert list(got) == ["type", "start", "end"]
    end = datetime.fromisoformat(got["end"])
    assert clock.holds(end), (got["end"], clock.shown())
    assert got["end"] == end.isoformat()
    assert got["start"] == (end - timedelta(days=days)).isoformat()
    if days == 0:
        assert got["start"] == got["end"]


@pytest.mark.parametrize("args, expected", [
    (("a b c d e f g", [], [], None), 0.3),
    (("x", ["a", "b", "c"], [], None), 0.25),
    (("x", [], ["A", "B", "C", "D", "E", "F"], None), 0.25),
    (("x", [], [], {}), 0.05),
    (("x", [], [], {"type": "today"}), 0.15000000000000002),
    (("somewhere", [], [], None), 0.15000000000000002),
    (("a b c d e f g, and what", ["a", "b"], ["A"], {"t": 1}), 0.9999999999999999),
])
def test_complexity_terms_saturate_and_never_pass_one(retriever, args, expected):
    assert retriever._estimate_complexity(*args) == expected
    assert ref.complexity(args[0], args[1], args[2], args[3]) == expected


@pytest.mark.parametrize("base_k, complexity, depth", [
    (5, 0.0, 5), (5, 0.1, 5), (5, 0.2, 6), (5, 0.5, 7), (5, 1.0, 10), (3, 0.5, 4), (10, 0.3, 13), (1, 0.9, 1),
    (5, None, 7), (4, 5.0, 12), (4, -2.0, 4), (-2, 0.5, -2), (0, 1, 0), (7.9, 0.0, 7),
])
def test_depth_table_and_clamp(retriever, base_k, complexity, depth):
    analysis = {} if complexity is None else {"complexity": complexity}
    assert retriever._compute_dynamic_k(analysis, base_k) == depth


def test_stopwords_are_a_fresh_set_each_call(retriever):
    words = retriever._get_stopwords()
    assert words == ref.STOPWORDS and len(words) == 103
    words.add("coffee")
    assert "coffee" not in retriever._get_stopwords()
    assert retriever._analyze_query("coffee")["keywords"] == ["coffee"]


@pytest.mark.parametrize("method, args, message", [
    ("_analyze_query", (None,), "query must be str, not NoneType"),
    ("_extract_time_filter", (b"today",), "query must be str, not bytes"),
    ("_estimate_complexity", ("q", ("a",), [], None), "keywords must be list, not tuple"),
    ("_estimate_complexity", ("q", [], None, None), "persons must be list, not NoneType"),
    ("_estimate_complexity", ("q", [], [], "today"), "time_filter must be dict, not str"),
    ("_compute_dynamic_k", ([], 5), "query_analysis must be dict, not list"),
    ("_compute_dynamic_k", ({}, "5"), "base_k must be a number, not str"),
    ("_compute_dynamic_k", ({"complexity": None}, 5), "complexity must be a number, not NoneType"),
    ("_generate_additional_queries", ("q", {"keywords": "abc"}, []), "keywords must be a list of str"),
    ("_generate_additional_queries", ("q", {}, None), "current_results must be list, not NoneType"),
])
def test_steps_check_their_arguments(retriever, method, args, message):
    with pytest.raises(TypeError, match=message):
        getattr(retriever, method)(*args)


@pytest.mark.parametrize("analysis, queries", [
    ({"keywords": ["deploy", "logs"], "persons": []}, ["deploy", "logs", "deploy logs"]),
    ({"keywords": ["berlin?"], "persons": ["Berlin?"]}, ["berlin?", "Berlin?"]),
    ({"keywords": ["fix", "asap"], "persons": ["ASAP"]}, ["asap", "fix asap", "ASAP"]),
    ({"keywords": ["marketing", "decide", "api", "pricing"], "persons": ["Marketing", "API"]},
     ["marketing", "decide", "marketing decide"]),
    ({"keywords": [], "persons": ["Ann"]}, []),
    ({"persons": ["Ann"]}, []),
    ({"keywords": ["abc", "de"], "persons": ["Ann", "Bob", "Cy"]}, ["abc de", "Ann", "Bob"]),
    ({"keywords": ["éééé", "ééé"]}, ["éééé", "éééé ééé"]),
])
def test_extra_queries(retriever, analysis, queries):
    assert retriever._generate_additional_queries("ignored", analysis, [{"ignored": True}]) == queries
    assert ref.extra_queries(analysis) == queries
