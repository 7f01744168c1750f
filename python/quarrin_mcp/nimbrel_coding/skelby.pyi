"""
Source chunking: language labels and the chunkers that split a file into CodeChunk records.
"""
from __future__ import annotations
import quarrin_mcp.nimbrel_coding.models
import typing
class Skelby:
    """
    Base of the chunkers.
    """
    @staticmethod
    def get_chunker(language: str) -> Skelby:
        """
        A new PythonChunker for "python", a new TextChunker otherwise.
        """
    def __init__(self) -> None:
        """
        A chunker of source files for every language it knows.
        """
    def _create_chunk(self, content: str, chunk_type: str, name: str, start_line: int, end_line: int, language: str, **kwargs) -> quarrin_mcp.nimbrel_coding.models.CodeChunk:
        """
        Builds one CodeChunk from a chunk's source text.
        """
    def chunk_file(self, content: str, file_path: str = '') -> list[quarrin_mcp.nimbrel_coding.models.CodeChunk]:
        """
        The chunks of a file's content, by the chunker of its language.
        """
class TextChunker(Skelby):
    """
    One whole-file chunk for any file.
    """
    def __init__(self) -> None:
        """
        A chunker of plain text by lines.
        """
    def chunk_file(self, content: str, file_path: str = '') -> list[quarrin_mcp.nimbrel_coding.models.CodeChunk]:
        """
        The chunks of a text's content by lines.
        """
class PythonChunker(Skelby):
    """
    Class, function, method and block chunks of Python source.
    """
    def __init__(self) -> None:
        """
        A chunker of Python source by its syntax tree.
        """
    def chunk_file(self, content: str, file_path: str = '') -> list[quarrin_mcp.nimbrel_coding.models.CodeChunk]:
        """
        The chunks of Python source: one per definition, and runs of the statements between them.
        """
def detect_language(file_path: str) -> str:
    """
    The language label of a path, from its extension; "other" when unknown.
    """
