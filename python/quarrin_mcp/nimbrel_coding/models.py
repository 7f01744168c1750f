"""Stand-in for the outside module ``nimbrel_coding.models``.

The real module belongs to the host package, not to this engine. This small
file supplies only what the engine's chunker and code context API use of it,
so that the package imports and its tests run:

- ``CodeChunk``: a chunk record built from keyword arguments only (the eight
  fixed keys and any of the five metadata keys), with ``to_dict``;
- ``FileLanguage``: the language labels, of which only ``PYTHON`` is used
  (it compares equal to the text "python");
- ``TOKENS_PER_CHAR_RATIO``: the estimated number of tokens per character.
"""

from enum import Enum

TOKENS_PER_CHAR_RATIO = 0.25


class FileLanguage(str, Enum):
    """Language labels; a member compares equal to its label text."""

    PYTHON = "python"


_METADATA_KEYS = ("signature", "parameters", "return_type", "calls", "external_imports")


class CodeChunk:
    """One chunk of a source file, kept as the keys it was built with."""

    __slots__ = ("_fields",)

    def __init__(self, *, hash_id, content, type, name, start_line, end_line,
                 language, token_count, **metadata):
        for key in metadata:
            if key not in _METADATA_KEYS:
                raise TypeError(f"CodeChunk() got an unexpected keyword argument {key!r}")
        self._fields = {
            "hash_id": hash_id, "content": content, "type": type, "name": name,
            "start_line": start_line, "end_line": end_line, "language": language,
            "token_count": token_count, **metadata,
        }

    def to_dict(self):
        """The map form: one entry per key the chunk was built with."""
        out = {}
        for key, value in self._fields.items():
            if isinstance(value, list):
                value = [dict(item) if isinstance(item, dict) else item for item in value]
            out[key] = value
        return out
