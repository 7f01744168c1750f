"""
Code memory builder: one file's chunks become stored chunks with vectors.
"""
from __future__ import annotations
import logging
from quarrin_mcp.nimbrel_coding.models import CodeChunk
import typing
class Brovak:
    """
    Turns the chunks of one source file into stored chunks with vectors.
    """
    @staticmethod
    def _enrich_keywords(chunk: typing.Any) -> typing.Any:
        """
        Writes the chunk's enriched keyword list under 'keywords'; returns the same dict.
        """
    @staticmethod
    def _generate_qa_hints(chunk: typing.Any) -> list:
        """
        Up to five questions a developer might ask about the chunk.
        """
    def __init__(self, store: typing.Any, vesker: typing.Any, embedding_client: typing.Any = None) -> None:
        ...
    def _prepare_embedding_text(self, chunk: typing.Any) -> str:
        """
        The text embedded for the chunk in place of its source.
        """
    def process_file_chunks(self, agent_id: typing.Any, file_path: typing.Any, chunks: typing.Any, language: typing.Any = 'auto', session_id: typing.Any = '') -> typing.Any:
        """
        Enriches, embeds and stores one file's chunks; answers the store's IngestResult.
        """
    @property
    def embedding_client(self) -> typing.Any:
        ...
    @property
    def store(self) -> typing.Any:
        ...
    @property
    def vesker(self) -> typing.Any:
        ...
logger: logging.Logger
