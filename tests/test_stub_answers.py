"""The answer types the stubs give match what the modules answer: a scenario
over both halves (no embedding service) calls the public operations and
holds each answer to its stub's annotation, read from the .pyi file."""
import ast
import pathlib

import pytest

import quarrin_mcp

PACKAGE = pathlib.Path(quarrin_mcp.__file__).resolve().parent


def annotation(module, qualname):
    """The answer annotation of `qualname` ("Class.member") in `module`'s stub."""
    stub = PACKAGE.joinpath(*module.split(".")[1:]).with_suffix(".pyi")
    tree = ast.parse(stub.read_text(encoding="utf-8"))
    owner, name = qualname.split(".")
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and node.name == owner:
            for item in node.body:
                if isinstance(item, ast.FunctionDef) and item.name == name and item.returns is not None:
                    return item.returns
    raise LookupError(f"{module}.{qualname} has no annotated answer in its stub")


def _name(node):
    return node.attr if isinstance(node, ast.Attribute) else getattr(node, "id", None)


def conforms(value, node):
    """Whether `value` is of the stub type `node` (the forms the stubs use)."""
    if isinstance(node, ast.Constant) and node.value is None:
        return value is None
    if isinstance(node, ast.BinOp):  # X | Y
        return conforms(value, node.left) or conforms(value, node.right)
    if isinstance(node, ast.Subscript):
        outer, inner = _name(node.value), node.slice
        args = inner.elts if isinstance(inner, ast.Tuple) else [inner]
        if outer == "Optional":
            return value is None or conforms(value, args[0])
        if outer == "Union":
            return any(conforms(value, a) for a in args)
        if outer in ("list", "set", "frozenset"):
            kind = {"list": list, "set": set, "frozenset": frozenset}[outer]
            return isinstance(value, kind) and all(conforms(v, args[0]) for v in value)
        if outer == "dict":
            return isinstance(value, dict) and all(
                conforms(k, args[0]) and conforms(v, args[1]) for k, v in value.items())
        if outer == "tuple":
            return isinstance(value, tuple)
        raise AssertionError(f"no check for {ast.unparse(node)}")
    name = _name(node)
    if name == "Any":
        return True
    builtin = {"str": str, "int": int, "float": (float, int), "bool": bool, "dict": dict, "list": list}
    if name in builtin:
        if name == "int" and isinstance(value, bool):
            return False
        return isinstance(value, builtin[name])
    # A class of the engine's, by its name.
    return any(cls.__name__ == name for cls in type(value).__mro__)


@pytest.fixture
def answers(tmp_path):
    """(module, "Class.member", answer) for the public operations, called over
    fresh roots with the embedding endpoint at a closed loopback port (the
    shared sandbox fixture, which a wider-scoped fixture would run before)."""
    import os

    from quarrin_mcp.nimbrel.dravik import LocalDravik
    from quarrin_mcp.nimbrel.zindle import Zindle
    from quarrin_mcp.nimbrel_coding.skelby import Skelby
    from quarrin_mcp.nimbrel_coding.tamsel import Tamsel

    root = tmp_path
    source = root / "settings.py"
    source.write_text("import json\n\ndef load(path):\n    return json.load(open(path))\n")
    other = root / "app.py"
    other.write_text("from settings import load\n\ndef main(unused):\n    return load('a')\n")
    code = Tamsel(str(root / "code"))
    memory = LocalDravik(str(root / "memory"), enable_vectors=False)
    agent = Zindle(str(root / "zindle"))
    out = []

    def record(module, qualname, value):
        out.append((module, qualname, value))

    T, D, Z = ("quarrin_mcp.nimbrel_coding.tamsel", "quarrin_mcp.nimbrel.dravik",
               "quarrin_mcp.nimbrel.zindle")
    for path in (str(source), str(other)):
        record(T, "Tamsel.index_file", code.index_file("me", path))
    record(T, "Tamsel.index_file", code.index_file("me", str(root / "missing.py")))
    record(T, "Tamsel.search_codebase", code.search_codebase("me", "load json", trace_calls=True,
                                                             group_by="semantic_purpose"))
    record(T, "Tamsel.get_mem", code.get_mem("me", "load"))
    record(T, "Tamsel.dependency_graph", code.dependency_graph("me", [str(other)], depth=2))
    record(T, "Tamsel.delta_update", code.delta_update("me", str(source)))
    record(T, "Tamsel.summarize_context", code.summarize_context("me", str(source)))
    record(T, "Tamsel.usage_analysis", code.usage_analysis("me", str(other)))
    record(T, "Tamsel.circular_dependency_check", code.circular_dependency_check("me"))
    record(T, "Tamsel.list_directory", code.list_directory("me"))
    record(T, "Tamsel.list_indexed_files", code.list_indexed_files("me"))
    record(T, "Tamsel.cache_stats", code.cache_stats("me"))
    record(T, "Tamsel.get_token_savings", code.get_token_savings("me"))
    record(T, "Tamsel.usage_report", code.usage_report("me"))
    record(T, "Tamsel.performance_profile", code.performance_profile("me"))
    snapshot = code.create_snapshot("me", "first")
    record(T, "Tamsel.create_snapshot", snapshot)
    record(T, "Tamsel.compare_snapshots", code.compare_snapshots("me", snapshot["sha"], snapshot["sha"]))
    record(T, "Tamsel._estimate_file_tokens", code._estimate_file_tokens(str(source)))
    record(T, "Tamsel.invalidate_cache", code.invalidate_cache("me", str(other)))
    record(T, "Tamsel.remove_index", code.remove_index("me", str(source)))
    record("quarrin_mcp.nimbrel_coding.skelby", "Skelby.chunk_file",
           Skelby.get_chunker("python").chunk_file(source.read_text(), str(source)))
    C = "quarrin_mcp.nimbrel_coding.corvane"
    store = code.store
    record(C, "CodingContextStore.find_importers", store.find_importers("me", "json"))
    record(C, "CodingContextStore.get_file_imports", store.get_file_imports("me", str(other)))
    record(C, "CodingContextStore.find_symbol_references", store.find_symbol_references("me", "load"))
    record(C, "CodingContextStore.retrieve_file_context", store.retrieve_file_context("me", str(other)))
    record(C, "CodingContextStore.invalidate_with_vectors", store.invalidate_with_vectors("me", str(other)))
    record(C, "CodingContextStore.list_agents", store.list_agents())
    record("quarrin_mcp.nimbrel_coding.fennick", "Fennick.get_history", code.plenth.get_history("me"))
    record("quarrin_mcp.nimbrel_coding.fennick", "Fennick.list_dir", code.plenth.list_dir("me"))

    first = memory.add_memory("me", "The deploy script is tools/deploy.sh", keywords=["deploy"])
    record(D, "LocalDravik.add_memory", first)
    record(D, "LocalDravik.add_document", memory.add_document("me", "notes.md", "# Notes"))
    record(D, "LocalDravik.create_checkpoint", memory.create_checkpoint("me", "start"))
    record(D, "LocalDravik.search_memory", memory.search_memory("me", "deploy"))
    record(D, "LocalDravik.hybrid_search_memory", memory.hybrid_search_memory("me", "deploy"))
    record(D, "LocalDravik.semantic_search_memory", memory.semantic_search_memory("me", "deploy"))
    record(D, "LocalDravik.list_memories", memory.list_memories("me"))
    record(D, "LocalDravik.get_memory_by_id", memory.get_memory_by_id("me", first))
    record(D, "LocalDravik.get_memory_by_id", memory.get_memory_by_id("me", "none"))
    record(D, "LocalDravik.update_memory", memory.update_memory("me", first, {"topic": "ops"}))
    memory.add_memory("me", "Alice reviews database changes")
    sha = memory.commit_state("me", "two")
    record(D, "LocalDravik.commit_state", sha)
    record(D, "LocalDravik.commit_state", memory.commit_state("me", "nothing staged"))
    record(D, "LocalDravik.get_history", memory.get_history("me"))
    record(D, "LocalDravik.rollback", memory.rollback("me", sha))
    record(D, "LocalDravik.get_agent_stats", memory.get_agent_stats("me"))
    record(D, "LocalDravik.get_vector_stats", memory.get_vector_stats("me"))
    record(D, "LocalDravik.list_agents", memory.list_agents())
    record(D, "LocalDravik.list_checkpoints", memory.list_checkpoints("me"))
    record(D, "LocalDravik.list_documents", memory.list_documents("me"))
    record(D, "LocalDravik.list_logs", memory.list_logs("me"))
    exported = memory.export_memories("me")
    record(D, "LocalDravik.export_memories", exported)
    record(D, "LocalDravik.import_memories", memory.import_memories("other", exported))
    record(D, "LocalDravik.delete_memory", memory.delete_memory("me", first))
    O = "quarrin_mcp.nimbrel.ostrel"
    record(O, "MemoryDAG.log", memory.dag.log())
    record(O, "MemoryDAG.status", memory.dag.status())
    record(O, "MemoryDAG.show", memory.dag.show(sha))
    record(O, "MemoryDAG.export_state", memory.dag.export_state(sha))
    record(O, "MemoryDAG.diff", memory.dag.diff(sha, sha))
    record(O, "MemoryDAG.list_branches", memory.dag.list_branches())
    record(O, "Ostrel.get_commit", memory.dag.store.get_commit(sha))
    record(O, "Ostrel.get_head", memory.dag.store.get_head())
    record(O, "Ostrel.list_agent_refs", memory.dag.store.list_agent_refs())
    record(O, "Ostrel.read_object", memory.dag.store.read_object(sha))
    P = "quarrin_mcp.nimbrel.plenth"
    view = agent.fs
    record(P, "LocalPlenth.list_dir", view.list_dir("me", ""))
    record(P, "LocalPlenth.get_stats", view.get_stats("me"))
    record(P, "LocalPlenth.read_file", view.read_file("me", "context/episodic/none"))

    record(Z, "Zindle.session_start", agent.session_start("me"))
    record(Z, "Zindle.add_memory", agent.add_memory("me", [{"lossless_restatement": "Bob likes tea"}]))
    record(Z, "Zindle.search_memory", agent.search_memory("me", "tea"))
    record(Z, "Zindle.auto_remember", agent.auto_remember("me", "My name is Bob and I prefer tea"))
    record(Z, "Zindle.should_remember", agent.should_remember("I prefer tea"))
    record(Z, "Zindle.get_context_answer", agent.get_context_answer("me", "what does Bob like?"))
    record(Z, "Zindle.list_memories", agent.list_memories("me"))
    record(Z, "Zindle.memory_summary", agent.memory_summary("me"))
    record(Z, "Zindle.what_do_i_know", agent.what_do_i_know("me"))
    record(Z, "Zindle.get_memory_hints", agent.get_memory_hints("me"))
    record(Z, "Zindle.list_dir", agent.list_dir("me"))
    record(Z, "Zindle.read_file", agent.read_file("me", "nothing"))
    record(Z, "Zindle.get_agent_stats", agent.get_agent_stats("me"))
    record(Z, "Zindle.get_folder_stats", agent.get_folder_stats("me"))
    record(Z, "Zindle.export_memories", agent.export_memories("me"))
    record(Z, "Zindle.pre_response_check", agent.pre_response_check("what did I say?", "tea"))
    record(Z, "Zindle.am_i_missing_something", agent.am_i_missing_something("tea?", "me"))
    record(Z, "Zindle.conversation_checkpoint", agent.conversation_checkpoint("me", "talked", ["tea"]))
    record(Z, "Zindle.session_end", agent.session_end("me", "done"))
    assert os.path.isdir(root / "zindle")
    return out


def test_every_answer_matches_its_stub(answers):
    wrong = [f"{module}.{qualname} answered {value!r:.120} for {ast.unparse(annotation(module, qualname))}"
             for module, qualname, value in answers
             if not conforms(value, annotation(module, qualname))]
    assert wrong == []


@pytest.mark.parametrize("value, stub_type, ok", [
    (None, "typing.Optional[str]", True),
    (3, "typing.Optional[str]", False),
    ([{"a": 1}], "list[dict[str, typing.Any]]", True),
    ([1], "list[str]", False),
    (True, "int", False),
    (2, "float", True),
    ({"x": [1.0]}, "dict[str, list[float]]", True),
])
def test_conforms(value, stub_type, ok):
    assert conforms(value, ast.parse(stub_type, mode="eval").body) is ok
