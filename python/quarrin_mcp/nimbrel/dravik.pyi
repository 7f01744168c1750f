"""
Agent memory storage: memories, documents, checkpoints and the activity log of each agent.
"""
from __future__ import annotations
import os
import pathlib
import quarrin_mcp.nimbrel.hurlen
import quarrin_mcp.nimbrel.ostrel
import quarrin_mcp.nimbrel.vesker
import typing
class _StoreLock:
    """
    The store's re-entrant lock, shared with the other processes on its root: held, it keeps every other thread and process out of the store's files and cached state.
    """
    def __enter__(self) -> bool:
        ...
    def __exit__(self, *args) -> None:
        ...
    def _is_owned(self) -> bool:
        """
        Whether this thread holds the lock.
        """
    def acquire(self, blocking: bool = True, timeout: float = -1) -> bool:
        """
        Take the lock, as the host's re-entrant lock does: wait while blocking is true, at most timeout seconds unless it is -1; True when taken. Raises ValueError for a timeout with blocking false or a negative one other than -1, OverflowError for one too large.
        """
    def release(self) -> None:
        """
        Release the lock once; RuntimeError when this thread does not hold it.
        """
class LocalDravik:
    """
    Local storage of agents' memories, as JSON files.
    """
    STOPWORDS: typing.ClassVar[frozenset]
    def __init__(self, root_path: typing.Union[str, os.PathLike[str]] = './.nimbrel_data', enable_vectors: bool = True) -> None:
        """
        Open the memory storage at root_path (made absolute; its folders and config.json are created when missing) with its history under root_path/.nimbrel. enable_vectors turns the embedding of memories and the vector and hybrid searches on.
        """
    def _ensure_agent(self, agent_id: str) -> None:
        ...
    def _ensure_dirs(self) -> None:
        """
        Create the root, agents/ and index/ where missing.
        """
    def _get_agent_path(self, agent_id: str) -> pathlib.Path:
        ...
    def _load_agent_data(self, agent_id: str, data_type: str) -> list[dict[str, typing.Any]]:
        ...
    def _load_config(self) -> None:
        """
        Read config.json into _config, or write the default one when it is missing.
        """
    def _log_activity(self, agent_id: str, log_type: str, action: str, resource_type: str, resource_id: str, actor_type: str, actor_id: str, details: typing.Optional[dict[str, typing.Any]] = None) -> None:
        ...
    def _save_agent_data(self, agent_id: str, data_type: str, data: list[dict[str, typing.Any]]) -> None:
        ...
    def _save_config(self) -> None:
        """
        Write _config to config.json.
        """
    def add_document(self, agent_id: str, filename: str, content: str, folder: str = 'knowledge', content_type: str = 'markdown', description: str = '', tags: typing.Optional[list[str]] = None, metadata: typing.Optional[dict[str, typing.Any]] = None) -> str:
        """
        Store a document of agent_id: filename and content, filed in folder, with content_type, description, tags (list or None) and metadata (dict or None). The addition is logged. Returns the new document id.
        """
    def add_memory(self, agent_id: str, content: str, memory_type: str = 'episodic', lossless_restatement: typing.Optional[str] = None, keywords: typing.Optional[list[str]] = None, persons: typing.Optional[list[str]] = None, entities: typing.Optional[list[str]] = None, topic: typing.Optional[str] = None, importance: float = 0.5, metadata: typing.Optional[dict[str, typing.Any]] = None) -> str:
        """
        Store a memory of agent_id with content, memory_type, lossless_restatement (the content when absent), keywords, persons, entities, topic, importance and metadata; stage it in the history, embed it when vectors are on, and log it. Returns the new memory id.
        """
    def commit_state(self, agent_id: str, message: str) -> typing.Optional[str]:
        """
        Commit the memories agent_id has staged with message. Returns the commit id, or None when the agent has nothing staged; every other failure of the history raises.
        """
    def count_checkpoints(self, agent_id: str, checkpoint_type: typing.Optional[str] = None) -> int:
        """
        The number of checkpoints of agent_id, of checkpoint_type only when given.
        """
    def count_documents(self, agent_id: str, folder: typing.Optional[str] = None) -> int:
        """
        The number of documents of agent_id, in exactly folder only when given.
        """
    def count_logs(self, agent_id: str, log_type: typing.Optional[str] = None) -> int:
        """
        The number of activity-log entries of agent_id, of log_type only when given.
        """
    def count_memories(self, agent_id: str, memory_type: typing.Optional[str] = None) -> int:
        """
        The number of memories of agent_id, of memory_type only when given.
        """
    def create_checkpoint(self, agent_id: str, name: str, checkpoint_type: str = 'snapshot', description: str = '', metadata: typing.Optional[dict[str, typing.Any]] = None) -> str:
        """
        Record a checkpoint of agent_id named name: the agent's memory counts by type and, when the agent has memories staged, the commit made of them (message "Checkpoint: " + name). checkpoint_type, description and metadata (dict or None) are stored as given. Returns the new checkpoint id.
        """
    def delete_agent(self, agent_id: str) -> bool:
        """
        Remove the folder of agent_id with all its files; links inside it are removed, never followed. Its history and staged memories stay. True when a folder was removed.
        """
    def delete_checkpoint(self, agent_id: str, cp_id: str) -> bool:
        """
        Remove the checkpoint of agent_id whose id is exactly cp_id; its commit stays. True when one was removed.
        """
    def delete_document(self, agent_id: str, doc_id: str) -> bool:
        """
        Remove the document of agent_id whose id is exactly doc_id and log it. True when one was removed.
        """
    def delete_log(self, agent_id: str, log_id: str) -> bool:
        """
        Remove the activity-log entry of agent_id whose id is exactly log_id. True when one was removed.
        """
    def delete_memory(self, agent_id: str, memory_id: str) -> bool:
        """
        Remove the memory of agent_id whose id is exactly memory_id and log it. True when one was removed.
        """
    def ensure_memory_vectors(self, agent_id: str) -> int:
        """
        Embed every memory of agent_id that has no vector yet. Returns how many were stored.
        """
    def export_memories(self, agent_id: str) -> dict[str, typing.Any]:
        """
        The records of agent_id as one map: {"version": "1.0.0", "agent_id", "exported_at", "memories", "documents", "checkpoints"}.
        """
    def get_agent_stats(self, agent_id: str) -> dict[str, typing.Any]:
        """
        The counts of agent_id: {"agent_id", "memories": {"total", "episodic", "semantic", "procedural", "working"}, "documents", "checkpoints", "logs", "dag_history"} (commits of its history, at most 100).
        """
    def get_checkpoint_by_id(self, agent_id: str, cp_id: str) -> typing.Optional[dict[str, typing.Any]]:
        """
        The first checkpoint of agent_id whose id equals cp_id or begins with it, or None.
        """
    def get_document_by_id(self, agent_id: str, doc_id: str) -> typing.Optional[dict[str, typing.Any]]:
        """
        The first document of agent_id whose id equals doc_id or begins with it, or None.
        """
    def get_history(self, agent_id: str, limit: int = 10) -> list[dict[str, typing.Any]]:
        """
        Up to limit commits of agent_id's history, newest first, along first parents.
        """
    def get_log_by_id(self, agent_id: str, log_id: str) -> typing.Optional[dict[str, typing.Any]]:
        """
        The first activity-log entry of agent_id whose id equals log_id or begins with it, or None.
        """
    def get_memory_by_id(self, agent_id: str, memory_id: str) -> typing.Optional[dict[str, typing.Any]]:
        """
        The first memory of agent_id whose id equals memory_id or begins with it, or None.
        """
    def get_vector_stats(self, agent_id: str) -> dict[str, typing.Any]:
        """
        The vector statistics of agent_id, or {"error": "Vectors not enabled"}.
        """
    def hybrid_search_memory(self, agent_id: str, query: str, top_k: int = 5, memory_type: typing.Optional[str] = None, semantic_weight: float = 0.6, keyword_weight: float = 0.4) -> list[dict[str, typing.Any]]:
        """
        The memories of agent_id ranked by the hybrid retriever for query, at most top_k; the keyword search when vectors are off or the retriever fails. semantic_weight and keyword_weight are checked and not used.
        """
    def import_memories(self, agent_id: str, export_data: dict[str, typing.Any], merge_mode: str = 'append') -> dict[str, typing.Any]:
        """
        Append the maps of export_data["memories"] to the memories of agent_id, each with a new "id" and its own "imported_at" (also set on the given maps); they are not staged, embedded or logged. merge_mode "replace" first empties the agent's memories and documents. Returns {"status": "success", "imported": n}.
        """
    def list_agents(self) -> list[str]:
        """
        The names of the agent folders under the storage root, in the order the file system lists them; plain files are skipped. Creates nothing.
        """
    def list_checkpoints(self, agent_id: str, checkpoint_type: typing.Optional[str] = None, limit: int = 20) -> list[dict[str, typing.Any]]:
        """
        The checkpoints of agent_id, newest first, of checkpoint_type only when given, cut to the first limit.
        """
    def list_documents(self, agent_id: str, folder: typing.Optional[str] = None, limit: int = 50) -> list[dict[str, typing.Any]]:
        """
        The documents of agent_id, newest first, of exactly folder only when given, cut to the first limit.
        """
    def list_logs(self, agent_id: str, log_type: typing.Optional[str] = None, limit: int = 100) -> list[dict[str, typing.Any]]:
        """
        The activity-log entries of agent_id, newest first, of log_type only when given, cut to the first limit.
        """
    def list_memories(self, agent_id: str, memory_type: typing.Optional[str] = None, limit: int = 50, offset: int = 0) -> list[dict[str, typing.Any]]:
        """
        The memories of agent_id, newest first, of memory_type only when given, at positions offset to offset + limit - 1.
        """
    def rollback(self, agent_id: str, commit_sha: str) -> dict[str, typing.Any]:
        """
        Move agent_id's history back to its commit commit_sha (record files stay as they are). Returns {"checked_out", "message", "entries", "timestamp"}, or {"error": "Commit not found"} for an id that names no commit of this agent.
        """
    def search_memory(self, agent_id: str, query: str, top_k: int = 5, memory_type: typing.Optional[str] = None) -> list[dict[str, typing.Any]]:
        """
        The memories of agent_id (of memory_type only, when given) that match the words of query, best keyword score first, at most top_k.
        """
    def semantic_search_memory(self, agent_id: str, query: str, top_k: int = 5, memory_type: typing.Optional[str] = None) -> list[dict[str, typing.Any]]:
        """
        The memories of agent_id ranked by vector similarity to query, at most top_k; the keyword search when vectors are off or the ranker fails.
        """
    def update_memory(self, agent_id: str, memory_id: str, updates: dict[str, typing.Any]) -> bool:
        """
        Set the keys of updates (all but "id") on the memory of agent_id whose id is exactly memory_id, stamp "updated_at" and log it. True when the memory was found.
        """
    @property
    def _config(self) -> dict[str, typing.Any]:
        """
        The content of config.json as read or written.
        """
    @_config.setter
    def _config(self, arg1: dict[str, typing.Any]) -> None:
        ...
    @property
    def _hurlen(self) -> typing.Optional[quarrin_mcp.nimbrel.hurlen.Hurlen]:
        ...
    @property
    def _lock(self) -> typing.Any:
        """
        The store lock, shared by the stores of the root in this process and held against other processes.
        """
    @property
    def _vesker(self) -> typing.Optional[quarrin_mcp.nimbrel.vesker.LocalVesker]:
        ...
    @property
    def agents_path(self) -> pathlib.Path:
        """
        The folder of the agent folders, root_path/agents.
        """
    @property
    def config_path(self) -> pathlib.Path:
        """
        The storage's settings file, root_path/config.json.
        """
    @property
    def dag(self) -> quarrin_mcp.nimbrel.ostrel.MemoryDAG:
        """
        The storage's memory history, an ostrel MemoryDAG.
        """
    @property
    def enable_vectors(self) -> bool:
        """
        Whether memories are embedded and the vector searches used; set to False when the vector store cannot be loaded.
        """
    @enable_vectors.setter
    def enable_vectors(self, arg1: bool) -> None:
        ...
    @property
    def hurlen(self) -> typing.Optional[quarrin_mcp.nimbrel.hurlen.Hurlen]:
        """
        The process-wide memory retriever, loaded on first use; None when vectors are off or unavailable.
        """
    @property
    def index_path(self) -> pathlib.Path:
        """
        The storage's index folder, root_path/index.
        """
    @property
    def root_path(self) -> pathlib.Path:
        """
        The absolute storage root, as a Path.
        """
    @property
    def vesker(self) -> typing.Optional[quarrin_mcp.nimbrel.vesker.LocalVesker]:
        """
        The process-wide memory vector store, loaded on first use; None when vectors are off or unavailable.
        """
