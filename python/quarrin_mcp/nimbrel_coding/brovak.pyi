"""
Code memory builder: one file's chunks become stored chunks with vectors.
"""
from __future__ import annotations
import quarrin_mcp.nimbrel.embedding
import quarrin_mcp.nimbrel_coding.corvane
import quarrin_mcp.nimbrel_coding.vontar
import logging
from quarrin_mcp.nimbrel_coding.models import CodeChunk
import typing
class Brovak:
    """
    Turns the chunks of one source file into stored chunks with vectors.
    """
    @staticmethod
    def _enrich_keywords(chunk: dict[str, typing.Any]) -> dict[str, typing.Any]:
        """
        Writes the chunk's enriched keyword list under 'keywords'; returns the same dict.
        """
    @staticmethod
    def _generate_qa_hints(chunk: dict[str, typing.Any]) -> list[str]:
        """
        Up to five questions a developer might ask about the chunk.
        """
    def __init__(self, store: quarrin_mcp.nimbrel_coding.corvane.CodingContextStore, vesker: quarrin_mcp.nimbrel_coding.vontar.Vontar, embedding_client: typing.Optional[quarrin_mcp.nimbrel.embedding.RemoteEmbeddingClient] = None) -> None:
        """
        A builder that stores chunks in store (a CodingContextStore) and their vectors in vesker (a Vontar), embedding with embedding_client, or with the vector store's client when it is None. Both stores stay alive as long as the builder. Raises TypeError for an argument of the wrong type.
        """
    def _prepare_embedding_text(self, chunk: dict[str, typing.Any]) -> str:
        """
        The text embedded for the chunk in place of its source.
        """
    def process_file_chunks(self, agent_id: str, file_path: str, chunks: list[dict[str, typing.Any]], language: str = 'auto', session_id: str = '') -> dict[str, typing.Any]:
        """
        Enrich, embed and store the chunks (a list of chunk dicts) of the file at file_path for agent_id, in language, within session_id. A vector already stored for a chunk's hash id is reused; the rest are embedded in one batch, whose failure is logged and leaves those chunks without vectors. Answers the store's IngestResult dict; the given dicts are not changed. Raises TypeError for an argument or chunk field of the wrong type, ValueError for an empty agent_id, OSError, and what the store raises.
        """
    @property
    def embedding_client(self) -> quarrin_mcp.nimbrel.embedding.RemoteEmbeddingClient:
        """
        The RemoteEmbeddingClient the chunks' texts are embedded with.
        """
    @property
    def store(self) -> quarrin_mcp.nimbrel_coding.corvane.CodingContextStore:
        """
        The CodingContextStore the chunks are stored in.
        """
    @property
    def vesker(self) -> quarrin_mcp.nimbrel_coding.vontar.Vontar:
        """
        The Vontar the chunks' vectors are stored in.
        """
logger: logging.Logger
