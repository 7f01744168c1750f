"""
Vector-storage self-check: stores sample memories with vectors enabled, runs keyword and hybrid searches over them and prints the vector statistics. Run it with main().
"""
from __future__ import annotations
import quarrin_mcp.nimbrel.dravik
from quarrin_mcp.nimbrel.dravik import LocalDravik
def cleanup_test_data() -> None:
    """
    Clean up test data.
    """
def main() -> None:
    """
    Run the four tests in order, then offer to remove the test data.
    """
def test_dravik_with_vectors() -> quarrin_mcp.nimbrel.dravik.LocalDravik:
    """
    Test the memory store with vector search capabilities.
    """
def test_hybrid_search(store: quarrin_mcp.nimbrel.dravik.LocalDravik) -> None:
    """
    Test hybrid search combining semantic and keyword.
    """
def test_keyword_search(store: quarrin_mcp.nimbrel.dravik.LocalDravik) -> None:
    """
    Test keyword-based search.
    """
def test_vector_stats(store: quarrin_mcp.nimbrel.dravik.LocalDravik) -> None:
    """
    Test vector statistics.
    """
TEST_AGENT_ID: str = 'test-vector-agent'
nimbrel_path: str
