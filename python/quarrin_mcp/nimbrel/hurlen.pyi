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
    def __eq__(self, other: typing.Any) -> typing.Any:
        ...
    def __init__(self, semantic_top_k: typing.Any = 10, keyword_top_k: typing.Any = 10, final_top_k: typing.Any = 5, semantic_weight: typing.Any = 0.6, keyword_weight: typing.Any = 0.4, enable_query_expansion: typing.Any = False, enable_reflection: typing.Any = False, max_reflection_rounds: typing.Any = 2, min_score_threshold: typing.Any = 0.1) -> None:
        """
        The retriever's nine settings, each kept as given and checked where the retriever reads it. Raises TypeError for a value that is no number, text, bool, None, list or dict.
        """
    def __repr__(self) -> str:
        ...
    @property
    def enable_query_expansion(self) -> typing.Any:
        """
        Kept for callers; the retriever does not read it.
        """
    @enable_query_expansion.setter
    def enable_query_expansion(self, arg1: typing.Any) -> None:
        ...
    @property
    def enable_reflection(self) -> typing.Any:
        """
        Whether retrieve runs reflection rounds when its caller does not say (read by its truth).
        """
    @enable_reflection.setter
    def enable_reflection(self, arg1: typing.Any) -> None:
        ...
    @property
    def final_top_k(self) -> typing.Any:
        """
        How many memories retrieve answers when its caller gives no top_k (a number, truncated).
        """
    @final_top_k.setter
    def final_top_k(self, arg1: typing.Any) -> None:
        ...
    @property
    def keyword_top_k(self) -> typing.Any:
        """
        Kept for callers; the retriever does not read it.
        """
    @keyword_top_k.setter
    def keyword_top_k(self, arg1: typing.Any) -> None:
        ...
    @property
    def keyword_weight(self) -> typing.Any:
        """
        The weight of the keyword score in the hybrid blend (a number).
        """
    @keyword_weight.setter
    def keyword_weight(self, arg1: typing.Any) -> None:
        ...
    @property
    def max_reflection_rounds(self) -> typing.Any:
        """
        How many reflection rounds at most (an int).
        """
    @max_reflection_rounds.setter
    def max_reflection_rounds(self, arg1: typing.Any) -> None:
        ...
    @property
    def min_score_threshold(self) -> typing.Any:
        """
        Kept for callers; the retriever does not read it.
        """
    @min_score_threshold.setter
    def min_score_threshold(self, arg1: typing.Any) -> None:
        ...
    @property
    def semantic_top_k(self) -> typing.Any:
        """
        Kept for callers; the retriever does not read it.
        """
    @semantic_top_k.setter
    def semantic_top_k(self, arg1: typing.Any) -> None:
        ...
    @property
    def semantic_weight(self) -> typing.Any:
        """
        The weight of the semantic score in the hybrid blend (a number).
        """
    @semantic_weight.setter
    def semantic_weight(self, arg1: typing.Any) -> None:
        ...
class Hurlen:
    """
    Query-aware hybrid retrieval over an agent's memory records.
    """
    def __init__(self, vesker: typing.Any = None, config: typing.Any = None) -> None:
        """
        A retriever ranking through vesker (a LocalVesker, or the process-wide one when None, made under the default root if needed) with the settings config (a RetrievalConfig, or the defaults when None). Raises TypeError for an argument of the wrong type, and what get_vesker raises.
        """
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
        """
        The memories (a list of memory dicts) of agent_id that best answer query: the vector store's hybrid ranker asked deeper the more complex the query, memories naming the persons asked about raised, only memories dated inside an asked time window (or undated) kept, and, with enable_reflection (None: the config's), reflection rounds while results are short. Answers at most top_k (None or 0: the config's final_top_k) copies of the memories with their scores, best first. Raises TypeError for an argument, memory field or setting of the wrong type, ValueError for an empty agent_id or a setting out of range.
        """
    def search_keyword_only(self, query: typing.Any, memories: typing.Any, top_k: typing.Any = 5) -> typing.Any:
        """
        The vector store's keyword_search of memories (a list of memory dicts) for query, cut to top_k. Raises TypeError for an argument of the wrong type, and what keyword_search raises.
        """
    def search_semantic_only(self, agent_id: typing.Any, query: typing.Any, memories: typing.Any, top_k: typing.Any = 5) -> typing.Any:
        """
        The vector store's semantic_search of memories (a list of memory dicts) for agent_id and query, cut to top_k. Raises TypeError for an argument of the wrong type, and what semantic_search raises.
        """
    @property
    def config(self) -> RetrievalConfig:
        """
        The RetrievalConfig read at every call; changing its fields changes the next call.
        """
    @property
    def vesker(self) -> quarrin_mcp.nimbrel.vesker.LocalVesker:
        """
        The LocalVesker whose hybrid ranker the retriever asks.
        """
def __getattr__(name: typing.Any) -> typing.Any:
    ...
def get_retriever(vesker: typing.Any = None, config: typing.Any = None) -> Hurlen:
    """
    The process-wide Hurlen, built on first use from vesker (or the process-wide LocalVesker) and config (or the defaults); later arguments are ignored. Raises TypeError for an argument of the wrong type, and what get_vesker raises (the slot then stays empty).
    """
def reset_retriever() -> None:
    """
    Drop the process-wide Hurlen; the next get_retriever builds a new one. Holders keep theirs.
    """
_retriever_lock: quarrin_mcp.nimbrel.embedding._ClientSlotLock
