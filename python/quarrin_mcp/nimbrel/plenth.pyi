"""
Memory folder view: an agent's memories, documents, checkpoints and activity log, and the storage's agents, as virtual folders and files.
"""
from __future__ import annotations
import builtins
import dataclasses
import enum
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
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    __match_args__: typing.ClassVar[tuple] = ('user_read', 'user_write', 'user_delete', 'agent_read', 'agent_write', 'agent_delete')
    agent_delete: typing.ClassVar[bool] = False
    agent_read: typing.ClassVar[bool] = True
    agent_write: typing.ClassVar[bool] = True
    user_delete: typing.ClassVar[bool] = False
    user_read: typing.ClassVar[bool] = True
    user_write: typing.ClassVar[bool] = False
    def __eq__(self, other):
        ...
    def __init__(self, user_read: bool = True, user_write: bool = False, user_delete: bool = False, agent_read: bool = True, agent_write: bool = True, agent_delete: bool = False) -> None:
        """
        __init__(self, user_read: bool = True, user_write: bool = False, user_delete: bool = False, agent_read: bool = True, agent_write: bool = True, agent_delete: bool = False) -> None
        
        Six permission flags, by position or by name.
        """
    def __repr__(self):
        ...
class FileNode:
    """
    One entry of the memory folder view: a virtual folder or file.
    """
    __dataclass_fields__: typing.ClassVar[dict]
    __dataclass_params__: typing.ClassVar[typing.Any]
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    __match_args__: typing.ClassVar[tuple] = ('name', 'path', 'type', 'size', 'last_modified', 'content_type', 'id')
    content_type: typing.ClassVar[str] = 'file'
    id = None
    size: typing.ClassVar[int] = 0
    def __eq__(self, other):
        ...
    def __init__(self, name: str, path: str, type: str, size: int = 0, last_modified: str = ..., content_type: str = 'file', id: str | None = None) -> None:
        """
        __init__(self, name: str, path: str, type: str, size: int = 0, last_modified: str = <now>, content_type: str = 'file', id: Optional[str] = None) -> None
        
        One entry of the memory folder view.
        """
    def __repr__(self):
        ...
    def to_dict(self):
        """
        to_dict(self) -> dict
        
        The entry as callers receive it, its path without leading or trailing "/".
        """
class LocalPlenth:
    """
    An agent's memories, documents, checkpoints and activity log, and the storage's agents, as virtual folders and files.
    """
    def __init__(self, store: typing.Any) -> None:
        """
        A folder view over a LocalDravik storage, which the caller keeps using as well.
        """
    def _checkpoints_to_nodes(self, checkpoints: typing.Any, base_path: typing.Any) -> typing.Any:
        """
        File entries of checkpoint records under `base_path`.
        """
    def _create_node(self, name: typing.Any, is_dir: typing.Any, path: typing.Any, size: typing.Any = 0, date: typing.Any = None, content_type: typing.Any = 'file', id: typing.Any = None) -> typing.Any:
        """
        One entry's map: its path without leading or trailing "/", the current time when `date` is empty.
        """
    def _documents_to_nodes(self, documents: typing.Any, base_path: typing.Any) -> typing.Any:
        """
        File entries of document records under `base_path`.
        """
    def _logs_to_nodes(self, logs: typing.Any, base_path: typing.Any) -> typing.Any:
        """
        File entries of activity-log records under `base_path`.
        """
    def _memories_to_nodes(self, memories: typing.Any, base_path: typing.Any) -> typing.Any:
        """
        File entries of memory records under `base_path`.
        """
    def check_permission(self, folder_type: typing.Any, actor: typing.Any, action: typing.Any) -> bool:
        """
        Whether `actor` ("user" or "agent") may `action` ("read", "write", "delete") files of the folder `folder_type`; advisory, never enforced by the view.
        """
    def delete_file(self, agent_id: typing.Any, virtual_path: typing.Any) -> bool:
        """
        Removes the record behind the file at `virtual_path`; whether one was removed.
        """
    def get_stats(self, agent_id: typing.Any) -> typing.Any:
        """
        The agent's record counts per leaf folder, with the memory and document totals.
        """
    def list_dir(self, agent_id: typing.Any, path: typing.Any = '') -> typing.Any:
        """
        The entries of the virtual folder at `path` for the agent, as FileNode maps.
        """
    def read_file(self, agent_id: typing.Any, virtual_path: typing.Any) -> typing.Any:
        """
        The file at `virtual_path` as {"content", "metadata", "type"}, or None.
        """
    def write_file(self, agent_id: typing.Any, virtual_path: typing.Any, content: typing.Any, metadata: typing.Any = None) -> typing.Any:
        """
        Adds a memory (context/<type>) or a document (documents/<folder>[/<name>]); the new id, or None.
        """
    @property
    def store(self) -> typing.Any:
        """
        The LocalDravik whose records the view shows.
        """
FOLDER_PERMISSIONS: dict
