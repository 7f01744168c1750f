"""
Plain vectors, the remote embedding client and the process-wide client.
"""
from __future__ import annotations
import collections.abc
import typing
class PlainVector:
    """
    An immutable run of 32-bit floats; the engine's vector type.
    """
    @staticmethod
    def dot(a: PlainVector, b: PlainVector) -> float:
        """
        The dot product of the vectors a and b, summed left to right as the host's loop `dot += x * y` sums (not by sum(), which compensates from CPython 3.12 on). Raises TypeError when either is not a PlainVector.
        """
    @staticmethod
    def from_list(data: list[float]) -> PlainVector:
        """
        A vector from data, a list of numbers. Raises TypeError for anything else.
        """
    @staticmethod
    def norm(v: PlainVector) -> float:
        """
        The Euclidean norm of the vector v. Raises TypeError when v is not a PlainVector.
        """
    @staticmethod
    def zeros(size: int) -> PlainVector:
        """
        A vector of size zeros (empty for 0 or less). Raises TypeError when size is not an int.
        """
    def __getitem__(self, idx: int) -> float:
        ...
    def __init__(self, data: list[float]) -> None:
        """
        A vector of 32-bit floats from data, a list of numbers. Raises TypeError when data is not a list or holds something other than a number.
        """
    def __iter__(self) -> collections.abc.Iterator[float]:
        ...
    def __len__(self) -> int:
        ...
    def __repr__(self) -> str:
        ...
    def __truediv__(self, scalar: float) -> PlainVector:
        ...
    def tolist(self) -> list[float]:
        """
        The values as a list of floats.
        """
    @property
    def data(self) -> list[float]:
        """
        The values as a list of floats.
        """
    @property
    def shape(self) -> tuple[int]:
        """
        The vector's shape, (length,).
        """
class _ClientSlotLock:
    """
    A lock that behaves as the host's plain lock: the one guarding the creation and the reset of the process-wide client, or a client's own lock.
    """
    def __enter__(self) -> bool:
        ...
    def __exit__(self, *args) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def acquire(self, blocking: bool = True, timeout: float = -1) -> bool:
        """
        Take the lock, as the host's lock does: wait while blocking is true, at most timeout seconds unless it is -1; True when taken. Raises ValueError for a timeout with blocking false or a negative one other than -1, OverflowError for one too large.
        """
    def acquire_lock(self, blocking: bool = True, timeout: float = -1) -> bool:
        """
        Take the lock, as the host's lock does: wait while blocking is true, at most timeout seconds unless it is -1; True when taken. Raises ValueError for a timeout with blocking false or a negative one other than -1, OverflowError for one too large.
        """
    def locked(self) -> bool:
        """
        Whether the lock is held.
        """
    def locked_lock(self) -> bool:
        """
        Whether the lock is held.
        """
    def release(self) -> None:
        """
        Release the lock; RuntimeError when it is not held.
        """
    def release_lock(self) -> None:
        """
        Release the lock; RuntimeError when it is not held.
        """
class RemoteEmbeddingClient:
    """
    Client of the remote embedding service.
    """
    DEFAULT_API_URL: typing.ClassVar[str] = 'https://embedding-service.invalid/gradio_api/call/embed_dense'
    DEFAULT_DIMENSION: typing.ClassVar[int] = 768
    @staticmethod
    def _get_cache_key(text: str) -> str:
        ...
    def __init__(self, api_url: typing.Optional[str] = None, api_key: typing.Optional[str] = None, model_name: str = 'dense-embedding', dimension: typing.Optional[int] = None, timeout: int = 60, cache_embeddings: bool = True, cache_path: typing.Optional[str] = None) -> None:
        """
        A client of the remote embedding service; each setting left None comes from the environment or its default. Loads the cache file from cache_path (a folder) when it exists. Raises TypeError for a setting of the wrong type and ValueError when the dimension comes from an environment value that is not an integer.
        """
    def _call_api(self, text: str) -> PlainVector:
        ...
    def _call_gradio_api(self, text: str, headers: dict[str, str]) -> PlainVector:
        ...
    def _call_rest_api(self, text: str, headers: dict[str, str]) -> PlainVector:
        ...
    def _finalize_embedding(self, embedding_list: list[float]) -> PlainVector:
        ...
    def _load_cache(self) -> None:
        ...
    def _parse_gradio_result(self, data: typing.Any) -> typing.Optional[list[typing.Any]]:
        ...
    def _parse_response(self, data: typing.Any) -> typing.Any:
        ...
    def _save_cache(self) -> None:
        ...
    def batch_cosine_similarity(self, query_vec: PlainVector, doc_vecs: typing.Optional[list[PlainVector]]) -> list[float]:
        """
        The cosine similarity of query_vec with each of doc_vecs, in order (all 0.0 for a zero query, none for doc_vecs None). Raises TypeError when an argument is not a PlainVector or a list of them.
        """
    def clear_cache(self) -> None:
        """
        Empty the embedding cache, in memory and on disk (the folder stays). Raises OSError when the file cannot be deleted.
        """
    def cosine_similarity(self, vec1: PlainVector, vec2: PlainVector) -> float:
        """
        The cosine similarity of the vectors vec1 and vec2 (0.0 when either is all zeros). Raises TypeError when either is not a PlainVector.
        """
    def embed(self, text: str) -> PlainVector:
        """
        The embedding of text: from the cache, else from the service (zeros when the call fails, never cached). Raises TypeError when text is not a str.
        """
    def embed_batch(self, texts: list[str], max_workers: int = 10) -> list[PlainVector]:
        """
        The embeddings of texts, in order, calling the service with up to max_workers requests at once. Raises TypeError when texts is not a list of str and ValueError when max_workers is below 1.
        """
    def save_cache(self) -> None:
        """
        Write the embedding cache to its file (nothing without a cache folder); a failure is printed, never raised.
        """
    @property
    def _cache(self) -> dict[str, list[float]]:
        ...
    @property
    def _cache_path(self) -> str | None:
        ...
    @property
    def _is_gradio(self) -> bool:
        ...
    @property
    def api_key(self) -> str | None:
        """
        The key sent as a bearer token, or None.
        """
    @property
    def api_url(self) -> str:
        """
        The service endpoint the client calls.
        """
    @property
    def cache_embeddings(self) -> bool:
        """
        Whether embeddings are cached in memory and on disk; set with any value, read by its truth.
        """
    @cache_embeddings.setter
    def cache_embeddings(self, arg1: bool) -> None:
        ...
    @property
    def dimension(self) -> int:
        """
        The vector length: the service's once it answered, else the configured one.
        """
    @property
    def lock(self) -> typing.Any:
        """
        The client's lock (not re-entrant), guarding its cache, the cache file and dimension; embed and the cache operations wait while another holder has it.
        """
    @property
    def model_name(self) -> str:
        """
        The model name sent to the service.
        """
    @property
    def ssl_context(self) -> typing.Any:
        """
        The TLS settings of HTTPS requests, an ssl.SSLContext: server certificates verified against the system's trusted roots (or SSL_CERT_FILE and SSL_CERT_DIR as set when the client was made) and the host name checked. Made on first use; the same object every time.
        """
    @property
    def timeout(self) -> int:
        """
        Seconds to wait for each answer of the service.
        """
def __getattr__(name: str) -> typing.Any:
    ...
def create_vector(data: list[float]) -> PlainVector:
    """
    A vector from data, a list of numbers. Raises TypeError for anything else.
    """
def get_embedding(text: str, client: typing.Optional[RemoteEmbeddingClient] = None) -> PlainVector:
    """
    The embedding of text by client, or by the process-wide one when client is None. Raises TypeError when text is not a str or client not a RemoteEmbeddingClient.
    """
def get_embedding_client(cache_path: typing.Optional[str] = None) -> RemoteEmbeddingClient:
    """
    The process-wide embedding client, made on first use with cache_path as its cache folder (a later cache_path is ignored). Raises what RemoteEmbeddingClient raises; the slot then stays empty.
    """
def get_embeddings(texts: list[str], client: typing.Optional[RemoteEmbeddingClient] = None) -> list[PlainVector]:
    """
    The embeddings of texts, in order, by client, or by the process-wide one when client is None. Raises TypeError when texts is not a list of str or client not a RemoteEmbeddingClient.
    """
def reset_embedding_client() -> None:
    """
    Drop the process-wide embedding client; the next use makes a new one. Holders keep theirs.
    """
def stack_vectors(vectors: list[PlainVector]) -> list[PlainVector]:
    """
    The vectors as one batch: the very list given. Raises TypeError when vectors is not a list.
    """
def vector_dot(a: PlainVector, b: PlainVector) -> float:
    """
    The dot product of the vectors a and b, summed left to right as the host's loop `dot += x * y` sums (not by sum(), which compensates from CPython 3.12 on). Raises TypeError when either is not a PlainVector.
    """
def vector_norm(v: PlainVector) -> float:
    """
    The Euclidean norm of the vector v. Raises TypeError when v is not a PlainVector.
    """
def zeros_vector(size: int) -> PlainVector:
    """
    A vector of size zeros (empty for 0 or less). Raises TypeError when size is not an int.
    """
_embedding_client_lock: _ClientSlotLock
