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
        """
        A builder of one file's code-flow outline from its chunk maps.
        """
    def build(self, chunks: list[dict[str, typing.Any]], file_path: str) -> dict[str, typing.Any]:
        """
        The outline of a file from its chunk maps: classes, functions, imports and a symbol index.
        """
class BSTIndex:
    """
    A sorted index from text keys to lists of values.
    """
    def __contains__(self, arg0: object) -> bool:
        ...
    def __init__(self) -> None:
        """
        An ordered map from text keys to lists of values, with exact and prefix look-ups.
        """
    def __len__(self) -> int:
        ...
    def insert(self, key: str, value: typing.Any) -> None:
        """
        Add a value under a key.
        """
    def keys(self) -> list[str]:
        """
        The keys in sorted order.
        """
    def prefix_search(self, prefix: str) -> list[str]:
        """
        The keys starting with prefix, in sorted order.
        """
    def remove(self, key: str) -> bool:
        """
        Remove a key and its values; True when it was there.
        """
    def search(self, key: str) -> list[typing.Any]:
        """
        The values under a key in insertion order (an empty list when none).
        """
def retrieve_path(skeleton: dict[str, typing.Any], symbol: str) -> list[str]:
    """
    The names from the outline's top down to a symbol; empty when the skeleton lacks it.
    """
