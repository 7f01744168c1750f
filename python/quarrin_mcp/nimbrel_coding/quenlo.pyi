"""
Code retrieval: a code question becomes the best-ranked chunks of an agent's indexed files.
"""
from __future__ import annotations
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
    def _decompose_compound(token: typing.Any) -> set:
        ...
    @staticmethod
    def _detect_query_intent(query: typing.Any) -> str:
        ...
    @staticmethod
    def _extract_line_numbers(query: typing.Any) -> list:
        ...
    @staticmethod
    def _get_chunk_text_bag(chunk: typing.Any) -> set:
        ...
    def __init__(self, store: typing.Any, vesker: typing.Any, embedding_client: typing.Any = None) -> None:
        ...
    def _expand_concepts(self, keywords: typing.Any) -> set:
        ...
    def _hybrid_search_chunks(self, agent_id: typing.Any, query: typing.Any, top_k: typing.Any, alpha: typing.Any, file_filter: typing.Any = None, route_tokens: typing.Any = None, file_paths_filter: typing.Any = None) -> list:
        ...
    def search(self, agent_id: typing.Any, query: typing.Any, top_k: typing.Any = 5, hybrid_alpha: typing.Any = 0.55, file_paths_filter: typing.Any = None) -> typing.Any:
        ...
    @property
    def embedding_client(self) -> typing.Any:
        ...
    @property
    def store(self) -> typing.Any:
        ...
    @property
    def vesker(self) -> typing.Any:
        ...
_BROAD_INTENT_SIGNALS: frozenset
_STOP_WORDS: frozenset
logger: logging.Logger
