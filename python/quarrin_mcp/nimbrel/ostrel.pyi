"""
Content-addressed memory history: blobs, trees, commits, refs and the memory DAG.
"""
from __future__ import annotations
import os
import builtins
import enum
import typing
class ObjectType(str, enum.Enum):
    BLOB = 'blob'
    TREE = 'tree'
    COMMIT = 'commit'
class MemoryBlob:
    """
    One memory as a history object.
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    @staticmethod
    def from_dict(data: dict[str, typing.Any]) -> MemoryBlob:
        """
        A blob from its dict.
        """
    def __eq__(self, other: object) -> bool:
        ...
    def __init__(self, content: str, memory_type: str = 'episodic', importance: float = 0.5, tags: typing.Optional[list[str]] = None, keywords: typing.Optional[list[str]] = None, persons: typing.Optional[list[str]] = None, metadata: typing.Optional[dict[str, typing.Any]] = None, created_at: typing.Optional[str] = None) -> None:
        """
        One memory as a history object.
        """
    def __repr__(self) -> str:
        ...
    def to_dict(self) -> dict[str, typing.Any]:
        """
        The blob as a dict, as stored.
        """
    @property
    def content(self) -> str:
        """
        The memory's text.
        """
    @content.setter
    def content(self, arg1: str) -> None:
        ...
    @property
    def created_at(self) -> str:
        """
        When the memory was made (ISO 8601 local time).
        """
    @created_at.setter
    def created_at(self, arg1: str) -> None:
        ...
    @property
    def importance(self) -> float:
        """
        How much the memory matters, 0.0 to 1.0.
        """
    @importance.setter
    def importance(self, arg1: float) -> None:
        ...
    @property
    def keywords(self) -> list[str]:
        """
        The memory's keywords.
        """
    @keywords.setter
    def keywords(self, arg1: list[str]) -> None:
        ...
    @property
    def memory_type(self) -> str:
        """
        The memory's kind (episodic, semantic, procedural, ...).
        """
    @memory_type.setter
    def memory_type(self, arg1: str) -> None:
        ...
    @property
    def metadata(self) -> dict[str, typing.Any]:
        """
        Free-form data stored with the memory.
        """
    @metadata.setter
    def metadata(self, arg1: dict[str, typing.Any]) -> None:
        ...
    @property
    def persons(self) -> list[str]:
        """
        The people the memory is about.
        """
    @persons.setter
    def persons(self, arg1: list[str]) -> None:
        ...
    @property
    def sha(self) -> str:
        """
        The blob's id: the SHA-256 of its canonical text.
        """
    @property
    def tags(self) -> list[str]:
        """
        The memory's tags.
        """
    @tags.setter
    def tags(self, arg1: list[str]) -> None:
        ...
class TreeEntry:
    """
    A tree's reference to one blob.
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    def __eq__(self, other: object) -> bool:
        ...
    def __init__(self, mode: str, sha: str, path: str, name: str) -> None:
        """
        One entry of a tree: a memory blob by id.
        """
    def __repr__(self) -> str:
        ...
    def to_dict(self) -> dict[str, typing.Any]:
        """
        The entry as a dict, as stored.
        """
    @property
    def mode(self) -> str:
        """
        The entry's mode (the memory's kind).
        """
    @mode.setter
    def mode(self, arg1: str) -> None:
        ...
    @property
    def name(self) -> str:
        """
        The entry's name (a prefix of the memory's text).
        """
    @name.setter
    def name(self, arg1: str) -> None:
        ...
    @property
    def path(self) -> str:
        """
        The entry's path in the tree.
        """
    @path.setter
    def path(self, arg1: str) -> None:
        ...
    @property
    def sha(self) -> str:
        """
        The id of the blob the entry names.
        """
    @sha.setter
    def sha(self, arg1: str) -> None:
        ...
class CognitiveTree:
    """
    One memory state: an ordered list of tree entries.
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    @staticmethod
    def from_dict(data: dict[str, typing.Any]) -> CognitiveTree:
        """
        A tree from its dict.
        """
    def __eq__(self, other: object) -> bool:
        ...
    def __init__(self, entries: typing.Optional[list[TreeEntry]] = None) -> None:
        """
        The memories of one commit as a list of entries.
        """
    def __repr__(self) -> str:
        ...
    def add_entry(self, entry: TreeEntry) -> None:
        """
        Append an entry to the tree.
        """
    def get_entry(self, path: str) -> typing.Optional[TreeEntry]:
        """
        The entry with a given path, or None.
        """
    def to_dict(self) -> dict[str, typing.Any]:
        """
        The tree as a dict, as stored.
        """
    @property
    def entries(self) -> list[TreeEntry]:
        """
        The tree's entries.
        """
    @entries.setter
    def entries(self, arg1: list[TreeEntry]) -> None:
        ...
    @property
    def sha(self) -> str:
        """
        The tree's id: the SHA-256 of its canonical text.
        """
class MemoryCommit:
    """
    A commit of one agent's memory state.
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    @staticmethod
    def from_dict(data: dict[str, typing.Any]) -> MemoryCommit:
        """
        A commit from its dict.
        """
    def __eq__(self, other: object) -> bool:
        ...
    def __init__(self, tree_sha: str, message: str, author: str, agent_id: str, parents: typing.Optional[list[str]] = None, timestamp: typing.Optional[str] = None, stats: typing.Optional[dict[str, typing.Any]] = None) -> None:
        """
        One commit of an agent's memory history.
        """
    def __repr__(self) -> str:
        ...
    def to_dict(self) -> dict[str, typing.Any]:
        """
        The commit as a dict, as stored.
        """
    @property
    def agent_id(self) -> str:
        """
        The agent whose line of history the commit is on.
        """
    @agent_id.setter
    def agent_id(self, arg1: str) -> None:
        ...
    @property
    def author(self) -> str:
        """
        Who made the commit.
        """
    @author.setter
    def author(self, arg1: str) -> None:
        ...
    @property
    def message(self) -> str:
        """
        The commit's message.
        """
    @message.setter
    def message(self, arg1: str) -> None:
        ...
    @property
    def parents(self) -> list[str]:
        """
        The ids of the commit's parents.
        """
    @parents.setter
    def parents(self, arg1: list[str]) -> None:
        ...
    @property
    def sha(self) -> str:
        """
        The commit's id: the SHA-256 of its canonical text.
        """
    @property
    def stats(self) -> dict[str, typing.Any]:
        """
        The commit's counts (memories added, total).
        """
    @stats.setter
    def stats(self, arg1: dict[str, typing.Any]) -> None:
        ...
    @property
    def timestamp(self) -> str:
        """
        When the commit was made (ISO 8601 local time).
        """
    @timestamp.setter
    def timestamp(self, arg1: str) -> None:
        ...
    @property
    def tree_sha(self) -> str:
        """
        The id of the commit's tree.
        """
    @tree_sha.setter
    def tree_sha(self, arg1: str) -> None:
        ...
class Ostrel:
    """
    Content-addressed object and ref store.
    """
    def __init__(self, root_path: typing.Union[str, os.PathLike[str]] = './.nimbrel') -> None:
        """
        Open the content-addressed object store under root_path, creating its folders when missing.
        """
    def _ensure_dirs(self) -> None:
        ...
    def _object_path(self, sha: str) -> str:
        ...
    def _resolve_ref(self, ref_path: str) -> typing.Optional[str]:
        ...
    def create_tag(self, name: str, sha: str) -> None:
        """
        Create or move a tag to a commit id.
        """
    def get_agent_head(self, agent_id: str) -> typing.Optional[str]:
        """
        The commit id of an agent's head, or None.
        """
    def get_blob(self, sha: str) -> typing.Optional[MemoryBlob]:
        """
        The memory blob with id sha, or None.
        """
    def get_branch(self, name: str) -> typing.Optional[str]:
        """
        The commit id of a branch, or None.
        """
    def get_commit(self, sha: str) -> typing.Optional[MemoryCommit]:
        """
        The commit with id sha, or None.
        """
    def get_head(self) -> typing.Optional[str]:
        """
        The commit id HEAD leads to, or None when its ref does not exist yet.
        """
    def get_tag(self, name: str) -> typing.Optional[str]:
        """
        The commit id of a tag, or None.
        """
    def get_tree(self, sha: str) -> typing.Optional[CognitiveTree]:
        """
        The tree with id sha, or None.
        """
    def list_agent_refs(self) -> dict[str, str]:
        """
        The agents with their head commit ids.
        """
    def list_branches(self) -> dict[str, str]:
        """
        The branches with their commit ids.
        """
    def list_tags(self) -> dict[str, str]:
        """
        The tags with their commit ids.
        """
    def object_exists(self, sha: str) -> bool:
        """
        Whether an object with id sha is stored.
        """
    def read_object(self, sha: str) -> typing.Optional[dict[str, typing.Any]]:
        """
        The dict stored as object sha, or None when there is none.
        """
    def set_agent_head(self, agent_id: str, sha: str) -> None:
        """
        Point an agent's head at a commit id.
        """
    def set_branch(self, name: str, sha: str) -> None:
        """
        Point a branch at a commit id.
        """
    def set_head(self, ref_or_sha: str, symbolic: bool = True) -> None:
        """
        Point HEAD at a ref (symbolically) or at a commit id.
        """
    def store_blob(self, blob: MemoryBlob) -> str:
        """
        Store a memory blob; returns its id.
        """
    def store_commit(self, commit: MemoryCommit) -> str:
        """
        Store a commit; returns its id.
        """
    def store_tree(self, tree: CognitiveTree) -> str:
        """
        Store a tree; returns its id.
        """
    def update_ref(self, ref_path: str, sha: str) -> None:
        """
        Point a ref at a commit id, creating the ref when missing.
        """
    def write_object(self, obj_data: dict[str, typing.Any], sha: str) -> str:
        """
        Store a dict as the compressed object with id sha; returns sha.
        """
    @property
    def agents_path(self) -> str:
        """
        The folder of the agents' head refs.
        """
    @property
    def heads_path(self) -> str:
        """
        The folder of the branch refs.
        """
    @property
    def objects_path(self) -> str:
        """
        The folder of the stored objects.
        """
    @property
    def refs_path(self) -> str:
        """
        The folder of the refs.
        """
    @property
    def root_path(self) -> str:
        """
        The store's root folder.
        """
    @property
    def tags_path(self) -> str:
        """
        The folder of the tag refs.
        """
class NothingToCommitError(ValueError):
    """
    Raised by commit() when nothing is staged for the current agent.
    """
class MemoryDAG:
    """
    Staging, commits and history of agents' memories over one store.
    """
    def __init__(self, root_path: typing.Union[str, os.PathLike[str]] = './.nimbrel') -> None:
        """
        Open the memory history stored under root_path, creating it when missing.
        """
    def add(self, content: str, memory_type: str = 'episodic', importance: float = 0.5, tags: typing.Optional[list[str]] = None, keywords: typing.Optional[list[str]] = None, persons: typing.Optional[list[str]] = None, metadata: typing.Optional[dict[str, typing.Any]] = None) -> str:
        """
        Store a memory as a blob and stage it for the next commit; returns its id.
        """
    def branch(self, name: str, from_sha: typing.Optional[str] = None) -> str:
        """
        Create a branch at a commit (the current agent's head when from_sha is None); returns its commit id.
        """
    def checkout(self, sha: str) -> dict[str, typing.Any]:
        """
        Move the current agent's head to one of its commits.
        """
    def checkout_branch(self, name: str) -> dict[str, typing.Any]:
        """
        Move the current agent's head to the commit of a branch.
        """
    def commit(self, message: str, author: typing.Optional[str] = None) -> str:
        """
        Commit the staged memories on the current agent's line; returns the new commit's id.
        """
    def diff(self, sha_a: str, sha_b: str) -> dict[str, typing.Any]:
        """
        The memories added and removed between two commits.
        """
    def export_state(self, sha: typing.Optional[str] = None) -> dict[str, typing.Any]:
        """
        The memories of a commit (the current agent's newest when None).
        """
    def list_branches(self) -> dict[str, str]:
        """
        The branches with their commit ids.
        """
    def list_tags(self) -> dict[str, str]:
        """
        The tags with their commit ids.
        """
    def log(self, limit: int = 10) -> list[dict[str, typing.Any]]:
        """
        The current agent's newest commits, newest first, up to limit.
        """
    def reset(self) -> None:
        """
        Drop the memories staged for the current agent's next commit.
        """
    def search(self, query: str, memory_type: typing.Optional[str] = None, limit: int = 10) -> list[dict[str, typing.Any]]:
        """
        The current agent's committed memories that contain the query, best first, up to limit.
        """
    def set_agent(self, agent_id: str) -> None:
        """
        Make agent_id the agent whose line of history the calls work on.
        """
    def show(self, sha: str) -> dict[str, typing.Any]:
        """
        A commit with its tree's entries.
        """
    def status(self) -> dict[str, typing.Any]:
        """
        The current agent's head and the memories staged for the next commit.
        """
    def tag(self, name: str, sha: typing.Optional[str] = None, message: typing.Optional[str] = None) -> str:
        """
        Tag a commit (the current agent's head when None) with a name.
        """
    @property
    def _current_agent(self) -> str:
        ...
    @property
    def current_agent(self) -> str:
        """
        The agent whose line of history the calls work on.
        """
    @property
    def index(self) -> list[MemoryBlob]:
        """
        The staging index: the current agent's memories added and not yet committed.
        """
    @property
    def store(self) -> Ostrel:
        """
        The object store the history is kept in.
        """
