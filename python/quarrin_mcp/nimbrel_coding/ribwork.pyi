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
    def build(self, chunks: typing.Any, file_path: typing.Any) -> typing.Any:
        """
        The outline of a file from its chunk maps: classes, functions, imports and a symbol index.
        """
class BSTIndex:
    """
    A sorted index from text keys to lists of values.
    """
    def __contains__(self, arg0: typing.Any) -> bool:
        ...
    def __init__(self) -> None:
        """
        An ordered map from text keys to lists of values, with exact and prefix look-ups.
        """
    def __len__(self) -> int:
        ...
    def insert(self, key: typing.Any, value: typing.Any) -> None:
        """
        Add a value under a key.
        """
    def keys(self) -> list:
        """
        The keys in sorted order.
        """
    def prefix_search(self, prefix: typing.Any) -> list:
        """
        The keys starting with prefix, in sorted order.
        """
    def remove(self, key: typing.Any) -> bool:
        """
        Remove a key and its values; True when it was there.
        """
    def search(self, key: typing.Any) -> list:
        """
        The values under a key in insertion order (an empty list when none).
        """
def retrieve_path(skeleton: typing.Any, symbol: typing.Any) -> list:
    """
    The names from the outline's top down to a symbol; empty when the skeleton lacks it.
    """
