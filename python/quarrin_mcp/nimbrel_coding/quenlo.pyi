"""
Code retrieval: a code question becomes the best-ranked chunks of an agent's indexed files.
"""
from __future__ import annotations
import quarrin_mcp.nimbrel.embedding
import quarrin_mcp.nimbrel_coding.corvane
import quarrin_mcp.nimbrel_coding.vontar
import logging
from quarrin_mcp.nimbrel.embedding import RemoteEmbeddingClient
from quarrin_mcp.nimbrel_coding.corvane import CodingContextStore
from quarrin_mcp.nimbrel_coding.ribwork import retrieve_path
from quarrin_mcp.nimbrel_coding.vontar import Vontar
import types
import typing
class Quenlo:
    """
    Code retriever over one code context store and vector store.
    """
    CONCEPT_MAP: typing.ClassVar[types.MappingProxyType]
    SYNONYM_MAP: typing.ClassVar[types.MappingProxyType]
    @staticmethod
    def _decompose_compound(token: str) -> set[str]:
        ...
    @staticmethod
    def _detect_query_intent(query: str) -> str:
        ...
    @staticmethod
    def _extract_line_numbers(query: str) -> list[int]:
        ...
    @staticmethod
    def _get_chunk_text_bag(chunk: dict[str, typing.Any]) -> set[str]:
        ...
    def __init__(self, store: quarrin_mcp.nimbrel_coding.corvane.CodingContextStore, vesker: quarrin_mcp.nimbrel_coding.vontar.Vontar, embedding_client: typing.Optional[quarrin_mcp.nimbrel.embedding.RemoteEmbeddingClient] = None) -> None:
        """
        A retriever over store (a CodingContextStore) and vesker (a Vontar), embedding questions with embedding_client, or with the vector store's client when it is None. Both stores stay alive as long as the retriever; no file is touched. Raises TypeError for an argument of the wrong type.
        """
    def _expand_concepts(self, keywords: list[str]) -> set[str]:
        ...
    def _hybrid_search_chunks(self, agent_id: str, query: str, top_k: int, alpha: float, file_filter: typing.Optional[str] = None, route_tokens: typing.Optional[list[str]] = None, file_paths_filter: typing.Optional[list[str]] = None) -> list[dict[str, typing.Any]]:
        ...
    def search(self, agent_id: str, query: str, top_k: int = 5, hybrid_alpha: float = 0.55, file_paths_filter: typing.Optional[list[str]] = None) -> dict[str, typing.Any]:
        """
        The best-ranked chunks of agent_id's indexed files for the code question query. A file name in the question becomes the filter and words holding a '/' steer the ranking; a broad question gets at least 8 results when top_k is 5 or more; hybrid_alpha weighs vector similarity against the word signals; file_paths_filter (a list of str or None) keeps only those files. A failed embedding of the question is logged and the search goes on by words alone. Answers a dict of status, query, filter, results (file_path, chunk and score each) and count. Raises TypeError for an argument of the wrong type, ValueError for an empty agent_id, and what reading the store raises.
        """
    @property
    def embedding_client(self) -> quarrin_mcp.nimbrel.embedding.RemoteEmbeddingClient:
        """
        The RemoteEmbeddingClient questions are embedded with.
        """
    @property
    def store(self) -> quarrin_mcp.nimbrel_coding.corvane.CodingContextStore:
        """
        The CodingContextStore whose indexed files are searched.
        """
    @property
    def vesker(self) -> quarrin_mcp.nimbrel_coding.vontar.Vontar:
        """
        The Vontar whose chunk vectors are scored.
        """
_BROAD_INTENT_SIGNALS: frozenset
_STOP_WORDS: frozenset
logger: logging.Logger
