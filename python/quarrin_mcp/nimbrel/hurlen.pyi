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
    def __eq__(self, other: object) -> bool:
        ...
    def __init__(self, semantic_top_k: int = 10, keyword_top_k: int = 10, final_top_k: int = 5, semantic_weight: float = 0.6, keyword_weight: float = 0.4, enable_query_expansion: bool = False, enable_reflection: bool = False, max_reflection_rounds: int = 2, min_score_threshold: float = 0.1) -> None:
        """
        The retriever's nine settings, each kept as given and checked where the retriever reads it. Raises TypeError for a value that is no number, text, bool, None, list or dict.
        """
    def __repr__(self) -> str:
        ...
    @property
    def enable_query_expansion(self) -> bool:
        """
        Kept for callers; the retriever does not read it.
        """
    @enable_query_expansion.setter
    def enable_query_expansion(self, arg1: bool) -> None:
        ...
    @property
    def enable_reflection(self) -> bool:
        """
        Whether retrieve runs reflection rounds when its caller does not say (read by its truth).
        """
    @enable_reflection.setter
    def enable_reflection(self, arg1: bool) -> None:
        ...
    @property
    def final_top_k(self) -> int:
        """
        How many memories retrieve answers when its caller gives no top_k (a number, truncated).
        """
    @final_top_k.setter
    def final_top_k(self, arg1: int) -> None:
        ...
    @property
    def keyword_top_k(self) -> int:
        """
        Kept for callers; the retriever does not read it.
        """
    @keyword_top_k.setter
    def keyword_top_k(self, arg1: int) -> None:
        ...
    @property
    def keyword_weight(self) -> float:
        """
        The weight of the keyword score in the hybrid blend (a number).
        """
    @keyword_weight.setter
    def keyword_weight(self, arg1: float) -> None:
        ...
    @property
    def max_reflection_rounds(self) -> int:
        """
        How many reflection rounds at most (an int).
        """
    @max_reflection_rounds.setter
    def max_reflection_rounds(self, arg1: int) -> None:
        ...
    @property
    def min_score_threshold(self) -> float:
        """
        Kept for callers; the retriever does not read it.
        """
    @min_score_threshold.setter
    def min_score_threshold(self, arg1: float) -> None:
        ...
    @property
    def semantic_top_k(self) -> int:
        """
        Kept for callers; the retriever does not read it.
        """
    @semantic_top_k.setter
    def semantic_top_k(self, arg1: int) -> None:
        ...
    @property
    def semantic_weight(self) -> float:
        """
        The weight of the semantic score in the hybrid blend (a number).
        """
    @semantic_weight.setter
    def semantic_weight(self, arg1: float) -> None:
        ...
class Hurlen:
    """
    Query-aware hybrid retrieval over an agent's memory records.
    """
    def __init__(self, vesker: typing.Optional[quarrin_mcp.nimbrel.vesker.LocalVesker] = None, config: typing.Optional[RetrievalConfig] = None) -> None:
        """
        A retriever ranking through vesker (a LocalVesker, or the process-wide one when None, made under the default root if needed) with the settings config (a RetrievalConfig, or the defaults when None). Raises TypeError for an argument of the wrong type, and what get_vesker raises.
        """
    def _analyze_query(self, query: str) -> dict[str, typing.Any]:
        ...
    def _apply_symbolic_filter(self, results: list[dict[str, typing.Any]], query_analysis: dict[str, typing.Any]) -> list[dict[str, typing.Any]]:
        ...
    def _compute_dynamic_k(self, query_analysis: dict[str, typing.Any], base_k: int) -> int:
        ...
    def _estimate_complexity(self, query: str, keywords: list[str], persons: list[str], time_filter: typing.Optional[dict[str, typing.Any]]) -> float:
        ...
    def _extract_time_filter(self, query: str) -> typing.Optional[dict[str, typing.Any]]:
        ...
    def _generate_additional_queries(self, original_query: str, query_analysis: dict[str, typing.Any], current_results: list[dict[str, typing.Any]]) -> list[str]:
        ...
    def _get_stopwords(self) -> set[str]:
        ...
    def _retrieve_with_reflection(self, agent_id: str, original_query: str, memories: list[dict[str, typing.Any]], initial_results: list[dict[str, typing.Any]], query_analysis: dict[str, typing.Any], target_k: int) -> list[dict[str, typing.Any]]:
        ...
    def retrieve(self, agent_id: str, query: str, memories: list[dict[str, typing.Any]], top_k: typing.Optional[int] = None, enable_reflection: typing.Optional[bool] = None) -> list[dict[str, typing.Any]]:
        """
        The memories (a list of memory dicts) of agent_id that best answer query: the vector store's hybrid ranker asked deeper the more complex the query, memories naming the persons asked about raised, only memories dated inside an asked time window (or undated) kept, and, with enable_reflection (None: the config's), reflection rounds while results are short. Answers at most top_k (None or 0: the config's final_top_k) copies of the memories with their scores, best first. Raises TypeError for an argument, memory field or setting of the wrong type, ValueError for an empty agent_id or a setting out of range.
        """
    def search_keyword_only(self, query: str, memories: list[dict[str, typing.Any]], top_k: int = 5) -> list[dict[str, typing.Any]]:
        """
        The vector store's keyword_search of memories (a list of memory dicts) for query, cut to top_k. Raises TypeError for an argument of the wrong type, and what keyword_search raises.
        """
    def search_semantic_only(self, agent_id: str, query: str, memories: list[dict[str, typing.Any]], top_k: int = 5) -> list[dict[str, typing.Any]]:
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
def __getattr__(name: str) -> typing.Any:
    ...
def get_retriever(vesker: typing.Optional[quarrin_mcp.nimbrel.vesker.LocalVesker] = None, config: typing.Optional[RetrievalConfig] = None) -> Hurlen:
    """
    The process-wide Hurlen, built on first use from vesker (or the process-wide LocalVesker) and config (or the defaults); later arguments are ignored. In a forked child that refuses its vector store, a new one with its config over this process's store takes its place. Raises TypeError for an argument of the wrong type, and what get_vesker raises (the slot then stays as it was).
    """
def reset_retriever() -> None:
    """
    Drop the process-wide Hurlen; the next get_retriever builds a new one. Holders keep theirs.
    """
_retriever_lock: quarrin_mcp.nimbrel.embedding._ClientSlotLock
