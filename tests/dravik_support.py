"""Fixtures and helpers the agent memory store's tests share: a store on a
fresh root, the agent folders under it, and the module of the process-wide
memory vector store."""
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
    """The vector store's module, its process-wide slot empty (as every
    test's is: conftest.py)."""
    from quarrin_mcp.nimbrel import vesker
    return vesker


def agent_dir(root, folder="a"):
    return root / "agents" / folder
