"""Fixtures and helpers the agent memory store's tests share: a store on a
fresh root, the agent folders under it, and an empty slot for the
process-wide memory vector store."""
import pytest

from quarrin_mcp.nimbrel.dravik import LocalDravik


@pytest.fixture
def root(tmp_path):
    return tmp_path / "mem"


@pytest.fixture
def store(root):
    return LocalDravik(str(root), enable_vectors=False)


@pytest.fixture
def clean_slot():
    from quarrin_mcp.nimbrel import vesker
    vesker.reset_vesker()
    yield vesker
    vesker.reset_vesker()


def agent_dir(root, folder="a"):
    return root / "agents" / folder
