"""The memory package under its bare name, and the facade stand-in over it.

The programs put the folder that holds the memory package first on the module
search path and import `nimbrel.api` or `from nimbrel import LocalDravik`; each
such name must reach the very module of the full name, in either import order,
with no compiled module initialised twice."""
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import quarrin_mcp
from quarrin_mcp.nimbrel.api import LocalAPI
from quarrin_mcp.nimbrel.dravik import LocalDravik

PACKAGE_ROOT = str(pathlib.Path(quarrin_mcp.__file__).resolve().parent.parent)


def run_child(code, tmp_path):
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT, PYTHONDONTWRITEBYTECODE="1")
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=tmp_path,
                          env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout


PRELUDES = {
    "bare name first": "",
    "full names first": "import quarrin_mcp.nimbrel.api, quarrin_mcp.nimbrel.dravik, quarrin_mcp.nimbrel.ostrel\n",
    "package only first": "import quarrin_mcp.nimbrel\n",
}


@pytest.mark.parametrize("prelude", PRELUDES.values(), ids=PRELUDES.keys())
def test_bare_name_reaches_the_same_modules(prelude, tmp_path):
    out = run_child(prelude + f"""
import sys
sys.path.insert(0, {os.path.join(PACKAGE_ROOT, "quarrin_mcp")!r})
import nimbrel.api
from nimbrel import LocalDravik
import nimbrel.ostrel
from nimbrel.hurlen import Hurlen
import quarrin_mcp.nimbrel as full
import quarrin_mcp.nimbrel.api, quarrin_mcp.nimbrel.dravik, quarrin_mcp.nimbrel.ostrel, quarrin_mcp.nimbrel.hurlen
assert nimbrel is full
assert nimbrel.api.LocalAPI is quarrin_mcp.nimbrel.api.LocalAPI
assert LocalDravik is quarrin_mcp.nimbrel.dravik.LocalDravik
assert nimbrel.ostrel is quarrin_mcp.nimbrel.ostrel
assert Hurlen is quarrin_mcp.nimbrel.hurlen.Hurlen
for name in ("nimbrel.api", "nimbrel.ostrel", "nimbrel.hurlen"):
    assert sys.modules[name] is sys.modules["quarrin_mcp." + name], name
    assert sys.modules[name].__name__ == "quarrin_mcp." + name
try:
    import nimbrel.no_such_module
except ModuleNotFoundError as error:
    print("missing:", error.name)
print("ok")
""", tmp_path)
    assert out.splitlines() == ["missing: nimbrel.no_such_module", "ok"]


def test_storage_loads_only_when_asked_for(tmp_path):
    out = run_child("""
import sys
import quarrin_mcp.nimbrel.embedding
print("quarrin_mcp.nimbrel.dravik" in sys.modules)
import quarrin_mcp.nimbrel as package
cls = package.LocalDravik
print("quarrin_mcp.nimbrel.dravik" in sys.modules, cls is sys.modules["quarrin_mcp.nimbrel.dravik"].LocalDravik)
print("LocalDravik" in dir(package))
try:
    package.NoSuchName
except AttributeError as error:
    print(error)
""", tmp_path)
    assert out.splitlines() == [
        "False", "True True", "True",
        "module 'quarrin_mcp.nimbrel' has no attribute 'NoSuchName'"]


@pytest.fixture
def api(tmp_path):
    return LocalAPI(str(tmp_path / "data"))


MEMORIES = [
    {"lossless_restatement": "Ada prefers tea over coffee", "keywords": ["tea", "coffee"], "topic": "preferences"},
    {"lossless_restatement": "Ada is writing a compiler", "keywords": ["compiler"], "topic": "work"},
]


def test_facade_passes_to_the_memory_interface_and_storage(api, tmp_path):
    assert isinstance(api._storage, LocalDravik)
    assert isinstance(api.session_start("a")["session_id"], str)
    added = api.add_memory("a", MEMORIES)
    assert added["count"] == 2 and len(added["entry_ids"]) == 2
    found = api.search_memory("a", "compiler")
    assert [hit["lossless_restatement"] for hit in found["results"]] == ["Ada is writing a compiler"]
    assert found["count"] == 1

    first = api.commit("a", "two memories")
    assert isinstance(first, str) and first
    assert api.commit("a", "nothing new") is None
    assert [entry["message"] for entry in api.history("a", limit=5)] == ["two memories"]
    assert api.history("a", limit=0) == []

    assert api.get_agent_stats("a")["memories"]["total"] == 2
    assert [node["name"] for node in api.list_dir("a", "")["nodes"]]
    assert "topics" in api.memory_summary("a")
    assert isinstance(api.get_context_answer("a", "what is Ada writing")["sources"], list)
    assert len(api.export_memories("a")["memories"]) == 2
    assert "extracted_facts" in api.auto_remember("a", "My name is Ada")
    ended = api.session_end("a", conversation_summary="talked", key_points=["tea"])
    assert ended["checkpoint_created"] is True


@pytest.mark.parametrize("operation,search_type", [("hybrid_search", "hybrid"), ("semantic_search", "semantic")])
def test_vector_searches_are_wrapped_as_search_answers(api, operation, search_type):
    api.enable_vectors(False)
    assert api._storage.enable_vectors is False
    api.add_memory("a", MEMORIES)
    answer = getattr(api, operation)("a", "compiler")
    assert list(answer) == ["status", "results", "count", "search_type"]
    assert answer["status"] == "OK" and answer["search_type"] == search_type
    assert answer["count"] == len(answer["results"]) >= 1
    assert answer["results"][0]["lossless_restatement"] == "Ada is writing a compiler"
    api.enable_vectors(True)
    assert api._storage.enable_vectors is True
    assert isinstance(api.get_vector_stats("a"), dict)
