"""RemoteEmbeddingClient construction: settings from arguments, environment
and defaults, the start-up lines, and the embedding cache file."""
import json
import os

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

embedding = pytest.importorskip("quarrin_mcp.nimbrel.embedding")
Client = embedding.RemoteEmbeddingClient

DEFAULT_URL = Client.DEFAULT_API_URL


@pytest.fixture
def bare_env(monkeypatch):
    """No embedding variable at all (the sandbox's endpoint removed too)."""
    monkeypatch.delenv("REMOTE_EMBEDDING_URL", raising=False)
    return monkeypatch


def lines(capsys):
    return capsys.readouterr().err.splitlines()


def test_default_endpoint_is_a_reserved_name_in_the_gradio_dialect():
    assert DEFAULT_URL.startswith("https://")
    assert DEFAULT_URL.endswith("/gradio_api/call/embed_dense")
    host = DEFAULT_URL[len("https://") :].split("/")[0].split(":")[0]
    assert host.endswith(".invalid")
    assert Client.DEFAULT_DIMENSION == 768


def test_defaults_without_any_variable(bare_env, capsys):
    c = Client()
    assert (c.api_url, c.api_key, c.model_name, c.dimension, c.timeout) == (DEFAULT_URL, None, "dense-embedding", 768, 60)
    assert c.cache_embeddings is True and c._is_gradio is True and c._cache_path is None
    assert lines(capsys) == ["[Embedding] Using Gradio API: " + DEFAULT_URL, "[Embedding] Dimension: 768"]


@pytest.mark.parametrize(
    "arg, env, expected",
    [
        ("http://arg/x", {"REMOTE_EMBEDDING_URL": "http://a/x", "EMBEDDING_API_URL": "http://b/x"}, "http://arg/x"),
        ("", {"EMBEDDING_API_URL": "http://b/x"}, "http://b/x"),
        (None, {"REMOTE_EMBEDDING_URL": "", "EMBEDDING_API_URL": "http://b/x", "QUARRIN_API_URL": "http://c/x"}, "http://b/x"),
        (None, {"REMOTE_EMBEDDING_URL": "http://a/x", "QUARRIN_API_URL": "http://c/x"}, "http://a/x"),
        (None, {"QUARRIN_API_URL": "http://c/x"}, "http://c/x"),
        (None, {"REMOTE_EMBEDDING_URL": ""}, DEFAULT_URL),
    ],
)
def test_url_precedence(bare_env, arg, env, expected):
    for k, v in env.items():
        bare_env.setenv(k, v)
    assert Client(api_url=arg).api_url == expected


@pytest.mark.parametrize(
    "arg, env, expected",
    [
        ("k0", {"EMBEDDING_API_KEY": "k1", "QUARRIN_API_KEY": "k2", "HF_TOKEN": "k3"}, "k0"),
        (None, {"EMBEDDING_API_KEY": "k1", "QUARRIN_API_KEY": "k2", "HF_TOKEN": "k3"}, "k1"),
        ("", {"EMBEDDING_API_KEY": "", "QUARRIN_API_KEY": "k2"}, "k2"),
        (None, {"HF_TOKEN": "k3"}, "k3"),
        (None, {"EMBEDDING_API_KEY": "", "QUARRIN_API_KEY": "", "HF_TOKEN": ""}, None),
    ],
)
def test_key_precedence(monkeypatch, arg, env, expected):
    for k, v in env.items():
        monkeypatch.setenv(k, v)
    assert Client(api_key=arg).api_key == expected


@pytest.mark.parametrize(
    "arg, env, expected",
    [(512, "1024", 512), (0, "1024", 1024), (None, " 384 ", 384), (None, None, 768), (768.9, None, 768), (None, "", 768)],
)
def test_dimension_precedence(monkeypatch, arg, env, expected):
    if env is not None:
        monkeypatch.setenv("REMOTE_EMBEDDING_DIMENSION", env)
    assert Client(dimension=arg).dimension == expected


def test_bad_dimension_variable_fails_before_anything(monkeypatch, tmp_path, capsys):
    monkeypatch.setenv("REMOTE_EMBEDDING_DIMENSION", "abc")
    (tmp_path / "embedding_cache.json").write_text('{"ba7816bf8f01cfea": [0.6, 0.8]}')
    with pytest.raises(ValueError, match="invalid literal for int"):
        Client(cache_path=str(tmp_path))
    assert capsys.readouterr().err == ""
    assert Client(dimension=5).dimension == 5  # a non-zero argument never reads it


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"api_url": 5}, "api_url must be str or None, not int"),
        ({"api_key": b"k"}, "api_key must be str or None, not bytes"),
        ({"model_name": None}, "model_name must be str, not NoneType"),
        ({"dimension": "8"}, "dimension must be a number, not str"),
        ({"timeout": None}, "timeout must be a number, not NoneType"),
        ({"cache_path": 3}, "cache_path must be str or None, not int"),
    ],
)
def test_wrong_argument_types_are_refused_first(kwargs, message, capsys):
    with pytest.raises(TypeError) as info:
        Client(**kwargs)
    assert str(info.value) == message
    assert capsys.readouterr().err == ""


def test_positional_arguments_and_truth_values():
    c = Client("http://127.0.0.1:9/v1", "key", "model", 16, 7.9, 0, "")
    assert (c.api_url, c.api_key, c.model_name, c.dimension, c.timeout) == ("http://127.0.0.1:9/v1", "key", "model", 16, 7)
    assert c.cache_embeddings is False and c._cache_path is None
    assert Client(cache_embeddings=None).cache_embeddings is False
    assert Client(cache_embeddings=[1]).cache_embeddings is True


@pytest.mark.parametrize(
    "url, dialect",
    [
        ("http://h/v1/embed", "REST"),
        ("http://h/gradio_api/x", "Gradio"),
        ("http://h/x/call/y", "Gradio"),
        ("http://h/GRADIO_API/x", "REST"),
        ("http://h/x/Call/y", "REST"),
    ],
)
def test_dialect_from_url(url, dialect, capsys):
    c = Client(api_url=url)
    assert c._is_gradio is (dialect == "Gradio")
    assert lines(capsys)[0] == f"[Embedding] Using {dialect} API: {url}"


@pytest.mark.parametrize(
    "url, shown",
    [
        ("https://user:secret@h.example:8443/v1/embed?key=secret#frag", "https://h.example:8443/v1/embed"),
        ("http://token@h/gradio_api/call/x", "http://h/gradio_api/call/x"),
        ("http://h/v1/embed?api_key=secret", "http://h/v1/embed"),
        ("http://h?x=1", "http://h"),
    ],
)
def test_startup_line_hides_credentials_in_the_url(url, shown, capsys):
    c = Client(api_url=url)
    assert c.api_url == url
    out = capsys.readouterr().err
    assert out.splitlines()[0].endswith(" API: " + shown)
    assert "secret" not in out and "token" not in out


@pytest.mark.parametrize("text, key", [("abc", "ba7816bf8f01cfea"), ("", "e3b0c44298fc1c14"), ("é", "4a99557e4033c353")])
def test_cache_key(text, key):
    assert Client._get_cache_key(text) == key
    with pytest.raises(TypeError, match="text must be str"):
        Client._get_cache_key(b"abc")


# -- the cache file


def write_cache(folder, content):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "embedding_cache.json").write_text(content)


def test_load_serves_the_file_without_a_request(tmp_path, capsys):
    write_cache(tmp_path, '{"ba7816bf8f01cfea": [0.6, 0.8]}')
    c = Client(cache_path=str(tmp_path))
    assert lines(capsys) == [
        "[Embedding] Loaded 1 cached embeddings",
        "[Embedding] Using REST API: " + c.api_url,
        "[Embedding] Dimension: 768",
    ]
    v = c.embed("abc")  # the sandbox endpoint refuses every request: a hit or a failure
    assert v.tolist() == [0.6000000238418579, 0.800000011920929]
    assert v is c.embed("abc")
    assert capsys.readouterr().err == ""


@pytest.mark.parametrize(
    "content",
    ["{not json", '[["ba7816bf8f01cfea", [1.0]]]', '{"aaaaaaaaaaaaaaaa": [1.0], "bbbbbbbbbbbbbbbb": "x", "cccccccccccccccc": [2.0]}', b"\xff\xfe{}"],
    ids=["not-json", "array-top", "non-array-member", "not-utf8"],
)
def test_unreadable_cache_file_is_ignored_whole(tmp_path, capsys, content):
    tmp_path.mkdir(exist_ok=True)
    path = tmp_path / "embedding_cache.json"
    path.write_bytes(content if isinstance(content, bytes) else content.encode())
    c = Client(cache_path=str(tmp_path))
    err = lines(capsys)
    assert err[0].startswith("[Embedding] Failed to load cache: ") and len(err[0]) > len("[Embedding] Failed to load cache: ")
    assert err[1].startswith("[Embedding] Using ")
    assert c._cache == {}


def test_vectors_of_another_length_load_unchanged(tmp_path):
    write_cache(tmp_path, json.dumps({"ba7816bf8f01cfea": [0.5] * 384}))
    c = Client(cache_path=str(tmp_path))
    assert c.dimension == 768
    assert len(c.embed("abc")) == 384


def test_zero_vectors_in_an_old_file_are_not_results(tmp_path, capsys):
    """A file written before failures stopped being cached may hold zero
    vectors: they are dropped, so the text is asked for again."""
    write_cache(tmp_path, '{"ba7816bf8f01cfea": [0.0, 0.0], "aaaaaaaaaaaaaaaa": [], "bbbbbbbbbbbbbbbb": [1.0, 0.0]}')
    c = Client(cache_path=str(tmp_path))
    assert lines(capsys)[0] == "[Embedding] Loaded 1 cached embeddings"
    assert list(c._cache) == ["bbbbbbbbbbbbbbbb"]


def test_missing_folder_is_created_by_the_first_write(tmp_path, capsys):
    folder = tmp_path / "a" / "b"
    c = Client(cache_path=str(folder))
    assert not lines(capsys)[0].startswith("[Embedding] Loaded")
    assert not folder.exists()
    c.save_cache()
    assert (folder / "embedding_cache.json").read_bytes() == b"{}"


def test_save_without_folder_does_nothing(tmp_path, capsys, monkeypatch):
    monkeypatch.chdir(tmp_path)
    c = Client()
    capsys.readouterr()
    c.save_cache()
    c._save_cache()
    assert capsys.readouterr().err == "" and os.listdir(tmp_path) == []


def test_cache_path_naming_a_file(tmp_path, capsys):
    f = tmp_path / "plain-file"
    f.write_text("x")
    c = Client(cache_path=str(f))
    assert not any("Loaded" in x or "Failed" in x for x in lines(capsys))
    c.save_cache()
    err = lines(capsys)
    assert len(err) == 1 and err[0].startswith("[Embedding] Failed to save cache: ")
    assert f.read_text() == "x"


def test_file_bytes_match_the_hosts_compact_json(tmp_path):
    entries = {"k1": [0.1, -2.5, 1e-07, 3.0], "k2": [1e20, 0.0, -0.0], "ba7816bf8f01cfea": [0.6, 0.8]}
    write_cache(tmp_path, json.dumps(entries))
    c = Client(cache_path=str(tmp_path))
    c.save_cache()
    expected = {k: [v for v in embedding.create_vector(vals).tolist()] for k, vals in entries.items()}
    data = (tmp_path / "embedding_cache.json").read_bytes()
    assert data == json.dumps(expected).encode()
    assert b"0.10000000149011612" in data and not data.endswith(b"\n")


def test_clear_cache_removes_map_and_file_but_keeps_folder(tmp_path):
    write_cache(tmp_path, '{"ba7816bf8f01cfea": [0.6, 0.8]}')
    c = Client(cache_path=str(tmp_path))
    c.clear_cache()
    assert c._cache == {} and tmp_path.is_dir() and not (tmp_path / "embedding_cache.json").exists()
    c.clear_cache()  # nothing left to delete is no error
    c.save_cache()
    assert (tmp_path / "embedding_cache.json").read_text() == "{}"


def test_clear_cache_raises_when_the_file_cannot_go(tmp_path):
    write_cache(tmp_path, '{"ba7816bf8f01cfea": [0.6, 0.8]}')
    c = Client(cache_path=str(tmp_path))
    (tmp_path / "embedding_cache.json").unlink()
    (tmp_path / "embedding_cache.json").mkdir()  # a folder in its place cannot be unlinked
    with pytest.raises(OSError):
        c.clear_cache()
    assert c._cache == {}


def test_load_cache_replaces_rather_than_merges(tmp_path):
    write_cache(tmp_path, '{"aaaaaaaaaaaaaaaa": [1.0]}')
    c = Client(cache_path=str(tmp_path))
    write_cache(tmp_path, '{"bbbbbbbbbbbbbbbb": [2.0]}')
    c._load_cache()
    assert list(c._cache) == ["bbbbbbbbbbbbbbbb"]


@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    st.dictionaries(
        st.text(min_size=1, max_size=12),
        st.lists(st.floats(allow_nan=False, allow_infinity=False, width=32), min_size=1, max_size=6).filter(any),
        max_size=5,
    )
)
def test_saved_file_equals_the_hosts_json_dumps(tmp_path_factory, entries):
    folder = tmp_path_factory.mktemp("cache")
    (folder / "embedding_cache.json").write_text(json.dumps(entries))
    c = Client(cache_path=str(folder))
    c.save_cache()
    expected = {k: [float(x) for x in v] for k, v in entries.items()}
    assert (folder / "embedding_cache.json").read_text() == json.dumps(expected)


@pytest.mark.parametrize("tail", ["", "\x00" * 5], ids=["cut", "zero-filled"])
def test_a_torn_append_keeps_the_members_before_it(tmp_path, capsys, tail):
    whole = json.dumps({"aaaaaaaaaaaaaaaa": [1.0], "bbbbbbbbbbbbbbbb": [0.5, 0.25], "cccccccccccccccc": [2.0]})
    write_cache(tmp_path, whole[: whole.index('"cccc') + 9] + tail)
    c = Client(cache_path=str(tmp_path))
    assert lines(capsys)[:2] == [
        "[Embedding] Cache file ends in a write cut short; kept the 2 cached embeddings before it, dropped the rest",
        "[Embedding] Loaded 2 cached embeddings",
    ]
    assert list(c._cache) == ["aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb"]
    c.save_cache()  # the next save writes the file whole
    assert (tmp_path / "embedding_cache.json").read_text() == whole[: whole.index(', "cccc')] + "}"
