"""Shared fixtures for the engine's Python tests."""

import socket
import sys

import os

import pytest
from hypothesis import settings

from embedding_service import EmbeddingService

# No per-example deadline anywhere: a loaded two-core machine must not turn a
# slow example into a failure. Under CI the examples are also derandomised,
# so a run is repeatable; locally each run explores new cases.
settings.register_profile("default", deadline=None)
settings.register_profile("ci", deadline=None, derandomize=True)
settings.load_profile("ci" if os.environ.get("CI") else "default")

# Every variable the embedding client reads, and the proxy settings that
# could send loopback requests elsewhere.
EMBEDDING_ENV = (
    "REMOTE_EMBEDDING_URL",
    "EMBEDDING_API_URL",
    "QUARRIN_API_URL",
    "EMBEDDING_API_KEY",
    "QUARRIN_API_KEY",
    "HF_TOKEN",
    "REMOTE_EMBEDDING_DIMENSION",
)
PROXY_ENV = ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY")


def _closed_loopback_url() -> str:
    """A loopback URL where nothing listens: a request there is refused at once."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    return f"http://127.0.0.1:{port}/nothing-listens"


def _reset_process_client():
    module = sys.modules.get("quarrin_mcp.nimbrel.embedding")
    if module is not None:
        module.reset_embedding_client()


@pytest.fixture(autouse=True)
def _embedding_endpoint_sandbox(monkeypatch):
    """No test reaches for the default embedding host or a real service: the
    endpoint points at a closed loopback port unless a test's service sets it,
    the host's own embedding settings are hidden, and the process-wide client
    starts and ends empty."""
    for name in EMBEDDING_ENV + PROXY_ENV:
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("REMOTE_EMBEDDING_URL", _closed_loopback_url())
    _reset_process_client()
    yield
    _reset_process_client()


@pytest.fixture
def embedding_service(monkeypatch):
    """A loopback embedding service (dimension 8), set as the REST endpoint."""
    service = EmbeddingService().start()
    monkeypatch.setenv("REMOTE_EMBEDDING_URL", service.rest_url)
    yield service
    service.stop()


@pytest.fixture
def gradio_service(embedding_service, monkeypatch):
    """The same service, set as the two-step (Gradio) endpoint."""
    monkeypatch.setenv("REMOTE_EMBEDDING_URL", embedding_service.gradio_url)
    return embedding_service
