"""The two request dialects against the loopback service: request bytes and
headers, every answer shape and stream form, and each failure with its line."""
import json
import os
from pathlib import Path

import pytest

from embedding_service import GRADIO_PATH, EmbeddingService, Reply, stream, unit

embedding = pytest.importorskip("quarrin_mcp.nimbrel.embedding")
Client = embedding.RemoteEmbeddingClient

FAILED = "[Embedding] API request failed: "
UNKNOWN = FAILED + "Unknown embedding response format: "
TIMEOUT_LINE = "[Embedding] Gradio API timeout waiting for result"


def make(url, capsys, **kwargs):
    c = Client(api_url=url, **kwargs)
    capsys.readouterr()
    return c


def err_lines(capsys):
    return capsys.readouterr().err.splitlines()


# -- single-request dialect


def test_rest_request_bytes_and_headers(embedding_service, capsys):
    c = make(embedding_service.rest_url, capsys)
    assert c.embed("hi").tolist() == embedding_service.expected("hi")
    (req,) = embedding_service.requests
    assert (req.method, req.path) == ("POST", "/v1/embed")
    assert req.body == b'{"inputs": "hi", "options": {"wait_for_model": true}}'
    assert req.headers["content-type"] == "application/json"
    assert "authorization" not in req.headers
    assert c.dimension == 8
    assert err_lines(capsys) == []


def test_text_is_sent_whole_with_non_ascii_escaped(embedding_service, capsys):
    c = make(embedding_service.rest_url, capsys)
    text = 'é "q" \\ \n\t\x01 😀'
    c.embed(text)
    body = embedding_service.requests[0].body
    assert body == json.dumps({"inputs": text, "options": {"wait_for_model": True}}).encode()
    c.embed("")
    assert embedding_service.requests[1].body == b'{"inputs": "", "options": {"wait_for_model": true}}'


@pytest.mark.parametrize(
    "answer, expected",
    [
        ([3, 4], [3, 4]),
        ([[3, 4]], [3, 4]),
        ({"data": [{"embedding": [3, 4]}]}, [3, 4]),
        ({"embedding": [3, 4]}, [3, 4]),
        ({"dense_embedding": [3, 4]}, [3, 4]),
        ({"data": [{"dense_embedding": [1, 0]}], "embedding": [0, 1]}, [1, 0]),
        ({"data": [{"other": 1}], "embedding": [0, 1]}, [0, 1]),
        ({"data": [], "dense_embedding": [0, 2]}, [0, 1]),
        ([1.5, -2e-3, 7], [1.5, -2e-3, 7]),
    ],
)
def test_rest_answer_shapes(embedding_service, capsys, answer, expected):
    c = make(embedding_service.rest_url, capsys)
    embedding_service.queue(Reply(body=answer))
    assert c.embed("t").tolist() == unit(expected)
    assert c.dimension == len(expected)
    assert err_lines(capsys) == []


def test_chunked_answer_is_decoded(embedding_service, capsys):
    c = make(embedding_service.rest_url, capsys)
    embedding_service.queue(Reply(body=[3, 4, 0, 0, 0, 0], chunked=True, chunk_size=3))
    assert c.embed("t").tolist() == unit([3, 4, 0, 0, 0, 0])


def test_dimension_follows_the_service(embedding_service, capsys):
    c = make(embedding_service.rest_url, capsys, dimension=768)
    embedding_service.queue(Reply(body=[1.0] * 1024))
    assert len(c.embed("a")) == 1024 and c.dimension == 1024
    embedding_service.queue(Reply(status=500))
    assert c.embed("b").tolist() == [0.0] * 1024


@pytest.mark.parametrize(
    "reply, line",
    [
        (Reply(body=b'"just text"'), UNKNOWN + "string"),
        (Reply(body={}), UNKNOWN + "object"),
        (Reply(body=[]), UNKNOWN + "array"),
        (Reply(body=7), UNKNOWN + "number"),
        (Reply(body={"data": [{"other": 1}]}), UNKNOWN + "object"),
        (Reply(body={"embedding": None}), FAILED),
        (Reply(body={"embedding": "0.1 0.2"}), FAILED),
        (Reply(body=[1, "2"]), FAILED),
        (Reply(body=[1, True]), FAILED),
        (Reply(body=b"not json"), FAILED + "Expecting value"),
        (Reply(body=b'[0.5, 0.5] "\xff"'), FAILED),
        (Reply(body=b"[1, 2"), FAILED),
    ],
)
def test_unusable_answers(embedding_service, capsys, reply, line):
    c = make(embedding_service.rest_url, capsys)
    embedding_service.queue(reply)
    v = c.embed("t")
    assert v.tolist() == [0.0] * 768
    (printed,) = err_lines(capsys)
    assert printed.startswith(line) and len(printed) > len(FAILED)
    assert c.dimension == 768


@pytest.mark.parametrize("answer", [[0, 0, 0], [[]], {"embedding": []}, [0.0]], ids=["zeros", "empty-nested", "empty", "one-zero"])
def test_empty_or_zero_answer_is_a_failure(embedding_service, capsys, answer):
    """It leaves the dimension alone and is not a result to keep."""
    c = make(embedding_service.rest_url, capsys, dimension=5)
    embedding_service.queue(Reply(body=answer))
    assert c.embed("t").tolist() == [0.0] * 5
    (line,) = err_lines(capsys)
    assert line.startswith(FAILED)
    assert c.dimension == 5 and c._cache == {}


def test_answer_size_cap(embedding_service, capsys):
    c = make(embedding_service.rest_url, capsys, dimension=3)
    big = b"[" + b"1.0, " * (4 << 20) + b"1.0]"  # over 16 MiB
    embedding_service.queue(Reply(body=big))
    assert c.embed("t").tolist() == [0.0] * 3
    (line,) = err_lines(capsys)
    assert line.startswith(FAILED) and "larger than" in line


@pytest.mark.parametrize("depth", [65, 100_000])
def test_answer_nesting_cap(embedding_service, capsys, depth):
    c = make(embedding_service.rest_url, capsys, dimension=3)
    embedding_service.queue(Reply(body=b"[" * depth + b"1" + b"]" * depth))
    assert c.embed("t").tolist() == [0.0] * 3
    (line,) = err_lines(capsys)
    assert line == FAILED + "the answer nests deeper than 64 levels"


def test_nesting_within_the_cap_is_read(embedding_service, capsys):
    c = make(embedding_service.rest_url, capsys)
    embedding_service.queue(Reply(body={"a": "[[[[[[" * 20, "embedding": [3, 4]}))
    assert c.embed("t").tolist() == unit([3, 4])


@pytest.mark.parametrize(
    "reply, line",
    [
        (Reply(status=503), "[Embedding] API HTTP error 503: Service Unavailable"),
        (Reply(status=503, reason="Slow Down Please"), "[Embedding] API HTTP error 503: Slow Down Please"),
        (Reply(status=404, body={"embedding": [1, 2]}), "[Embedding] API HTTP error 404: Not Found"),
        (Reply(status=429, reason="", body=b"x" * 10), "[Embedding] API HTTP error 429: "),
        (Reply(status=500, chunked=True, body=b"oops" * 100), "[Embedding] API HTTP error 500: Internal Server Error"),
        (Reply(raw=b"HTTP/1.1 502 Bad\xe9Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"),
         "[Embedding] API HTTP error 502: Bad\u00e9Gateway"),
    ],
)
def test_error_status_lines(embedding_service, capsys, reply, line):
    c = make(embedding_service.rest_url, capsys)
    embedding_service.queue(reply)
    assert c.embed("t").tolist() == [0.0] * 768
    assert err_lines(capsys) == [line]
    assert len(embedding_service.requests) == 1  # never repeated


def test_redirect_is_not_followed_and_the_key_stays_home(embedding_service, capsys):
    other = EmbeddingService().start()
    try:
        c = make(embedding_service.rest_url, capsys, api_key="sekrit")
        embedding_service.queue(Reply(status=307, headers={"Location": other.rest_url}))
        assert c.embed("t").tolist() == [0.0] * 768
        assert err_lines(capsys) == ["[Embedding] API HTTP error 307: Temporary Redirect"]
        assert other.requests == []
    finally:
        other.stop()


def test_unreachable_service_is_a_url_error(capsys):
    c = make(os.environ["REMOTE_EMBEDDING_URL"], capsys, dimension=4)  # the sandbox's closed port
    assert c.embed("t").tolist() == [0.0] * 4
    (line,) = err_lines(capsys)
    assert line.startswith("[Embedding] API URL error: ") and len(line) > len("[Embedding] API URL error: ")


@pytest.mark.parametrize("url", ["ftp://127.0.0.1/x", "file:///etc/passwd", "not a url"])
def test_other_schemes_are_url_errors(capsys, url):
    c = make(url, capsys, dimension=2)
    assert c.embed("t").tolist() == [0.0, 0.0]
    assert err_lines(capsys)[0].startswith("[Embedding] API URL error: ")


def test_key_with_a_line_break_is_never_sent(embedding_service, capsys):
    c = make(embedding_service.rest_url, capsys, api_key="abc\r\nX-Injected: 1")
    assert c.embed("t").tolist() == [0.0] * 768
    (line,) = err_lines(capsys)
    assert line.startswith(FAILED) and "abc" not in line
    assert embedding_service.requests == []


@pytest.mark.parametrize(
    "reply",
    [Reply(close=True), Reply(raw=b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n[1, 2")],
    ids=["no-answer", "cut-short"],
)
def test_broken_answers_are_request_failures(embedding_service, capsys, reply):
    c = make(embedding_service.rest_url, capsys, dimension=2)
    embedding_service.queue(reply)
    assert c.embed("t").tolist() == [0.0, 0.0]
    (line,) = err_lines(capsys)
    assert line.startswith(FAILED) and len(line) > len(FAILED)


@pytest.mark.parametrize(
    "reply",
    [Reply(silent=True), Reply(body=b"[1, 2, 3]", stall_after_headers=True)],
    ids=["silent", "stalled-body"],
)
def test_silence_past_the_timeout(embedding_service, capsys, reply):
    c = make(embedding_service.rest_url, capsys, dimension=2, timeout=1)
    embedding_service.queue(reply)
    assert c.embed("t").tolist() == [0.0, 0.0]
    assert err_lines(capsys) == [FAILED + "timed out"]


def test_timeout_bounds_each_wait_not_the_whole_answer(embedding_service, capsys):
    """The head and three pieces 0.8 s apart take longer than the 2 s
    time-out, but no single wait does, with room for a loaded machine's late
    turns."""
    c = make(embedding_service.rest_url, capsys, timeout=2)
    embedding_service.queue(Reply(body=[3, 4], chunked=True, chunk_size=2, chunk_delay=0.8, delay=0.8))
    assert c.embed("t").tolist() == unit([3, 4])
    assert err_lines(capsys) == []


# -- two-step (Gradio) dialect


def gradio_paths(service):
    return [(m, p[len(GRADIO_PATH):]) for m, p in service.paths()]


def test_gradio_call_then_stream(gradio_service, capsys):
    c = make(gradio_service.gradio_url, capsys, api_key="k-123")
    assert c._is_gradio
    assert c.embed("hi").tolist() == gradio_service.expected("hi")
    post, get = gradio_service.requests
    assert (post.method, post.path, post.body) == ("POST", GRADIO_PATH, b'{"data": ["hi"]}')
    assert (get.method, get.path, get.body) == ("GET", GRADIO_PATH + "/ev000001", b"")
    for r in (post, get):
        assert r.headers["authorization"] == "Bearer k-123"
        assert r.headers["content-type"] == "application/json"


def test_gradio_call_body_escapes_non_ascii(gradio_service, capsys):
    c = make(gradio_service.gradio_url, capsys)
    c.embed("é")
    assert gradio_service.requests[0].body == b'{"data": ["\\u00e9"]}'


def test_gradio_answer_without_event_id_is_read_directly(gradio_service, capsys):
    c = make(gradio_service.gradio_url, capsys)
    gradio_service.queue(Reply(body=[0.5, 0.5]))
    assert c.embed("t").tolist() == unit([0.5, 0.5])
    assert gradio_paths(gradio_service) == [("POST", "")]


def test_gradio_answer_of_no_shape(gradio_service, capsys):
    c = make(gradio_service.gradio_url, capsys, dimension=2)
    gradio_service.queue(Reply(body={"status": "queued"}))
    assert c.embed("t").tolist() == [0.0, 0.0]
    assert err_lines(capsys) == [UNKNOWN + "object"]


@pytest.mark.parametrize(
    "lines, expected",
    [
        (["event: complete", "data: [[3, 4]]"], [3, 4]),
        (["data: [3, 4]"], [3, 4]),
        (['data: [{"vector": [1, 0], "dense_embedding": [0, 1]}]'], [0, 1]),
        (['data: [{"scores": [0, 1]}]'], [0, 1]),
        (['data: [{"embedding": "no", "x": [], "y": [2, 0]}]'], [1, 0]),
        (["data: [[1, 0]]", "data: [[0, 1]]"], [0, 1]),
        (["event: complete", "data: [[1, 0]]", "data: [[0, 1]]"], [0, 1]),
        (["data: {not json", "data: [[0, 1]]"], [0, 1]),
        (["data: [[0, 1]]", "data: {not json", "data: []", "data: {}", "data:"], [0, 1]),
        (["", "  event: heartbeat  ", "data:[[3,4]]   ", "id: 7", ""], [3, 4]),
        (["event: complete\r", "data: [[3, 4]]\r"], [3, 4]),
    ],
)
def test_gradio_stream_forms(gradio_service, capsys, lines, expected):
    c = make(gradio_service.gradio_url, capsys)
    gradio_service.queue(Reply(body={"event_id": "abc"}), stream(*lines))
    assert c.embed("t").tolist() == unit(expected)
    assert gradio_paths(gradio_service) == [("POST", ""), ("GET", "/abc")]
    assert err_lines(capsys) == []


@pytest.mark.parametrize("event", ["event:complete", "event: complete", "event:   complete  "])
def test_complete_stream_without_data_stops_polling(gradio_service, capsys, event):
    c = make(gradio_service.gradio_url, capsys, dimension=3)
    gradio_service.queue(Reply(body={"event_id": "abc"}), stream(event, "data: [[]]", "data: null"))
    assert c.embed("t").tolist() == [0.0] * 3
    assert err_lines(capsys) == [TIMEOUT_LINE]
    assert gradio_paths(gradio_service) == [("POST", ""), ("GET", "/abc")]


@pytest.mark.parametrize("event", ["event: completed", "event: Complete", "data: complete"])
def test_other_events_keep_polling(gradio_service, capsys, event):
    c = make(gradio_service.gradio_url, capsys)
    gradio_service.queue(Reply(body={"event_id": "abc"}), stream(event), stream("data: [[0, 1]]"))
    assert c.embed("t").tolist() == [0.0, 1.0]
    assert gradio_paths(gradio_service) == [("POST", ""), ("GET", "/abc"), ("GET", "/abc")]


def test_empty_stream_polls_thirty_times(gradio_service, capsys):
    c = make(gradio_service.gradio_url, capsys, dimension=2)
    gradio_service.handler = lambda r: Reply(body={"event_id": "e1"}) if r.method == "POST" else stream("")
    assert c.embed("t").tolist() == [0.0, 0.0]
    assert err_lines(capsys) == [TIMEOUT_LINE]
    assert gradio_paths(gradio_service) == [("POST", "")] + [("GET", "/e1")] * 30


def test_error_status_on_the_third_get_ends_the_call(gradio_service, capsys):
    c = make(gradio_service.gradio_url, capsys, dimension=2)
    gradio_service.queue(Reply(body={"event_id": "e1"}), stream(""), stream(""), Reply(status=404))
    assert c.embed("t").tolist() == [0.0, 0.0]
    assert err_lines(capsys) == ["[Embedding] API HTTP error 404: Not Found"]
    assert len(gradio_service.requests) == 4


@pytest.mark.parametrize(
    "event_id, path",
    [("abc-DEF_123", "/abc-DEF_123"), (12, "/12")],
)
def test_plain_event_ids_form_the_result_url(gradio_service, capsys, event_id, path):
    c = make(gradio_service.gradio_url, capsys)
    gradio_service.queue(Reply(body={"event_id": event_id}), stream("data: [[3, 4]]"))
    assert c.embed("t").tolist() == unit([3, 4])
    assert gradio_paths(gradio_service)[1] == ("GET", path)


@pytest.mark.parametrize(
    "event_id",
    ["../../admin", "a/b", "a?x=1", "a b", "", "x" * 129, "é", None, 1.5, -1, ["a"], {"a": 1}, True],
)
def test_unsafe_event_ids_never_reach_a_url(gradio_service, capsys, event_id):
    c = make(gradio_service.gradio_url, capsys, dimension=2)
    gradio_service.queue(Reply(body={"event_id": event_id}))
    assert c.embed("t").tolist() == [0.0, 0.0]
    (line,) = err_lines(capsys)
    assert line.startswith(FAILED + "the service's event id")
    assert gradio_paths(gradio_service) == [("POST", "")]


def test_stream_that_is_not_utf8_fails(gradio_service, capsys):
    c = make(gradio_service.gradio_url, capsys, dimension=2)
    gradio_service.queue(Reply(body={"event_id": "e"}), Reply(body=b"data: [[1, 0]]\n\xc3(", content_type="text/event-stream"))
    assert c.embed("t").tolist() == [0.0, 0.0]
    assert err_lines(capsys)[0].startswith(FAILED)


def test_deep_data_line_fails(gradio_service, capsys):
    c = make(gradio_service.gradio_url, capsys, dimension=2)
    gradio_service.queue(Reply(body={"event_id": "e"}), stream("data: " + "[" * 70 + "]" * 70))
    assert c.embed("t").tolist() == [0.0, 0.0]
    assert err_lines(capsys) == [FAILED + "the answer nests deeper than 64 levels"]


# -- the wire methods themselves


def test_parse_rules_directly(capsys):
    c = make("http://127.0.0.1:9/x", capsys)
    assert c._parse_response({"data": [{"embedding": [1]}]}) == [1]
    assert c._parse_response([[]]) == []
    with pytest.raises(ValueError, match="^Unknown embedding response format: array$"):
        c._parse_response([])
    assert c._parse_gradio_result([{"a": "x", "b": [1, 2]}]) == [1, 2]
    assert c._parse_gradio_result([{"a": []}]) is None
    assert c._parse_gradio_result(["x"]) is None
    assert c._parse_gradio_result([]) is None
    assert c._finalize_embedding([3, 4]).tolist() == unit([3, 4])
    assert c.dimension == 2
    with pytest.raises(ValueError):
        c._finalize_embedding([0, 0])
    with pytest.raises(TypeError):
        c._finalize_embedding("3, 4")
    assert c.dimension == 2


def test_call_methods_directly(embedding_service, capsys):
    c = make(embedding_service.rest_url, capsys)
    headers = {"Content-Type": "application/json", "X-Extra": "1"}
    assert c._call_rest_api("a", headers).tolist() == embedding_service.expected("a")
    assert embedding_service.requests[-1].headers["x-extra"] == "1"
    assert c._call_api("b").tolist() == embedding_service.expected("b")
    g = make(embedding_service.gradio_url, capsys, dimension=3)
    assert g._call_gradio_api("c", headers).tolist() == embedding_service.expected("c")
    embedding_service.queue(Reply(body={"event_id": "e"}), stream("event: complete"))
    assert g._call_gradio_api("c", headers).tolist() == [0.0] * 8  # the dimension followed the service
    assert err_lines(capsys) == [TIMEOUT_LINE]
    embedding_service.queue(Reply(status=503))
    with pytest.raises(RuntimeError, match="^HTTP Error 503: Service Unavailable$"):
        c._call_rest_api("d", headers)


# -- HTTPS


DATA = Path(__file__).parent / "data"
CERT, KEY = str(DATA / "loopback_tls_cert.pem"), str(DATA / "loopback_tls_key.pem")


@pytest.fixture
def tls_service(monkeypatch):
    monkeypatch.delenv("SSL_CERT_FILE", raising=False)
    monkeypatch.delenv("SSL_CERT_DIR", raising=False)
    service = EmbeddingService(tls=(CERT, KEY)).start()
    yield service
    service.stop()


def test_https_with_a_trusted_certificate(tls_service, capsys, monkeypatch):
    monkeypatch.setenv("SSL_CERT_FILE", CERT)  # trust it, as the host's default context would
    c = make(tls_service.rest_url, capsys, api_key="k")
    assert c.embed("hi").tolist() == tls_service.expected("hi")
    assert tls_service.requests[0].headers["authorization"] == "Bearer k"


def test_https_refuses_an_untrusted_certificate(tls_service, capsys):
    c = make(tls_service.rest_url, capsys, api_key="k", dimension=2)
    assert c.embed("hi").tolist() == [0.0, 0.0]
    (line,) = err_lines(capsys)
    assert line.startswith("[Embedding] API URL error: ") and "certificate" in line.lower()
    assert tls_service.requests == []


def test_https_refuses_a_certificate_for_another_host(tls_service, capsys, monkeypatch):
    monkeypatch.setenv("SSL_CERT_FILE", CERT)
    c = make(tls_service.url("/v1/embed", host="localhost"), capsys, api_key="k", dimension=2)
    assert c.embed("hi").tolist() == [0.0, 0.0]
    (line,) = err_lines(capsys)
    assert line.startswith("[Embedding] API URL error: ")
    assert tls_service.requests == []
