"""Fixtures and helpers shared by the code context API's tests."""
import contextlib
import hashlib
import os
import resource
import signal
import textwrap
import time

import pytest

tamsel = pytest.importorskip("quarrin_mcp.nimbrel_coding.tamsel")
Tamsel = tamsel.Tamsel

AGENT = "agent-1"


@pytest.fixture
def api(tmp_path, monkeypatch, embedding_service):
    """A Tamsel over a fresh root, the working directory a fresh project
    folder beside it, and the loopback embedding service answering."""
    project = tmp_path / "project"
    project.mkdir()
    monkeypatch.chdir(project)
    return Tamsel(str(tmp_path / "root"))


def write(path, text, newline="\n"):
    """Writes `text` (dedented) to `path`, creating its folder."""
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w", encoding="utf-8", newline=newline) as f:
        f.write(textwrap.dedent(text))
    return path


def contexts(api, agent=AGENT):
    return api.store._load_agent_data(agent, "file_contexts")


def context_of(api, path, agent=AGENT):
    for context in contexts(api, agent):
        if context["file_path"] == path:
            return context
    return None


def hash_ids(api, path, agent=AGENT):
    return [c["hash_id"] for c in context_of(api, path, agent)["chunks"]]


def has_vector(api, hash_id, agent=AGENT):
    return api.vesker.get_vector(agent, hash_id) is not None


def hash_of(text):
    """The shared hash id rule: whitespace runs collapsed, ends trimmed."""
    return hashlib.sha256(" ".join(text.split()).encode()).hexdigest()


def counts(api):
    return {name: entry["count"] for name, entry in api.performance_profile("x")["profile"].items()}


@contextlib.contextmanager
def writes_fail():
    """Every file write of this process past its first byte fails (EFBIG),
    whatever rights the tests run with."""
    handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (1, hard))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
        signal.signal(signal.SIGXFSZ, handler)


def descriptors_into(path, aside_in=None, wait=120.0):
    """The targets of this process's descriptors at `path` or below it, and,
    with `aside_in`, below the folder a delete renames `path` to there
    (".NAME.deleting-..."). Empty once none is left: a replaced file's
    descriptor is closed by a background thread soon after the write, so an
    answer that would be empty waits up to `wait` seconds for those (a loaded
    machine may keep that thread waiting long). A caller that looks for held
    descriptors passes wait=0: a held one stays, and waiting would only take
    the whole time."""
    path = os.path.realpath(path)
    prefixes = [path + os.sep]
    if aside_in is not None:
        prefixes.append(os.path.join(os.path.realpath(aside_in), f".{os.path.basename(path)}.deleting-"))
    deadline = time.monotonic() + wait
    while True:
        found = []
        for fd in os.listdir("/proc/self/fd"):
            try:
                target = os.readlink(f"/proc/self/fd/{fd}")
            except OSError:
                continue
            if target == path or target.startswith(tuple(prefixes)):
                found.append(target)
        if not found or time.monotonic() >= deadline:
            return sorted(found)
        time.sleep(0.02)
