"""The embedding client with no service configured: the built-in endpoint and
every other host in the reserved ".invalid" domain fail at once, worded as a
failed name look-up, and the failure is never cached. (That no look-up is
made is checked by the C++ unit test of the HTTP client, which sees every
name the process asks the resolver for.)"""
import pytest

embedding = pytest.importorskip("quarrin_mcp.nimbrel.embedding")
Client = embedding.RemoteEmbeddingClient

URL_ERROR = "[Embedding] API URL error: Could not resolve host: "
DEFAULT_HOST = Client.DEFAULT_API_URL[len("https://"):].split("/")[0].split(":")[0]


def err_lines(capsys):
    return capsys.readouterr().err.splitlines()


@pytest.fixture
def no_service(monkeypatch):
    """No endpoint in the environment: the client takes its built-in one."""
    monkeypatch.delenv("REMOTE_EMBEDDING_URL", raising=False)


def test_default_endpoint_fails_and_is_asked_again(no_service, tmp_path, capsys):
    c = Client(cache_path=str(tmp_path / "cache"), dimension=4)
    assert c.api_url == Client.DEFAULT_API_URL
    capsys.readouterr()
    for _ in range(2):  # a failure is not cached: the next call asks again
        assert c.embed("some text").tolist() == [0.0] * 4
        assert err_lines(capsys) == [URL_ERROR + DEFAULT_HOST]
        assert c._cache == {}
    assert not (tmp_path / "cache" / "embedding_cache.json").exists()


def test_default_endpoint_in_a_batch(no_service, capsys):
    c = Client(dimension=3)
    capsys.readouterr()
    texts = [f"text {i}" for i in range(25)] + ["text 0"]
    got = c.embed_batch(texts)
    assert [v.tolist() for v in got] == [[0.0] * 3] * len(texts)
    lines = err_lines(capsys)
    assert lines[0] == f"[Embedding] Batch embedding {len(texts)} texts with 10 workers..."
    assert lines[1:] == [URL_ERROR + DEFAULT_HOST] * len(texts)
    assert len(c._cache) == 0


@pytest.mark.parametrize(
    "url, host",
    [
        ("https://embedding-service.invalid/gradio_api/call/embed_dense", "embedding-service.invalid"),
        ("https://Mixed.Case.INVALID./v1/embed", "Mixed.Case.INVALID."),
        ("http://user:secret@svc.invalid:8080/v1/embed?key=1", "svc.invalid"),
        ("http://invalid/v1/embed", "invalid"),
        ("http://svc%2Einvalid/v1/embed", "svc.invalid"),
    ],
)
def test_reserved_hosts_of_either_dialect(url, host, capsys):
    c = Client(api_url=url, dimension=2)
    capsys.readouterr()
    assert c.embed("t").tolist() == [0.0, 0.0]
    assert err_lines(capsys) == [URL_ERROR + host]
    assert c._call_api("t").tolist() == [0.0, 0.0]
    assert err_lines(capsys) == [URL_ERROR + host]
