"""Adaptive retrieval: the depth asked of the hybrid ranker, the person and
time layers, reflection rounds and the cut, held against the plain reference
on random corpora and pinned on small fixtures."""

import copy
import math
import random
from datetime import date, timedelta

import pytest

import hurlen_reference as ref
from keyword_reference import repeated_query
from quarrin_mcp.nimbrel import hurlen, vesker

AGENT = "agent"


@pytest.fixture
def store(tmp_path, embedding_service):
    return vesker.LocalVesker(str(tmp_path / "data"))


def items(results):
    return [list(r.items()) for r in results]


def day(offset, suffix="T12:00:00"):
    return (date.today() - timedelta(days=offset)).isoformat() + suffix


# ---- against the reference ------------------------------------------------------

WORDS = ["coffee", "garden", "release", "deadline", "notes", "the", "what", "and", "berlin", "decide", "x"]
NAMES = ["Ann", "Bob", "Lee", "Σοφία"]
PHRASES = ["", "", "today", "yesterday", "last week", "recently", "this month", "last month"]
# Day offsets that no window edge comes near, so the day turning over
# between the two runs changes nothing.
STAMPS = [None, "", 5, "not a date", day(3), day(5), day(3, "T23:59:59Z"), day(15), day(20, "T01:00:00+05:00"),
          day(45), day(60, ""), day(2)]


def random_memory(rng, i):
    memory = {"id": rng.choice([f"m{i}", f"m{i}", f"m{i}", f"m{i % 4}", ""]),
              "content": " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 8)))}
    if rng.random() < 0.7:
        memory["persons"] = [rng.choice(NAMES + ["ann", "Ann Lee"]) for _ in range(rng.randint(0, 3))]
    if rng.random() < 0.5:
        memory["keywords"] = [rng.choice(WORDS)]
    if rng.random() < 0.8:
        memory["created_at"] = rng.choice(STAMPS)
    if rng.random() < 0.4:
        memory["timestamp"] = rng.choice(STAMPS)
    return memory


def random_query(rng):
    words = [rng.choice(WORDS + NAMES) for _ in range(rng.randint(0, 6))]
    words.insert(rng.randint(0, len(words)), rng.choice(PHRASES))
    return " ".join(w for w in words if w)


def test_retrieve_equals_reference_on_random_corpora(store):
    rng = random.Random(1214)
    for _ in range(80):
        memories = [random_memory(rng, i) for i in range(rng.randint(0, 30))]
        store._save_vectors(AGENT, {m["id"]: [rng.uniform(-1, 1) for _ in range(8)] for m in memories
                                    if m["id"] and rng.random() < 0.8})
        store.auto_embed = False
        config = hurlen.RetrievalConfig(
            final_top_k=rng.choice([5, 3, 2.9]), semantic_weight=rng.choice([0.6, 1, 0.0]),
            keyword_weight=rng.choice([0.4, 0.0, 2]), enable_reflection=rng.choice([False, True]),
            max_reflection_rounds=rng.choice([2, 0, 1, 3]))
        retriever = hurlen.Hurlen(store, config)
        query = random_query(rng)
        top_k = rng.choice([None, 0, 1, 3, 10, -1])
        reflect = rng.choice([None, None, True, False])
        before = copy.deepcopy(memories)
        got = retriever.retrieve(AGENT, query, memories, top_k, reflect)
        assert memories == before
        assert items(got) == items(ref.retrieve(store, config, AGENT, query, memories, top_k, reflect)), query


def test_retrieve_equals_reference_on_long_repeated_queries(store):
    # Many words, most repeated and many capitalised, so the person layer
    # weighs a long list of names.
    rng = random.Random(4096)
    memories = [random_memory(rng, i) for i in range(40)]
    store._save_vectors(AGENT, {m["id"]: [rng.uniform(-1, 1) for _ in range(8)] for m in memories if m["id"]})
    store.auto_embed = False
    config = hurlen.RetrievalConfig(final_top_k=5, enable_reflection=True, max_reflection_rounds=2)
    retriever = hurlen.Hurlen(store, config)
    words = WORDS + NAMES + [f"term{i:03d}" for i in range(80)]
    for length in (300, 3000):
        query = repeated_query(rng, words, length) + " last week"
        assert items(retriever.retrieve(AGENT, query, memories, 10)) == \
            items(ref.retrieve(store, config, AGENT, query, memories, 10)), length


# ---- the symbolic layer -----------------------------------------------------------------

WINDOW = {"type": "last_week", "start": "2026-03-01T10:00:00", "end": "2026-03-08T09:00:00.250000"}


@pytest.fixture(scope="module")
def retriever(tmp_path_factory):
    return hurlen.Hurlen(vesker.LocalVesker(str(tmp_path_factory.mktemp("data"))))


@pytest.mark.parametrize("asked, named, score", [
    (["Ann"], ["ann"], 0.7),
    (["ANN"], ["Ann Lee"], 0.5),           # a longer name is no match
    (["Ann", "Bob"], ["bob", "ann"], 0.9),
    (["Ann", "ann"], ["Ann"], 0.9),        # asked twice counts twice
    (["Ann", "Bob", "Lee"], ["bob", "ann", "lee"], 1.1),
    (["Ann"], ["Ann", "ann"], 0.7),        # named twice counts once
    (["Σοφία"], ["ΣΟΦΊΑ"], 0.7),           # full lower-casing, final sigma
    (["Ann"], [], 0.5),
])
def test_person_layer(retriever, asked, named, score):
    entry = {"id": "m", "hybrid_score": 0.5, "persons": named}
    got = retriever._apply_symbolic_filter([entry], {"persons": asked})
    assert got[0]["hybrid_score"] == score
    assert (got[0] is entry) == (score == 0.5)
    assert entry["hybrid_score"] == 0.5  # a raised entry is a copy
    if score != 0.5:
        assert list(got[0]) == list(entry)


def test_person_boost_reorders_stably(retriever):
    results = [{"id": "a", "hybrid_score": 0.9}, {"id": "b", "hybrid_score": 0.5, "persons": ["Ann"]},
               {"id": "c", "hybrid_score": 0.7}, {"id": "d", "persons": ["ann"]}, {"id": "e", "hybrid_score": 0.7}]
    before = copy.deepcopy(results)
    got = retriever._apply_symbolic_filter(results, {"persons": ["Ann"], "time_filter": None})
    assert [(r["id"], r.get("hybrid_score")) for r in got] == [
        ("a", 0.9), ("b", 0.7), ("c", 0.7), ("e", 0.7), ("d", 0.2)]
    assert results == before


@pytest.mark.parametrize("fields, kept", [
    ({"created_at": "2026-03-01T00:00:00"}, True),    # the first day, before the start's time of day
    ({"created_at": "2026-03-08T23:59:59"}, True),    # the last day, after the end's time of day
    ({"created_at": "2026-02-28T23:59:59"}, False),
    ({"created_at": "2026-03-09"}, False),
    ({"created_at": "2026-03-09T01:00:00+05:00"}, False),  # its own date, no zone conversion
    ({"created_at": "2026-03-08T23:00:00Z"}, True),
    ({"created_at": "2026-03-05 10:00"}, True),
    ({"timestamp": "2026-03-02T10:00:00"}, True),
    ({"created_at": "", "timestamp": "2026-02-01T10:00:00"}, False),
    ({"created_at": None, "timestamp": "2026-03-02"}, True),
    ({"created_at": "2026-03-02", "timestamp": "2020-01-01"}, True),
    ({}, True),
    ({"created_at": "not a date"}, True),
    ({"created_at": "2026-02-30T10:00:00"}, True),   # no such day: unreadable, stays
    ({"created_at": 20260305}, True),
    ({"created_at": ["2026-01-01"], "timestamp": "2026-01-01"}, True),
])
def test_time_layer_keeps_dates_inside_the_window_and_unreadable_ones(retriever, fields, kept):
    entry = dict({"id": "m", "hybrid_score": 0.5}, **fields)
    got = retriever._apply_symbolic_filter([entry], {"persons": [], "time_filter": WINDOW})
    assert got == ([entry] if kept else [])


def test_a_window_of_one_day_keeps_that_whole_day(retriever):
    # The "today" window, taken from the end the filter reports.
    window = retriever._extract_time_filter("today")
    assert window["start"] == window["end"]
    today = window["end"][:10]
    results = [{"id": t, "created_at": f"{today}T{t}"} for t in ("00:00:00", "23:59:59.999999")]
    results.append({"id": "before", "created_at": "2001-01-01T12:00:00"})
    got = retriever._apply_symbolic_filter(results, {"time_filter": window})
    assert [r["id"] for r in got] == ["00:00:00", "23:59:59.999999"]


@pytest.mark.parametrize("analysis, error", [
    ({"time_filter": {"start": "2026-03-01"}}, KeyError),
    ({"time_filter": {"start": "2026-03-01", "end": 5}}, TypeError),
    ({"time_filter": {"start": "yesterday", "end": "2026-03-01"}}, ValueError),
    ({"time_filter": "today"}, TypeError),
    ({"persons": [5]}, TypeError),
    ({"persons": ["Ann"], "time_filter": None, "x": [{"persons": None}]}, None),
])
def test_symbolic_layer_errors_propagate(retriever, analysis, error):
    results = [{"id": "m", "hybrid_score": 0.5, "persons": ["Ann"]}]
    if error is None:
        assert retriever._apply_symbolic_filter(results, analysis)[0]["hybrid_score"] == 0.7
        with pytest.raises(TypeError, match="persons must be a list of str"):
            retriever._apply_symbolic_filter([{"persons": None}], analysis)
    else:
        with pytest.raises(error):
            retriever._apply_symbolic_filter(results, analysis)


# ---- reflection --------------------------------------------------------------------------


def reflection_fixture(tmp_path, embedding_service, rounds=2):
    """One extra query ("abcd"); the ranker answers `new-a` with 0.7 and
    `new-b` with 0.3 (semantic weight 0.7, cosines 1 and 3/7)."""
    store = vesker.LocalVesker(str(tmp_path / "refl"))
    e = embedding_service.expected("abcd")
    other = [0.0] * 8
    k = max(range(8), key=lambda i: abs(e[i]))
    j = (k + 1) % 8
    other[j], other[k] = e[k], -e[j]  # orthogonal to e
    norm = math.sqrt(sum(x * x for x in other))
    other = [x / norm for x in other]
    c = 0.42857
    s = math.sqrt(1 - c * c)
    vectors = {"new-a": e, "new-b": [c * a + s * b for a, b in zip(e, other)],
               "init-1": e, "far": [-x for x in e]}
    store._save_vectors(AGENT, vectors)
    store.auto_embed = False
    memories = [{"id": i, "content": "zzz"} for i in vectors]
    config = hurlen.RetrievalConfig(semantic_weight=0.7, keyword_weight=0.0, max_reflection_rounds=rounds)
    return hurlen.Hurlen(store, config), memories


def test_reflection_adds_new_hits_at_nine_tenths_and_sorts_each_round(tmp_path, embedding_service):
    retriever, memories = reflection_fixture(tmp_path, embedding_service)
    initial = [{"id": "init-1", "hybrid_score": 0.6}, {"id": "init-2", "hybrid_score": 0.5}]
    before = copy.deepcopy(initial)
    got = retriever._retrieve_with_reflection(AGENT, "q", memories, initial, {"keywords": ["abcd"]}, 5)
    assert [(r["id"], r["hybrid_score"]) for r in got] == [
        ("new-a", 0.63), ("init-1", 0.6), ("init-2", 0.5), ("new-b", 0.27)]
    assert got[1] is initial[0] and initial == before
    assert list(got[0])[-3:] == ["semantic_score", "hybrid_score", "keyword_score"]
    assert got[0]["semantic_score"] == 1.0
    # Two rounds of the same one query.
    assert embedding_service.texts().count("abcd") == 1  # the second comes from the client's cache


@pytest.mark.parametrize("rounds, initial, analysis, target", [
    (0, [{"id": "b", "hybrid_score": 0.1}, {"id": "a", "hybrid_score": 0.9}], {"keywords": ["abcd"]}, 5),
    (2, [{"id": "b", "hybrid_score": 0.1}, {"id": "a", "hybrid_score": 0.9}], {"keywords": ["abcd"]}, 2),
    (2, [{"id": "b", "hybrid_score": 0.1}], {"keywords": ["abcd"]}, 0),
    (2, [{"id": "b", "hybrid_score": 0.1}, {"hybrid_score": 0.9}], {"keywords": [], "persons": ["Ann"]}, 5),
    (-1, [{"id": "b", "hybrid_score": "not a number"}], {"keywords": ["abcd"]}, 5),
])
def test_no_round_answers_an_unsorted_copy_without_searching(tmp_path, embedding_service, rounds, initial,
                                                            analysis, target):
    retriever, memories = reflection_fixture(tmp_path, embedding_service, rounds)
    got = retriever._retrieve_with_reflection(AGENT, "q", memories, initial, analysis, target)
    assert got == initial and got is not initial and all(a is b for a, b in zip(got, initial))
    assert embedding_service.texts() == []


def test_reflection_skips_seen_and_idless_hits(tmp_path, embedding_service):
    retriever, memories = reflection_fixture(tmp_path, embedding_service)
    memories.append({"id": "", "content": "no id"})
    initial = [{"id": "new-a", "hybrid_score": 0.7}, {"id": 0, "hybrid_score": 0.3}]
    got = retriever._retrieve_with_reflection(AGENT, "q", memories, initial, {"keywords": ["abcd"]}, 9)
    # new-a is kept once with its own score; init-1 (0.7 * 0.9) joins.
    assert [(r["id"], r["hybrid_score"]) for r in got] == [
        ("new-a", 0.7), ("init-1", 0.63), ("new-b", 0.27), (0, 0.3)][:2] + [(0, 0.3), ("new-b", 0.27)]
    assert got[0] is initial[0]


@pytest.mark.parametrize("rounds, error", [(1.5, "max_reflection_rounds must be int, not float"),
                                           ("2", "max_reflection_rounds must be int, not str")])
def test_reflection_rounds_must_be_an_integer(tmp_path, embedding_service, rounds, error):
    retriever, memories = reflection_fixture(tmp_path, embedding_service, rounds)
    with pytest.raises(TypeError, match=error):
        retriever._retrieve_with_reflection(AGENT, "q", memories, [], {"keywords": ["abcd"]}, 5)


def test_retrieve_runs_reflection_only_when_switched_on_and_short(tmp_path, embedding_service):
    retriever, memories = reflection_fixture(tmp_path, embedding_service)
    # "abcd" alone: the ranker finds new-a and init-1 (0.7) and new-b (0.3).
    plain = retriever.retrieve(AGENT, "abcd", memories, top_k=5)
    assert [r["id"] for r in plain] == ["new-a", "init-1", "new-b"]
    retriever.config.enable_reflection = True
    assert retriever.retrieve(AGENT, "abcd", memories, top_k=5, enable_reflection=False) == plain
    reflected = retriever.retrieve(AGENT, "abcd", memories, top_k=5)
    assert reflected == plain  # the extra query finds nothing new
    assert retriever.retrieve(AGENT, "abcd", memories, top_k=2)[1]["id"] == "init-1"
    retriever.config.max_reflection_rounds = "x"
    with pytest.raises(TypeError, match="max_reflection_rounds"):
        retriever.retrieve(AGENT, "abcd", memories, top_k=5)
    assert len(retriever.retrieve(AGENT, "abcd", memories, top_k=3)) == 3  # enough: no round


# ---- retrieve's own rules --------------------------------------------------------------------


def test_empty_memories_answer_nothing_without_analysis(store, embedding_service):
    retriever = hurlen.Hurlen(store, hurlen.RetrievalConfig(semantic_weight="unused"))
    assert retriever.retrieve(AGENT, "what about today", []) == []
    assert embedding_service.texts() == []
    retriever.config.final_top_k = "5"
    with pytest.raises(TypeError, match="final_top_k must be a number, not str"):
        retriever.retrieve(AGENT, "q", [])


@pytest.mark.parametrize("top_k, final, count", [
    (None, 5, 5), (0, 5, 5), (3, 5, 3), (None, 2.9, 2), (0, True, 1), (2.5, 9, 2), (0.5, 3, 3), (-2, 5, 0), (None, -3, 0),
])
def test_result_count(store, top_k, final, count):
    memories = [{"id": f"m{i}", "content": f"coffee {'beans ' * i}"} for i in range(6)]
    config = hurlen.RetrievalConfig(final_top_k=final)
    got = hurlen.Hurlen(store, config).retrieve(AGENT, "coffee", memories, top_k)
    assert len(got) == count
    assert got == ref.retrieve(store, config, AGENT, "coffee", memories, top_k)


def test_settings_changes_are_seen_by_the_next_call(store):
    memories = [{"id": f"m{i}", "content": f"coffee {'beans ' * i}"} for i in range(6)]
    config = hurlen.RetrievalConfig()
    retriever = hurlen.Hurlen(store, config)
    assert len(retriever.retrieve(AGENT, "coffee", memories)) == 5
    config.final_top_k = 2
    assert len(retriever.retrieve(AGENT, "coffee", memories)) == 2
    config.semantic_weight = 0
    got = retriever.retrieve(AGENT, "coffee", memories)
    assert all(r["hybrid_score"] == round(0.4 * r["keyword_score"], 3) for r in got)
    config.keyword_weight = "heavy"
    with pytest.raises(TypeError, match="keyword_weight must be float, not str"):
        retriever.retrieve(AGENT, "coffee", memories)


def test_depth_lets_a_raised_candidate_reach_the_answer(store):
    # k = 1, "coffee Ann" (complexity 0.5): depth 1, so Ann's memory cannot
    # be raised into the answer; with k = 2 the depth is 3 and it is.
    memories = [{"id": "a", "content": "coffee coffee coffee", "importance": 1.0},
                {"id": "b", "content": "coffee", "importance": 0.9},
                {"id": "c", "content": "coffee", "persons": ["Ann"], "importance": 0.0}]
    retriever = hurlen.Hurlen(store)
    analysis = retriever._analyze_query("coffee Ann")
    assert retriever._compute_dynamic_k(analysis, 1) == 1 and retriever._compute_dynamic_k(analysis, 2) == 3
    assert [r["id"] for r in retriever.retrieve(AGENT, "coffee Ann", memories, top_k=1)] != ["c"]
    assert retriever.retrieve(AGENT, "coffee Ann", memories, top_k=2)[0]["id"] == "c"


@pytest.mark.parametrize("args, message", [
    ((None, "q", []), "agent_id must be str, not NoneType"),
    ((AGENT, 5, []), "query must be str, not int"),
    ((AGENT, "q", ({"id": "m"},)), "memories must be list, not tuple"),
    ((AGENT, "q", [{"id": "m"}], "3"), "top_k must be a number, not str"),
    ((AGENT, "q", [{"id": "m"}], None, 1), "enable_reflection must be bool or None, not int"),
    ((AGENT, "q", ["m"]), "memories must be a list of dicts, not str"),
])
def test_retrieve_checks_its_arguments_first(store, embedding_service, args, message):
    with pytest.raises(TypeError, match=message):
        hurlen.Hurlen(store).retrieve(*args)
    assert embedding_service.texts() == []


def test_failed_query_embedding_ranks_by_keywords_alone(tmp_path):
    # No embedding service answers: keyword hits only, no padding at 0.0.
    store = vesker.LocalVesker(str(tmp_path / "d"))
    memories = [{"id": "a", "content": "coffee beans"}, {"id": "b", "content": "tea"}]
    got = hurlen.Hurlen(store).retrieve(AGENT, "coffee", memories)
    assert [(r["id"], r["semantic_score"], r["keyword_score"]) for r in got] == [("a", 0.0, 1.0)]


def test_reflection_hits_skip_the_symbolic_layer_and_the_cut_comes_last(tmp_path, embedding_service):
    # "abcd today": the time layer drops the old memories; reflection then
    # finds new-a through the extra query "abcd" and adds it at 0.63.
    retriever, memories = reflection_fixture(tmp_path, embedding_service)
    for m in memories:
        if m["id"].startswith("new"):
            m["created_at"] = "2001-01-01T00:00:00"
    config = retriever.config
    off = retriever.retrieve(AGENT, "abcd today", memories, top_k=2)
    assert all(r["id"] not in ("new-a", "new-b") for r in off)
    assert off == ref.retrieve(retriever.vesker, config, AGENT, "abcd today", memories, 2, False)
    on = retriever.retrieve(AGENT, "abcd today", memories, top_k=2, enable_reflection=True)
    assert ("new-a", 0.63) in [(r["id"], r["hybrid_score"]) for r in on] and len(on) == 2
    assert on == ref.retrieve(retriever.vesker, config, AGENT, "abcd today", memories, 2, True)
    wide = retriever.retrieve(AGENT, "abcd today", memories, top_k=9, enable_reflection=True)
    assert wide == ref.retrieve(retriever.vesker, config, AGENT, "abcd today", memories, 9, True)
