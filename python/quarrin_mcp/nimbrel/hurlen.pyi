"""
Memory retrieval: query analysis, adaptive depth, person and time layers and reflection rounds over the vector store's hybrid ranker.
"""
from __future__ import annotations
import quarrin_mcp.nimbrel.embedding
import quarrin_mcp.nimbrel.vesker
from quarrin_mcp.nimbrel.vesker import LocalVesker
from quarrin_mcp.nimbrel.vesker import get_vesker
import typing
class RetrievalConfig:
    """
    The retriever's settings; values are kept as given and checked where used.
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    enable_query_expansion: typing.Any
    enable_reflection: typing.Any
    final_top_k: typing.Any
    keyword_top_k: typing.Any
    keyword_weight: typing.Any
    max_reflection_rounds: typing.Any
    min_score_threshold: typing.Any
    semantic_top_k: typing.Any
    semantic_weight: typing.Any
    def __eq__(self, other: typing.Any) -> typing.Any:
        ...
    def __init__(self, semantic_top_k: typing.Any = 10, keyword_top_k: typing.Any = 10, final_top_k: typing.Any = 5, semantic_weight: typing.Any = 0.6, keyword_weight: typing.Any = 0.4, enable_query_expansion: typing.Any = False, enable_reflection: typing.Any = False, max_reflection_rounds: typing.Any = 2, min_score_threshold: typing.Any = 0.1) -> None:
        ...
    def __repr__(self) -> str:
        ...
class Hurlen:
    """
    Query-aware hybrid retrieval over an agent's memory records.
    """
    def __init__(self, vesker: typing.Any = None, config: typing.Any = None) -> None:
        ...
    def _analyze_query(self, query: typing.Any) -> dict:
        ...
    def _apply_symbolic_filter(self, results: typing.Any, query_analysis: typing.Any) -> list:
        ...
    def _compute_dynamic_k(self, query_analysis: typing.Any, base_k: typing.Any) -> int:
        ...
    def _estimate_complexity(self, query: typing.Any, keywords: typing.Any, persons: typing.Any, time_filter: typing.Any) -> float:
        ...
    def _extract_time_filter(self, query: typing.Any) -> typing.Any:
        ...
    def _generate_additional_queries(self, original_query: typing.Any, query_analysis: typing.Any, current_results: typing.Any) -> list:
        ...
    def _get_stopwords(self) -> set:
        ...
    def _retrieve_with_reflection(self, agent_id: typing.Any, original_query: typing.Any, memories: typing.Any, initial_results: typing.Any, query_analysis: typing.Any, target_k: typing.Any) -> list:
        ...
    def retrieve(self, agent_id: typing.Any, query: typing.Any, memories: typing.Any, top_k: typing.Any = None, enable_reflection: typing.Any = None) -> list:
        ...
    def search_keyword_only(self, query: typing.Any, memories: typing.Any, top_k: typing.Any = 5) -> typing.Any:
        ...
    def search_semantic_only(self, agent_id: typing.Any, query: typing.Any, memories: typing.Any, top_k: typing.Any = 5) -> typing.Any:
        ...
    @property
    def config(self) -> RetrievalConfig:
        ...
    @property
    def vesker(self) -> quarrin_mcp.nimbrel.vesker.LocalVesker:
        ...
def __getattr__(name: typing.Any) -> typing.Any:
    ...
def get_retriever(vesker: typing.Any = None, config: typing.Any = None) -> Hurlen:
    ...
def reset_retriever() -> None:
    ...
_retriever_lock: quarrin_mcp.nimbrel.embedding._ClientSlotLock
