"""Shared helpers for the code context store tests."""
import hashlib
import json
import os

import pytest

from quarrin_mcp.nimbrel_coding import corvane


def chunk(name, content="line:1 pass", *, hash_id=None, type="function", start=1, end=1,
          token_count=10, **extra):
    """A chunk map shaped like the chunker's output."""
    if hash_id is None:
        hash_id = hashlib.sha256((name + content).encode()).hexdigest()
    record = {
        "hash_id": hash_id,
        "content": content,
        "type": type,
        "name": name,
        "start_line": start,
        "end_line": end,
        "language": "python",
        "token_count": token_count,
    }
    record.update(extra)
    return record


def read_bytes(path):
    with open(path, "rb") as handle:
        return handle.read()


def read_json(path):
    with open(path, encoding="utf-8") as handle:
        return json.load(handle)


def write_bytes(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as handle:
        handle.write(data)


def text_hash(path):
    """The host's own content hash of a file (text mode, replace, universal newlines)."""
    with open(path, encoding="utf-8", errors="replace") as handle:
        return hashlib.sha256(handle.read().encode("utf-8")).hexdigest()


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    """A working directory of its own: relative source paths resolve inside it."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def store(workdir):
    return corvane.CodingContextStore(root_path=str(workdir / "root"))


def agent_file(store, agent, data_type):
    return os.path.join(str(store.agents_path), agent, data_type + ".json")
