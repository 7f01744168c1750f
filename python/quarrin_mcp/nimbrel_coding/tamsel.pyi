"""
Code context API: indexing, search, delta updates, invalidation and reports over an agent's code.
"""
from __future__ import annotations
import typing
class Tamsel:
    """
    The agent-facing code operations over one code storage root: indexing, search with call chains and grouping, delta updates, invalidation, reports and folder views.
    """
    def __init__(self, root_path: typing.Any = './.nimbrel_coding') -> None:
        """
        The code context API over the code storage root `root_path`: builds its store, vector store, builder, retriever and folder view, in this order.
        """
    def _estimate_file_tokens(self, file_path: typing.Any) -> int:
        """
        The size of the file at `file_path` times 0.25, truncated; 0 when it cannot be read.
        """
    def _ingest_file(self, agent_id: typing.Any, file_path: typing.Any, chunks: typing.Any = None) -> typing.Any:
        """
        The shared body of index_file and reindex_file over `agent_id`, `file_path` and `chunks`.
        """
    def _record_perf(self, op: typing.Any, elapsed_ms: typing.Any) -> None:
        """
        Adds one timing record of `elapsed_ms` milliseconds to the counter named `op`; an unknown name is ignored.
        """
    def cache_stats(self, agent_id: typing.Any) -> typing.Any:
        """
        The store's cache-health report of agent `agent_id`: overview, freshness of every cached file, per-file entries and recommendations.
        """
    def create_mem(self, agent_id: typing.Any, file_path: typing.Any, chunks: typing.Any = None) -> typing.Any:
        """
        Alias of index_file(agent_id, file_path, chunks).
        """
    def delete_mem(self, agent_id: typing.Any, file_path: typing.Any) -> typing.Any:
        """
        Alias of remove_index(agent_id, file_path).
        """
    def delta_update(self, agent_id: typing.Any, file_path: typing.Any) -> typing.Any:
        """
        Re-indexes the file at `file_path` for agent `agent_id` by chunk hash: answers {"status": "delta_applied", "file_path", "chunks_added", "chunks_removed", "chunks_unchanged", "total_chunks"}, or {"status": "error", "message"}.
        """
    def get_mem(self, agent_id: typing.Any, query: typing.Any, top_k: typing.Any = 5, file_paths: typing.Any = None) -> typing.Any:
        """
        Alias of search_codebase(agent_id, query, top_k, file_paths), without call chains or grouping.
        """
    def get_token_savings(self, agent_id: typing.Any) -> typing.Any:
        """
        The store's token-savings report of agent `agent_id`: tokens stored and served from the cache, hits, misses and the hit rate.
        """
    def index_file(self, agent_id: typing.Any, file_path: typing.Any, chunks: typing.Any = None) -> typing.Any:
        """
        Indexes one file of agent `agent_id`: the chunk maps `chunks` as given, or with `chunks` None the file at `file_path` read and chunked here. Answers the store's {"file_path", "message"}, or {"status": "error", "message"} when auto-chunking cannot read or chunk the file.
        """
    def invalidate_cache(self, agent_id: typing.Any, file_path: typing.Any = None, scope: typing.Any = 'file') -> typing.Any:
        """
        Drops agent `agent_id`'s cached contexts and their chunk vectors: with `scope` "file" the one of `file_path`, "stale" every file changed or gone on disk, "all" everything.
        """
    def list_indexed_files(self, agent_id: typing.Any, limit: typing.Any = 50, offset: typing.Any = 0) -> typing.Any:
        """
        One page of agent `agent_id`'s indexed files, the stored list sliced [offset:offset + limit] with `limit` and `offset`: {"total", "items": [{"file_path", "language"}]}.
        """
    def list_mems(self, agent_id: typing.Any, limit: typing.Any = 50, offset: typing.Any = 0) -> typing.Any:
        """
        Alias of list_indexed_files(agent_id, limit, offset).
        """
    def performance_profile(self, agent_id: typing.Any) -> typing.Any:
        """
        The timing counters of this object (every agent's calls): {"status": "ok", "profile": {name: {"avg_ms", "count"}}}. `agent_id` must be text and is otherwise unused.
        """
    def reindex_file(self, agent_id: typing.Any, file_path: typing.Any, chunks: typing.Any = None) -> typing.Any:
        """
        Indexes one file again; the same operation as index_file, with `agent_id`, `file_path` and `chunks`.
        """
    def remove_index(self, agent_id: typing.Any, file_path: typing.Any) -> bool:
        """
        Removes agent `agent_id`'s index of `file_path` (its vectors stay): true when something was removed.
        """
    def search_codebase(self, agent_id: typing.Any, query: typing.Any, top_k: typing.Any = 5, file_paths: typing.Any = None, trace_calls: typing.Any = False, group_by: typing.Any = None) -> dict:
        """
        Hybrid semantic and keyword search of agent `agent_id`'s indexed code for `query`: the best `top_k` hits, only of `file_paths` when given. With `trace_calls` true adds "call_chain"; with `group_by` "semantic_purpose" adds "grouped_results".
        """
    def update_mem(self, agent_id: typing.Any, file_path: typing.Any, chunks: typing.Any = None) -> typing.Any:
        """
        Alias of reindex_file(agent_id, file_path, chunks).
        """
    def usage_report(self, agent_id: typing.Any) -> typing.Any:
        """
        The store's usage report of agent `agent_id`: sessions, most accessed files and indexing activity.
        """
    @property
    def _perf_tracker(self) -> typing.Any:
        """
        A copy of the timing counters: {name: {"total_ms", "count", "last_ms"}}.
        """
    @property
    def builder(self) -> typing.Any:
        """
        The code memory builder (Brovak) that indexing calls.
        """
    @property
    def plenth(self) -> typing.Any:
        """
        The code folder view (Fennick) over the store.
        """
    @property
    def retriever(self) -> typing.Any:
        """
        The code retrieval (Quenlo) that searching calls.
        """
    @property
    def store(self) -> typing.Any:
        """
        The code context store (CodingContextStore) shared by every member.
        """
    @property
    def vesker(self) -> typing.Any:
        """
        The code chunk vector store (Vontar) shared by the builder and the retriever.
        """
