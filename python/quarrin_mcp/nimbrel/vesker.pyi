"""
Memory vectors: one embedding per memory and agent, and the semantic, keyword and hybrid rankers.
"""
from __future__ import annotations
import os
import pathlib
import quarrin_mcp.nimbrel.embedding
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
class LocalVesker:
    """
    Local storage of memory embeddings, with three rankers.
    """
    def __init__(self, root_path: typing.Union[str, os.PathLike[str]] = './.nimbrel_data', embedding_client: typing.Optional[quarrin_mcp.nimbrel.embedding.RemoteEmbeddingClient] = None, auto_embed: bool = True) -> None:
        """
        A memory vector store under root_path (made absolute and created), embedding with embedding_client, or with the process-wide client when it is None; with auto_embed, the semantic ranker embeds and stores the memories that have no vector yet. Raises TypeError for an argument of the wrong type, OSError when the root cannot be created, and what the process-wide client's construction raises.
        """
    def _get_agent_path(self, agent_id: str) -> pathlib.Path:
        ...
    def _get_vectors_path(self, agent_id: str) -> pathlib.Path:
        ...
    def _load_vectors(self, agent_id: str) -> dict[str, list[float]]:
        ...
    def _save_vectors(self, agent_id: str, vectors: dict[str, list[float]]) -> None:
        ...
    def _to_list(self, vector: typing.Any) -> list[float]:
        ...
    def add_vector(self, agent_id: str, entry_id: str, text: str) -> typing.Optional[list[float]]:
        """
        Embed text and store the vector under entry_id in agent_id's vectors. Answers the vector as a list of floats, or None after a printed failure (nothing is stored; a failed embedding's zero vector is never stored). Raises TypeError for an argument that is not a str.
        """
    def add_vectors_batch(self, agent_id: str, entries: list[dict[str, typing.Any]]) -> int:
        """
        Embed and store, with one save, every memory of entries (a list of memory dicts) that has an "id", a text ("lossless_restatement", else "content") and no vector yet; answers how many were stored. Raises TypeError when entries is not a list of dicts, ValueError for an empty agent_id with a non-empty list, OSError when the agent folder cannot be made.
        """
    def clear_vectors(self, agent_id: str) -> None:
        """
        Delete agent_id's vectors file and forget its vectors; answers None. Raises ValueError for an empty agent_id, OSError when the file cannot be removed.
        """
    def delete_vector(self, agent_id: str, entry_id: str) -> bool:
        """
        Remove the vector stored under entry_id for agent_id; True when there was one. Raises ValueError for an empty agent_id, OSError when the agent folder cannot be made.
        """
    def get_stats(self, agent_id: str) -> dict[str, typing.Any]:
        """
        A dict of agent_id, vector_count, dimension (the embedding client's dimension, whatever the stored vectors hold) and cache_size (the entries of the embedding client's cache). Raises ValueError for an empty agent_id.
        """
    def get_vector(self, agent_id: str, entry_id: str) -> typing.Optional[quarrin_mcp.nimbrel.embedding.PlainVector]:
        """
        The PlainVector stored under entry_id for agent_id, or None. Raises ValueError for an empty agent_id.
        """
    def hybrid_search(self, agent_id: str, query: str, memories: list[dict[str, typing.Any]], top_k: int = 5, semantic_weight: float = 0.6, keyword_weight: float = 0.4, threshold: float = 0.0) -> list[dict[str, typing.Any]]:
        """
        Blend the semantic and keyword rankings of memories (a list of memory dicts) for agent_id: each ranker's best 3 * top_k, scaled by its top score, weighed by semantic_weight and keyword_weight and merged by "id". Answers copies of the memories whose blend is at least threshold, with "hybrid_score", "semantic_score" and "keyword_score" (3 places), best first, cut to top_k. Raises as semantic_search and keyword_search.
        """
    def keyword_search(self, query: str, memories: list[dict[str, typing.Any]], top_k: int = 5) -> list[dict[str, typing.Any]]:
        """
        Rank memories (a list of memory dicts) by the words of query found in their text, keywords, topic and persons, with a phrase bonus and their importance. Answers copies of the memories scoring above 0.3 with a query word in their text, each with its "keyword_score", best first, cut to top_k. Raises TypeError for an argument or memory field of the wrong type.
        """
    def semantic_search(self, agent_id: str, query: str, memories: list[dict[str, typing.Any]], top_k: int = 5, threshold: float = 0.0) -> list[dict[str, typing.Any]]:
        """
        Rank memories (a list of memory dicts) by the cosine similarity of their stored vectors (by "id") to the embedding of query, for agent_id; with auto_embed, a memory without a vector is embedded and stored on the way. Answers copies of the memories scoring at least threshold, each with its "semantic_score", best first, cut to top_k; none when the query cannot be embedded (printed). Raises TypeError for an argument or memory field of the wrong type, ValueError for an empty agent_id.
        """
    @property
    def _lock(self) -> typing.Any:
        """
        The root's re-entrant lock, shared by the stores of the root in this process and held against other processes: while it is held, no other thread reads or writes a vectors file of the root.
        """
    @property
    def _vector_cache(self) -> dict[str, dict[str, list[float]]]:
        """
        The root's cache of vectors files, as it stands when read: a read-only mapping from agent folder name to a read-only mapping of memory id to PlainVector.
        """
    @property
    def auto_embed(self) -> bool:
        """
        Whether the semantic ranker embeds and stores memories that have no vector yet; set with any value, read by its truth.
        """
    @auto_embed.setter
    def auto_embed(self, arg1: bool) -> None:
        ...
    @property
    def embedding_client(self) -> quarrin_mcp.nimbrel.embedding.RemoteEmbeddingClient:
        """
        The RemoteEmbeddingClient the store embeds texts with.
        """
    @property
    def root_path(self) -> pathlib.Path:
        """
        The store's root folder, an absolute Path; each agent's vectors.json is under agents/ in it.
        """
def __getattr__(name: str) -> typing.Any:
    ...
def _similarity_kernel() -> str:
    """
    The kernel that scores laid-out memory vectors: 'avx512', 'avx2' or 'plain' (by what the processor has and QUARRIN_DISABLE_CPU_FEATURES leaves).
    """
def get_vesker(root_path: typing.Union[str, os.PathLike[str]] = './.nimbrel_data') -> LocalVesker:
    """
    The process-wide LocalVesker, made on first use under root_path (a later root_path is ignored); in a forked child that refuses it, a new one over its root with its settings takes its place. Raises TypeError when root_path is not a str, and what LocalVesker raises (the slot then stays as it was).
    """
def reset_vesker() -> None:
    """
    Drop the process-wide LocalVesker; the next get_vesker makes a new one. Holders keep theirs.
    """
STOPWORDS: frozenset
_vesker_lock: quarrin_mcp.nimbrel.embedding._ClientSlotLock
