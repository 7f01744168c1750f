"""The stores' internal members that the host reaches: each store's lock, the
vector stores' caches, the memory store's constructor steps, and the
embedding client's lock and TLS context. Each is the object that really
does the job: a thread is held off while the host holds a lock, and a cache
view shows what the store keeps."""

import json
import os
import ssl
import threading
import urllib.error
import urllib.request
from pathlib import Path
from types import MappingProxyType

import pytest

from embedding_service import EmbeddingService, raw_vector
from quarrin_mcp.nimbrel import dravik, embedding, vesker
from quarrin_mcp.nimbrel_coding import corvane, vontar

DATA = Path(__file__).parent / "data"
CERT, KEY = str(DATA / "loopback_tls_cert.pem"), str(DATA / "loopback_tls_key.pem")


@pytest.fixture
def client(embedding_service, tmp_path, capsys):
    made = embedding.RemoteEmbeddingClient(cache_path=str(tmp_path / "cache"))
    capsys.readouterr()
    return made


def _dravik(root, client):
    return dravik.LocalDravik(str(root / "mem"), enable_vectors=False)


def _vesker(root, client):
    return vesker.LocalVesker(str(root / "mem"), embedding_client=client)


def _vontar(root, client):
    return vontar.Vontar(str(root / "code"), client)


def _corvane(root, client):
    return corvane.CodingContextStore(str(root / "code"))


# Each store, the lock the host takes, and a call that must wait for it.
LOCKS = [
    pytest.param(_dravik, lambda s: s._lock, lambda s: s.add_memory("bot", "text"), id="LocalDravik._lock"),
    pytest.param(_dravik, lambda s: s._lock, lambda s: s._save_agent_data("bot", "logs", []),
                 id="LocalDravik._lock-save"),
    pytest.param(_dravik, lambda s: s._lock, lambda s: s._save_config(), id="LocalDravik._lock-config"),
    pytest.param(_vesker, lambda s: s._lock, lambda s: s._save_vectors("bot", {"m": [1.0]}),
                 id="LocalVesker._lock"),
    pytest.param(_vesker, lambda s: s._lock, lambda s: s.get_vector("bot", "m"), id="LocalVesker._lock-read"),
    pytest.param(_vontar, lambda s: s._lock, lambda s: s.add_vector_raw("bot", "h", [1.0]), id="Vontar._lock"),
    pytest.param(_vontar, lambda s: s._lock, lambda s: s._load_vectors("bot"), id="Vontar._lock-read"),
    pytest.param(_vontar, lambda s: s._lock, lambda s: s.clear_vectors("bot"), id="Vontar._lock-clear"),
    pytest.param(_corvane, lambda s: s._lock, lambda s: s.list_code_mems("bot"), id="CodingContextStore._lock"),
    pytest.param(lambda root, c: c, lambda c: c.lock, lambda c: c.embed("text"), id="RemoteEmbeddingClient.lock"),
    pytest.param(lambda root, c: c, lambda c: c.lock, lambda c: c.save_cache(),
                 id="RemoteEmbeddingClient.lock-save"),
]


@pytest.mark.parametrize("make, lock_of, call", LOCKS)
def test_a_thread_waits_while_the_host_holds_the_lock(tmp_path, client, capsys, make, lock_of, call):
    store = make(tmp_path, client)
    lock = lock_of(store)
    assert lock_of(store) is lock
    done = []
    worker = threading.Thread(target=lambda: done.append(call(store)))
    with lock:
        worker.start()
        worker.join(0.3)
        assert worker.is_alive() and done == []
    worker.join(120)  # a hang guard
    assert not worker.is_alive() and len(done) == 1


STORE_LOCKS = [
    pytest.param(_dravik, id="LocalDravik"),
    pytest.param(_vesker, id="LocalVesker"),
    pytest.param(_vontar, id="Vontar"),
    pytest.param(_corvane, id="CodingContextStore"),
]


@pytest.mark.parametrize("make", STORE_LOCKS)
def test_store_locks_are_reentrant_and_owned(tmp_path, client, make):
    lock = make(tmp_path, client)._lock
    assert lock.acquire() is True
    assert lock.acquire(True, 0) is True  # re-entrant
    assert lock._is_owned()
    # Another thread can neither take it nor release it.
    seen = []

    def other():
        seen.append(lock.acquire(timeout=0.05))
        seen.append(lock.acquire(False))
        try:
            lock.release()
        except RuntimeError as error:
            seen.append(str(error))

    worker = threading.Thread(target=other)
    worker.start()
    worker.join()
    assert seen == [False, False, "cannot release un-acquired lock"]
    lock.release()
    lock.release()
    assert not lock._is_owned()
    with pytest.raises(RuntimeError, match="^cannot release un-acquired lock$"):
        lock.release()


@pytest.mark.parametrize("make", STORE_LOCKS)
@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(blocking=False, timeout=1), ValueError, "can't specify a timeout for a non-blocking call"),
        (dict(timeout=-2), ValueError, "timeout value must be positive"),
        (dict(timeout=1e300), OverflowError, "timeout value is too large"),
        (dict(timeout="1"), TypeError, "timeout must be a number, not str"),
    ],
)
def test_store_locks_refuse_what_the_host_lock_refuses(tmp_path, client, make, kwargs, error, message):
    lock = make(tmp_path, client)._lock
    with pytest.raises(error, match=f"^{message}$"):
        lock.acquire(**kwargs)
    assert not lock._is_owned()
    host = threading.RLock()
    with pytest.raises(error if error is not OverflowError else (OverflowError, ValueError)):
        host.acquire(**kwargs)


def test_client_lock_is_the_hosts_plain_lock(client):
    lock = client.lock
    assert lock.acquire() is True
    try:
        assert lock.locked()
        assert lock.acquire(False) is False  # not re-entrant
        assert client.lock is lock
    finally:
        # Any thread may release it.
        other = threading.Thread(target=lock.release)
        other.start()
        other.join()
    assert not lock.locked()
    with pytest.raises(RuntimeError, match="^release unlocked lock$"):
        lock.release()


def test_stores_of_one_root_share_one_lock(tmp_path, client):
    first, second = _dravik(tmp_path, client), _dravik(tmp_path, client)
    with first._lock:
        assert second._lock._is_owned()
    assert _vesker(tmp_path, client)._lock._is_owned() is False


# -- LocalDravik's constructor steps


def test_ensure_dirs_makes_the_missing_folders(tmp_path):
    store = dravik.LocalDravik(str(tmp_path / "mem"), enable_vectors=False)
    os.rmdir(store.agents_path)
    os.rmdir(store.index_path)
    assert store._ensure_dirs() is None
    assert store.agents_path.is_dir() and store.index_path.is_dir()
    assert store._ensure_dirs() is None  # nothing to do is no error


def test_load_and_save_config(tmp_path):
    store = dravik.LocalDravik(str(tmp_path / "mem"), enable_vectors=False)
    written = store.config_path.read_text()
    assert json.loads(written) == store._config
    assert list(store._config) == ["version", "created_at", "default_agent"]
    # An existing file is read as it stands, whatever it holds.
    store.config_path.write_text('[1, "two"]')
    store._load_config()
    assert store._config == [1, "two"]
    # A missing one becomes the default record, written at once.
    store.config_path.unlink()
    store._load_config()
    assert store._config["version"] == "1.0.0" and store._config["default_agent"] == "default"
    assert store.config_path.read_text() == json.dumps(store._config, indent=2)
    # _save_config writes what _config holds now, in the two-space layout.
    store._config = {"version": "1.0.0", "note": "é"}
    store._save_config()
    assert store.config_path.read_text() == json.dumps({"version": "1.0.0", "note": "é"}, indent=2)


def test_config_takes_json_values_only(tmp_path):
    store = dravik.LocalDravik(str(tmp_path / "mem"), enable_vectors=False)
    with pytest.raises(TypeError, match="^Object of type object is not JSON serializable$"):
        store._config = {"x": object()}


def test_load_config_reports_a_broken_file(tmp_path):
    store = dravik.LocalDravik(str(tmp_path / "mem"), enable_vectors=False)
    store.config_path.write_text("{")
    with pytest.raises(json.JSONDecodeError):
        store._load_config()


# -- the vector stores' caches


def test_vesker_cache_view_shows_the_kept_vectors(tmp_path, client):
    store = _vesker(tmp_path, client)
    assert dict(store._vector_cache) == {}
    store._save_vectors("team.a", {"m1": [1.0, 0.5], "m2": [0.25]})
    view = store._vector_cache
    assert isinstance(view, MappingProxyType)
    assert list(view) == ["team_a"]  # by agent folder
    assert {k: v.tolist() for k, v in view["team_a"].items()} == {"m1": [1.0, 0.5], "m2": [0.25]}
    assert view["team_a"]["m1"].tolist() == store.get_vector("team.a", "m1").tolist()
    with pytest.raises(TypeError):
        view["other"] = {}
    with pytest.raises(TypeError):
        view["team_a"]["m3"] = view["team_a"]["m1"]
    store.delete_vector("team.a", "m1")
    assert list(store._vector_cache["team_a"]) == ["m2"]
    # Every store of the root shares the cache.
    assert list(_vesker(tmp_path, client)._vector_cache["team_a"]) == ["m2"]


def test_vontar_cache_view_shows_the_kept_maps(tmp_path, client):
    store = _vontar(tmp_path, client)
    assert dict(store._vector_cache) == {}
    store.add_vector_raw("bot", "h1", [1.0, 2.0])
    store.add_vector_raw("bot", "h2", [3.0])
    view = store._vector_cache
    assert isinstance(view, MappingProxyType)
    assert {k: dict(v) for k, v in view.items()} == {"bot": {"h1": [1.0, 2.0], "h2": [3.0]}}
    with pytest.raises(TypeError):
        view["bot"]["h3"] = [1.0]
    view["bot"]["h1"].append(9.0)  # a new list: the kept map is untouched
    assert store._load_vectors("bot") == {"h1": [1.0, 2.0], "h2": [3.0]}
    store.clear_vectors("bot")
    assert dict(store._vector_cache) == {}


# -- the client's TLS context


def test_ssl_context_follows_the_platform_defaults(client):
    context = client.ssl_context
    assert isinstance(context, ssl.SSLContext)
    assert context is client.ssl_context
    assert context.verify_mode == ssl.CERT_REQUIRED and context.check_hostname
    host = ssl.create_default_context()
    assert context.get_ca_certs() == host.get_ca_certs()


@pytest.fixture
def tls_service(monkeypatch):
    monkeypatch.delenv("SSL_CERT_FILE", raising=False)
    monkeypatch.delenv("SSL_CERT_DIR", raising=False)
    service = EmbeddingService(tls=(CERT, KEY)).start()
    yield service
    service.stop()


def _post(url, context):
    request = urllib.request.Request(url, data=b'{"inputs": "hi"}', headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, context=context, timeout=10) as answer:
        return json.loads(answer.read())


@pytest.mark.parametrize("trusted", [True, False])
def test_ssl_context_verifies_what_the_client_verifies(tls_service, monkeypatch, capsys, trusted):
    if trusted:
        monkeypatch.setenv("SSL_CERT_FILE", CERT)
    c = embedding.RemoteEmbeddingClient(api_url=tls_service.rest_url, dimension=8)
    monkeypatch.delenv("SSL_CERT_FILE", raising=False)  # fixed when the client was made
    context = c.ssl_context
    if trusted:
        assert _post(tls_service.rest_url, context) == raw_vector("hi", 8)
        assert c.embed("hi").tolist() == tls_service.expected("hi")
    else:
        with pytest.raises(urllib.error.URLError, match="CERTIFICATE_VERIFY_FAILED"):
            _post(tls_service.rest_url, context)
        assert c.embed("hi").tolist() == [0.0] * 8


def test_ssl_context_with_an_unreadable_certificate_file_trusts_nothing(tmp_path, monkeypatch, capsys):
    monkeypatch.setenv("SSL_CERT_FILE", str(tmp_path / "missing.pem"))
    context = embedding.RemoteEmbeddingClient().ssl_context
    assert context.get_ca_certs() == [] and context.verify_mode == ssl.CERT_REQUIRED


def test_save_cache_runs_under_the_lock_the_host_holds(client, embedding_service, tmp_path):
    client.embed("one")
    cache_file = tmp_path / "cache" / "embedding_cache.json"
    assert not cache_file.exists()
    with client.lock:
        client._save_cache()  # the holder's own call does not wait for itself
        assert client.lock.locked()
    assert list(json.loads(cache_file.read_text())) == [embedding.RemoteEmbeddingClient._get_cache_key("one")]
