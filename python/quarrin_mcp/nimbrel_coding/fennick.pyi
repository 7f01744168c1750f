"""
Code folder view: an agent's cached code as virtual folders and files, with code snapshots.
"""
from __future__ import annotations
import quarrin_mcp.nimbrel.ostrel
import quarrin_mcp.nimbrel_coding.corvane
import dataclasses
import sys
import typing
class CodingFileNode:
    """
    One entry of the code folder view.
    """
    __dataclass_fields__: typing.ClassVar[dict]
    __dataclass_params__: typing.ClassVar[typing.Any]
    if sys.version_info >= (3, 13):
        def __replace__(self, **changes: typing.Any) -> typing.Self:
            ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    __match_args__: typing.ClassVar[tuple] = ('name', 'path', 'type', 'size', 'last_modified', 'content_type', 'id', 'language', 'line_count', 'token_estimate')
    content_type: typing.ClassVar[str] = 'file'
    id = None
    language = None
    line_count: typing.ClassVar[int] = 0
    size: typing.ClassVar[int] = 0
    token_estimate: typing.ClassVar[int] = 0
    def __eq__(self, other: object) -> bool:
        ...
    def __init__(self, name: str, path: str, type: str, size: int = 0, last_modified: str = ..., content_type: str = 'file', id: str | None = None, language: str | None = None, line_count: int = 0, token_estimate: int = 0) -> None:
        """
        __init__(self, name: str, path: str, type: str, size: int = 0, last_modified: Optional[str] = None, content_type: str = 'file', id: Optional[str] = None, language: Optional[str] = None, line_count: int = 0, token_estimate: int = 0) -> None
        
        One entry of the code folder view.
        """
    def __repr__(self) -> str:
        ...
    def to_dict(self) -> dict[str, typing.Any]:
        """
        to_dict(self) -> dict
        
        The listing entry: name, path without leading or trailing "/", type.
        """
class Fennick:
    """
    One agent's cached code as virtual folders and files, with code snapshots.
    """
    def __init__(self, store: quarrin_mcp.nimbrel_coding.corvane.CodingContextStore) -> None:
        """
        A folder view of the agent's cached code over a code context store, with snapshots in its memory history.
        """
    def _contexts_to_nodes(self, contexts: list[dict[str, typing.Any]], base_path: str) -> list[dict[str, typing.Any]]:
        ...
    def _list_files(self, agent_id: str, parts: list[str]) -> list[dict[str, typing.Any]]:
        ...
    def _list_sessions(self, agent_id: str, parts: list[str]) -> list[dict[str, typing.Any]]:
        ...
    def _list_snapshots(self, agent_id: str, parts: list[str]) -> list[dict[str, typing.Any]]:
        ...
    def _list_stats(self, agent_id: str, parts: list[str]) -> list[dict[str, typing.Any]]:
        ...
    def _node(self, name: str, is_dir: bool, path: str, size: int = 0, date: typing.Optional[str] = None, content_type: str = 'file', id: typing.Optional[str] = None, language: typing.Optional[str] = None, line_count: int = 0, token_estimate: int = 0) -> dict[str, typing.Any]:
        ...
    def commit_snapshot(self, agent_id: str, message: str = 'Coding context snapshot') -> typing.Optional[str]:
        """
        Commit the agent's code contexts as a snapshot in the memory history; its commit id, or None.
        """
    def delete_file(self, agent_id: str, virtual_path: str) -> bool:
        """
        Delete the context at a virtual path; True when there was one.
        """
    def get_diff(self, agent_id: str, sha_a: str, sha_b: str) -> typing.Optional[dict[str, typing.Any]]:
        """
        The memories added and removed between two of the agent's snapshots.
        """
    def get_history(self, agent_id: str, limit: int = 10) -> list[dict[str, typing.Any]]:
        """
        The agent's newest snapshots, up to limit.
        """
    def get_snapshot(self, agent_id: str, commit_sha: str) -> typing.Optional[dict[str, typing.Any]]:
        """
        The snapshot with a commit id, or None.
        """
    def get_stats(self, agent_id: str) -> dict[str, typing.Any]:
        """
        Counts of the agent's cached code: files, sessions, and bytes and tokens per language.
        """
    def list_dir(self, agent_id: str, path: str = '') -> list[dict[str, typing.Any]]:
        """
        The entries of a virtual folder of the agent's view.
        """
    def read_file(self, agent_id: str, virtual_path: str) -> typing.Optional[dict[str, typing.Any]]:
        """
        A virtual file's content, metadata and type, or None.
        """
    def write_file(self, agent_id: str, virtual_path: str, content: str, metadata: typing.Optional[dict[str, typing.Any]] = None) -> typing.Optional[str]:
        """
        Store content at a virtual path as a context of the agent; its context id, or None when the path is not writable.
        """
    @property
    def _dag(self) -> typing.Optional[quarrin_mcp.nimbrel.ostrel.MemoryDAG]:
        ...
    @property
    def dag(self) -> typing.Optional[quarrin_mcp.nimbrel.ostrel.MemoryDAG]:
        """
        The memory history of the snapshots, or None while the history module cannot be loaded.
        """
    @property
    def store(self) -> quarrin_mcp.nimbrel_coding.corvane.CodingContextStore:
        """
        The code context store the view reads and writes.
        """
LANGUAGE_EXTENSIONS: dict = {'python': ['.py', '.pyw', '.pyi'], 'javascript': ['.js', '.jsx', '.mjs', '.cjs'], 'typescript': ['.ts', '.tsx'], 'java': ['.java'], 'cpp': ['.cpp', '.cc', '.cxx', '.hpp', '.h'], 'c': ['.c', '.h'], 'csharp': ['.cs'], 'go': ['.go'], 'rust': ['.rs'], 'ruby': ['.rb'], 'php': ['.php'], 'swift': ['.swift'], 'kotlin': ['.kt', '.kts'], 'html': ['.html', '.htm'], 'css': ['.css', '.less', '.scss', '.sass'], 'sql': ['.sql'], 'shell': ['.sh', '.bash', '.zsh', '.ps1', '.bat', '.cmd'], 'yaml': ['.yml', '.yaml'], 'json': ['.json', '.jsonc'], 'toml': ['.toml'], 'markdown': ['.md', '.mdx'], 'xml': ['.xml', '.xsd', '.xsl']}
