"""embed and its cache, embed_batch and its threads, and the process-wide
client, against the loopback service."""
import json
import threading

import pytest

from embedding_service import EmbeddingService, Reply

embedding = pytest.importorskip("quarrin_mcp.nimbrel.embedding")
Client = embedding.RemoteEmbeddingClient


def make(url, capsys, **kwargs):
    c = Client(api_url=url, **kwargs)
    capsys.readouterr()
    return c


def cache_file(folder):
    return folder / "embedding_cache.json"


def fill(folder, count):
    folder.mkdir(parents=True, exist_ok=True)
    cache_file(folder).write_text(json.dumps({f"{i:016x}": [1.0, float(i)] for i in range(count)}))


# -- embed and the cache


def test_hit_is_the_stored_object_without_a_request(embedding_service, capsys):
    c = make(embedding_service.rest_url, capsys)
    v = c.embed("alpha")
    assert c.embed("alpha") is v
    assert len(embedding_service.requests) == 1
    assert list(c._cache) == [Client._get_cache_key("alpha")]
    assert c._cache[Client._get_cache_key("alpha")] is v


def test_caching_off_always_asks_and_never_touches_the_cache(embedding_service, capsys, tmp_path):
    fill(tmp_path, 1)
    c = make(embedding_service.rest_url, capsys, cache_embeddings=False, cache_path=str(tmp_path))
    assert len(c._cache) == 1
    a, b = c.embed("alpha"), c.embed("alpha")
    assert a is not b and a.tolist() == b.tolist()
    assert len(embedding_service.requests) == 2 and len(c._cache) == 1
    c.cache_embeddings = True
    c.embed("alpha")
    assert len(c._cache) == 2


def test_a_failure_is_returned_but_never_kept(embedding_service, capsys, tmp_path):
    c = make(embedding_service.rest_url, capsys, cache_path=str(tmp_path))
    embedding_service.queue(Reply(status=503))
    assert c.embed("alpha").tolist() == [0.0] * 768
    assert c._cache == {}
    # the service is back: the text is asked for again and kept this time
    v = c.embed("alpha")
    assert v.tolist() == embedding_service.expected("alpha")
    assert len(embedding_service.requests) == 2 and list(c._cache.values()) == [v]
    c.save_cache()
    assert json.loads(cache_file(tmp_path).read_text()) == {Client._get_cache_key("alpha"): v.tolist()}


def test_an_outage_is_not_remembered(capsys):
    c = make(None, capsys, dimension=4)  # the sandbox's closed port
    assert c.embed("alpha").tolist() == [0.0] * 4
    assert "API URL error" in capsys.readouterr().err
    service = EmbeddingService().start()
    try:
        back = make(service.rest_url, capsys)
        assert back.embed("alpha").tolist() == service.expected("alpha")
    finally:
        service.stop()
    assert c._cache == {}


def test_file_written_when_the_cache_reaches_a_hundred(embedding_service, capsys, tmp_path):
    fill(tmp_path, 99)
    c = make(embedding_service.rest_url, capsys, cache_path=str(tmp_path))
    before = cache_file(tmp_path).read_text()
    embedding_service.queue(Reply(status=500))
    c.embed("fails")  # a failure adds nothing and writes nothing
    assert cache_file(tmp_path).read_text() == before
    v = c.embed("new")
    data = json.loads(cache_file(tmp_path).read_text())
    assert len(data) == 100 and list(data)[-1] == Client._get_cache_key("new") and data[list(data)[-1]] == v.tolist()
    cache_file(tmp_path).unlink()
    c.embed("new")  # a hit writes nothing
    assert not cache_file(tmp_path).exists()


def test_loaded_cache_is_first_written_at_the_next_multiple(embedding_service, capsys, tmp_path):
    fill(tmp_path, 150)
    c = make(embedding_service.rest_url, capsys, cache_path=str(tmp_path))
    c.embed_batch([f"text {i}" for i in range(49)], max_workers=4)
    assert len(json.loads(cache_file(tmp_path).read_text())) == 150
    c.embed("text 49")
    assert len(json.loads(cache_file(tmp_path).read_text())) == 200


def test_failed_write_does_not_stop_embed(embedding_service, capsys, tmp_path):
    blocker = tmp_path / "not-a-folder"
    blocker.write_text("x")
    c = make(embedding_service.rest_url, capsys, cache_path=str(blocker))
    vectors = c.embed_batch([f"t{i}" for i in range(100)])
    err = capsys.readouterr().err.splitlines()
    assert [x for x in err if "Failed to save cache" in x] == [err[-1]] and len(vectors) == 100
    assert all(v.tolist() == embedding_service.expected(f"t{i}") for i, v in enumerate(vectors))


# -- embed_batch


def test_empty_batch_does_nothing(embedding_service, capsys):
    c = make(embedding_service.rest_url, capsys)
    assert c.embed_batch([]) == []
    assert capsys.readouterr().err == "" and embedding_service.requests == []


def test_batch_keeps_input_order_whatever_order_answers_come_in(embedding_service, capsys):
    c = make(embedding_service.rest_url, capsys)
    order = ["fast", "middle", "slow"]

    def handler(request):
        # Each answer leaves once those before it in `order` have ended.
        text = request.json()["inputs"]
        embedding_service.wait_until(lambda service: len(service.answered) >= order.index(text), timeout=60)
        return Reply(body=embedding_service.vector_for(text))

    embedding_service.handler = handler
    vectors = c.embed_batch(["slow", "middle", "fast"], max_workers=10)
    assert capsys.readouterr().err == "[Embedding] Batch embedding 3 texts with 10 workers...\n"
    assert [v.tolist() for v in vectors] == [embedding_service.expected(t) for t in ["slow", "middle", "fast"]]
    assert embedding_service.texts(answered=True) == ["fast", "middle", "slow"]
    assert vectors[0] is c.embed("slow")


@pytest.mark.parametrize("workers", [1, 4])
def test_batch_runs_up_to_max_workers_requests_at_once(embedding_service, capsys, workers):
    embedding_service.delay = 0.15

    def handler(request):
        # No answer leaves before `workers` requests were out at once, however
        # late a loaded machine starts a worker; past that the delay keeps
        # them overlapping, so one too many would show.
        embedding_service.wait_until(lambda s: s.max_in_flight >= workers, timeout=60)
        return None  # the usual answer

    embedding_service.handler = handler
    c = make(embedding_service.rest_url, capsys)
    texts = [f"text {i}" for i in range(12)]
    vectors = c.embed_batch(texts, max_workers=workers)
    assert [v.tolist() for v in vectors] == [embedding_service.expected(t) for t in texts]
    assert embedding_service.max_in_flight == workers
    assert capsys.readouterr().err == f"[Embedding] Batch embedding 12 texts with {workers} workers...\n"


def test_same_text_twice_fills_both_positions_with_one_entry(embedding_service, capsys):
    c = make(embedding_service.rest_url, capsys)
    a, b = c.embed_batch(["same", "same"])
    assert a.tolist() == b.tolist() == embedding_service.expected("same")
    assert len(c._cache) == 1 and 1 <= len(embedding_service.requests) <= 2


def test_batch_mixes_hits_failures_and_answers(embedding_service, capsys):
    c = make(embedding_service.rest_url, capsys)
    hit = c.embed("cached")
    embedding_service.handler = lambda r: Reply(status=503) if r.json()["inputs"] == "bad" else None
    out = c.embed_batch(["cached", "bad", "fresh"], max_workers=3)
    assert out[0] is hit and out[1].tolist() == [0.0] * 8 and out[2].tolist() == embedding_service.expected("fresh")
    assert "[Embedding] API HTTP error 503: Service Unavailable" in capsys.readouterr().err
    assert Client._get_cache_key("bad") not in c._cache


@pytest.mark.parametrize("workers", [0, -3])
def test_max_workers_below_one_fails_after_the_line(embedding_service, capsys, workers):
    c = make(embedding_service.rest_url, capsys)
    with pytest.raises(ValueError, match="max_workers must be greater than 0"):
        c.embed_batch(["a", "b"], max_workers=workers)
    assert capsys.readouterr().err == f"[Embedding] Batch embedding 2 texts with {workers} workers...\n"
    assert embedding_service.requests == []


@pytest.mark.parametrize(
    "texts, workers, message",
    [
        (("a",), 2, "texts must be list, not tuple"),
        (["a", 3], 2, "texts must be a list of str, not int"),
        (["a"], "2", "max_workers must be a number, not str"),
    ],
)
def test_batch_arguments_are_checked_first(embedding_service, capsys, texts, workers, message):
    c = make(embedding_service.rest_url, capsys)
    with pytest.raises(TypeError) as info:
        c.embed_batch(texts, max_workers=workers)
    assert str(info.value) == message
    assert capsys.readouterr().err == "" and embedding_service.requests == []


def test_other_python_threads_run_while_a_batch_waits(embedding_service, capsys):
    """The service answers from this interpreter: a batch that held the
    interpreter lock while waiting would never get its answers."""
    embedding_service.delay = 0.2
    c = make(embedding_service.rest_url, capsys, timeout=60)
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(1)
            stop.wait(0.01)

    t = threading.Thread(target=tick)
    t.start()
    try:
        c.embed_batch(["a", "b", "c"], max_workers=1)
    finally:
        stop.set()
        t.join()
    assert len(ticks) > 1


# -- the process-wide client


def test_first_caller_wins(embedding_service, capsys, tmp_path):
    a, b = tmp_path / "a", tmp_path / "b"
    first = embedding.get_embedding_client(str(a))
    assert capsys.readouterr().err.splitlines() == [
        "[Embedding] Using REST API: " + embedding_service.rest_url,
        "[Embedding] Dimension: 768",
    ]
    second = embedding.get_embedding_client(str(b))
    assert second is first and first._cache_path == str(a)
    assert embedding._embedding_client_singleton is first
    assert capsys.readouterr().err == ""


@pytest.mark.parametrize("first_path", [None, ""])
def test_client_without_folder_stays_without(embedding_service, capsys, tmp_path, first_path):
    c = embedding.get_embedding_client(first_path)
    assert c._cache_path is None
    assert embedding.get_embedding_client(str(tmp_path)) is c
    c.embed_batch([f"t{i}" for i in range(100)])
    assert list(tmp_path.iterdir()) == []


def test_reset_gives_a_new_client_and_leaves_holders_alone(embedding_service, capsys, tmp_path):
    a, b = tmp_path / "a", tmp_path / "b"
    old = embedding.get_embedding_client(str(a))
    old.embed("kept in memory only")
    embedding.reset_embedding_client()
    assert embedding._embedding_client_singleton is None
    assert not a.exists()  # the reset saved nothing
    new = embedding.get_embedding_client(str(b))
    assert new is not old and new._cache_path == str(b) and new._cache == {}
    assert old.embed("still works").tolist() == embedding_service.expected("still works")


def test_convenience_functions(embedding_service, capsys):
    own = make(embedding_service.rest_url, capsys)
    v = embedding.get_embedding("x", client=own)
    assert v is own.embed("x") and embedding._embedding_client_singleton is None
    vs = embedding.get_embeddings(["p", "q"], own)
    assert [u.tolist() for u in vs] == [embedding_service.expected("p"), embedding_service.expected("q")]
    assert "with 10 workers" in capsys.readouterr().err
    w = embedding.get_embedding("y")  # creates the process-wide client, without a folder
    shared = embedding._embedding_client_singleton
    assert shared is not None and shared._cache_path is None and w is shared.embed("y")
    assert embedding.get_embeddings([]) == []
    with pytest.raises(TypeError, match="client must be RemoteEmbeddingClient or None"):
        embedding.get_embedding("x", client="nope")


@pytest.mark.parametrize("bad", [3, b"folder", ["x"]])
def test_process_client_takes_a_str_folder(bad):
    with pytest.raises(TypeError, match="^cache_path must be str or None, not "):
        embedding.get_embedding_client(bad)
    assert embedding._embedding_client_singleton is None


def test_failed_construction_leaves_the_slot_empty(embedding_service, monkeypatch, capsys):
    monkeypatch.setenv("REMOTE_EMBEDDING_DIMENSION", "abc")
    with pytest.raises(ValueError):
        embedding.get_embedding_client()
    assert embedding._embedding_client_singleton is None
    monkeypatch.setenv("REMOTE_EMBEDDING_DIMENSION", "16")
    assert embedding.get_embedding_client().dimension == 16


def test_concurrent_first_calls_make_one_client(embedding_service, capsys, tmp_path):
    results = []
    barrier = threading.Barrier(8)

    def call(i):
        barrier.wait()
        results.append(embedding.get_embedding_client(str(tmp_path / str(i))))

    threads = [threading.Thread(target=call, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len({id(r) for r in results}) == 1
    assert capsys.readouterr().err.count("[Embedding] Dimension: ") == 1


def test_saves_append_in_place_and_leave_the_bytes_of_a_whole_write(embedding_service, capsys, tmp_path):
    fill(tmp_path, 95)  # a file as the host writes it: read, then grown
    inode = cache_file(tmp_path).stat().st_ino
    c = make(embedding_service.rest_url, capsys, cache_path=str(tmp_path))
    c.embed_batch([f"first {i}" for i in range(5)], max_workers=4)  # saved at 100
    c.embed_batch([f"second {i}" for i in range(100)], max_workers=4)  # and at 200
    c.embed_batch(["third 1", "third 2"], max_workers=2)
    c.save_cache()  # and the last two on request
    assert cache_file(tmp_path).stat().st_ino == inode  # grown in place, never replaced
    whole = json.dumps({k: v.tolist() for k, v in c._cache.items()})
    assert cache_file(tmp_path).read_text() == whole and len(c._cache) == 202


# -- the slot's lock, as the host's plain lock


def wait_until_blocked(thread):
    """Gives a thread that should be blocked a moment to get there; a thread
    that was not held off finishes in that moment and fails the test."""
    thread.join(0.3)
    return thread.is_alive()


@pytest.mark.parametrize("blocked_call", ["get", "reset"])
def test_holding_the_lock_holds_off_the_slot(embedding_service, capsys, tmp_path, blocked_call):
    lock = embedding._embedding_client_lock
    done = []
    if blocked_call == "get":
        target = lambda: done.append(embedding.get_embedding_client(str(tmp_path)))  # noqa: E731
    else:
        existing = embedding.get_embedding_client()
        target = lambda: done.append(embedding.reset_embedding_client())  # noqa: E731
    thread = threading.Thread(target=target)
    with lock:
        assert lock.locked()
        thread.start()
        try:
            assert wait_until_blocked(thread)
            if blocked_call == "get":
                assert embedding._embedding_client_singleton is None
            else:
                assert embedding._embedding_client_singleton is existing
        finally:
            lock.release()
            thread.join()
            lock.acquire()  # for the with statement to release
    assert not lock.locked()
    if blocked_call == "get":
        assert done[0] is embedding._embedding_client_singleton and done[0]._cache_path == str(tmp_path)
    else:
        assert done == [None] and embedding._embedding_client_singleton is None


def test_lock_acquire_and_release_follow_the_host_lock():
    lock = embedding._embedding_client_lock
    assert repr(lock).startswith("<unlocked ")
    assert lock.acquire() is True
    try:
        assert repr(lock).startswith("<locked ")
        assert lock.acquire(False) is False
        assert lock.acquire(blocking=True, timeout=0) is False
        assert lock.acquire(timeout=0.01) is False
        # Any thread may release it, as with the host's lock.
        other = threading.Thread(target=lock.release)
        other.start()
        other.join()
        assert not lock.locked()
        assert lock.acquire(True, 1) is True
    finally:
        lock.release()
    with pytest.raises(RuntimeError, match="release unlocked lock"):
        lock.release()
    with pytest.raises(RuntimeError, match="release unlocked lock"):
        with lock:
            lock.release()
    assert not lock.locked()


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(blocking=False, timeout=1), ValueError, "can't specify a timeout for a non-blocking call"),
        (dict(timeout=-2), ValueError, "timeout value must be positive"),
        (dict(timeout=float("nan")), ValueError, "NaN"),
        (dict(timeout=1e300), OverflowError, "timeout value is too large"),
        (dict(timeout="1"), TypeError, "timeout"),
    ],
)
def test_lock_refuses_what_the_host_lock_refuses(kwargs, error, message):
    lock = embedding._embedding_client_lock
    with pytest.raises(error, match=message):
        lock.acquire(**kwargs)
    host = threading.Lock()
    with pytest.raises(error if error is not OverflowError else (OverflowError, ValueError)):
        host.acquire(**kwargs)
    assert not lock.locked()
