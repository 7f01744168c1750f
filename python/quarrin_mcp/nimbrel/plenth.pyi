"""
Memory folder view: an agent's memories, documents, checkpoints and activity log, and the storage's agents, as virtual folders and files.
"""
from __future__ import annotations
import quarrin_mcp.nimbrel.dravik
import builtins
import dataclasses
import enum
import sys
import typing
class FolderType(enum.Enum):
    EPISODIC = 'context/episodic'
    SEMANTIC = 'context/semantic'
    PROCEDURAL = 'context/procedural'
    WORKING = 'context/working'
    KNOWLEDGE = 'documents/knowledge'
    REFERENCES = 'documents/references'
    SNAPSHOTS = 'checkpoints/snapshots'
    SESSIONS = 'checkpoints/sessions'
    ACTIVITY = 'logs/activity'
    ERRORS = 'logs/errors'
class AccessLevel(enum.Enum):
    READ = 'read'
    WRITE = 'write'
    APPEND = 'append'
    DELETE = 'delete'
    FULL = 'full'
    NONE = 'none'
class FolderPermissions:
    """
    Who may read, write and delete the files of one folder of the view.
    """
    __dataclass_fields__: typing.ClassVar[dict]
    __dataclass_params__: typing.ClassVar[typing.Any]
    if sys.version_info >= (3, 13):
        def __replace__(self, **changes: typing.Any) -> typing.Self:
            ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    __match_args__: typing.ClassVar[tuple] = ('user_read', 'user_write', 'user_delete', 'agent_read', 'agent_write', 'agent_delete')
    agent_delete: typing.ClassVar[bool] = False
    agent_read: typing.ClassVar[bool] = True
    agent_write: typing.ClassVar[bool] = True
    user_delete: typing.ClassVar[bool] = False
    user_read: typing.ClassVar[bool] = True
    user_write: typing.ClassVar[bool] = False
    def __eq__(self, other: object) -> bool:
        ...
    def __init__(self, user_read: bool = True, user_write: bool = False, user_delete: bool = False, agent_read: bool = True, agent_write: bool = True, agent_delete: bool = False) -> None:
        """
        __init__(self, user_read: bool = True, user_write: bool = False, user_delete: bool = False, agent_read: bool = True, agent_write: bool = True, agent_delete: bool = False) -> None
        
        Six permission flags, by position or by name.
        """
    def __repr__(self) -> str:
        ...
class FileNode:
    """
    One entry of the memory folder view: a virtual folder or file.
    """
    __dataclass_fields__: typing.ClassVar[dict]
    __dataclass_params__: typing.ClassVar[typing.Any]
    if sys.version_info >= (3, 13):
        def __replace__(self, **changes: typing.Any) -> typing.Self:
            ...
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    __match_args__: typing.ClassVar[tuple] = ('name', 'path', 'type', 'size', 'last_modified', 'content_type', 'id')
    content_type: typing.ClassVar[str] = 'file'
    id = None
    size: typing.ClassVar[int] = 0
    def __eq__(self, other: object) -> bool:
        ...
    def __init__(self, name: str, path: str, type: str, size: int = 0, last_modified: str = ..., content_type: str = 'file', id: str | None = None) -> None:
        """
        __init__(self, name: str, path: str, type: str, size: int = 0, last_modified: str = <now>, content_type: str = 'file', id: Optional[str] = None) -> None
        
        One entry of the memory folder view.
        """
    def __repr__(self) -> str:
        ...
    def to_dict(self) -> dict[str, typing.Any]:
        """
        to_dict(self) -> dict
        
        The entry as callers receive it, its path without leading or trailing "/".
        """
class LocalPlenth:
    """
    An agent's memories, documents, checkpoints and activity log, and the storage's agents, as virtual folders and files.
    """
    def __init__(self, store: quarrin_mcp.nimbrel.dravik.LocalDravik) -> None:
        """
        A folder view over a LocalDravik storage, which the caller keeps using as well.
        """
    def _checkpoints_to_nodes(self, checkpoints: list[dict[str, typing.Any]], base_path: str) -> list[dict[str, typing.Any]]:
        """
        File entries of checkpoint records under `base_path`.
        """
    def _create_node(self, name: str, is_dir: bool, path: str, size: int = 0, date: typing.Optional[str] = None, content_type: str = 'file', id: typing.Optional[str] = None) -> dict[str, typing.Any]:
        """
        One entry's map: its path without leading or trailing "/", the current time when `date` is empty.
        """
    def _documents_to_nodes(self, documents: list[dict[str, typing.Any]], base_path: str) -> list[dict[str, typing.Any]]:
        """
        File entries of document records under `base_path`.
        """
    def _logs_to_nodes(self, logs: list[dict[str, typing.Any]], base_path: str) -> list[dict[str, typing.Any]]:
        """
        File entries of activity-log records under `base_path`.
        """
    def _memories_to_nodes(self, memories: list[dict[str, typing.Any]], base_path: str) -> list[dict[str, typing.Any]]:
        """
        File entries of memory records under `base_path`.
        """
    def check_permission(self, folder_type: str, actor: str, action: str) -> bool:
        """
        Whether `actor` ("user" or "agent") may `action` ("read", "write", "delete") files of the folder `folder_type`; advisory, never enforced by the view.
        """
    def delete_file(self, agent_id: str, virtual_path: str) -> bool:
        """
        Removes the record behind the file at `virtual_path`; whether one was removed.
        """
    def get_stats(self, agent_id: str) -> dict[str, typing.Any]:
        """
        The agent's record counts per leaf folder, with the memory and document totals.
        """
    def list_dir(self, agent_id: str, path: str = '') -> list[dict[str, typing.Any]]:
        """
        The entries of the virtual folder at `path` for the agent, as FileNode maps.
        """
    def read_file(self, agent_id: str, virtual_path: str) -> typing.Optional[dict[str, typing.Any]]:
        """
        The file at `virtual_path` as {"content", "metadata", "type"}, or None.
        """
    def write_file(self, agent_id: str, virtual_path: str, content: str, metadata: typing.Optional[dict[str, typing.Any]] = None) -> typing.Optional[str]:
        """
        Adds a memory (context/<type>) or a document (documents/<folder>[/<name>]); the new id, or None.
        """
    @property
    def store(self) -> quarrin_mcp.nimbrel.dravik.LocalDravik:
        """
        The LocalDravik whose records the view shows.
        """
FOLDER_PERMISSIONS: dict
