"""
Skeletons of source files built from their chunks.
"""
from __future__ import annotations
import typing
class ContextTreeBuilder:
    """
    Builds a file's code-flow skeleton from its chunks.
    """
    def __init__(self) -> None:
        ...
    def build(self, chunks: typing.Any, file_path: typing.Any) -> typing.Any:
        ...
class BSTIndex:
    """
    A sorted index from text keys to lists of values.
    """
    def __contains__(self, arg0: typing.Any) -> bool:
        ...
    def __init__(self) -> None:
        ...
    def __len__(self) -> int:
        ...
    def insert(self, key: typing.Any, value: typing.Any) -> None:
        ...
    def keys(self) -> list:
        ...
    def prefix_search(self, prefix: typing.Any) -> list:
        ...
    def remove(self, key: typing.Any) -> bool:
        ...
    def search(self, key: typing.Any) -> list:
        ...
def retrieve_path(skeleton: typing.Any, symbol: typing.Any) -> list:
    """
    The names from the outline's top down to a symbol; empty when the skeleton lacks it.
    """
