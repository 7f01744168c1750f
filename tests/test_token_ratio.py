"""The host's token ratio (models.TOKENS_PER_CHAR_RATIO): every module that
estimates tokens reads its current value at each call, and refuses the same
bad values the same way."""
import pytest

from quarrin_mcp.nimbrel_coding import models
from quarrin_mcp.nimbrel_coding.skelby import PythonChunker, TextChunker
from fennick_support import store, view  # noqa: F401

CONTENT = "x = 'é'\ny = 2\n"


# Each caller answers the text it counted and its estimate of that text.
def text_chunk(store, view):
    chunk = TextChunker().chunk_file(CONTENT, "a.txt")[0].to_dict()
    return chunk["content"], chunk["token_count"]


def python_chunk(store, view):
    chunk = PythonChunker().chunk_file(CONTENT, "a.py")[0].to_dict()
    return chunk["content"], chunk["token_count"]


def stored_context(store, view):
    store.store_file_context(agent_id="a", file_path="a.py", content=CONTENT, language="python")
    return CONTENT, store._load_agent_data("a", "file_contexts")[-1]["token_estimate"]


def written_file(store, view):
    view.write_file("a", "files/python/a.py", CONTENT)
    return CONTENT, store._load_agent_data("a", "file_contexts")[-1]["token_estimate"]


CALLERS = [text_chunk, python_chunk, stored_context, written_file]


@pytest.mark.parametrize("caller", CALLERS)
def test_every_caller_reads_the_ratio_at_each_call(monkeypatch, store, view, caller):
    for ratio in (0.25, 1, 0.3, 3.7):
        monkeypatch.setattr(models, "TOKENS_PER_CHAR_RATIO", ratio)
        text, estimate = caller(store, view)
        assert estimate == int(len(text) * ratio)


@pytest.mark.parametrize("caller", CALLERS)
@pytest.mark.parametrize("bad, error, text", [
    (None, TypeError, "TOKENS_PER_CHAR_RATIO"),
    ("0.25", TypeError, "TOKENS_PER_CHAR_RATIO"),
    (float("nan"), ValueError, "TOKENS_PER_CHAR_RATIO must be finite"),
    (float("inf"), ValueError, "TOKENS_PER_CHAR_RATIO must be finite"),
    (-float("inf"), ValueError, "TOKENS_PER_CHAR_RATIO must be finite"),
])
def test_every_caller_refuses_a_bad_ratio_alike(monkeypatch, store, view, caller, bad, error, text):
    monkeypatch.setattr(models, "TOKENS_PER_CHAR_RATIO", bad)
    with pytest.raises(error, match=text):
        caller(store, view)
    assert store._load_agent_data("a", "file_contexts") == []
