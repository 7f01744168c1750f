"""The types of the engine's module stubs: the one place they are kept.

The bindings take and answer plain Python objects, so pybind11-stubgen sees
every parameter and answer as typing.Any; tools/stub_modules.py `generate`
writes the types below into the stubs it makes. A parameter takes the type of
its member's line in MEMBERS, else the type its name has in BY_NAME; an
answer takes its member's line. `generate` names every parameter and answer
left open and fails: a new member needs a line here, a new parameter one
too unless its name is in BY_NAME.

A line of MEMBERS: "module.Class.member" (the module's path below
quarrin_mcp) maps to "param: type, ... -> answer", either part optional. A
property's line gives its type ("-> str"), which its setter takes too; a
class attribute's line the same. Types are written as in a stub with
`Any`, `Optional` and `Union` from typing; a class of another module by its
full dotted name (its import is added).
"""
import re

# Records that the host serialises: string-keyed maps of text, numbers,
# truth values, lists and maps.
REC = "dict[str, Any]"
RECS = "list[dict[str, Any]]"
# The chunker's records, from the host package's models module.
CHUNK = "quarrin_mcp.nimbrel_coding.models.CodeChunk"
# A folder or file the engine opens: a path object is taken as os.fspath
# gives it.
PATH = "Union[str, os.PathLike[str]]"

# Modules whose stubs keep what the generator writes: used by the tests and
# benchmarks only.
UNTYPED_MODULES = {"quarrin_mcp._parity", "quarrin_mcp._json_timing"}

# A parameter's type by its name, wherever its member's line does not name it.
BY_NAME = {
    "agent_id": "str",
    "root_path": PATH,
    "file_path": "str",
    "query": "str",
    "top_k": "int",
    "limit": "int",
    "offset": "int",
    "content": "str",
    "memory_type": "Optional[str]",
    "message": "str",
    "sha": "str",
    "sha_a": "str",
    "sha_b": "str",
    "commit_sha": "str",
    "name": "str",
    "text": "str",
    "texts": "list[str]",
    "language": "str",
    "session_id": "str",
    "hash_id": "str",
    "hash_ids": "list[str]",
    "entry_id": "str",
    "memory_id": "str",
    "doc_id": "str",
    "cp_id": "str",
    "log_id": "str",
    "virtual_path": "str",
    "path": "str",
    "base_path": "str",
    "metadata": f"Optional[{REC}]",
    "tags": "Optional[list[str]]",
    "keywords": "Optional[list[str]]",
    "persons": "Optional[list[str]]",
    "importance": "float",
    "memories": RECS,
    "data_type": "str",
    "semantic_weight": "float",
    "keyword_weight": "float",
    "threshold": "float",
    "blocking": "bool",
    "timeout": "float",
    "embedding_client": "Optional[quarrin_mcp.nimbrel.embedding.RemoteEmbeddingClient]",
    "query_analysis": REC,
    "original_query": "str",
    "export_data": REC,
    "merge_mode": "str",
    "conversation_summary": "str",
    "key_points": "Optional[list[str]]",
    "checkpoint_type": "Optional[str]",
    "log_type": "Optional[str]",
    "folder": "Optional[str]",
    "description": "str",
    "content_type": "str",
    "is_dir": "bool",
    "size": "int",
    "date": "Optional[str]",
    "id": "Optional[str]",
    "parts": "list[str]",
    "ref_path": "str",
    "user_message": "str",
    "chunk": REC,
    "chunks": RECS,
    "file_paths_filter": "Optional[list[str]]",
    "symbol": "str",
    "prefix": "str",
    "key": "str",
}

# Members anywhere: a class's comparisons, representation and size.
GENERIC = {
    "__eq__": "other: object -> bool",
    "__repr__": "-> str",
    "__len__": "-> int",
    "__getattr__": "name: str -> Any",
    "__enter__": "-> bool",
    "__exit__": "-> None",
}

_LOCK = {
    "acquire": "blocking: bool, timeout: float -> bool",
    "acquire_lock": "blocking: bool, timeout: float -> bool",
    "release": "-> None",
    "release_lock": "-> None",
    "locked": "-> bool",
    "locked_lock": "-> bool",
}

MEMBERS = {
    # Source chunking
    "nimbrel_coding.skelby.Skelby.get_chunker": "language: str -> Skelby",
    "nimbrel_coding.skelby.Skelby._create_chunk":
        "chunk_type: str, start_line: int, end_line: int -> " + CHUNK,
    "nimbrel_coding.skelby.Skelby.chunk_file": f"-> list[{CHUNK}]",
    "nimbrel_coding.skelby.TextChunker.chunk_file": f"-> list[{CHUNK}]",
    "nimbrel_coding.skelby.PythonChunker.chunk_file": f"-> list[{CHUNK}]",
    "nimbrel_coding.skelby.detect_language": "-> str",
    # Code outlines
    "nimbrel_coding.ribwork.ContextTreeBuilder.build": "-> " + REC,
    "nimbrel_coding.ribwork.BSTIndex.__contains__": "arg0: object -> bool",
    "nimbrel_coding.ribwork.BSTIndex.insert": "value: Any -> None",
    "nimbrel_coding.ribwork.BSTIndex.keys": "-> list[str]",
    "nimbrel_coding.ribwork.BSTIndex.prefix_search": "-> list[str]",
    "nimbrel_coding.ribwork.BSTIndex.remove": "-> bool",
    "nimbrel_coding.ribwork.BSTIndex.search": "-> list[Any]",
    "nimbrel_coding.ribwork.retrieve_path": "skeleton: " + REC + " -> list[str]",
    # Code context store
    "nimbrel_coding.corvane.CodingContextStore._config": "-> " + REC,
    "nimbrel_coding.corvane.CodingContextStore._global_index": "-> dict[str, list[str]]",
    "nimbrel_coding.corvane.CodingContextStore._ensure_agent": "-> None",
    "nimbrel_coding.corvane.CodingContextStore._ensure_dirs": "-> None",
    "nimbrel_coding.corvane.CodingContextStore._get_agent_path": "-> pathlib.Path",
    "nimbrel_coding.corvane.CodingContextStore._load_agent_data": "-> Any",
    "nimbrel_coding.corvane.CodingContextStore._load_chunks": "-> dict[str, dict[str, Any]]",
    "nimbrel_coding.corvane.CodingContextStore._load_config": "-> None",
    "nimbrel_coding.corvane.CodingContextStore._load_global_index": "-> dict[str, list[str]]",
    "nimbrel_coding.corvane.CodingContextStore._remove_from_global_index": "save: bool -> None",
    "nimbrel_coding.corvane.CodingContextStore._save_agent_data": "data: Any -> None",
    "nimbrel_coding.corvane.CodingContextStore._save_chunks": "chunks: dict[str, dict[str, Any]] -> None",
    "nimbrel_coding.corvane.CodingContextStore._save_config": "-> None",
    "nimbrel_coding.corvane.CodingContextStore._save_global_index": "-> None",
    "nimbrel_coding.corvane.CodingContextStore._update_global_index": "symbols: list[str] -> None",
    "nimbrel_coding.corvane.CodingContextStore.cache_chunk": "chunk_data: " + REC + " -> None",
    "nimbrel_coding.corvane.CodingContextStore.cache_chunks": "-> None",
    "nimbrel_coding.corvane.CodingContextStore.cleanup_stale_contexts": "days_threshold: Optional[int] -> " + REC,
    "nimbrel_coding.corvane.CodingContextStore.delete_agent_data": "-> bool",
    "nimbrel_coding.corvane.CodingContextStore.delete_code_mem": "-> bool",
    "nimbrel_coding.corvane.CodingContextStore.delete_context": "context_id: str -> " + REC,
    "nimbrel_coding.corvane.CodingContextStore.find_importers": "module_name: str -> " + RECS,
    "nimbrel_coding.corvane.CodingContextStore.find_symbol_references": "-> " + REC,
    "nimbrel_coding.corvane.CodingContextStore.get_cached_chunk": "-> Optional[dict[str, Any]]",
    "nimbrel_coding.corvane.CodingContextStore.get_detailed_cache_stats": "-> " + REC,
    "nimbrel_coding.corvane.CodingContextStore.get_file_imports": "-> " + RECS,
    "nimbrel_coding.corvane.CodingContextStore.get_token_savings_report": "-> " + REC,
    "nimbrel_coding.corvane.CodingContextStore.get_usage_report": "-> " + REC,
    "nimbrel_coding.corvane.CodingContextStore.invalidate_stale": "-> " + REC,
    "nimbrel_coding.corvane.CodingContextStore.invalidate_with_vectors": "-> " + REC,
    "nimbrel_coding.corvane.CodingContextStore.list_agents": "-> list[str]",
    "nimbrel_coding.corvane.CodingContextStore.list_code_mems": "-> " + REC,
    "nimbrel_coding.corvane.CodingContextStore.record_session_activity": "action: str, tokens: int -> None",
    "nimbrel_coding.corvane.CodingContextStore.retrieve_file_context": "-> " + REC,
    "nimbrel_coding.corvane.CodingContextStore.store_file_chunks": "-> " + REC,
    "nimbrel_coding.corvane.CodingContextStore.store_file_context":
        "session_id: Optional[str], content_summary: Optional[str] -> " + REC,
    "nimbrel_coding.corvane.CodingContextStore.agents_path": "-> pathlib.Path",
    "nimbrel_coding.corvane.CodingContextStore.chunks_path": "-> pathlib.Path",
    "nimbrel_coding.corvane.CodingContextStore.config_path": "-> pathlib.Path",
    "nimbrel_coding.corvane.CodingContextStore.global_index_path": "-> pathlib.Path",
    "nimbrel_coding.corvane.CodingContextStore.index_path": "-> pathlib.Path",
    "nimbrel_coding.corvane.CodingContextStore.root_path": "-> pathlib.Path",
    # Code chunk vectors
    "nimbrel_coding.vontar.Vontar._to_list": "vector: Any -> list[float]",
    "nimbrel_coding.vontar.Vontar._get_agent_path": "-> pathlib.Path",
    "nimbrel_coding.vontar.Vontar._get_vectors_path": "-> pathlib.Path",
    "nimbrel_coding.vontar.Vontar._load_vectors": "-> dict[str, list[float]]",
    "nimbrel_coding.vontar.Vontar._save_vectors": "vectors: dict[str, list[float]] -> None",
    "nimbrel_coding.vontar.Vontar._vec_scores":
        "query: quarrin_mcp.nimbrel.embedding.PlainVector, packed: bool -> list[float]",
    "nimbrel_coding.vontar.Vontar.add_vector": "-> Optional[list[float]]",
    "nimbrel_coding.vontar.Vontar.add_vector_raw": "vector: list[float] -> None",
    "nimbrel_coding.vontar.Vontar.clear_vectors": "-> None",
    "nimbrel_coding.vontar.Vontar.delete_vector": "-> bool",
    "nimbrel_coding.vontar.Vontar.delete_vectors": "-> int",
    "nimbrel_coding.vontar.Vontar.get_stats": "-> " + REC,
    "nimbrel_coding.vontar.Vontar.get_vector": "-> Optional[list[float]]",
    "nimbrel_coding.vontar.Vontar.get_vectors_batch": "-> dict[str, list[float]]",
    "nimbrel_coding.vontar.Vontar.embedding_client": "-> quarrin_mcp.nimbrel.embedding.RemoteEmbeddingClient",
    "nimbrel_coding.vontar.Vontar.root_path": "-> pathlib.Path",
    "nimbrel_coding.vontar.Vontar._lock": "-> Any",  # the store's re-entrant lock
    "nimbrel_coding.vontar.Vontar._vector_cache": "-> dict[str, dict[str, list[float]]]",
    # Code memory builder
    "nimbrel_coding.brovak.Brovak.__init__":
        "store: quarrin_mcp.nimbrel_coding.corvane.CodingContextStore,"
        " vesker: quarrin_mcp.nimbrel_coding.vontar.Vontar",
    "nimbrel_coding.brovak.Brovak._enrich_keywords": "-> " + REC,
    "nimbrel_coding.brovak.Brovak._generate_qa_hints": "-> list[str]",
    "nimbrel_coding.brovak.Brovak._prepare_embedding_text": "-> str",
    "nimbrel_coding.brovak.Brovak.process_file_chunks": "-> " + REC,
    "nimbrel_coding.brovak.Brovak.embedding_client": "-> quarrin_mcp.nimbrel.embedding.RemoteEmbeddingClient",
    "nimbrel_coding.brovak.Brovak.store": "-> quarrin_mcp.nimbrel_coding.corvane.CodingContextStore",
    "nimbrel_coding.brovak.Brovak.vesker": "-> quarrin_mcp.nimbrel_coding.vontar.Vontar",
    # Code retrieval
    "nimbrel_coding.quenlo.Quenlo.__init__":
        "store: quarrin_mcp.nimbrel_coding.corvane.CodingContextStore,"
        " vesker: quarrin_mcp.nimbrel_coding.vontar.Vontar",
    "nimbrel_coding.quenlo.Quenlo._decompose_compound": "token: str -> set[str]",
    "nimbrel_coding.quenlo.Quenlo._detect_query_intent": "-> str",
    "nimbrel_coding.quenlo.Quenlo._extract_line_numbers": "-> list[int]",
    "nimbrel_coding.quenlo.Quenlo._get_chunk_text_bag": "-> set[str]",
    "nimbrel_coding.quenlo.Quenlo._expand_concepts": "keywords: list[str] -> set[str]",
    "nimbrel_coding.quenlo.Quenlo._hybrid_search_chunks":
        "alpha: float, file_filter: Optional[str], route_tokens: Optional[list[str]] -> " + RECS,
    "nimbrel_coding.quenlo.Quenlo.search": "hybrid_alpha: float -> " + REC,
    "nimbrel_coding.quenlo.Quenlo.embedding_client": "-> quarrin_mcp.nimbrel.embedding.RemoteEmbeddingClient",
    "nimbrel_coding.quenlo.Quenlo.store": "-> quarrin_mcp.nimbrel_coding.corvane.CodingContextStore",
    "nimbrel_coding.quenlo.Quenlo.vesker": "-> quarrin_mcp.nimbrel_coding.vontar.Vontar",
    # Code folder view
    "nimbrel_coding.fennick.CodingFileNode.to_dict": "-> " + REC,
    "nimbrel_coding.fennick.Fennick.__init__": "store: quarrin_mcp.nimbrel_coding.corvane.CodingContextStore",
    "nimbrel_coding.fennick.Fennick._contexts_to_nodes": "contexts: " + RECS + " -> " + RECS,
    "nimbrel_coding.fennick.Fennick._list_files": "-> " + RECS,
    "nimbrel_coding.fennick.Fennick._list_sessions": "-> " + RECS,
    "nimbrel_coding.fennick.Fennick._list_snapshots": "-> " + RECS,
    "nimbrel_coding.fennick.Fennick._list_stats": "-> " + RECS,
    "nimbrel_coding.fennick.Fennick._node": "language: Optional[str], line_count: int, token_estimate: int -> " + REC,
    "nimbrel_coding.fennick.Fennick.commit_snapshot": "-> Optional[str]",
    "nimbrel_coding.fennick.Fennick.delete_file": "-> bool",
    "nimbrel_coding.fennick.Fennick.get_diff": "-> Optional[dict[str, Any]]",
    "nimbrel_coding.fennick.Fennick.get_history": "-> " + RECS,
    "nimbrel_coding.fennick.Fennick.get_snapshot": "-> Optional[dict[str, Any]]",
    "nimbrel_coding.fennick.Fennick.get_stats": "-> " + REC,
    "nimbrel_coding.fennick.Fennick.list_dir": "-> " + RECS,
    "nimbrel_coding.fennick.Fennick.read_file": "-> Optional[dict[str, Any]]",
    "nimbrel_coding.fennick.Fennick.write_file": "-> Optional[str]",
    "nimbrel_coding.fennick.Fennick._dag": "-> Optional[quarrin_mcp.nimbrel.ostrel.MemoryDAG]",
    "nimbrel_coding.fennick.Fennick.dag": "-> Optional[quarrin_mcp.nimbrel.ostrel.MemoryDAG]",
    "nimbrel_coding.fennick.Fennick.store": "-> quarrin_mcp.nimbrel_coding.corvane.CodingContextStore",
    # Code context API
    "nimbrel_coding.tamsel.Tamsel._estimate_file_tokens": f"file_path: {PATH} -> int",
    "nimbrel_coding.tamsel.Tamsel._ingest_file": f"file_path: {PATH}, chunks: Optional[{RECS}] -> {REC}",
    "nimbrel_coding.tamsel.Tamsel._record_perf": "op: str, elapsed_ms: float -> None",
    "nimbrel_coding.tamsel.Tamsel.cache_stats": "-> " + REC,
    "nimbrel_coding.tamsel.Tamsel.circular_dependency_check": "-> " + REC,
    "nimbrel_coding.tamsel.Tamsel.compare_snapshots": "-> " + REC,
    "nimbrel_coding.tamsel.Tamsel.create_mem": f"file_path: {PATH}, chunks: Optional[{RECS}] -> {REC}",
    "nimbrel_coding.tamsel.Tamsel.create_snapshot": "-> " + REC,
    "nimbrel_coding.tamsel.Tamsel.delete_mem": "-> bool",
    "nimbrel_coding.tamsel.Tamsel.delta_update": f"file_path: {PATH} -> {REC}",
    "nimbrel_coding.tamsel.Tamsel.dependency_graph": "file_paths: list[str], depth: int -> " + REC,
    "nimbrel_coding.tamsel.Tamsel.get_mem": "file_paths: Optional[list[str]] -> " + REC,
    "nimbrel_coding.tamsel.Tamsel.get_token_savings": "-> " + REC,
    "nimbrel_coding.tamsel.Tamsel.index_file": f"file_path: {PATH}, chunks: Optional[{RECS}] -> {REC}",
    "nimbrel_coding.tamsel.Tamsel.invalidate_cache": "file_path: Optional[str], scope: str -> " + REC,
    "nimbrel_coding.tamsel.Tamsel.list_directory": "-> " + REC,
    "nimbrel_coding.tamsel.Tamsel.list_indexed_files": "-> " + REC,
    "nimbrel_coding.tamsel.Tamsel.list_mems": "-> " + REC,
    "nimbrel_coding.tamsel.Tamsel.performance_profile": "-> " + REC,
    "nimbrel_coding.tamsel.Tamsel.reindex_file": f"file_path: {PATH}, chunks: Optional[{RECS}] -> {REC}",
    "nimbrel_coding.tamsel.Tamsel.remove_index": "-> bool",
    "nimbrel_coding.tamsel.Tamsel.search_codebase":
        "file_paths: Optional[list[str]], trace_calls: bool, group_by: Optional[str] -> " + REC,
    "nimbrel_coding.tamsel.Tamsel.summarize_context": "verbosity: str -> " + REC,
    "nimbrel_coding.tamsel.Tamsel.update_mem": f"file_path: {PATH}, chunks: Optional[{RECS}] -> {REC}",
    "nimbrel_coding.tamsel.Tamsel.usage_analysis": "-> " + REC,
    "nimbrel_coding.tamsel.Tamsel.usage_report": "-> " + REC,
    "nimbrel_coding.tamsel.Tamsel._perf_tracker": "-> dict[str, dict[str, Any]]",
    "nimbrel_coding.tamsel.Tamsel.builder": "-> quarrin_mcp.nimbrel_coding.brovak.Brovak",
    "nimbrel_coding.tamsel.Tamsel.plenth": "-> quarrin_mcp.nimbrel_coding.fennick.Fennick",
    "nimbrel_coding.tamsel.Tamsel.retriever": "-> quarrin_mcp.nimbrel_coding.quenlo.Quenlo",
    "nimbrel_coding.tamsel.Tamsel.store": "-> quarrin_mcp.nimbrel_coding.corvane.CodingContextStore",
    "nimbrel_coding.tamsel.Tamsel.vesker": "-> quarrin_mcp.nimbrel_coding.vontar.Vontar",
    # Embedding client
    "nimbrel.embedding.PlainVector.dot": "a: PlainVector, b: PlainVector",
    "nimbrel.embedding.PlainVector.from_list": "data: list[float]",
    "nimbrel.embedding.PlainVector.norm": "v: PlainVector",
    "nimbrel.embedding.PlainVector.zeros": "size: int",
    "nimbrel.embedding.PlainVector.__getitem__": "idx: int -> float",
    "nimbrel.embedding.PlainVector.__init__": "data: list[float]",
    "nimbrel.embedding.PlainVector.__truediv__": "scalar: float -> PlainVector",
    "nimbrel.embedding.PlainVector.tolist": "-> list[float]",
    "nimbrel.embedding.PlainVector.data": "-> list[float]",
    "nimbrel.embedding.RemoteEmbeddingClient._get_cache_key": "-> str",
    "nimbrel.embedding.RemoteEmbeddingClient.__init__":
        "api_url: Optional[str], api_key: Optional[str], model_name: str, dimension: Optional[int],"
        " timeout: int, cache_embeddings: bool, cache_path: Optional[str]",
    "nimbrel.embedding.RemoteEmbeddingClient._call_api": "-> PlainVector",
    "nimbrel.embedding.RemoteEmbeddingClient._call_gradio_api": "headers: dict[str, str] -> PlainVector",
    "nimbrel.embedding.RemoteEmbeddingClient._call_rest_api": "headers: dict[str, str] -> PlainVector",
    "nimbrel.embedding.RemoteEmbeddingClient._finalize_embedding": "embedding_list: list[float] -> PlainVector",
    "nimbrel.embedding.RemoteEmbeddingClient._parse_gradio_result": "data: Any -> Optional[list[Any]]",
    "nimbrel.embedding.RemoteEmbeddingClient._parse_response": "data: Any -> Any",
    "nimbrel.embedding.RemoteEmbeddingClient.batch_cosine_similarity":
        "query_vec: PlainVector, doc_vecs: Optional[list[PlainVector]]",
    "nimbrel.embedding.RemoteEmbeddingClient.cosine_similarity": "vec1: PlainVector, vec2: PlainVector",
    "nimbrel.embedding.RemoteEmbeddingClient.embed": "-> PlainVector",
    "nimbrel.embedding.RemoteEmbeddingClient.embed_batch": "max_workers: int -> list[PlainVector]",
    "nimbrel.embedding.RemoteEmbeddingClient._cache": "-> dict[str, list[float]]",
    "nimbrel.embedding.RemoteEmbeddingClient.cache_embeddings": "-> bool",
    "nimbrel.embedding.RemoteEmbeddingClient.lock": "-> Any",  # the client's plain mutex
    "nimbrel.embedding.RemoteEmbeddingClient.ssl_context": "-> Any",
    "nimbrel.embedding.create_vector": "data: list[float]",
    "nimbrel.embedding.get_embedding":
        "client: Optional[RemoteEmbeddingClient] -> PlainVector",
    "nimbrel.embedding.get_embedding_client": "cache_path: Optional[str]",
    "nimbrel.embedding.get_embeddings":
        "client: Optional[RemoteEmbeddingClient] -> list[PlainVector]",
    "nimbrel.embedding.stack_vectors": "vectors: list[PlainVector] -> list[PlainVector]",
    "nimbrel.embedding.vector_dot": "a: PlainVector, b: PlainVector",
    "nimbrel.embedding.vector_norm": "v: PlainVector",
    "nimbrel.embedding.zeros_vector": "size: int",
    **{"nimbrel.embedding._ClientSlotLock." + k: v for k, v in _LOCK.items()},
    # History store
    "nimbrel.ostrel.MemoryBlob.from_dict": "data: " + REC,
    "nimbrel.ostrel.MemoryBlob.__init__": "memory_type: str, created_at: Optional[str]",
    "nimbrel.ostrel.MemoryBlob.to_dict": "-> " + REC,
    "nimbrel.ostrel.MemoryBlob.metadata": "-> " + REC,
    "nimbrel.ostrel.MemoryBlob.content": "-> str",
    "nimbrel.ostrel.MemoryBlob.created_at": "-> str",
    "nimbrel.ostrel.MemoryBlob.importance": "-> float",
    "nimbrel.ostrel.MemoryBlob.keywords": "-> list[str]",
    "nimbrel.ostrel.MemoryBlob.memory_type": "-> str",
    "nimbrel.ostrel.MemoryBlob.persons": "-> list[str]",
    "nimbrel.ostrel.MemoryBlob.tags": "-> list[str]",
    "nimbrel.ostrel.TreeEntry.__init__": "mode: str",
    "nimbrel.ostrel.TreeEntry.to_dict": "-> " + REC,
    "nimbrel.ostrel.TreeEntry.mode": "-> str",
    "nimbrel.ostrel.TreeEntry.name": "-> str",
    "nimbrel.ostrel.TreeEntry.path": "-> str",
    "nimbrel.ostrel.TreeEntry.sha": "-> str",
    "nimbrel.ostrel.CognitiveTree.from_dict": "data: " + REC,
    "nimbrel.ostrel.CognitiveTree.__init__": "entries: Optional[list[TreeEntry]]",
    "nimbrel.ostrel.CognitiveTree.add_entry": "entry: TreeEntry",
    "nimbrel.ostrel.CognitiveTree.get_entry": "-> Optional[TreeEntry]",
    "nimbrel.ostrel.CognitiveTree.to_dict": "-> " + REC,
    "nimbrel.ostrel.CognitiveTree.entries": "-> list[TreeEntry]",
    "nimbrel.ostrel.MemoryCommit.from_dict": "data: " + REC,
    "nimbrel.ostrel.MemoryCommit.__init__":
        "tree_sha: str, author: str, parents: Optional[list[str]], timestamp: Optional[str],"
        " stats: Optional[dict[str, Any]]",
    "nimbrel.ostrel.MemoryCommit.to_dict": "-> " + REC,
    "nimbrel.ostrel.MemoryCommit.stats": "-> " + REC,
    "nimbrel.ostrel.MemoryCommit.agent_id": "-> str",
    "nimbrel.ostrel.MemoryCommit.author": "-> str",
    "nimbrel.ostrel.MemoryCommit.message": "-> str",
    "nimbrel.ostrel.MemoryCommit.parents": "-> list[str]",
    "nimbrel.ostrel.MemoryCommit.timestamp": "-> str",
    "nimbrel.ostrel.MemoryCommit.tree_sha": "-> str",
    "nimbrel.ostrel.Ostrel._resolve_ref": "-> Optional[str]",
    "nimbrel.ostrel.Ostrel.get_agent_head": "-> Optional[str]",
    "nimbrel.ostrel.Ostrel.get_blob": "-> Optional[MemoryBlob]",
    "nimbrel.ostrel.Ostrel.get_branch": "-> Optional[str]",
    "nimbrel.ostrel.Ostrel.get_commit": "-> Optional[MemoryCommit]",
    "nimbrel.ostrel.Ostrel.get_head": "-> Optional[str]",
    "nimbrel.ostrel.Ostrel.get_tag": "-> Optional[str]",
    "nimbrel.ostrel.Ostrel.get_tree": "-> Optional[CognitiveTree]",
    "nimbrel.ostrel.Ostrel.list_agent_refs": "-> dict[str, str]",
    "nimbrel.ostrel.Ostrel.list_branches": "-> dict[str, str]",
    "nimbrel.ostrel.Ostrel.list_tags": "-> dict[str, str]",
    "nimbrel.ostrel.Ostrel.read_object": "-> Optional[dict[str, Any]]",
    "nimbrel.ostrel.Ostrel.set_head": "ref_or_sha: str, symbolic: bool",
    "nimbrel.ostrel.Ostrel.store_blob": "blob: MemoryBlob",
    "nimbrel.ostrel.Ostrel.store_commit": "commit: MemoryCommit",
    "nimbrel.ostrel.Ostrel.store_tree": "tree: CognitiveTree",
    "nimbrel.ostrel.Ostrel.write_object": "obj_data: " + REC,
    "nimbrel.ostrel.MemoryDAG.add": "memory_type: str",
    "nimbrel.ostrel.MemoryDAG.branch": "from_sha: Optional[str]",
    "nimbrel.ostrel.MemoryDAG.checkout": "-> " + REC,
    "nimbrel.ostrel.MemoryDAG.checkout_branch": "-> " + REC,
    "nimbrel.ostrel.MemoryDAG.commit": "author: Optional[str]",
    "nimbrel.ostrel.MemoryDAG.diff": "-> " + REC,
    "nimbrel.ostrel.MemoryDAG.export_state": "sha: Optional[str] -> " + REC,
    "nimbrel.ostrel.MemoryDAG.list_branches": "-> dict[str, str]",
    "nimbrel.ostrel.MemoryDAG.list_tags": "-> dict[str, str]",
    "nimbrel.ostrel.MemoryDAG.log": "-> " + RECS,
    "nimbrel.ostrel.MemoryDAG.search": "-> " + RECS,
    "nimbrel.ostrel.MemoryDAG.show": "-> " + REC,
    "nimbrel.ostrel.MemoryDAG.status": "-> " + REC,
    "nimbrel.ostrel.MemoryDAG.tag": "sha: Optional[str], message: Optional[str]",
    # Memory vectors
    "nimbrel.vesker.LocalVesker.__init__": "auto_embed: bool",
    "nimbrel.vesker.LocalVesker._get_agent_path": "-> pathlib.Path",
    "nimbrel.vesker.LocalVesker._get_vectors_path": "-> pathlib.Path",
    "nimbrel.vesker.LocalVesker._load_vectors": "-> dict[str, list[float]]",
    "nimbrel.vesker.LocalVesker._save_vectors": "vectors: dict[str, list[float]] -> None",
    "nimbrel.vesker.LocalVesker._to_list": "vector: Any -> list[float]",
    "nimbrel.vesker.LocalVesker.add_vector": "-> Optional[list[float]]",
    "nimbrel.vesker.LocalVesker.add_vectors_batch": "entries: " + RECS,
    "nimbrel.vesker.LocalVesker.get_stats": "-> " + REC,
    "nimbrel.vesker.LocalVesker.get_vector": "-> Optional[quarrin_mcp.nimbrel.embedding.PlainVector]",
    "nimbrel.vesker.LocalVesker.hybrid_search": "-> " + RECS,
    "nimbrel.vesker.LocalVesker.keyword_search": "-> " + RECS,
    "nimbrel.vesker.LocalVesker.semantic_search": "-> " + RECS,
    "nimbrel.vesker.LocalVesker.auto_embed": "-> bool",
    "nimbrel.vesker.LocalVesker._lock": "-> Any",  # the store's re-entrant lock
    "nimbrel.vesker.LocalVesker._vector_cache": "-> dict[str, dict[str, list[float]]]",
    "nimbrel.vesker.LocalVesker.root_path": "-> pathlib.Path",
    # Memory retrieval
    "nimbrel.hurlen.RetrievalConfig.__init__":
        "semantic_top_k: int, keyword_top_k: int, final_top_k: int, enable_query_expansion: bool,"
        " enable_reflection: bool, max_reflection_rounds: int, min_score_threshold: float",
    "nimbrel.hurlen.RetrievalConfig.enable_query_expansion": "-> bool",
    "nimbrel.hurlen.RetrievalConfig.enable_reflection": "-> bool",
    "nimbrel.hurlen.RetrievalConfig.final_top_k": "-> int",
    "nimbrel.hurlen.RetrievalConfig.keyword_top_k": "-> int",
    "nimbrel.hurlen.RetrievalConfig.keyword_weight": "-> float",
    "nimbrel.hurlen.RetrievalConfig.max_reflection_rounds": "-> int",
    "nimbrel.hurlen.RetrievalConfig.min_score_threshold": "-> float",
    "nimbrel.hurlen.RetrievalConfig.semantic_top_k": "-> int",
    "nimbrel.hurlen.RetrievalConfig.semantic_weight": "-> float",
    "nimbrel.hurlen.Hurlen.__init__":
        "vesker: Optional[quarrin_mcp.nimbrel.vesker.LocalVesker], config: Optional[RetrievalConfig]",
    "nimbrel.hurlen.Hurlen._analyze_query": "-> " + REC,
    "nimbrel.hurlen.Hurlen._apply_symbolic_filter": "results: " + RECS + " -> " + RECS,
    "nimbrel.hurlen.Hurlen._compute_dynamic_k": "base_k: int -> int",
    "nimbrel.hurlen.Hurlen._estimate_complexity":
        "keywords: list[str], persons: list[str], time_filter: Optional[dict[str, Any]] -> float",
    "nimbrel.hurlen.Hurlen._extract_time_filter": "-> Optional[dict[str, Any]]",
    "nimbrel.hurlen.Hurlen._generate_additional_queries": "current_results: " + RECS + " -> list[str]",
    "nimbrel.hurlen.Hurlen._get_stopwords": "-> set[str]",
    "nimbrel.hurlen.Hurlen._retrieve_with_reflection":
        "initial_results: " + RECS + ", target_k: int -> " + RECS,
    "nimbrel.hurlen.Hurlen.retrieve": "top_k: Optional[int], enable_reflection: Optional[bool] -> " + RECS,
    "nimbrel.hurlen.Hurlen.search_keyword_only": "-> " + RECS,
    "nimbrel.hurlen.Hurlen.search_semantic_only": "-> " + RECS,
    "nimbrel.hurlen.get_retriever":
        "vesker: Optional[quarrin_mcp.nimbrel.vesker.LocalVesker], config: Optional[RetrievalConfig]",
    # Memory storage
    "nimbrel.dravik.LocalDravik.__init__": "enable_vectors: bool",
    "nimbrel.dravik.LocalDravik._get_agent_path": "-> pathlib.Path",
    "nimbrel.dravik.LocalDravik._load_agent_data": "-> " + RECS,
    "nimbrel.dravik.LocalDravik._log_activity":
        "log_type: str, action: str, resource_type: str, resource_id: str, actor_type: str,"
        " actor_id: str, details: Optional[dict[str, Any]] -> None",
    "nimbrel.dravik.LocalDravik._save_agent_data": "data: " + RECS + " -> None",
    "nimbrel.dravik.LocalDravik.add_document":
        "filename: str, folder: str, tags: Optional[list[str]]",
    "nimbrel.dravik.LocalDravik.add_memory":
        "memory_type: str, lossless_restatement: Optional[str], entities: Optional[list[str]],"
        " topic: Optional[str]",
    "nimbrel.dravik.LocalDravik.commit_state": "-> Optional[str]",
    "nimbrel.dravik.LocalDravik.create_checkpoint": "checkpoint_type: str",
    "nimbrel.dravik.LocalDravik.export_memories": "-> " + REC,
    "nimbrel.dravik.LocalDravik.get_agent_stats": "-> " + REC,
    "nimbrel.dravik.LocalDravik.get_checkpoint_by_id": "-> Optional[dict[str, Any]]",
    "nimbrel.dravik.LocalDravik.get_document_by_id": "-> Optional[dict[str, Any]]",
    "nimbrel.dravik.LocalDravik.get_history": "-> " + RECS,
    "nimbrel.dravik.LocalDravik.get_log_by_id": "-> Optional[dict[str, Any]]",
    "nimbrel.dravik.LocalDravik.get_memory_by_id": "-> Optional[dict[str, Any]]",
    "nimbrel.dravik.LocalDravik.get_vector_stats": "-> " + REC,
    "nimbrel.dravik.LocalDravik.hybrid_search_memory": "-> " + RECS,
    "nimbrel.dravik.LocalDravik.import_memories": "-> " + REC,
    "nimbrel.dravik.LocalDravik.list_agents": "-> list[str]",
    "nimbrel.dravik.LocalDravik.list_checkpoints": "-> " + RECS,
    "nimbrel.dravik.LocalDravik.list_documents": "-> " + RECS,
    "nimbrel.dravik.LocalDravik.list_logs": "-> " + RECS,
    "nimbrel.dravik.LocalDravik.list_memories": "-> " + RECS,
    "nimbrel.dravik.LocalDravik.rollback": "-> " + REC,
    "nimbrel.dravik.LocalDravik.search_memory": "-> " + RECS,
    "nimbrel.dravik.LocalDravik.semantic_search_memory": "-> " + RECS,
    "nimbrel.dravik.LocalDravik.update_memory": "updates: " + REC,
    "nimbrel.dravik.LocalDravik._ensure_dirs": "-> None",
    "nimbrel.dravik.LocalDravik._load_config": "-> None",
    "nimbrel.dravik.LocalDravik._save_config": "-> None",
    "nimbrel.dravik.LocalDravik._lock": "-> Any",  # the store's re-entrant lock
    "nimbrel.dravik.LocalDravik._config": "-> " + REC,
    "nimbrel.dravik.LocalDravik._hurlen": "-> Optional[quarrin_mcp.nimbrel.hurlen.Hurlen]",
    "nimbrel.dravik.LocalDravik._vesker": "-> Optional[quarrin_mcp.nimbrel.vesker.LocalVesker]",
    "nimbrel.dravik.LocalDravik.agents_path": "-> pathlib.Path",
    "nimbrel.dravik.LocalDravik.config_path": "-> pathlib.Path",
    "nimbrel.dravik.LocalDravik.dag": "-> quarrin_mcp.nimbrel.ostrel.MemoryDAG",
    "nimbrel.dravik.LocalDravik.enable_vectors": "-> bool",
    "nimbrel.dravik.LocalDravik.hurlen": "-> Optional[quarrin_mcp.nimbrel.hurlen.Hurlen]",
    "nimbrel.dravik.LocalDravik.index_path": "-> pathlib.Path",
    "nimbrel.dravik.LocalDravik.root_path": "-> pathlib.Path",
    "nimbrel.dravik.LocalDravik.vesker": "-> Optional[quarrin_mcp.nimbrel.vesker.LocalVesker]",
    # Memory folder view
    "nimbrel.plenth.FolderPermissions.__eq__": "other: object -> bool",
    "nimbrel.plenth.FileNode.to_dict": "-> " + REC,
    "nimbrel.plenth.LocalPlenth.__init__": "store: quarrin_mcp.nimbrel.dravik.LocalDravik",
    "nimbrel.plenth.LocalPlenth._checkpoints_to_nodes": "checkpoints: " + RECS + " -> " + RECS,
    "nimbrel.plenth.LocalPlenth._create_node": "-> " + REC,
    "nimbrel.plenth.LocalPlenth._documents_to_nodes": "documents: " + RECS + " -> " + RECS,
    "nimbrel.plenth.LocalPlenth._logs_to_nodes": "logs: " + RECS + " -> " + RECS,
    "nimbrel.plenth.LocalPlenth._memories_to_nodes": "-> " + RECS,
    "nimbrel.plenth.LocalPlenth.check_permission": "folder_type: str, actor: str, action: str",
    "nimbrel.plenth.LocalPlenth.get_stats": "-> " + REC,
    "nimbrel.plenth.LocalPlenth.list_dir": "-> " + RECS,
    "nimbrel.plenth.LocalPlenth.read_file": "-> Optional[dict[str, Any]]",
    "nimbrel.plenth.LocalPlenth.write_file": "-> Optional[str]",
    "nimbrel.plenth.LocalPlenth.store": "-> quarrin_mcp.nimbrel.dravik.LocalDravik",
    # Agent memory interface
    "nimbrel.zindle.SessionContext.__init__":
        "started_at: Optional[str], last_activity: Optional[str],"
        " working_memory: Optional[list[dict[str, Any]]], recent_queries: Optional[list[str]]",
    "nimbrel.zindle.SessionContext.to_dict": "-> " + REC,
    "nimbrel.zindle.SessionContext.conversation_summary": "-> str",
    "nimbrel.zindle.SessionContext.key_points": "-> list[str]",
    "nimbrel.zindle.SessionContext.last_activity": "-> str",
    "nimbrel.zindle.SessionContext.recent_queries": "-> list[str]",
    "nimbrel.zindle.SessionContext.started_at": "-> str",
    "nimbrel.zindle.SessionContext.working_memory": "-> " + RECS,
    "nimbrel.zindle.Zindle.add_memory": "-> " + REC,
    "nimbrel.zindle.Zindle.am_i_missing_something": "about_to_say: str, agent_id: Optional[str] -> " + REC,
    "nimbrel.zindle.Zindle.auto_remember": "-> " + REC,
    "nimbrel.zindle.Zindle.conversation_checkpoint": "-> " + REC,
    "nimbrel.zindle.Zindle.export_memories": "-> " + REC,
    "nimbrel.zindle.Zindle.get_agent_stats": "-> " + REC,
    "nimbrel.zindle.Zindle.get_context_answer": "question: str -> " + REC,
    "nimbrel.zindle.Zindle.get_folder_stats": "-> " + REC,
    "nimbrel.zindle.Zindle.get_memory_hints": "-> " + REC,
    "nimbrel.zindle.Zindle.import_memories": "-> " + REC,
    "nimbrel.zindle.Zindle.list_dir": "-> " + REC,
    "nimbrel.zindle.Zindle.list_memories":
        "filter_topic: Optional[str], filter_person: Optional[str] -> " + REC,
    "nimbrel.zindle.Zindle.memory_summary": "focus_topic: Optional[str], summary_length: str -> " + REC,
    "nimbrel.zindle.Zindle.pre_response_check": "intended_response_topic: str -> " + REC,
    "nimbrel.zindle.Zindle.read_file": "-> " + REC,
    "nimbrel.zindle.Zindle.search_memory": "enable_reflection: bool -> " + REC,
    "nimbrel.zindle.Zindle.session_end":
        "conversation_summary: Optional[str], key_points: Optional[list[str]] -> " + REC,
    "nimbrel.zindle.Zindle.session_start": "auto_pull_context: bool -> " + REC,
    "nimbrel.zindle.Zindle.should_remember": "message: str -> " + REC,
    "nimbrel.zindle.Zindle.what_do_i_know": "-> " + REC,
    "nimbrel.zindle.Zindle._sessions": "-> dict[str, SessionContext]",
    "nimbrel.zindle.Zindle.fs": "-> quarrin_mcp.nimbrel.plenth.LocalPlenth",
    "nimbrel.zindle.Zindle.store": "-> quarrin_mcp.nimbrel.dravik.LocalDravik",
    "nimbrel.zindle.get_zindle": f"root_path: Optional[{PATH}] -> Zindle",
    # Programs
    "nimbrel.mirrow.list_submodules": "module: types.ModuleType",
    "nimbrel.trimbel.cleanup_test_data": "-> None",
    "nimbrel.trimbel.main": "-> None",
    "nimbrel.trimbel.test_dravik_with_vectors": "-> quarrin_mcp.nimbrel.dravik.LocalDravik",
    "nimbrel.trimbel.test_hybrid_search": "store: quarrin_mcp.nimbrel.dravik.LocalDravik -> None",
    "nimbrel.trimbel.test_keyword_search": "store: quarrin_mcp.nimbrel.dravik.LocalDravik -> None",
    "nimbrel.trimbel.test_vector_stats": "store: quarrin_mcp.nimbrel.dravik.LocalDravik -> None",
}


# ---------------------------------------------------------------------------
# Writing the table into a stub.

_TYPING_NAMES = ("Any", "Optional", "Union")
_OPEN = {None, "typing.Any", "dict", "list", "set", "tuple", "frozenset"}
_NOT_TYPED = {"self", "cls", "*", "/"}


def _split(text):
    """`text` cut at its commas outside brackets and quotes."""
    parts, depth, quote, cur = [], 0, None, ""
    i = 0
    while i < len(text):
        c = text[i]
        if quote:
            cur += c
            if c == "\\" and i + 1 < len(text):
                cur += text[i + 1]
                i += 1
            elif c == quote:
                quote = None
        elif c in "'\"":
            quote = c
            cur += c
        elif c in "([{":
            depth += 1
            cur += c
        elif c in ")]}":
            depth -= 1
            cur += c
        elif c == "," and depth == 0:
            parts.append(cur.strip())
            cur = ""
        else:
            cur += c
        i += 1
    if cur.strip():
        parts.append(cur.strip())
    return parts


def _qualify(type_text):
    return re.sub(r"(?<![\w.])(%s)\b" % "|".join(_TYPING_NAMES), r"typing.\1", type_text)


def _entry(text):
    """A table line as ({param: type}, answer type or None)."""
    params, arrow, answer = text.partition("->")
    types = {}
    for part in _split(params):
        name, _, type_text = part.partition(":")
        types[name.strip()] = _qualify(type_text.strip())
    return types, (_qualify(answer.strip()) if arrow else None)


def _param(part):
    """A stub parameter as (name, annotation or None, default text or None)."""
    head, eq, default = part.partition("=")
    name, colon, annotation = head.partition(":")
    return name.strip(), (annotation.strip() if colon else None), (default.strip() if eq else None)


# The table's lines that a stub used, so `generate` can name the others (a
# misspelt line would otherwise leave its member to BY_NAME unseen).
USED = set()


def unused(modules):
    """The lines of MEMBERS for `modules` that no stub used."""
    shorts = tuple(m[len("quarrin_mcp."):] + "." for m in modules)
    return sorted(k for k in MEMBERS if k.startswith(shorts) and k not in USED)


_DEF = re.compile(r"^(\s*)def (\w+)\((.*)\)(?: -> (.+?))?:(.*)$")
_ATTR = re.compile(r"^(\s+)(\w+): typing\.Any$")
_CLASS = re.compile(r"^(\s*)class (\w+)\b")


def apply(module, text):
    """The stub `text` of `module` with the table's types written in, and the
    list of parameters and answers the table leaves open."""
    if module in UNTYPED_MODULES:
        return text, []
    short = module[len("quarrin_mcp."):]
    out, missing = [], []
    classes = []  # (indent, name)
    in_doc = False
    previous = ""
    for line in text.split("\n"):
        if in_doc:
            in_doc = line.count('"""') % 2 == 0
            out.append(line)
            continue
        if line.strip().startswith('"""'):
            in_doc = line.count('"""') % 2 == 1
            out.append(line)
            continue
        indent = len(line) - len(line.lstrip())
        if line.strip():
            while classes and indent <= classes[-1][0]:
                classes.pop()
        owner = ".".join(name for _, name in classes)
        prefix = short + "." + (owner + "." if owner else "")
        m = _CLASS.match(line)
        if m:
            classes.append((len(m.group(1)), m.group(2)))
        m = _ATTR.match(line)
        if m and classes:
            qual = prefix + m.group(2)
            USED.add(qual)
            _, answer = _entry(MEMBERS.get(qual, ""))
            if answer:
                line = "%s%s: %s" % (m.group(1), m.group(2), answer)
            else:
                missing.append(module + "." + qual[len(short) + 1:])
        m = _DEF.match(line)
        if m:
            line = _type_def(module, short, prefix, m, previous, missing)
        out.append(line)
        if line.strip():
            previous = line.strip()
    return _add_imports("\n".join(out)), missing


def _type_def(module, short, prefix, m, previous, missing):
    indent, name, params, answer, rest = m.groups()
    qual = prefix + name
    USED.add(qual)
    setter = re.match(r"@(\w+)\.setter$", previous)
    if setter:
        # A setter takes its property's type.
        _, prop = _entry(MEMBERS.get(prefix + setter.group(1), ""))
        types, new_answer = ({p: prop for p in ("arg1", "arg0")} if prop else {}), "None"
    else:
        types, new_answer = _entry(MEMBERS.get(qual, GENERIC.get(name, "")))
        generic_types, generic_answer = _entry(GENERIC.get(name, ""))
        types = {**generic_types, **types}
        new_answer = new_answer or generic_answer
    where = module + "." + qual[len(short) + 1:]
    parts = []
    for part in _split(params):
        pname, annotation, default = _param(part)
        bare = pname.lstrip("*")
        if pname in _NOT_TYPED or (pname.startswith("*") and bare not in types):
            parts.append(part)
            continue
        new = types.get(bare) or (BY_NAME.get(bare) and _qualify(BY_NAME[bare]))
        if new and (bare in types or annotation in _OPEN):
            annotation = new
        elif annotation in _OPEN:
            missing.append("%s(%s)" % (where, bare))
        text = pname + (": " + annotation if annotation else "")
        if default is not None:
            text += (" = " if annotation else "=") + default
        parts.append(text)
    if new_answer:
        answer = new_answer
    elif answer in _OPEN and name != "__init__":
        missing.append("%s -> answer" % where)
    head = "%sdef %s(%s)" % (indent, name, ", ".join(parts))
    return head + (" -> " + answer if answer else "") + ":" + rest


def _add_imports(text):
    """Imports for the modules the written types name."""
    lines = text.split("\n")
    have = {line.split()[1] for line in lines if re.match(r"^import \S+$", line)}
    add = sorted(n for n in _modules_of(text) if n not in have)
    if "typing." in text and "typing" not in have:
        add.append("typing")
    if not add:
        return text
    # After `from __future__`, which follows the module docstring.
    at = next((i + 1 for i, line in enumerate(lines) if line.startswith("from __future__")), 0)
    return "\n".join(lines[:at] + ["import %s" % n for n in add] + lines[at:])


def _modules_of(text):
    """The modules of the dotted class names in `text`'s signatures: for
    quarrin_mcp.nimbrel.vesker.LocalVesker, quarrin_mcp.nimbrel.vesker."""
    found = set()
    for line in text.split("\n"):
        if re.match(r"^\s*(def |\w+: )", line):
            found.update(re.findall(r"(?<![\w.])((?:quarrin_mcp|os|pathlib|types)(?:\.\w+)*)\.[A-Z]\w*", line))
    return found
