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


# Every made-once instance the package keeps for its process, by the module
# that owns its slot, and how that slot is emptied; dependents before what
# they hold (the interface holds a storage over the vector store, the
# retriever holds the vector store, the vector store the client). A slot is
# filled only through its own module (the core's users of a slot import its
# module first), so a module not loaded has nothing to empty; the modules
# are not imported here, so a test sees the modules it loaded itself.
PROCESS_SLOTS = (
    ("quarrin_mcp.nimbrel.zindle", lambda module: setattr(module, "_zindle", None)),
    ("quarrin_mcp.nimbrel.hurlen", lambda module: module.reset_retriever()),
    ("quarrin_mcp.nimbrel.vesker", lambda module: module.reset_vesker()),
    ("quarrin_mcp.nimbrel.embedding", lambda module: module.reset_embedding_client()),
)


def _empty_process_slots():
    for name, empty in PROCESS_SLOTS:
        # None where a test blocked the module's import (monkeypatch has put
        # it back by the time this fixture ends).
        module = sys.modules.get(name)
        if module is not None:
            empty(module)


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


# The order the tests run in: the collected one, or with
# QUARRIN_TEST_ORDER=reverse the collected one reversed (the last file's last
# test first). The tests pass in either; CI runs one leg reversed, so that a
# test that counts on another having run before it in the same process (or
# on one not having run) fails there, and not only on a machine whose split
# across workers happens to differ. Every worker gets the same order.
TEST_ORDERS = ("", "reverse")


@pytest.hookimpl(trylast=True)
def pytest_collection_modifyitems(config, items):
    order = os.environ.get("QUARRIN_TEST_ORDER", "")
    if order not in TEST_ORDERS:
        raise pytest.UsageError(f"QUARRIN_TEST_ORDER must be empty or reverse, not {order!r}")
    if order == "reverse":
        items.reverse()


@pytest.fixture(autouse=True)
def _fresh_process():
    """Every test starts and ends with the process as a new host's would be:
    every process-wide instance of the engine empty (PROCESS_SLOTS), so no
    verdict depends on which tests ran before in the same process, and no
    embedding setting but the sandbox's (no test reaches for the default
    embedding host or a real service). This is the one place for it: a
    test file adds no reset of its own. The environment is changed here
    only after a test that left it changed."""
    sandbox = _sandbox_environment()
    _apply(sandbox)
    _empty_process_slots()
    yield
    _empty_process_slots()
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
