"""The code memory builder: one file's chunks become stored chunks with
vectors, reusing what the agent's vector store and the chunk registry hold,
embedding the rest in one batch."""
import copy
import hashlib
import json
import logging

import pytest

from embedding_service import Reply

brovak = pytest.importorskip("quarrin_mcp.nimbrel_coding.brovak")
corvane = pytest.importorskip("quarrin_mcp.nimbrel_coding.corvane")
vontar = pytest.importorskip("quarrin_mcp.nimbrel_coding.vontar")
embedding = pytest.importorskip("quarrin_mcp.nimbrel.embedding")
Brovak = brovak.Brovak

AGENT = "agent-1"


@pytest.fixture
def parts(tmp_path, request):
    if "embedding_service" in request.fixturenames:
        request.getfixturevalue("embedding_service")  # the process client then speaks to it
    root = str(tmp_path / "root")
    store = corvane.CodingContextStore(root)
    vesker = vontar.Vontar(root)
    return store, vesker, Brovak(store, vesker)


def chunk(name, body, **extra):
    return {"name": name, "type": "function", "content": f"line:1 def {name}(): {body}",
            "summary": f"Code unit: {name}", "start_line": 1, "end_line": 1, **extra}


def hash_of(content):
    return hashlib.sha256(" ".join(content.split()).encode()).hexdigest()


def vectors_file(vesker):
    path = vesker._get_vectors_path(AGENT)
    with open(path, encoding="utf-8") as f:
        return f.read()


def stored_chunks(store, path):
    for context in store._load_agent_data(AGENT, "file_contexts"):
        if context["file_path"] == path:
            return context["chunks"]
    return None


def batch_lines(capsys):
    return [x for x in capsys.readouterr().err.splitlines() if "Batch embedding" in x]


# -- construction


def test_builder_holds_the_given_objects(tmp_path, capsys):
    store = corvane.CodingContextStore(str(tmp_path))
    vesker = vontar.Vontar(str(tmp_path))
    b = Brovak(store, vesker)
    assert b.store is store and b.vesker is vesker and b.embedding_client is vesker.embedding_client
    client = embedding.RemoteEmbeddingClient(cache_embeddings=False)
    assert Brovak(store, vesker, client).embedding_client is client
    del store, vesker
    assert isinstance(b.store, corvane.CodingContextStore)  # kept alive by the builder


@pytest.mark.parametrize("args, name", [
    ((None, "V"), "store"),
    (("S", None), "vesker"),
    (("V", "V"), "store"),
    (("S", "S"), "vesker"),
    (("S", "V", "not a client"), "embedding_client"),
])
def test_constructor_takes_only_the_engines_objects(tmp_path, args, name):
    real = {"S": corvane.CodingContextStore(str(tmp_path)), "V": vontar.Vontar(str(tmp_path))}
    with pytest.raises(TypeError) as e:
        Brovak(*[real.get(a, a) if isinstance(a, str) and a in real else a for a in args])
    assert str(e.value).startswith(f"{name} must be ")


@pytest.mark.parametrize("kwargs, name", [
    (dict(agent_id=None), "agent_id"),
    (dict(file_path=b"f.py"), "file_path"),
    (dict(chunks=({"name": "x"},)), "chunks"),
    (dict(chunks=None), "chunks"),
    (dict(language=None), "language"),
    (dict(session_id=3), "session_id"),
])
def test_arguments_of_the_wrong_kind_are_refused_before_any_step(parts, embedding_service, kwargs, name):
    store, vesker, b = parts
    args = dict(agent_id=AGENT, file_path="f.py", chunks=[chunk("a", "pass")], language="python", session_id="")
    args.update(kwargs)
    with pytest.raises(TypeError) as e:
        b.process_file_chunks(**args)
    assert str(e.value).startswith(f"{name} must be ")
    assert embedding_service.requests == [] and store.list_agents() == []


# -- the road of one file


def test_first_indexing_embeds_every_chunk_in_one_batch_and_reindexing_none(parts, embedding_service, capsys):
    store, vesker, b = parts
    chunks = [chunk("a", "return 1"), chunk("b", "return 2"), chunk("c", "return 3")]
    before = copy.deepcopy(chunks)
    result = b.process_file_chunks(agent_id=AGENT, file_path="pkg/f.py", chunks=chunks, language="python")
    assert result == {"file_path": "pkg/f.py", "message": "File chunks stored. Count: 3"}
    assert chunks == before  # the caller's maps are not changed
    assert batch_lines(capsys) == ["[Embedding] Batch embedding 3 texts with 10 workers..."]
    ids = [hash_of(c["content"]) for c in chunks]
    texts = embedding_service.texts()
    assert sorted(texts) == sorted(b._prepare_embedding_text(b._enrich_keywords(dict(c))) for c in chunks)
    # stored in chunk order, each the service's answer for its chunk's text
    stored = json.loads(vectors_file(vesker))
    assert list(stored) == ids
    for c, h in zip(chunks, ids):
        assert stored[h] == embedding_service.expected(b._prepare_embedding_text(b._enrich_keywords(dict(c))))
    kept = stored_chunks(store, "pkg/f.py")
    assert [c["embedding_id"] for c in kept] == ids and [c["hash_id"] for c in kept] == ids
    assert all("keywords" in c and "vector" not in c for c in kept)
    assert [store.get_cached_chunk(h)["name"] for h in ids] == ["a", "b", "c"]

    embedding_service.requests.clear()
    again = b.process_file_chunks(agent_id=AGENT, file_path="pkg/f.py", chunks=chunks, language="python")
    assert again == result and embedding_service.requests == [] and batch_lines(capsys) == []


def test_vector_reuse_order_agent_store_then_registry_then_service(parts, embedding_service, capsys):
    store, vesker, b = parts
    names = ("own", "listed", "zero", "emptyreg", "fresh", "words")
    own, listed, zero, empty_registry, fresh, words = (chunk(n, "x") for n in names)
    h = {n: hash_of(c["content"]) for n, c in zip(names, (own, listed, zero, empty_registry, fresh, words))}
    vesker.add_vector_raw(AGENT, h["own"], [0.5, 0.5])
    vesker.add_vector_raw(AGENT, h["zero"], [0.0, 0.0])   # an older writer's failed call: no vector
    vesker.add_vector_raw(AGENT, h["listed"], [])          # an empty list is no vector either
    store._save_chunks({
        h["listed"]: {"hash_id": h["listed"], "vector": [0.25, 0.75]},
        h["own"]: {"hash_id": h["own"], "vector": [9.0, 9.0]},
        h["emptyreg"]: {"hash_id": h["emptyreg"], "vector": []},
        h["words"]: {"hash_id": h["words"], "vector": ["not", "numbers"]},  # no vector to copy
    })
    capsys.readouterr()
    b.process_file_chunks(AGENT, "f.py", [own, listed, zero, empty_registry, fresh, words])
    embedded = {t.split("\n")[0] for t in embedding_service.texts()}
    assert embedded == {"function zero", "function emptyreg", "function fresh", "function words"}
    assert batch_lines(capsys) == ["[Embedding] Batch embedding 4 texts with 10 workers..."]
    stored = json.loads(vectors_file(vesker))
    assert stored[h["own"]] == [0.5, 0.5] and stored[h["listed"]] == [0.25, 0.75]
    assert all(len(stored[h[n]]) == 8 for n in ("zero", "emptyreg", "fresh", "words"))
    # The registry keeps its first entry and the vector it held.
    assert store.get_cached_chunk(h["own"]) == {"hash_id": h["own"], "vector": [9.0, 9.0]}


def test_the_file_ends_as_writing_each_vector_one_by_one_would_leave_it(parts, embedding_service):
    store, vesker, b = parts
    one, two, three = chunk("one", "1"), chunk("two", "2"), chunk("three", "3")
    dup = dict(two, name="two again")  # same content, same hash id, another text
    h1, h2, h3 = (hash_of(c["content"]) for c in (one, two, three))
    vesker.add_vector_raw(AGENT, "older", [1, 2])  # an int stays an int
    store._save_chunks({h3: {"hash_id": h3, "vector": [0.1, 0.2]}})
    b.process_file_chunks(AGENT, "f.py", [one, two, three, dup])
    text = lambda c: b._prepare_embedding_text(b._enrich_keywords(dict(c, hash_id=hash_of(c["content"]))))
    # one by one: the registry copy while reading the chunks, then the batch
    # in chunk order, the later of two chunks with one hash id last
    expected = {"older": [1, 2], h3: [0.1, 0.2], h1: embedding_service.expected(text(one)),
                h2: embedding_service.expected(text(dup))}
    assert vectors_file(vesker) == json.dumps(expected)
    assert store.get_cached_chunk(h2)["name"] == "two"


def test_chunks_without_an_id_are_embedded_but_neither_kept_nor_registered(parts, embedding_service):
    store, vesker, b = parts
    blank = {"content": " \t\n ", "name": "blank"}
    anonymous = {"name": "anonymous", "type": "block"}
    nothing = {}
    result = b.process_file_chunks(AGENT, "f.py", [blank, anonymous, nothing, {"hash_id": "given", "vector": [3.0]}])
    assert result["message"] == "File chunks stored. Count: 4"
    # an empty text is not sent; the vector of a chunk without an id is dropped
    assert sorted(embedding_service.texts()) == ["blank\n \t\n \nKeywords: blank",
                                                 "block anonymous\nKeywords: anonymous, block"]
    empty_hash = hashlib.sha256(b"").hexdigest()
    kept = stored_chunks(store, "f.py")
    assert kept[0]["hash_id"] == empty_hash and kept[0]["embedding_id"] == empty_hash
    assert "hash_id" not in kept[1] and "embedding_id" not in kept[1] and kept[2] == {"keywords": []}
    assert kept[3] == {"hash_id": "given", "keywords": [], "embedding_id": "given"}
    assert store.get_cached_chunk("given") == kept[3]
    assert list(json.loads(vectors_file(vesker))) == [empty_hash]


def test_whitespace_alone_does_not_change_the_hash_id(parts, embedding_service):
    store, vesker, b = parts
    b.process_file_chunks(AGENT, "f.py", [{"content": "line:1  def f():\n\treturn 1 "}])
    b.process_file_chunks(AGENT, "g.py", [{"content": "line:1 def f(): return 1"}])
    assert len(embedding_service.texts()) == 1
    ids = [stored_chunks(store, p)[0]["hash_id"] for p in ("f.py", "g.py")]
    assert ids[0] == ids[1] == hash_of("line:1 def f(): return 1")


def test_an_empty_file_is_stored_without_a_batch(parts, embedding_service, capsys):
    store, vesker, b = parts
    assert b.process_file_chunks(AGENT, "empty.py", []) == {"file_path": "empty.py",
                                                            "message": "File chunks stored. Count: 0"}
    assert embedding_service.requests == [] and batch_lines(capsys) == []
    assert stored_chunks(store, "empty.py") == []


def test_failed_texts_are_stored_without_a_vector_and_embedded_next_time(parts, embedding_service, caplog):
    store, vesker, b = parts
    chunks = [chunk("ok", "1"), chunk("fails", "2")]
    embedding_service.handler = lambda r: Reply(status=503) if "fails" in r.json()["inputs"] else None
    caplog.set_level(logging.ERROR, logger="quarrin_mcp.nimbrel_coding.brovak")
    b.process_file_chunks(AGENT, "f.py", chunks)
    h_ok, h_fail = (hash_of(c["content"]) for c in chunks)
    assert list(json.loads(vectors_file(vesker))) == [h_ok]
    assert vesker.get_vector(AGENT, h_fail) is None
    assert [c["embedding_id"] for c in stored_chunks(store, "f.py")] == [h_ok, h_fail]
    assert caplog.records == []
    embedding_service.handler = None
    embedding_service.requests.clear()
    b.process_file_chunks(AGENT, "f.py", chunks)
    assert [t.split("\n")[0] for t in embedding_service.texts()] == ["function fails"]
    assert list(json.loads(vectors_file(vesker))) == [h_ok, h_fail]


def test_without_a_service_every_chunk_is_stored_and_nothing_is_logged(parts, caplog, capsys):
    store, vesker, b = parts  # the sandbox's endpoint: a closed loopback port
    caplog.set_level(logging.DEBUG, logger="quarrin_mcp.nimbrel_coding.brovak")
    chunks = [chunk("a", "1"), chunk("b", "2")]
    result = b.process_file_chunks(AGENT, "f.py", chunks)
    assert result["message"] == "File chunks stored. Count: 2"
    assert caplog.records == []
    err = capsys.readouterr().err
    assert err.count("[Embedding] Batch embedding 2 texts") == 1
    assert vesker.get_stats(AGENT)["vector_count"] == 0
    kept = stored_chunks(store, "f.py")
    assert all(c["keywords"] and c["embedding_id"] == c["hash_id"] for c in kept)


def test_an_error_in_a_chunk_stops_the_call_before_anything_is_stored(parts, embedding_service):
    store, vesker, b = parts
    listed = chunk("listed", "1")
    h = hash_of(listed["content"])
    store._save_chunks({h: {"hash_id": h, "vector": [0.5, 0.5]}})
    with pytest.raises(TypeError):
        b.process_file_chunks(AGENT, "f.py", [listed, {"name": 7}])
    assert embedding_service.requests == []
    assert json.loads(vectors_file(vesker)) == {h: [0.5, 0.5]}  # the copy found first stays copied
    assert store.get_cached_chunk(h) == {"hash_id": h, "vector": [0.5, 0.5]}
    assert stored_chunks(store, "f.py") is None
