"""The memory vector store's rankers: semantic, weighted keywords and the
hybrid blend, held against plain references written from their rules."""

import copy
import json
import random

import pytest

from embedding_service import Reply
from keyword_reference import LONG_RUNS, ranker_search, repeated_query
from quarrin_mcp.nimbrel import embedding
from quarrin_mcp.nimbrel import vesker

AGENT = "agent"


@pytest.fixture
def store(tmp_path, embedding_service):
    return vesker.LocalVesker(str(tmp_path / "data"))


def items(results):
    """The results with their keys in order, so key order is compared too."""
    return [list(r.items()) for r in results]


# ---- plain references ---------------------------------------------------------


def reference_keyword(query, memories, top_k=5):
    return ranker_search(memories, query, vesker.STOPWORDS, top_k)


def reference_semantic(store, query, memories, top_k=5, threshold=0.0):
    """Over vectors already stored (no auto-embedding)."""
    client = store.embedding_client
    query_vector = client.embed(query)
    stored = store._load_vectors(AGENT)
    out = []
    for memory in memories:
        memory_id = memory.get("id")
        if not memory_id or memory_id not in stored:
            continue
        sim = client.cosine_similarity(query_vector, embedding.create_vector(stored[memory_id]))
        if sim >= threshold:
            out.append(dict(memory, semantic_score=sim))
    out.sort(key=lambda r: r["semantic_score"], reverse=True)
    return out[:top_k]


def reference_hybrid(store, query, memories, top_k=5, semantic_weight=0.6, keyword_weight=0.4, threshold=0.0):
    if not memories:
        return []
    top_k = int(top_k)
    depth = min(3 * top_k, len(memories))
    semantic = store.semantic_search(agent_id=AGENT, query=query, memories=memories, top_k=depth, threshold=0.0)
    keyword = store.keyword_search(query=query, memories=memories, top_k=depth)
    merged = {}
    scale = max((c.get("semantic_score", 0) for c in semantic), default=0) or 1.0
    for c in semantic:
        if c.get("id"):
            merged[c["id"]] = [c, c.get("semantic_score", 0) / scale, 0.0]
    scale = max((c.get("keyword_score", 0) for c in keyword), default=0) or 1.0
    for c in keyword:
        if not c.get("id"):
            continue
        scaled = c.get("keyword_score", 0) / scale
        if c["id"] in merged:
            merged[c["id"]][2] = scaled
        else:
            merged[c["id"]] = [c, 0.0, scaled]
    results = []
    for entry, sem, key in merged.values():
        hybrid = semantic_weight * sem + keyword_weight * key
        if hybrid >= threshold:
            r = dict(entry)
            r["hybrid_score"] = round(hybrid, 3)
            r["semantic_score"] = round(sem, 3)
            r["keyword_score"] = round(key, 3)
            results.append(r)
    results.sort(key=lambda r: r["hybrid_score"], reverse=True)
    return results[:top_k]


# ---- random corpora -------------------------------------------------------------

VOCABULARY = ["coffee", "morning", "cat", "category", "tea", "the", "user", "who", "are", "you", "is",
              "Straße", "STRASSE", "İstanbul", "istanbul", "ΣΟΦΙΑΣ", "σοφιας", "café", "coffee?",
              "Ann", "bob", "garden", "project", "deadline", "x", "ok", "日本語", "ǅemal", "memory"]


def random_memory(rng, index):
    def words(n):
        return " ".join(rng.choice(VOCABULARY) for _ in range(n))

    memory = {"id": rng.choice([f"m{index}", f"m{index}", f"m{index}", "", None, f"m{index % 3}"])}
    if rng.random() < 0.3:
        memory["lossless_restatement"] = rng.choice(["", words(rng.randint(1, 8))])
    if rng.random() < 0.9:
        memory["content"] = words(rng.randint(0, 10))
    if rng.random() < 0.6:
        memory["keywords"] = [rng.choice(VOCABULARY + [""]) for _ in range(rng.randint(0, 3))]
    if rng.random() < 0.5:
        memory["topic"] = words(rng.randint(0, 2))
    if rng.random() < 0.5:
        memory["persons"] = [rng.choice(["Ann", "Bob", "ann lee", "Σοφία"]) for _ in range(rng.randint(0, 2))]
    if rng.random() < 0.7:
        memory["importance"] = rng.choice([0, 0.5, 1, 0.25, 2, 0.9, True])
    memory["extra"] = {"kept": index}
    return memory


def random_query(rng):
    return " ".join(rng.choice(VOCABULARY) for _ in range(rng.randint(0, 5)))


def test_keyword_ranker_equals_reference_on_random_corpora(store):
    rng = random.Random(20261214)
    for _ in range(300):
        memories = [random_memory(rng, i) for i in range(rng.randint(0, 25))]
        query = random_query(rng)
        top_k = rng.choice([5, 0, -2, 3, 100])
        assert items(store.keyword_search(query, memories, top_k)) == items(
            reference_keyword(query, memories, top_k)), query


# Long queries whose words mostly repeat in another case: within what the
# index tracks at once, and beyond it.
@pytest.mark.parametrize("extra, length", [(0, 500), (64, 2000)])
def test_keyword_ranker_equals_reference_on_long_repeated_queries(store, extra, length):
    rng = random.Random(length)
    words = VOCABULARY + [f"word{i:03d}" for i in range(extra)]
    memories = [random_memory(rng, i) for i in range(25)]
    query = repeated_query(rng, words, length)
    for top_k in (5, 100):
        assert items(store.keyword_search(query, memories, top_k)) == items(reference_keyword(query, memories, top_k))


@pytest.mark.parametrize("memory, query", LONG_RUNS)
def test_keyword_ranker_long_words_in_long_runs(store, memory, query):
    memories = [{"id": "m", **memory}, {"id": "n", "content": query}]
    assert items(store.keyword_search(query, memories, 10)) == items(reference_keyword(query, memories, 10))


def test_hybrid_ranker_equals_reference_on_random_corpora(store):
    rng = random.Random(7)
    for _ in range(60):
        memories = [random_memory(rng, i) for i in range(rng.randint(0, 20))]
        vectors = {m["id"]: [rng.uniform(-1, 1) for _ in range(8)] for m in memories
                   if m["id"] and rng.random() < 0.7}
        store._save_vectors(AGENT, vectors)
        store.auto_embed = rng.random() < 0.5
        query = random_query(rng) or "coffee"
        top_k = rng.choice([5, 0, 1, -1, 2, 50])
        weights = rng.choice([(0.6, 0.4), (1.0, 0.0), (0.0, 1.0), (2, -1)])
        threshold = rng.choice([0.0, 0.3, -1.0, 5.0])
        got = store.hybrid_search(AGENT, query, memories, top_k, *weights, threshold)
        assert items(got) == items(reference_hybrid(store, query, memories, top_k, *weights, threshold))


@pytest.mark.parametrize("lengths", ["one", "mixed"])
def test_semantic_scores_equal_cosine_similarity_bit_for_bit(store, lengths):
    rng = random.Random(3)
    memories = [{"id": f"m{i}", "content": "unused"} for i in range(83)]
    vectors = {}
    for i, m in enumerate(memories):
        # Runs of the query's length, and some lengths that differ from it.
        mixed = lengths == "mixed" and (i % 13 == 0 or 40 < i < 46)
        size = rng.choice([0, 3, 8, 12]) if mixed else 8
        vectors[m["id"]] = [rng.uniform(-1, 1) * 10 ** rng.randint(-3, 3) for _ in range(size)]
    store._save_vectors(AGENT, vectors)
    store.auto_embed = False
    got = store.semantic_search(AGENT, "query text", memories, top_k=100, threshold=-2.0)
    assert items(got) == items(reference_semantic(store, "query text", memories, 100, -2.0))
    assert len(got) == 83
    # A subset, in another order, and a memory embedded on the way.
    store.auto_embed = True
    subset = memories[::-3] + [{"id": "new", "content": "a new text"}]
    got = store.semantic_search(AGENT, "query text", subset, top_k=100, threshold=-2.0)
    assert items(got) == items(reference_semantic(store, "query text", subset, 100, -2.0))
    assert len(got) == len(subset)
    # Vectors stored after a search are scored beside those it laid out,
    # and a replaced vector is never read from that layout.
    store.auto_embed = False
    everything = memories + subset[-1:]
    for memory_id, text in [(None, None), ("late", "a late text"), ("m5", "a replaced text")]:
        if memory_id:
            store.add_vector(AGENT, memory_id, text)
            everything.append({"id": memory_id, "content": text})
        got = store.semantic_search(AGENT, "query text", everything, top_k=200, threshold=-2.0)
        assert items(got) == items(reference_semantic(store, "query text", everything, 200, -2.0))


# ---- the semantic ranker ------------------------------------------------------------


@pytest.fixture
def known(store, embedding_service):
    """Stored vectors with known similarities to the query "q": the query's
    own vector, its opposite, a zero vector and an exactly orthogonal one."""
    q = embedding_service.expected("q")
    store._save_vectors(AGENT, {
        "same": q,
        "opposite": [-x for x in q],
        "zero": [0.0] * 8,
        "orthogonal": [q[1], -q[0]] + [0.0] * 6,
    })
    store.auto_embed = False
    memories = [{"id": i, "content": i} for i in ("zero", "same", "opposite", "orthogonal")]
    client = store.embedding_client
    exact = client.cosine_similarity(client.embed("q"), embedding.create_vector(q))
    return memories, exact


@pytest.mark.parametrize("threshold, expected", [
    (0.0, ["same", "zero", "orthogonal"]),  # negative dropped, 0.0 kept, ties in input order
    ("exact", ["same"]),                     # equality kept
    (-1.5, ["same", "zero", "orthogonal", "opposite"]),
    (1.5, []),
])
def test_semantic_thresholds(store, known, threshold, expected):
    memories, exact = known
    threshold = exact if threshold == "exact" else threshold
    got = store.semantic_search(AGENT, "q", memories, top_k=10, threshold=threshold)
    assert [r["id"] for r in got] == expected
    assert all(list(r)[-1] == "semantic_score" for r in got)


@pytest.mark.parametrize("top_k, expected", [
    (0, []),
    (-1, ["same", "zero"]),
    (-5, []),
    (2, ["same", "zero"]),
    (2.9, ["same", "zero"]),
    (True, ["same"]),
    (100, ["same", "zero", "orthogonal"]),
    (2**70, ["same", "zero", "orthogonal"]),
    (-(2**70), []),
])
def test_cut_follows_slice_rules(store, known, top_k, expected):
    memories, _ = known
    assert [r["id"] for r in store.semantic_search(AGENT, "q", memories, top_k=top_k)] == expected
    keyword = store.keyword_search("same zero opposite orthogonal", memories, top_k=top_k)
    assert keyword == reference_keyword("same zero opposite orthogonal", memories, top_k=top_k)
    hybrid = store.hybrid_search(AGENT, "q", memories, top_k=top_k)
    assert items(hybrid) == items(reference_hybrid(store, "q", memories, top_k=top_k))


@pytest.mark.parametrize("auto_embed, expected, embedded", [
    (True, ["stored", "restated", "from-content"], ["q", "restated text", "content text"]),
    (False, ["stored"], ["q"]),
])
def test_auto_embedding(store, embedding_service, auto_embed, expected, embedded):
    store._save_vectors(AGENT, {"stored": embedding_service.expected("q")})
    store.auto_embed = auto_embed
    memories = [
        {"id": "stored", "content": "ignored"},
        {"id": "restated", "lossless_restatement": "restated text", "content": "not this"},
        {"id": "from-content", "lossless_restatement": "", "content": "content text"},
        {"id": "no-text", "content": ""},
        {"id": "null-text", "content": None},
        {"content": "no id"},
        {"id": "", "content": "empty id"},
    ]
    got = store.semantic_search(AGENT, "q", memories, threshold=-1.0)
    assert sorted(r["id"] for r in got) == sorted(expected)
    # The query first; the memories are embedded side by side, so they reach
    # the service in any order (their vectors are stored in input order).
    texts = embedding_service.texts()
    assert (texts[:1], sorted(texts[1:])) == (embedded[:1], sorted(embedded[1:]))
    assert list(store._load_vectors(AGENT)) == expected
    # A second search finds the stored vectors and embeds nothing new.
    store.semantic_search(AGENT, "q", memories, threshold=-1.0)
    assert sorted(embedding_service.texts()) == sorted(embedded)


def test_semantic_failures(store, embedding_service, capsys):
    def handler(request):
        if request.json().get("inputs") in ("bad query", "flaky"):
            return Reply(status=500, body={"error": "down"})
        return None

    embedding_service.handler = handler
    memories = [{"id": "a", "content": "flaky"}, {"id": "b", "content": "fine"}]
    # A failed memory embedding leaves the memory out, stores nothing, and is
    # tried again by the next search.
    assert [r["id"] for r in store.semantic_search(AGENT, "q", memories)] == ["b"]
    assert list(store._load_vectors(AGENT)) == ["b"]
    assert "[Vesker] Failed to add vector: " in capsys.readouterr().err
    # A failed query embedding: its line and an empty list.
    assert store.semantic_search(AGENT, "bad query", memories) == []
    assert "[Vesker] Failed to embed query: " in capsys.readouterr().err
    # The hybrid ranker then ranks by the keyword side alone.
    got = store.hybrid_search(AGENT, "bad query fine", [{"id": "b", "content": "fine"}])
    assert items(got) == [[("id", "b"), ("content", "fine"), ("keyword_score", 1.0), ("hybrid_score", 0.4),
                           ("semantic_score", 0.0)]]
    embedding_service.handler = None
    assert sorted(r["id"] for r in store.semantic_search(AGENT, "q", memories)) == ["a", "b"]
    assert embedding_service.texts().count("flaky") == 2


def test_empty_memories_embed_nothing(store, embedding_service):
    assert store.semantic_search(AGENT, "q", []) == []
    assert store.hybrid_search(AGENT, "q", []) == []
    assert store.semantic_search("", "q", []) == []
    assert embedding_service.texts() == []


# ---- the keyword ranker ---------------------------------------------------------------

TEN_WORDS = "cat dogs bird fish lion bear wolf frog duck goat"


@pytest.mark.parametrize("query, memory, score", [
    ("coffee morning", {"content": "I love coffee in the morning", "importance": 0.5}, 2.812),
    ("coffee morning", {"content": "our coffee morning ritual", "importance": 0.5}, 7.312),
    (TEN_WORDS, {"content": "the cat sat", "importance": 0.5}, 0.405),
    (TEN_WORDS, {"content": "the cat sat", "importance": 0}, None),
    ("cat", {"content": "a category"}, "reference"),
    ("coffee?", {"content": "coffee please"}, None),
    ("coffee?", {"content": "more coffee? yes"}, "reference"),
    ("tea time", {"content": "tea", "keywords": [""]}, "reference"),
    ("coffee", {"content": "nothing", "keywords": ["coffee"], "topic": "coffee", "persons": ["coffee"]}, None),
    ("who are you", {"content": "who are you"}, "reference"),
    ("is it ok", {"content": "is it ok"}, None),
    ("anna", {"content": "anna", "persons": ["Anna Lee"]}, "reference"),
    ("annabel", {"content": "annabel", "persons": ["Anna"]}, "reference"),
    ("İSTANBUL trip", {"lossless_restatement": "i̇stanbul trip", "content": "ignored"}, "reference"),
])
def test_keyword_examples(store, query, memory, score):
    got = store.keyword_search(query, [memory])
    if score is None:
        assert got == []
        return
    if score == "reference":
        score = reference_keyword(query, [memory])[0]["keyword_score"]
    assert got == [dict(memory, keyword_score=score)]
    assert list(got[0])[-1] == "keyword_score"


def test_keyword_ties_keep_input_order_and_scores_keep_their_place(store):
    memories = [{"id": str(i), "content": "coffee", "keyword_score": "old"} for i in range(5)]
    got = store.keyword_search("coffee", memories, top_k=10)
    assert [r["id"] for r in got] == ["0", "1", "2", "3", "4"]
    assert list(got[0]) == ["id", "content", "keyword_score"] and got[0]["keyword_score"] == 1.35


# ---- the hybrid ranker ------------------------------------------------------------------


@pytest.fixture
def blend(store, embedding_service):
    """Two memories found by both rankers, one only semantically, one only by
    keywords."""
    q = embedding_service.expected("coffee garden")
    store._save_vectors(AGENT, {
        "both-best": q,
        "both": [x if i % 2 else -x for i, x in enumerate(q)],
        "semantic-only": [x if i < 6 else -x for i, x in enumerate(q)],
    })
    store.auto_embed = False
    return [
        {"id": "keyword-only", "content": "coffee garden coffee", "importance": 1},
        {"id": "both", "content": "coffee"},
        {"id": "semantic-only", "content": "nothing to see"},
        {"id": "both-best", "content": "the coffee garden"},
    ]


@pytest.mark.parametrize("weights", [(0.6, 0.4), (1.0, 0.0), (0.0, 1.0)])
def test_hybrid_scaling_merge_and_key_order(store, blend, weights):
    got = store.hybrid_search(AGENT, "coffee garden", blend, 10, *weights)
    assert items(got) == items(reference_hybrid(store, "coffee garden", blend, 10, *weights))
    by_id = {r["id"]: r for r in got}
    assert set(by_id) == {"keyword-only", "both", "semantic-only", "both-best"}
    assert by_id["both-best"]["semantic_score"] == 1.0
    assert max(r["keyword_score"] for r in got) == 1.0
    assert by_id["semantic-only"]["keyword_score"] == 0.0 and by_id["keyword-only"]["semantic_score"] == 0.0
    # A copy from a semantic candidate keeps its semantic key's place.
    assert list(by_id["both"])[-3:] == ["semantic_score", "hybrid_score", "keyword_score"]
    assert list(by_id["keyword-only"])[-3:] == ["keyword_score", "hybrid_score", "semantic_score"]
    if weights == (1.0, 0.0):
        assert by_id["keyword-only"]["hybrid_score"] == 0.0


def test_hybrid_depth(store, embedding_service):
    # Depth min(3 * top_k, n): with top_k 1 only three candidates per side.
    q = embedding_service.expected("q")
    memories = [{"id": f"m{i}", "content": "q"} for i in range(10)]
    store._save_vectors(AGENT, {m["id"]: [x * (10 - i) for x in q] for i, m in enumerate(memories)})
    store.auto_embed = False
    got = store.hybrid_search(AGENT, "qqq", memories, top_k=1)
    assert items(got) == items(reference_hybrid(store, "qqq", memories, top_k=1))
    assert store.hybrid_search(AGENT, "q", memories, top_k=0) == []
    assert store.hybrid_search(AGENT, "q", memories, threshold=2.0) == []


def test_rankers_leave_the_callers_maps_alone(store, blend):
    before = copy.deepcopy(blend)
    for results in (store.semantic_search(AGENT, "coffee garden", blend, top_k=10, threshold=-1.0),
                    store.keyword_search("coffee garden", blend, top_k=10),
                    store.hybrid_search(AGENT, "coffee garden", blend, top_k=10)):
        assert results
        for r in results:
            r["changed"] = True
    assert blend == before
    assert json.dumps(blend) == json.dumps(before)
