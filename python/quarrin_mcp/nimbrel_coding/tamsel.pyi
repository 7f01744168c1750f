"""
Code context API: indexing, search, delta updates, invalidation and reports over an agent's code.
"""
from __future__ import annotations
import os
import quarrin_mcp.nimbrel_coding.brovak
import quarrin_mcp.nimbrel_coding.corvane
import quarrin_mcp.nimbrel_coding.fennick
import quarrin_mcp.nimbrel_coding.quenlo
import quarrin_mcp.nimbrel_coding.vontar
import typing
class Tamsel:
    """
    The agent-facing code operations over one code storage root: indexing, search with call chains and grouping, delta updates, invalidation, reports and folder views.
    """
    def __init__(self, root_path: typing.Union[str, os.PathLike[str]] = './.nimbrel_coding') -> None:
        """
        The code context API over the code storage root `root_path`: builds its store, vector store, builder, retriever and folder view, in this order.
        """
    def _estimate_file_tokens(self, file_path: typing.Union[str, os.PathLike[str]]) -> int:
        """
        The size of the file at `file_path` times 0.25, truncated; 0 when it cannot be read.
        """
    def _ingest_file(self, agent_id: str, file_path: typing.Union[str, os.PathLike[str]], chunks: typing.Optional[list[dict[str, typing.Any]]] = None) -> dict[str, typing.Any]:
        """
        The shared body of index_file and reindex_file over `agent_id`, `file_path` and `chunks`.
        """
    def _record_perf(self, op: str, elapsed_ms: float) -> None:
        """
        Adds one timing record of `elapsed_ms` milliseconds to the counter named `op`; an unknown name is ignored.
        """
    def cache_stats(self, agent_id: str) -> dict[str, typing.Any]:
        """
        The store's cache-health report of agent `agent_id`: overview, freshness of every cached file, per-file entries and recommendations.
        """
    def circular_dependency_check(self, agent_id: str) -> dict[str, typing.Any]:
        """
        Check for circular dependencies in the indexed codebase.
        
        Over all of agent `agent_id`'s indexed files: "has_circular_deps", "cycles_found" (each cycle closed by its first module again), "graph_type" ("DCG" or "DAG") and "module_count".
        """
    def compare_snapshots(self, agent_id: str, sha_a: str, sha_b: str) -> dict[str, typing.Any]:
        """
        Compares agent `agent_id`'s snapshot commits `sha_a` and `sha_b`: {"status": "ok", "sha_a", "sha_b", "diff"}, or an error answer when the history store cannot compare them.
        """
    def create_mem(self, agent_id: str, file_path: typing.Union[str, os.PathLike[str]], chunks: typing.Optional[list[dict[str, typing.Any]]] = None) -> dict[str, typing.Any]:
        """
        Alias of index_file(agent_id, file_path, chunks).
        """
    def create_snapshot(self, agent_id: str, message: str = 'Snapshot') -> dict[str, typing.Any]:
        """
        Commits agent `agent_id`'s cached files as a code snapshot with `message`: {"status": "ok", "sha", "message"}, or an error answer when the history store cannot commit.
        """
    def delete_mem(self, agent_id: str, file_path: str) -> bool:
        """
        Alias of remove_index(agent_id, file_path).
        """
    def delta_update(self, agent_id: str, file_path: typing.Union[str, os.PathLike[str]]) -> dict[str, typing.Any]:
        """
        Re-indexes the file at `file_path` for agent `agent_id` by chunk hash: answers {"status": "delta_applied", "file_path", "chunks_added", "chunks_removed", "chunks_unchanged", "total_chunks"}, or {"status": "error", "message"}.
        """
    def dependency_graph(self, agent_id: str, file_paths: list[str], depth: int = 1) -> dict[str, typing.Any]:
        """
        The import and call graph of up to ten of agent `agent_id`'s indexed files `file_paths` (a list): {"status": "ok", "results": {path as passed: report}}, each report with the file's imports, its importers, the calls it makes and receives, its external packages, its functions nobody calls and a summary line; a `depth` of 2 or more adds one level of "transitive_imports". More than ten paths answer an error before anything is read.
        """
    def get_mem(self, agent_id: str, query: str, top_k: int = 5, file_paths: typing.Optional[list[str]] = None) -> dict[str, typing.Any]:
        """
        Alias of search_codebase(agent_id, query, top_k, file_paths), without call chains or grouping.
        """
    def get_token_savings(self, agent_id: str) -> dict[str, typing.Any]:
        """
        The store's token-savings report of agent `agent_id`: tokens stored and served from the cache, hits, misses and the hit rate.
        """
    def index_file(self, agent_id: str, file_path: typing.Union[str, os.PathLike[str]], chunks: typing.Optional[list[dict[str, typing.Any]]] = None) -> dict[str, typing.Any]:
        """
        Indexes one file of agent `agent_id`: the chunk maps `chunks` as given, or with `chunks` None the file at `file_path` read and chunked here. Answers the store's {"file_path", "message"}, or {"status": "error", "message"} when auto-chunking cannot read or chunk the file.
        """
    def invalidate_cache(self, agent_id: str, file_path: typing.Optional[str] = None, scope: str = 'file') -> dict[str, typing.Any]:
        """
        Drops agent `agent_id`'s cached contexts and their chunk vectors: with `scope` "file" the one of `file_path`, "stale" every file changed or gone on disk, "all" everything.
        """
    def list_directory(self, agent_id: str, path: str = '') -> dict[str, typing.Any]:
        """
        Browse agent `agent_id`'s indexed files as virtual folders: the entries of folder `path` (the root when empty) as {"status": "ok", "path", "items", "count"}.
        """
    def list_indexed_files(self, agent_id: str, limit: int = 50, offset: int = 0) -> dict[str, typing.Any]:
        """
        One page of agent `agent_id`'s indexed files, the stored list sliced [offset:offset + limit] with `limit` and `offset`: {"total", "items": [{"file_path", "language"}]}.
        """
    def list_mems(self, agent_id: str, limit: int = 50, offset: int = 0) -> dict[str, typing.Any]:
        """
        Alias of list_indexed_files(agent_id, limit, offset).
        """
    def performance_profile(self, agent_id: str) -> dict[str, typing.Any]:
        """
        The timing counters of this object (every agent's calls): {"status": "ok", "profile": {name: {"avg_ms", "count"}}}. `agent_id` must be text and is otherwise unused.
        """
    def reindex_file(self, agent_id: str, file_path: typing.Union[str, os.PathLike[str]], chunks: typing.Optional[list[dict[str, typing.Any]]] = None) -> dict[str, typing.Any]:
        """
        Indexes one file again; the same operation as index_file, with `agent_id`, `file_path` and `chunks`.
        """
    def remove_index(self, agent_id: str, file_path: str) -> bool:
        """
        Removes agent `agent_id`'s index of `file_path` (its vectors stay): true when something was removed.
        """
    def search_codebase(self, agent_id: str, query: str, top_k: int = 5, file_paths: typing.Optional[list[str]] = None, trace_calls: bool = False, group_by: typing.Optional[str] = None) -> dict[str, typing.Any]:
        """
        Hybrid semantic and keyword search of agent `agent_id`'s indexed code for `query`: the best `top_k` hits, only of `file_paths` when given. With `trace_calls` true adds "call_chain"; with `group_by` "semantic_purpose" adds "grouped_results".
        """
    def summarize_context(self, agent_id: str, file_path: str, verbosity: str = 'brief') -> dict[str, typing.Any]:
        """
        A compact description of agent `agent_id`'s cached file `file_path`, indexed first when it is not cached or stale and exists: `verbosity` "brief" (one line of chunk counts and key names), "detailed" (every chunk) or any other text for the normal form (code flow and freshness).
        """
    def update_mem(self, agent_id: str, file_path: typing.Union[str, os.PathLike[str]], chunks: typing.Optional[list[dict[str, typing.Any]]] = None) -> dict[str, typing.Any]:
        """
        Alias of reindex_file(agent_id, file_path, chunks).
        """
    def usage_analysis(self, agent_id: str, file_path: str) -> dict[str, typing.Any]:
        """
        Analyze code usage within a file: defined vs used functions, unused params.
        
        For agent `agent_id`'s indexed file `file_path`: "functions_defined", "functions_used_externally", "functions_unused" and "parameters_unused"; an error answer when the file is not indexed.
        """
    def usage_report(self, agent_id: str) -> dict[str, typing.Any]:
        """
        The store's usage report of agent `agent_id`: sessions, most accessed files and indexing activity.
        """
    @property
    def _perf_tracker(self) -> dict[str, dict[str, typing.Any]]:
        """
        A copy of the timing counters: {name: {"total_ms", "count", "last_ms"}}.
        """
    @property
    def builder(self) -> quarrin_mcp.nimbrel_coding.brovak.Brovak:
        """
        The code memory builder (Brovak) that indexing calls.
        """
    @property
    def plenth(self) -> quarrin_mcp.nimbrel_coding.fennick.Fennick:
        """
        The code folder view (Fennick) over the store.
        """
    @property
    def retriever(self) -> quarrin_mcp.nimbrel_coding.quenlo.Quenlo:
        """
        The code retrieval (Quenlo) that searching calls.
        """
    @property
    def store(self) -> quarrin_mcp.nimbrel_coding.corvane.CodingContextStore:
        """
        The code context store (CodingContextStore) shared by every member.
        """
    @property
    def vesker(self) -> quarrin_mcp.nimbrel_coding.vontar.Vontar:
        """
        The code chunk vector store (Vontar) shared by the builder and the retriever.
        """
