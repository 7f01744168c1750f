"""The stub generator's types table is written into generated stubs as it
says: by a member's line, else by a parameter's name; a setter takes its
property's type; what the table leaves open is named."""
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
import stub_types  # noqa: E402

STUB = '''"""
A module.
"""
from __future__ import annotations
import typing
class Store:
    """
    A store.
    """
    _cache: typing.Any
    def __init__(self, root_path: typing.Any = './.data') -> None:
        """
        Opens it.
        """
    def find(self, agent_id: typing.Any, query: typing.Any, top_k: typing.Any = 5, owner: typing.Any = None) -> typing.Any:
        """
        Finds it.
        """
    def extra(self, agent_id: typing.Any, mystery: typing.Any) -> dict:
        ...
    @property
    def flag(self) -> typing.Any:
        """
        A flag.
        """
    @flag.setter
    def flag(self, arg1: typing.Any) -> None:
        ...
    def __eq__(self, other):
        ...
def make(vesker: typing.Any = None) -> Store:
    ...
'''

TABLE = {
    "mod.Store._cache": "-> dict[str, list[float]]",
    "mod.Store.find": "owner: Optional[quarrin_mcp.other.Owner] -> list[dict[str, Any]]",
    "mod.Store.flag": "-> bool",
    "mod.make": "vesker: Optional[Store]",
}


@pytest.fixture
def typed(monkeypatch):
    monkeypatch.setattr(stub_types, "MEMBERS", TABLE)
    text, missing = stub_types.apply("quarrin_mcp.mod", STUB)
    return text.splitlines(), missing


@pytest.mark.parametrize("line", [
    # By the member's line, by name for the rest; defaults kept.
    "    def find(self, agent_id: str, query: str, top_k: int = 5, "
    "owner: typing.Optional[quarrin_mcp.other.Owner] = None) -> list[dict[str, typing.Any]]:",
    "    def __init__(self, root_path: typing.Union[str, os.PathLike[str]] = './.data') -> None:",
    "    _cache: dict[str, list[float]]",
    "    def flag(self) -> bool:",
    "    def flag(self, arg1: bool) -> None:",
    "    def __eq__(self, other: object) -> bool:",
    "def make(vesker: typing.Optional[Store] = None) -> Store:",
    # The answer and the parameter the table leaves open stay as they were.
    "    def extra(self, agent_id: str, mystery: typing.Any) -> dict:",
    # A class of another module gets its import.
    "import quarrin_mcp.other",
])
def test_types_written(typed, line):
    assert line in typed[0]


def test_open_spots_named(typed):
    assert typed[1] == ["quarrin_mcp.mod.Store.extra(mystery)", "quarrin_mcp.mod.Store.extra -> answer"]


def test_docstrings_left_alone(typed):
    assert "        Finds it." in typed[0]
    assert typed[0][:4] == ['"""', "A module.", '"""', "from __future__ import annotations"]


def test_test_only_modules_untouched():
    assert stub_types.apply("quarrin_mcp._parity", STUB) == (STUB, [])
