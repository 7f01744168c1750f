"""Shared helpers for the code folder view tests."""
import sys

import pytest

from quarrin_mcp.nimbrel_coding import corvane, fennick

HISTORY_MODULES = ("quarrin_mcp.nimbrel.ostrel", "nimbrel.ostrel")


@pytest.fixture
def store(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return corvane.CodingContextStore(root_path=str(tmp_path / "root"))


@pytest.fixture
def view(store):
    return fennick.Fennick(store)


@pytest.fixture
def no_history(monkeypatch):
    """The history module cannot be loaded under either name."""
    for name in HISTORY_MODULES:
        monkeypatch.setitem(sys.modules, name, None)


def put_contexts(store, agent, records):
    store._save_agent_data(agent, "file_contexts", records)


def put_sessions(store, agent, records):
    store._save_agent_data(agent, "coding_sessions", records)


def record(id, file_name, language="python", **extra):
    """A file context as indexing leaves it (no content, sizes or keywords)."""
    out = {"id": id, "file_path": "src/" + file_name, "file_name": file_name, "language": language,
           "token_estimate": 10, "content_hash": "h" * 64, "created_at": "2026-01-01T00:00:00",
           "access_count": 1}
    out.update(extra)
    return out


def entry(name, path, type="file"):
    return {"name": name, "path": path, "type": type}
