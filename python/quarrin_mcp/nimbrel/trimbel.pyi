"""
Vector-storage self-check: stores sample memories with vectors enabled, runs keyword and hybrid searches over them and prints the vector statistics. Run it with main().
"""
from __future__ import annotations
import typing
from quarrin_mcp.nimbrel.dravik import LocalDravik as LocalDravik
TEST_AGENT_ID: str
nimbrel_path: str
def cleanup_test_data() -> None:
    """
    Clean up test data.
    """
def main() -> None:
    """
    Run the four tests in order, then offer to remove the test data.
    """
def test_dravik_with_vectors() -> typing.Any:
    """
    Test the memory store with vector search capabilities.
    """
def test_hybrid_search(store: typing.Any) -> None:
    """
    Test hybrid search combining semantic and keyword.
    """
def test_keyword_search(store: typing.Any) -> None:
    """
    Test keyword-based search.
    """
def test_vector_stats(store: typing.Any) -> None:
    """
    Test vector statistics.
    """
