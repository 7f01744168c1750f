"""Calls as a host makes them, checked by mypy against the module stubs
(tools/check_stubs.sh): every line here must type-check. Never run."""
from typing import Any, Optional

from quarrin_mcp.nimbrel.dravik import LocalDravik
from quarrin_mcp.nimbrel.embedding import PlainVector, RemoteEmbeddingClient
from quarrin_mcp.nimbrel.ostrel import MemoryDAG
from quarrin_mcp.nimbrel.zindle import Zindle
from quarrin_mcp.nimbrel_coding.corvane import CodingContextStore
from quarrin_mcp.nimbrel_coding.tamsel import Tamsel


def code_half(api: Tamsel) -> list[str]:
    indexed: dict[str, Any] = api.index_file("me", "demo/settings.py")
    hits = api.search_codebase("me", "load settings", top_k=3, file_paths=["demo/settings.py"],
                               trace_calls=True, group_by="semantic_purpose")
    graph = api.dependency_graph("me", ["demo/app.py"], depth=2)
    removed: bool = api.remove_index("me", "demo/app.py")
    store: CodingContextStore = api.store
    assert indexed and graph and removed is not None and store is not None
    return [hit["file_path"] for hit in hits["results"]]


def memory_half(store: LocalDravik) -> Optional[str]:
    memory_id: str = store.add_memory("me", "The deploy script is tools/deploy.sh",
                                      memory_type="procedural", keywords=["deploy"], importance=0.8)
    found: list[dict[str, Any]] = store.search_memory("me", "deploy", top_k=3)
    count: int = store.count_memories("me", memory_type=None)
    dag: MemoryDAG = store.dag
    assert memory_id and found is not None and count >= 0 and dag is not None
    exported: dict[str, Any] = store.export_memories("me")
    assert exported["memories"] is not None
    return store.commit_state("me", "First memories")


def interface(memory: Zindle, client: RemoteEmbeddingClient) -> float:
    memory.session_start("me", auto_pull_context=False)
    memory.add_memory("me", [{"lossless_restatement": "Alice reviews database changes"}])
    answer: dict[str, Any] = memory.search_memory("me", "database", top_k=2)
    memory.session_end("me", conversation_summary="reviewed", key_points=["Alice"])
    vector: PlainVector = client.embed("hello")
    assert answer is not None
    return client.cosine_similarity(vector, PlainVector([1.0, 0.0]))


code_half(Tamsel())
memory_half(LocalDravik(enable_vectors=False))
interface(Zindle("./.nimbrel_data"), RemoteEmbeddingClient(timeout=5))
