"""
Code chunk vectors: each agent's vectors by chunk hash id, in vectors.json.
"""
from __future__ import annotations
import os
import pathlib
import quarrin_mcp.nimbrel.embedding
import logging
from quarrin_mcp.nimbrel.embedding import RemoteEmbeddingClient
from quarrin_mcp.nimbrel.embedding import get_embedding_client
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
class Vontar:
    """
    Each agent's code chunk vectors, kept by chunk hash id.
    """
    @staticmethod
    def _to_list(vector: typing.Any) -> list[float]:
        ...
    def __init__(self, root_path: typing.Union[str, os.PathLike[str]] = './.nimbrel_coding', embedding_client: typing.Optional[quarrin_mcp.nimbrel.embedding.RemoteEmbeddingClient] = None) -> None:
        """
        A vector store under root_path (made absolute; nothing is created on disk) embedding with embedding_client, or with the process-wide client when it is None. Raises TypeError for an argument of the wrong type, OSError when the working folder is gone, and what the process-wide client's construction raises.
        """
    def _get_agent_path(self, agent_id: str) -> pathlib.Path:
        ...
    def _get_vectors_path(self, agent_id: str) -> pathlib.Path:
        ...
    def _load_vectors(self, agent_id: str) -> dict[str, list[float]]:
        ...
    def _save_vectors(self, agent_id: str, vectors: dict[str, list[float]]) -> None:
        ...
    def _vec_scores(self, agent_id: str, query: quarrin_mcp.nimbrel.embedding.PlainVector, hash_ids: list[str], packed: bool = False) -> list[float]:
        ...
    def add_vector(self, agent_id: str, hash_id: str, text: str) -> typing.Optional[list[float]]:
        """
        Embed text and store the vector under hash_id in agent_id's vectors. Answers the vector as a list of floats; a failed embedding's zero vector is answered but not stored. Any failure (an empty agent_id among them) is logged and answers None. Raises TypeError for an argument that is not a str.
        """
    def add_vector_raw(self, agent_id: str, hash_id: str, vector: list[float]) -> None:
        """
        Store vector, a list of numbers, under hash_id in agent_id's vectors as given; answers None. Raises TypeError when vector is not a list or holds a value JSON cannot write (nothing is stored), ValueError for an empty agent_id or a vector nested too deep to be stored, OSError when the agent folder cannot be made.
        """
    def clear_vectors(self, agent_id: str) -> None:
        """
        Delete agent_id's vectors file and forget its vectors; the folder stays. Answers None. Raises ValueError for an empty agent_id, OSError when the file cannot be deleted.
        """
    def delete_vector(self, agent_id: str, hash_id: str) -> bool:
        """
        Remove the vector stored under hash_id for agent_id; True when there was one (the file is then saved). Raises ValueError for an empty agent_id.
        """
    def delete_vectors(self, agent_id: str, hash_ids: list[str]) -> int:
        """
        Remove every stored vector among hash_ids (a list of str) with at most one save; answers how many were removed, each id counted once (0 at once for an empty list). Raises TypeError when hash_ids is not a list of str, ValueError for an empty agent_id.
        """
    def get_stats(self, agent_id: str) -> dict[str, typing.Any]:
        """
        A dict of agent_id, vector_count and dimension (the length of the first stored vector, 0 when there is none). Raises ValueError for an empty agent_id.
        """
    def get_vector(self, agent_id: str, hash_id: str) -> typing.Optional[list[float]]:
        """
        The vector stored under hash_id for agent_id, as a list, or None. Raises ValueError for an empty agent_id.
        """
    def get_vectors_batch(self, agent_id: str, hash_ids: list[str]) -> dict[str, list[float]]:
        """
        A dict of the stored vectors among hash_ids (a list of str), each id once, in the order of first mention; ids without a vector are left out. Raises TypeError when hash_ids is not a list of str, ValueError for an empty agent_id.
        """
    @property
    def _lock(self) -> typing.Any:
        """
        The store's re-entrant lock: while it is held, no other thread reads or writes this store's vector files or kept maps.
        """
    @property
    def _vector_cache(self) -> dict[str, dict[str, list[float]]]:
        """
        The maps the store keeps in memory, as they stand when read: a read-only mapping from agent folder name to a read-only mapping of hash id to vector (a new list).
        """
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
def _vec_kernel() -> str:
    """
    The kernel that scores the search's packed vectors: 'avx512', 'avx2' or 'plain' (by what the processor has and QUARRIN_DISABLE_CPU_FEATURES leaves).
    """
logger: logging.Logger
