"""Fixtures the memory interface's tests share: an interface on a fresh root
(with the working folder and the process-wide vector store kept inside the
test), and direct writes of an agent's record files."""
import json

import pytest

from quarrin_mcp.nimbrel import zindle

AGENT = "a"


@pytest.fixture
def root(tmp_path):
    return tmp_path / "mem"


@pytest.fixture
def z(root, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return zindle.Zindle(str(root))


def seed(root, kind, records, folder=AGENT):
    """Writes an agent's record file directly, in the storage's format."""
    path = root / "agents" / folder / f"{kind}.json"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(records, indent=2))


def stored(root, kind, folder=AGENT):
    return json.loads((root / "agents" / folder / f"{kind}.json").read_text())


def memories(count, **fields):
    """count memory records, record i created at minute i (the last is newest)."""
    return [dict({"id": f"m{i:04d}", "created_at": f"2024-01-01T{i // 60:02d}:{i % 60:02d}:00",
                  "memory_type": "semantic", "content": f"text {i}", "lossless_restatement": f"text {i}",
                  "topic": "", "persons": []}, **fields) for i in range(count)]
