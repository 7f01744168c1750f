"""The semantic search's back-fill of memories without a stored vector: the
texts go to the service together, yet the search leaves what one add_vector
after another, in input order, would leave: the same vectors file, the same
results, the same lines in the same order, the client's cache filled in the
same order. The vectors file is written once, after every answer is in."""
import os

import pytest

from embedding_service import Reply
from quarrin_mcp.nimbrel import embedding, vesker
from quarrin_mcp.nimbrel.dravik import LocalDravik
from dravik_support import clean_slot  # noqa: F401  (fixture)

AGENT = "agent"
Client = embedding.RemoteEmbeddingClient
NO_VECTOR = "[Vesker] Failed to add vector: the embedding service gave no vector"

MEMORIES = [
    {"id": "s1", "content": "stored first"},
    {"id": "m1", "content": "alpha"},
    {"id": "m2", "lossless_restatement": "beta restated", "content": "not this"},
    {"id": "no-text", "content": ""},
    {"id": "s2", "content": "stored second"},
    {"id": "m3", "content": "alpha"},  # a text met before: asked for once
    {"id": "m1", "content": "gamma"},  # an id met before: its first place, this vector
    {"content": "no id"},
    {"id": "m4", "content": "delta"},
]
STORED = {"s1": "stored first", "s2": "stored second"}
# The memories without a stored vector, in input order, with their texts.
MISSING = [("m1", "alpha"), ("m2", "beta restated"), ("m3", "alpha"), ("m1", "gamma"), ("m4", "delta")]


def vectors_file(root):
    return root / "agents" / AGENT / "vectors.json"


@pytest.fixture
def service(embedding_service):
    return embedding_service


def reversed_answers(service, texts, failing=None):
    """A handler that answers the given texts later the earlier they come,
    so the answers end in the reverse of the input order; the texts of
    `failing` get status 500 with the given reason."""
    failing = failing or {}

    def handler(request):
        text = request.json()["inputs"]
        delay = 0.02 * (len(texts) - texts.index(text)) if text in texts else 0.0
        if text in failing:
            return Reply(status=500, reason=failing[text], delay=delay)
        return Reply(body=service.vector_for(text), delay=delay)

    return handler


def reference_results(client, service, query, memories, top_k):
    """Each memory scored with its stored vector, or else with the vector of
    its own text, as the search compares them; best first, stable."""
    q = client.embed(query)
    out = []
    for m in memories:
        if not m.get("id"):
            continue
        if m["id"] in STORED:
            v = embedding.create_vector(service.expected(STORED[m["id"]]))
        else:
            text = m.get("lossless_restatement") or m.get("content")
            if not text:
                continue
            v = embedding.create_vector(service.expected(text))
        sim = client.cosine_similarity(q, v)
        if sim >= 0.0:
            out.append(dict(m, semantic_score=sim))
    out.sort(key=lambda r: r["semantic_score"], reverse=True)
    return out[:top_k]


def make_store(root, service):
    client = Client(api_url=service.rest_url)
    store = vesker.LocalVesker(str(root), client)
    store._save_vectors(AGENT, {i: service.expected(t) for i, t in STORED.items()})
    return store, client


def test_backfill_leaves_what_one_add_after_another_leaves(tmp_path, service, capsys):
    store, client = make_store(tmp_path / "batch", service)
    before = os.stat(vectors_file(tmp_path / "batch"))
    seen = []  # the vectors file's identity when each request arrived
    answer = reversed_answers(service, [t for _, t in MISSING])

    def handler(request):
        st = os.stat(vectors_file(tmp_path / "batch"))
        seen.append((st.st_ino, st.st_mtime_ns))
        # No answer leaves before a second request is out: the requests go
        # together, however late a loaded machine starts each one.
        service.wait_until(lambda s: s.max_in_flight > 1, timeout=60)
        return answer(request)

    client.embed("q")
    service.handler = handler
    capsys.readouterr()
    got = store.semantic_search(AGENT, "q", MEMORIES, top_k=10)
    assert capsys.readouterr().err == ""
    # Every text asked for once, together, before the file changed.
    assert sorted(service.texts()) == sorted(["q", "alpha", "beta restated", "gamma", "delta"])
    assert service.max_in_flight > 1
    assert set(seen) == {(before.st_ino, before.st_mtime_ns)}
    # The client's cache in input order, though the answers ended reversed.
    assert list(client._cache) == [Client._get_cache_key(t) for t in ["q", "alpha", "beta restated", "gamma", "delta"]]
    # Each memory scored with the vector of its own text (m1 twice, as
    # alpha and as gamma).
    assert [list(r.items()) for r in got] == \
        [list(r.items()) for r in reference_results(client, service, "q", MEMORIES, 10)]

    # The file equals the one add_vector of each missing memory in turn leaves.
    reference, _ = make_store(tmp_path / "one-by-one", service)
    for memory_id, text in MISSING:
        assert reference.add_vector(AGENT, memory_id, text) is not None
    assert vectors_file(tmp_path / "batch").read_bytes() == vectors_file(tmp_path / "one-by-one").read_bytes()
    assert list(store._load_vectors(AGENT)) == ["s1", "s2", "m1", "m2", "m3", "m4"]
    assert store._load_vectors(AGENT)["m1"] == service.expected("gamma")
    # A later search embeds nothing.
    asked = len(service.requests)
    store.semantic_search(AGENT, "q", MEMORIES, top_k=10)
    assert len(service.requests) == asked


def test_backfill_lines_follow_the_input_order(tmp_path, service, capsys):
    store, client = make_store(tmp_path, service)
    client.embed("q")
    failing = {"alpha": "down alpha", "delta": "down delta"}
    handler = reversed_answers(service, ["alpha", "beta restated", "gamma", "delta"], failing)
    service.handler = handler
    capsys.readouterr()
    got = store.semantic_search(AGENT, "q", MEMORIES, top_k=10, threshold=-1.0)
    # "alpha" fails for m1 and is asked for again for m3, as a loop would.
    assert capsys.readouterr().err.splitlines() == [
        "[Embedding] API HTTP error 500: down alpha",
        "[Embedding] API HTTP error 500: down alpha",
        "[Embedding] API HTTP error 500: down delta",
        NO_VECTOR, NO_VECTOR, NO_VECTOR,
    ]
    assert service.texts().count("alpha") == 2
    assert list(store._load_vectors(AGENT)) == ["s1", "s2", "m2", "m1"]
    assert sorted(r["content"] for r in got) == ["gamma", "not this", "stored first", "stored second"]
    assert list(client._cache) == [Client._get_cache_key(t) for t in ["q", "beta restated", "gamma"]]


def test_a_text_that_is_no_text_stops_after_the_memories_before_it(tmp_path, service):
    store, _ = make_store(tmp_path, service)
    memories = [{"id": "m1", "content": "alpha"}, {"id": "bad", "content": 5}, {"id": "m3", "content": "gamma"}]
    with pytest.raises(TypeError, match="^text must be str$"):
        store.semantic_search(AGENT, "q", memories)
    assert list(store._load_vectors(AGENT)) == ["s1", "s2", "m1"]
    assert "gamma" not in service.texts()


def test_first_semantic_search_after_an_import(tmp_path, service, capsys, clean_slot):
    memories = [{"content": f"memory {i}", "memory_type": "episodic"} for i in range(30)]
    memories[7]["lossless_restatement"] = "restated seven"
    dravik = LocalDravik(str(tmp_path))
    dravik.import_memories("a", {"memories": memories})
    ids = [m["id"] for m in memories]
    capsys.readouterr()
    first = dravik.semantic_search_memory("a", "memory 3", top_k=30)
    lines = capsys.readouterr().err.splitlines()
    assert [line for line in lines if line.startswith(("[Vesker]", "[Embedding] API"))] == []
    stored = clean_slot.get_vesker()._load_vectors("a")
    assert list(stored) == ids
    assert stored[ids[7]] == service.expected("restated seven")
    assert stored[ids[8]] == service.expected("memory 8")
    assert dravik.semantic_search_memory("a", "memory 3", top_k=30) == first
    assert first[0]["id"] == ids[3]
