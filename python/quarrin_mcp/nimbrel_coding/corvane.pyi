"""
Code context store: per-agent file contexts and coding sessions, the chunk registry and the global symbol index.
"""
from __future__ import annotations
import os
import pathlib
import typing
class CodingContextStore:
    """
    Thread-safe local JSON storage of AI coding agents' file contexts.
    """
    _config: dict[str, typing.Any]
    _global_index: dict[str, list[str]]
    def __init__(self, root_path: typing.Union[str, os.PathLike[str]] = './.nimbrel_coding') -> None:
        """
        Open (creating when missing) a code context store under root_path.
        """
    def _ensure_agent(self, agent_id: str) -> None:
        ...
    def _ensure_dirs(self) -> None:
        ...
    def _get_agent_path(self, agent_id: str) -> pathlib.Path:
        ...
    def _load_agent_data(self, agent_id: str, data_type: str) -> typing.Any:
        ...
    def _load_chunks(self) -> dict[str, dict[str, typing.Any]]:
        """
        Load global chunk registry.
        """
    def _load_config(self) -> None:
        ...
    def _load_global_index(self) -> dict[str, list[str]]:
        """
        Load global inverted index (Symbol -> [FilePaths]).
        """
    def _remove_from_global_index(self, file_path: str, save: bool = True) -> None:
        """
        Remove a file from the global index.
        """
    def _save_agent_data(self, agent_id: str, data_type: str, data: typing.Any) -> None:
        ...
    def _save_chunks(self, chunks: dict[str, dict[str, typing.Any]]) -> None:
        """
        Save global chunk registry.
        """
    def _save_config(self) -> None:
        ...
    def _save_global_index(self) -> None:
        """
        Save global inverted index.
        """
    def _update_global_index(self, file_path: str, symbols: list[str]) -> None:
        """
        Update global index for a file.
        1. Remove file from all entries (cleanup old).
        2. Add file to new symbol entries.
        """
    def cache_chunk(self, chunk_data: dict[str, typing.Any]) -> None:
        """
        Cache a chunk in the global registry (without inline vectors).
        """
    def cache_chunks(self, chunks: list[dict[str, typing.Any]]) -> None:
        """
        Cache many chunks in the global registry with one read and at most one write.
        """
    def cleanup_stale_contexts(self, agent_id: str, days_threshold: typing.Optional[int] = None) -> dict[str, typing.Any]:
        """
        Remove the agent's contexts not accessed for days_threshold days (the configured threshold when None).
        """
    def delete_agent_data(self, agent_id: str) -> bool:
        """
        Delete everything the store holds for an agent; True when it had data.
        """
    def delete_code_mem(self, agent_id: str, file_path: str) -> bool:
        """
        Delete the agent's stored context of a file; True when there was one.
        """
    def delete_context(self, *, agent_id: str, context_id: str) -> dict[str, typing.Any]:
        """
        Delete the agent's contexts whose id is context_id; answers the number deleted.
        """
    def find_importers(self, agent_id: str, module_name: str) -> list[dict[str, typing.Any]]:
        """
        Find all files that import a given module name.
        Reverse lookup: "who imports X?"
        """
    def find_symbol_references(self, agent_id: str, symbol: str) -> dict[str, typing.Any]:
        """
        Find all references to a symbol across indexed files.
        Uses global_index for file-level lookup, then scans chunks for details.
        """
    def get_cached_chunk(self, hash_id: str) -> typing.Optional[dict[str, typing.Any]]:
        """
        Retrieve a chunk from the global registry by hash.
        """
    def get_detailed_cache_stats(self, agent_id: str) -> dict[str, typing.Any]:
        """
        Per-file cache statistics of the agent: sizes, tokens, accesses and freshness.
        """
    def get_file_imports(self, agent_id: str, file_path: str) -> list[dict[str, typing.Any]]:
        """
        Extract import information from a file's stored chunks.
        Returns list of import details with module names.
        """
    def get_token_savings_report(self, agent_id: str) -> dict[str, typing.Any]:
        """
        How many tokens the agent's cached contexts saved and hold, per session and in total.
        """
    def get_usage_report(self, agent_id: str) -> dict[str, typing.Any]:
        """
        The agent's usage over its sessions: activity, files and token savings.
        """
    def invalidate_stale(self, agent_id: str) -> dict[str, typing.Any]:
        """
        Drop the agent's contexts whose files changed or vanished on disk; returns the files and hash ids dropped.
        """
    def invalidate_with_vectors(self, agent_id: str, file_path: str) -> dict[str, typing.Any]:
        """
        Drop the agent's context of a file and return the chunk hash ids whose vectors may go with it.
        """
    def list_agents(self) -> list[str]:
        """
        The ids of the agents that have data in the store.
        """
    def list_code_mems(self, agent_id: str, limit: int = 50, offset: int = 0) -> dict[str, typing.Any]:
        """
        A page of the agent's stored file contexts (contexts[offset:offset + limit]) with the total count.
        """
    def record_session_activity(self, agent_id: str, session_id: str, action: str, file_path: str, tokens: int = 0) -> None:
        """
        Add an agent's session activity (tokens saved, files accessed) to its session record.
        """
    def retrieve_file_context(self, agent_id: str, file_path: str) -> dict[str, typing.Any]:
        """
        The agent's stored context of a file with its freshness and status, updating its access counters.
        """
    def store_file_chunks(self, agent_id: str, file_path: str, chunks: list[dict[str, typing.Any]], language: str = 'auto', session_id: str = '') -> dict[str, typing.Any]:
        """
        Store a file's chunks as the agent's context for it, with its skeleton, hash and freshness; returns a summary.
        """
    def store_file_context(self, *, agent_id: str, file_path: str, content: str, language: str, session_id: typing.Optional[str] = None, keywords: typing.Optional[list[str]] = None, content_summary: typing.Optional[str] = None) -> dict[str, typing.Any]:
        """
        Store a file's content itself as the agent's context for it (no chunks); answers its context id.
        """
    @property
    def _lock(self) -> _StoreLock:
        ...
    @property
    def agents_path(self) -> pathlib.Path:
        """
        The folder holding one folder per agent.
        """
    @property
    def chunks_path(self) -> pathlib.Path:
        """
        The file of the global chunk registry.
        """
    @property
    def config_path(self) -> pathlib.Path:
        """
        The store's settings file.
        """
    @property
    def global_index_path(self) -> pathlib.Path:
        """
        The file of the global symbol index (symbol to files).
        """
    @property
    def index_path(self) -> pathlib.Path:
        """
        The folder of the store's indexes.
        """
    @property
    def root_path(self) -> pathlib.Path:
        """
        The store's root folder.
        """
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
STALE_DAYS_THRESHOLD: int = 30
