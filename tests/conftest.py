"""Shared fixtures for the engine's Python tests."""

import os
import sys

import pytest
from hypothesis import settings

from embedding_service import EmbeddingService
from loopback import closed_loopback_url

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


def _reset_process_client():
    module = sys.modules.get("quarrin_mcp.nimbrel.embedding")
    if module is not None:
        module.reset_embedding_client()


def _sandbox_environment():
    """The embedding settings every test starts from: the endpoint at a
    loopback port where nothing listens, the host's own embedding and proxy
    settings hidden."""
    return {**{name: None for name in EMBEDDING_ENV + PROXY_ENV}, "REMOTE_EMBEDDING_URL": closed_loopback_url()}


def _apply(environment):
    for name, value in environment.items():
        if value is None:
            os.environ.pop(name, None)
        elif os.environ.get(name) != value:
            os.environ[name] = value


def pytest_configure(config):
    # Set once, before any test starts a thread: glibc's getenv is not safe
    # against a concurrent setenv, and a Python thread iterating os.environ
    # meets a KeyError when another deletes from it. Tests that need other
    # settings change them through monkeypatch, which puts them back.
    _apply(_sandbox_environment())


@pytest.fixture(autouse=True)
def _embedding_endpoint_sandbox():
    """No test reaches for the default embedding host or a real service (the
    session's settings above), and the process-wide client starts and ends
    empty. The environment is changed here only after a test that left it
    changed."""
    sandbox = _sandbox_environment()
    _apply(sandbox)
    _reset_process_client()
    yield
    _reset_process_client()
    _apply(sandbox)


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


def _utf8_safe(text):
    return text.encode("utf-8", "backslashreplace").decode("utf-8") if isinstance(text, str) else text


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """A test's captured output may hold lone surrogates (the tests of texts
    the host cannot encode log them). A parallel worker sends its reports as
    UTF-8, which has no form for them, so they are escaped in the report;
    the test's own assertions saw the real texts."""
    outcome = yield
    report = outcome.get_result()
    report.sections = [(_utf8_safe(title), _utf8_safe(content)) for title, content in report.sections]
