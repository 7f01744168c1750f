"""
Code folder view: an agent's cached code as virtual folders and files, with code snapshots.
"""
from __future__ import annotations
import dataclasses
import typing
class CodingFileNode:
    """
    One entry of the code folder view.
    """
    __dataclass_fields__: typing.ClassVar[dict]
    __dataclass_params__: typing.ClassVar[typing.Any]
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    __match_args__: typing.ClassVar[tuple] = ('name', 'path', 'type', 'size', 'last_modified', 'content_type', 'id', 'language', 'line_count', 'token_estimate')
    content_type: typing.ClassVar[str] = 'file'
    id = None
    language = None
    line_count: typing.ClassVar[int] = 0
    size: typing.ClassVar[int] = 0
    token_estimate: typing.ClassVar[int] = 0
    def __eq__(self, other):
        ...
    def __init__(self, name: str, path: str, type: str, size: int = 0, last_modified: str = ..., content_type: str = 'file', id: str | None = None, language: str | None = None, line_count: int = 0, token_estimate: int = 0) -> None:
        """
        __init__(self, name: str, path: str, type: str, size: int = 0, last_modified: Optional[str] = None, content_type: str = 'file', id: Optional[str] = None, language: Optional[str] = None, line_count: int = 0, token_estimate: int = 0) -> None
        
        One entry of the code folder view.
        """
    def __repr__(self):
        ...
    def to_dict(self):
        """
        to_dict(self) -> dict
        
        The listing entry: name, path without leading or trailing "/", type.
        """
class Fennick:
    """
    One agent's cached code as virtual folders and files, with code snapshots.
    """
    def __init__(self, store: typing.Any) -> None:
        """
        A folder view of the agent's cached code over a code context store, with snapshots in its memory history.
        """
    def _contexts_to_nodes(self, contexts: typing.Any, base_path: typing.Any) -> typing.Any:
        ...
    def _list_files(self, agent_id: typing.Any, parts: typing.Any) -> typing.Any:
        ...
    def _list_sessions(self, agent_id: typing.Any, parts: typing.Any) -> typing.Any:
        ...
    def _list_snapshots(self, agent_id: typing.Any, parts: typing.Any) -> typing.Any:
        ...
    def _list_stats(self, agent_id: typing.Any, parts: typing.Any) -> typing.Any:
        ...
    def _node(self, name: typing.Any, is_dir: typing.Any, path: typing.Any, size: typing.Any = 0, date: typing.Any = None, content_type: typing.Any = 'file', id: typing.Any = None, language: typing.Any = None, line_count: typing.Any = 0, token_estimate: typing.Any = 0) -> typing.Any:
        ...
    def commit_snapshot(self, agent_id: typing.Any, message: typing.Any = 'Coding context snapshot') -> typing.Any:
        """
        Commit the agent's code contexts as a snapshot in the memory history; its commit id, or None.
        """
    def delete_file(self, agent_id: typing.Any, virtual_path: typing.Any) -> bool:
        """
        Delete the context at a virtual path; True when there was one.
        """
    def get_diff(self, agent_id: typing.Any, sha_a: typing.Any, sha_b: typing.Any) -> typing.Any:
        """
        The memories added and removed between two of the agent's snapshots.
        """
    def get_history(self, agent_id: typing.Any, limit: typing.Any = 10) -> typing.Any:
        """
        The agent's newest snapshots, up to limit.
        """
    def get_snapshot(self, agent_id: typing.Any, commit_sha: typing.Any) -> typing.Any:
        """
        The snapshot with a commit id, or None.
        """
    def get_stats(self, agent_id: typing.Any) -> typing.Any:
        """
        Counts of the agent's cached code: files, sessions, and bytes and tokens per language.
        """
    def list_dir(self, agent_id: typing.Any, path: typing.Any = '') -> typing.Any:
        """
        The entries of a virtual folder of the agent's view.
        """
    def read_file(self, agent_id: typing.Any, virtual_path: typing.Any) -> typing.Any:
        """
        A virtual file's content, metadata and type, or None.
        """
    def write_file(self, agent_id: typing.Any, virtual_path: typing.Any, content: typing.Any, metadata: typing.Any = None) -> typing.Any:
        """
        Store content at a virtual path as a context of the agent; its context id, or None when the path is not writable.
        """
    @property
    def _dag(self) -> typing.Any:
        ...
    @property
    def dag(self) -> typing.Any:
        """
        The memory history of the snapshots, or None while the history module cannot be loaded.
        """
    @property
    def store(self) -> typing.Any:
        """
        The code context store the view reads and writes.
        """
LANGUAGE_EXTENSIONS: dict = {'python': ['.py', '.pyw', '.pyi'], 'javascript': ['.js', '.jsx', '.mjs', '.cjs'], 'typescript': ['.ts', '.tsx'], 'java': ['.java'], 'cpp': ['.cpp', '.cc', '.cxx', '.hpp', '.h'], 'c': ['.c', '.h'], 'csharp': ['.cs'], 'go': ['.go'], 'rust': ['.rs'], 'ruby': ['.rb'], 'php': ['.php'], 'swift': ['.swift'], 'kotlin': ['.kt', '.kts'], 'html': ['.html', '.htm'], 'css': ['.css', '.less', '.scss', '.sass'], 'sql': ['.sql'], 'shell': ['.sh', '.bash', '.zsh', '.ps1', '.bat', '.cmd'], 'yaml': ['.yml', '.yaml'], 'json': ['.json', '.jsonc'], 'toml': ['.toml'], 'markdown': ['.md', '.mdx'], 'xml': ['.xml', '.xsd', '.xsl']}
