"""The memory vector store: per-agent vectors files, the process-wide store,
the printed lines, and the sound behaviour on damaged files, failed
embeddings and files changed behind the store's back."""

import json
import os
import pathlib
import shutil
import threading

import pytest

from embedding_service import Reply
from quarrin_mcp.nimbrel import embedding
from quarrin_mcp.nimbrel import vesker


@pytest.fixture
def root(tmp_path):
    return tmp_path / "data"


@pytest.fixture
def store(root, embedding_service):
    return vesker.LocalVesker(str(root))


def vectors_file(root, folder="agent"):
    return root / "agents" / folder / "vectors.json"


def fail_texts(service, *texts):
    """The service answers 500 for these texts and the default for others."""

    def handler(request):
        doc = request.json() if request.method == "POST" else {}
        if doc.get("inputs") in texts:
            return Reply(status=500, body={"error": "down"})
        return None

    service.handler = handler


# ---- construction and the agent folder ------------------------------------


def test_constructor_fields_and_what_it_creates(tmp_path, monkeypatch, embedding_service):
    monkeypatch.chdir(tmp_path)
    store = vesker.LocalVesker("./a/./b/../c", auto_embed=[])
    # Absolute, "." segments dropped, ".." kept as written.
    assert store.root_path == pathlib.Path(tmp_path / "a" / "b" / ".." / "c")
    assert str(store.root_path) == str(tmp_path) + "/a/b/../c"
    assert store.auto_embed is False
    assert os.path.isdir(tmp_path / "a" / "c")
    assert os.listdir(tmp_path / "a" / "c") == []  # no agents folder until a save
    # Without a client: the process-wide one, with the root's cache folder.
    shared = embedding.get_embedding_client()
    assert store.embedding_client is shared
    assert shared._cache_path == str(store.root_path / ".embedding_cache")

    mine = embedding.RemoteEmbeddingClient(api_url=embedding_service.rest_url)
    other = vesker.LocalVesker(str(tmp_path / "r2"), mine)
    assert other.embedding_client is mine
    assert other.auto_embed is True


@pytest.mark.parametrize("agent_id, folder", [
    ("agent", "agent"),
    ("a/b.c d", "a_b_c_d"),
    ("../x", "___x"),
    ("été_日本-½²", "été_日本-½²"),
    ("\U0001f600!", "__"),
])
def test_agent_folder_keeps_letters_digits_underscore_dash(store, root, agent_id, folder):
    assert store._get_agent_path(agent_id) == root / "agents" / folder
    assert store._get_vectors_path(agent_id) == root / "agents" / folder / "vectors.json"
    assert len(folder) == len(agent_id)


@pytest.mark.parametrize("call", [
    lambda s: s._get_agent_path(""),
    lambda s: s._get_vectors_path(""),
    lambda s: s._load_vectors(""),
    lambda s: s.get_vector("", "m"),
    lambda s: s.delete_vector("", "m"),
    lambda s: s.get_stats(""),
    lambda s: s.clear_vectors(""),
    lambda s: s.add_vectors_batch("", [{"id": "m", "content": "x"}]),
    lambda s: s.semantic_search("", "q", [{"id": "m", "content": "x"}]),
])
def test_empty_agent_id_is_refused(store, root, call):
    with pytest.raises(ValueError, match="agent_id cannot be empty"):
        call(store)
    assert not (root / "agents").exists()


# ---- the file --------------------------------------------------------------


def test_file_bytes_and_key_order_follow_the_host(store, root, embedding_service):
    texts = {"m1": "first text", "é😀\"\\": "second ☕ text", "m3": "third"}
    for entry_id, text in texts.items():
        assert store.add_vector("agent", entry_id, text) == embedding_service.expected(text)
    # Replacing keeps the place; deleting keeps the others' order.
    store.add_vector("agent", "m1", "first text again")
    expected = {"m1": embedding_service.expected("first text again"),
                "é😀\"\\": embedding_service.expected("second ☕ text"),
                "m3": embedding_service.expected("third")}
    assert vectors_file(root).read_bytes() == json.dumps(expected).encode()
    assert store.delete_vector("agent", "é😀\"\\") is True
    del expected["é😀\"\\"]
    assert vectors_file(root).read_bytes() == json.dumps(expected).encode()
    assert store._load_vectors("agent") == expected
    # A second store reads the same map from the file.
    assert list(vesker.LocalVesker(str(root))._load_vectors("agent")) == ["m1", "m3"]


def test_a_foreign_file_is_read_and_rewritten_as_the_host_would(store, root, embedding_service):
    path = vectors_file(root)
    path.parent.mkdir(parents=True)
    foreign = {"ints": [1, -0, 3], "doubles": [0.1, 1e-300], "flt": [0.5, -2.0]}
    path.write_text(json.dumps(foreign, indent=1))
    # Right after a read, the lists as read: ints stay ints, doubles stay.
    store.add_vector("agent", "new", "x")
    expected = dict(foreign, new=embedding_service.expected("x"))
    assert path.read_bytes() == json.dumps(expected).encode()
    # Later loads come from the cache: 32-bit values, as create_vector makes them.
    f32 = {k: embedding.create_vector(v).tolist() for k, v in expected.items()}
    assert store._load_vectors("agent") == f32
    store.add_vector("agent", "new", "y")
    f32["new"] = embedding_service.expected("y")
    assert path.read_bytes() == json.dumps(f32).encode()
    # A first read answers the lists as read.
    other = root.parent / "other"
    vectors_file(other).parent.mkdir(parents=True)
    vectors_file(other).write_text(json.dumps(foreign))
    first = vesker.LocalVesker(str(other))._load_vectors("agent")
    assert first == foreign and type(first["ints"][0]) is int


def test_load_answers_fresh_maps(store):
    store._save_vectors("agent", {"a": [1.0, 2.0]})
    got = store._load_vectors("agent")
    got["b"] = [3.0]
    got["a"].append(9.0)
    assert store._load_vectors("agent") == {"a": [1.0, 2.0]}
    assert store.get_stats("agent")["vector_count"] == 1


def test_get_vector_delete_clear_and_stats(store, root, capsys, embedding_service):
    assert store.get_vector("agent", "m") is None
    assert store.delete_vector("agent", "m") is False
    assert not vectors_file(root).exists()
    stats = store.get_stats("agent")
    assert stats == {"agent_id": "agent", "vector_count": 0, "dimension": 768, "cache_size": 0}
    assert list(stats) == ["agent_id", "vector_count", "dimension", "cache_size"]

    store.add_vector("agent", "m", "hello")
    vector = store.get_vector("agent", "m")
    assert isinstance(vector, embedding.PlainVector)
    assert vector.tolist() == embedding_service.expected("hello")
    assert store.get_stats("agent") == {"agent_id": "agent", "vector_count": 1, "dimension": 8,
                                        "cache_size": 1}
    before = vectors_file(root).read_bytes()
    assert store.delete_vector("agent", "other") is False
    assert vectors_file(root).read_bytes() == before

    capsys.readouterr()
    store.clear_vectors("agent")
    store.clear_vectors("nobody")
    assert capsys.readouterr().err.splitlines() == ["[Vesker] Cleared vectors for agent",
                                                    "[Vesker] Cleared vectors for nobody"]
    assert not vectors_file(root).exists() and vectors_file(root).parent.is_dir()
    assert store.get_vector("agent", "m") is None
    assert store.get_stats("agent")["vector_count"] == 0


def test_to_list_forms(store):
    class OnlyData:
        data = [1.5, 2.5]

    class BadToList:
        def tolist(self):
            return (1.0,)

    assert store._to_list(embedding.create_vector([0.5, 1.0])) == [0.5, 1.0]
    assert store._to_list(OnlyData()) == [1.5, 2.5]
    assert store._to_list((1.0, 2.0)) == [1.0, 2.0]
    with pytest.raises(TypeError):
        store._to_list(BadToList())
    with pytest.raises(TypeError):
        store._to_list(5)


# ---- the batch ------------------------------------------------------------


@pytest.mark.parametrize("entries, added, embedded", [
    ([{"content": "no id"}, {"id": "", "content": "empty id"}, {"id": None, "content": "x"}], 0, []),
    ([{"id": "a", "lossless_restatement": "", "content": ""}, {"id": "b"},
      {"id": "c", "content": None}], 0, []),
    ([{"id": "stored", "content": "anything"}], 0, []),
    ([{"id": "d", "content": "one"}, {"id": "d", "content": "two"}], 1, ["one"]),
    ([{"id": "e", "lossless_restatement": "restated", "content": "raw"},
      {"id": "f", "lossless_restatement": "", "content": "raw f"}], 2, ["restated", "raw f"]),
])
def test_batch_skip_rules(store, root, capsys, embedding_service, entries, added, embedded):
    store._save_vectors("agent", {"stored": [1.0, 0.0]})
    before = vectors_file(root).read_bytes()
    capsys.readouterr()
    assert store.add_vectors_batch("agent", entries) == added
    assert embedding_service.texts() == embedded
    out = capsys.readouterr()
    if added == 0:
        assert (out.out, out.err) == ("", "")
        assert vectors_file(root).read_bytes() == before
    else:
        assert out.err.splitlines()[-1] == f"[Vesker] Added {added} vectors for agent"
        stored = store._load_vectors("agent")
        assert list(stored)[0] == "stored" and len(stored) == 1 + added
        for text in embedded:
            assert embedding_service.expected(text) in stored.values()


def test_batch_of_nothing_touches_nothing(store, root):
    assert store.add_vectors_batch("", []) == 0
    assert not (root / "agents").exists()


def test_failed_embeddings_are_never_stored(store, root, capsys, embedding_service):
    fail_texts(embedding_service, "bad text")
    assert store.add_vector("agent", "m1", "bad text") is None
    assert "[Vesker] Failed to add vector: " in capsys.readouterr().err
    assert not vectors_file(root).exists()

    entries = [{"id": "m1", "content": "bad text"}, {"id": "m2", "content": "good text"},
               {"id": "m3", "content": 5}]
    assert store.add_vectors_batch("agent", entries) == 1
    out = capsys.readouterr()
    assert out.out.splitlines() == ["[Vesker] Failed to embed m1: the embedding service gave no vector",
                                    "[Vesker] Failed to embed m3: text must be str, not int"]
    assert out.err.splitlines()[-1] == "[Vesker] Added 1 vectors for agent"
    assert list(store._load_vectors("agent")) == ["m2"]

    # Once the service answers, the memory is embedded.
    embedding_service.handler = None
    assert store.add_vectors_batch("agent", entries[:2]) == 1
    assert list(store._load_vectors("agent")) == ["m2", "m1"]


# ---- wrong arguments --------------------------------------------------------


@pytest.mark.parametrize("call", [
    lambda s: vesker.LocalVesker(5),
    lambda s: vesker.LocalVesker("x", embedding_client="client"),
    lambda s: s.add_vector("agent", None, "text"),
    lambda s: s.add_vector("agent", "m", b"text"),
    lambda s: s.add_vectors_batch("agent", ({"id": "m", "content": "x"},)),
    lambda s: s.add_vectors_batch("agent", [{"id": "m", "content": "x"}, "not a map"]),
    lambda s: s.get_vector(1, "m"),
    lambda s: s.delete_vector("agent", 1),
    lambda s: s._save_vectors("agent", [["m", [1.0]]]),
    lambda s: s._save_vectors("agent", {"m": "1.0"}),
    lambda s: s._save_vectors("agent", {"m": [1.0, "x"]}),
    lambda s: s.semantic_search("agent", "q", [{"id": "m", "content": "x"}], top_k="5"),
    lambda s: s.semantic_search("agent", "q", [{"id": "m", "content": "x"}], threshold=None),
    lambda s: s.keyword_search("q", "not a list"),
    lambda s: s.keyword_search("q", [{"content": "x", "topic": 5}]),
    lambda s: s.keyword_search("q", [{"content": "x", "keywords": "abc"}]),
    lambda s: s.keyword_search("q", [{"content": "x", "persons": [None]}]),
    lambda s: s.keyword_search("q", [{"content": None}]),
    lambda s: s.keyword_search("q", [{"content": "x", "importance": "high"}]),
    lambda s: s.hybrid_search("agent", "q", [{"id": "m", "content": "x"}], semantic_weight="0.6"),
    lambda s: s.hybrid_search("agent", "q", [{"id": "m", "content": "x", "topic": None}]),
    lambda s: vesker.get_vesker(b"x"),
])
def test_wrong_types_raise_before_any_effect(store, root, embedding_service, call):
    with pytest.raises(TypeError):
        call(store)
    assert not (root / "agents").exists()
    assert embedding_service.texts() == []
    assert vesker._vesker is None


# ---- the process-wide store --------------------------------------------------


def test_process_wide_store_first_root_wins(tmp_path):
    assert vesker._vesker is None
    first = vesker.get_vesker(str(tmp_path / "one"))
    assert vesker.get_vesker(str(tmp_path / "two")) is first
    assert vesker._vesker is first
    assert first.root_path == tmp_path / "one" and not (tmp_path / "two").exists()
    vesker.reset_vesker()
    assert vesker._vesker is None
    second = vesker.get_vesker(str(tmp_path / "two"))
    assert second is not first and second.root_path == tmp_path / "two"
    # The store handed out earlier stays usable; the client is shared.
    assert first.get_stats("a")["vector_count"] == 0
    assert second.embedding_client is first.embedding_client


def test_slot_lock_guards_creation(tmp_path):
    lock = vesker._vesker_lock
    assert lock.acquire() is True
    assert lock.locked() and lock.acquire(False) is False
    got = []
    t = threading.Thread(target=lambda: got.append(vesker.get_vesker(str(tmp_path / "r"))))
    t.start()
    t.join(0.2)
    assert t.is_alive() and got == []  # waits for the lock without holding the GIL
    lock.release()
    t.join(120)  # a hang guard
    assert got[0] is vesker._vesker
    with pytest.raises(RuntimeError):
        lock.release()


def test_threads_share_one_store(tmp_path):
    stores = []
    threads = [threading.Thread(target=lambda: stores.append(vesker.get_vesker(str(tmp_path / "r"))))
               for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(s is stores[0] for s in stores)


def test_stopwords():
    assert isinstance(vesker.STOPWORDS, frozenset) and len(vesker.STOPWORDS) == 111
    assert {"the", "memory", "likes", "user"} <= vesker.STOPWORDS and "coffee" not in vesker.STOPWORDS


# ---- damaged and unreadable files ---------------------------------------------


@pytest.mark.parametrize("content, why", [
    (b"\xff\xfe{}", "utf-8"),
    (b"{not json", "Expecting property name"),
    (b'{"a": [0.5]} extra', "Extra data"),
    (b"[[1.0, 2.0]]", "object"),
    (b"null", "null"),
    (b'{"a": [0.5], "b": 5}', "'b'"),
    (b'{"a": [0.5, "x"]}', "'a'"),
])
def test_damaged_file_is_moved_aside_before_the_next_add(store, root, capsys, embedding_service, content, why):
    path = vectors_file(root)
    path.parent.mkdir(parents=True)
    path.write_bytes(content)
    assert store._load_vectors("agent") == {}
    err = capsys.readouterr().err
    assert err.startswith("[Vesker] Failed to load vectors: ") and why in err
    moved = [p for p in path.parent.iterdir() if p.name.startswith("vectors.json.corrupt-")]
    assert len(moved) == 1 and moved[0].read_bytes() == content
    assert str(moved[0]) in err and not path.exists()

    store.add_vector("agent", "m", "hello")
    assert json.loads(path.read_text()) == {"m": embedding_service.expected("hello")}
    assert moved[0].read_bytes() == content


def test_unreadable_file_is_never_replaced(store, root, capsys, embedding_service):
    path = vectors_file(root)
    path.mkdir(parents=True)  # a folder where the file should be: it cannot be read
    assert store.add_vector("agent", "m", "hello") is None
    err = capsys.readouterr().err.splitlines()
    assert err[0].startswith("[Vesker] Failed to load vectors: ")
    assert err[1].startswith("[Vesker] Failed to add vector: ")
    assert store.add_vectors_batch("agent", [{"id": "m", "content": "hello"}]) == 0
    assert "[Vesker] Failed to save vectors: " in capsys.readouterr().err
    assert store.delete_vector("agent", "m") is False
    store._save_vectors("agent", {"m": [1.0]})
    assert "[Vesker] Failed to save vectors: " in capsys.readouterr().err
    assert path.is_dir() and list(path.iterdir()) == []
    assert not any(p.name.startswith("vectors.json.corrupt") for p in path.parent.iterdir())


# ---- the cache and other writers ------------------------------------------------


def test_outside_rewrite_is_seen(store, root, embedding_service):
    store.add_vector("agent", "mine", "hello")
    path = vectors_file(root)
    path.write_text(json.dumps({"theirs": [0.5, 0.25]}))  # in place, another size
    assert store._load_vectors("agent") == {"theirs": [0.5, 0.25]}
    store.add_vector("agent", "next", "world")
    assert list(json.loads(path.read_text())) == ["theirs", "next"]


def test_removed_agent_folder_is_not_written_back(store, root, embedding_service):
    for i in range(3):
        store.add_vector("agent", f"m{i}", f"text {i}")
    shutil.rmtree(root / "agents" / "agent")
    assert store.get_vector("agent", "m0") is None
    store.add_vector("agent", "new", "fresh")
    assert list(json.loads(vectors_file(root).read_text())) == ["new"]


def test_stores_on_one_root_see_each_others_writes(root, embedding_service):
    a = vesker.LocalVesker(str(root))
    b = vesker.LocalVesker(str(root) + "/./")
    a.add_vector("agent", "from-a", "one")
    b.add_vector("agent", "from-b", "two")
    a.add_vector("agent", "from-a-2", "three")
    assert list(b._load_vectors("agent")) == ["from-a", "from-b", "from-a-2"]


@pytest.mark.parametrize("two_stores", [False, True])
def test_threads_adding_to_one_agent_lose_nothing(root, embedding_service, two_stores):
    stores = [vesker.LocalVesker(str(root))]
    stores.append(vesker.LocalVesker(str(root)) if two_stores else stores[0])
    errors = []

    def work(n):
        try:
            for i in range(6):
                assert stores[n % 2].add_vector("agent", f"t{n}-{i}", f"text {n} {i}") is not None
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    stored = json.loads(vectors_file(root).read_text())
    assert sorted(stored) == sorted(f"t{n}-{i}" for n in range(8) for i in range(6))
