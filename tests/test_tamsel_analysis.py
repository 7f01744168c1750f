"""The code context API's analyses of what is indexed: context summaries,
the dependency graph, usage analysis and the import-cycle check."""
import os

import pytest

from tamsel_support import AGENT, api, contexts, counts, write  # noqa: F401


def put(api, records, agent=AGENT):
    api.store._save_agent_data(agent, "file_contexts", records)


def chunk(type_=None, name=None, content="", start=1, calls=None, **extra):
    c = {"content": content, "start_line": start}
    if type_ is not None:
        c["type"] = type_
    if name is not None:
        c["name"] = name
    if calls is not None:
        c["calls"] = calls
    c.update(extra)
    return c


def call(target, line=1):
    return {"target": target, "line": line, "parameters_passed": ""}


def ctx(path, chunks=(), **extra):
    return {"file_path": path, "chunks": list(chunks), **extra}


# -- summaries


A_CHUNKS = [chunk("class", "A"), chunk("method", "A.x"), chunk("method", "A.y"), chunk("method", "A.z"),
            chunk("function", "f"), chunk("function", "g")]


@pytest.mark.parametrize("chunks, language, line", [
    (A_CHUNKS, "python", "a.py (python): 6 chunks \u2014 1 classs, 3 methods, 2 functions. Key: A, f, g"),
    ([], "python", "a.py (python): 0 chunks \u2014 . Key: "),
    ([chunk(None, "x"), chunk("function", "")], None, "a.py (unknown): 2 chunks \u2014 1 blocks, 1 functions. Key: "),
    ([chunk("function", f"f{i}") for i in range(10)], "python",
     "a.py (python): 10 chunks \u2014 10 functions. Key: f0, f1, f2, f3, f4, f5, f6, f7"),
    ([chunk("class", "K"), chunk("class", "K")], "text", "a.py (text): 2 chunks \u2014 2 classs. Key: K, K"),
])
def test_brief_summary_line(api, chunks, language, line):
    record = ctx("src/a.py", chunks)
    if language is not None:
        record["language"] = language
    put(api, [record])
    answer = api.summarize_context(AGENT, "./src//a.py")
    assert answer == {"status": "ok", "verbosity": "brief", "file": "a.py",
                      "language": language or "unknown", "summary": line}


@pytest.mark.parametrize("verbosity, form", [
    ("brief", "brief"), ("detailed", "detailed"), ("Brief", "normal"), ("DETAILED", "normal"),
    ("", "normal"), ("normal", "normal"), ("anything", "normal"),
])
def test_verbosity_is_exact_text(api, verbosity, form):
    put(api, [ctx("gone.py", [chunk("function", "f", "line:1 def f(): pass", summary="s", keywords=["k"]),
                              {"content": "x"}], language="python", compact_skeleton='{"f": []}')])
    answer = api.summarize_context(AGENT, "gone.py", verbosity)
    assert list(answer)[:4] == ["status", "verbosity", "file", "language"]
    assert answer["verbosity"] == form
    if form == "detailed":
        assert answer["chunks"] == [
            {"name": "f", "type": "function", "content": "line:1 def f(): pass", "summary": "s", "keywords": ["k"]},
            {"name": "", "type": "", "content": "x", "summary": "", "keywords": []}]
        assert answer["total_chunks"] == 2
    elif form == "normal":
        # The file is gone from disk: summarised as cached, not re-indexed.
        assert answer["code_flow"] == {"f": []} and answer["freshness"] == "missing"
        assert list(answer) == ["status", "verbosity", "file", "language", "code_flow", "freshness"]


def test_summaries_re_index_a_miss_or_a_stale_file_that_exists(api):
    write("mod.py", "class A:\n    def x(self):\n        pass\n\ndef f():\n    pass\n")
    # Never indexed, exists: indexed, then summarised.
    assert api.summarize_context(AGENT, "mod.py")["summary"] == (
        "mod.py (python): 3 chunks \u2014 1 classs, 1 methods, 1 functions. Key: A, f")
    assert counts(api)["indexing"] == 1
    # Fresh: no re-index.
    assert api.summarize_context(AGENT, "mod.py", "normal")["freshness"] == "fresh"
    assert counts(api)["indexing"] == 1
    # Stale: re-indexed first, then fresh again.
    write("mod.py", "def g():\n    pass\n")
    answer = api.summarize_context(AGENT, "./mod.py", "normal")
    assert answer["freshness"] == "fresh" and counts(api)["indexing"] == 2
    assert api.summarize_context(AGENT, "mod.py")["summary"].endswith("1 functions. Key: g")
    # Deleted: summarised as cached, no re-index.
    os.remove("mod.py")
    assert api.summarize_context(AGENT, "mod.py", "normal")["freshness"] == "missing"
    assert counts(api)["indexing"] == 2


def test_summary_errors(api):
    assert api.summarize_context(AGENT, "./nowhere//x.py") == {
        "status": "error", "message": "Could not retrieve context: nowhere/x.py"}
    # A folder exists at the path but cannot be indexed: still a miss.
    os.mkdir("pkg")
    assert api.summarize_context(AGENT, "pkg/") == {"status": "error", "message": "Could not retrieve context: pkg"}


# -- dependency graph


GRAPH = [
    ctx("src/app.py", [
        chunk("import", "imports", "line:1 import pkg.utils line:2 from .local import y line:3 import os", 1),
        chunk("function", "main", "line:5 def main(): line:6 utils.load()", 5, [call("utils.load", 6)]),
        chunk("method", "App.run", "line:9 def run(self): line:10 self.store.get(1) self.cache.clear ()", 9, []),
        chunk("function", "helper", "line:12 def helper(): pass", 12, []),
        chunk("function", "used_inside", "line:14 def used_inside(): pass", 14, []),
        chunk("function", "caller", "line:16 def caller(): line:17 used_inside()", 16, [call("used_inside", 17)]),
    ]),
    ctx("lib/utils.py", [
        chunk("import", "imports", "line:1 import os line:2 import re  # UTILS", 1),
        chunk("function", "load", "line:3 def load(): pass", 3, []),
        chunk("function", "main", "line:5 def main(): pass", 5, []),
    ]),
    ctx("other.py", [
        chunk("function", "go", "line:1 def go(): line:2 utils.load() utils utilsx.load() my.utils.load()", 1,
              [call("utils.load", 2), call("utils", 2), call("utilsx.load", 2), call("my.utils.load", 2)]),
    ]),
]


def test_dependency_report(api):
    put(api, GRAPH)
    answer = api.dependency_graph(AGENT, ["./src//app.py", "lib/utils.py"])
    assert answer["status"] == "ok" and list(answer["results"]) == ["./src//app.py", "lib/utils.py"]
    app = answer["results"]["./src//app.py"]
    assert list(app) == ["status", "file", "file_path", "imports", "imported_by", "calls_to", "called_by",
                         "external_packages", "unused_functions", "graph_summary"]
    assert app["file"] == "app.py" and app["file_path"] == "src/app.py"
    assert app["imports"] == ["pkg.utils", ".local", "os"]
    # Calls derived from the method's content; the block chunk has none.
    assert [(c["target"], c["from"], c["line"]) for c in app["calls_to"]] == [
        ("utils.load", "main", 6), ("store.get", "App.run", 9), ("cache.clear", "App.run", 9),
        ("used_inside", "caller", 17)]
    assert app["calls_to"][1] == {"target": "store.get", "from": "App.run", "line": 9, "signature": "",
                                  "parameters_passed": "", "return_used_as": ""}
    assert app["called_by"] == []
    assert [u["function"] for u in app["unused_functions"]] == ["main", "App.run", "helper", "caller"]
    assert app["unused_functions"][0] == {"function": "main", "line": 5, "reason": "no_external_callers"}
    assert app["graph_summary"] == "app.py depends on 3 modules and is used by 0 modules"

    utils = answer["results"]["lib/utils.py"]
    # utils and utils.load count; utilsx.load and my.utils.load do not.
    assert utils["called_by"] == [{"caller": "main", "caller_file": "app.py", "line": 6},
                                  {"caller": "go", "caller_file": "other.py", "line": 2},
                                  {"caller": "go", "caller_file": "other.py", "line": 2}]
    # The importer search lists the file itself too.
    assert utils["imported_by"] == ["src/app.py", "lib/utils.py"]
    assert utils["graph_summary"] == "utils.py depends on 2 modules and is used by 2 modules"
    # load is called from elsewhere but only named callers count: main is a caller's name.
    assert [u["function"] for u in utils["unused_functions"]] == ["load"]


@pytest.mark.parametrize("depth, transitive", [
    (1, None), (0, None), (-3, None),
    (2, [{"via": "utils", "module": "os"}, {"via": "utils", "module": "re"}]),
    (7, [{"via": "utils", "module": "os"}, {"via": "utils", "module": "re"}]),
    (10**30, [{"via": "utils", "module": "os"}, {"via": "utils", "module": "re"}]),
])
def test_transitive_imports(api, depth, transitive):
    put(api, GRAPH)
    report = api.dependency_graph(AGENT, ["src/app.py"], depth)["results"]["src/app.py"]
    assert report.get("transitive_imports") == transitive
    if transitive is None:
        assert "transitive_imports" not in report


def test_derived_calls_never_reach_the_store_or_the_next_call(api):
    put(api, GRAPH)
    before = contexts(api)
    first = api.dependency_graph(AGENT, ["src/app.py", "src/app.py", "./src/app.py"])
    assert api.dependency_graph(AGENT, ["src/app.py", "src/app.py", "./src/app.py"]) == first
    assert list(first["results"]) == ["src/app.py", "./src/app.py"]
    assert first["results"]["src/app.py"] == first["results"]["./src/app.py"]
    assert len(first["results"]["src/app.py"]["calls_to"]) == 4
    assert contexts(api) == before
    assert contexts(api)[0]["chunks"][2]["calls"] == []


def test_derived_calls_are_seen_by_later_paths_of_the_same_call(api):
    put(api, [ctx("a.py", [chunk("method", "A.run", "line:1 self.utils.load()", 1, [])]),
              ctx("utils.py", [chunk("function", "load", "line:1 def load(): pass", 1, [])])])
    results = api.dependency_graph(AGENT, ["a.py", "utils.py"])["results"]
    assert results["utils.py"]["called_by"] == [{"caller": "A.run", "caller_file": "a.py", "line": 1}]
    # Without the derivation earlier in the call, nothing calls utils.
    assert api.dependency_graph(AGENT, ["utils.py"])["results"]["utils.py"]["called_by"] == []


@pytest.mark.parametrize("path, module_target", [
    ("pkg/a.b.py", "a.b.run"),     # the last extension only
    ("pkg/.env", ".env.run"),      # leading dots start no extension
    ("pkg/..a.py", "..a.run"),
])
def test_module_names(api, path, module_target):
    put(api, [ctx(path), ctx("c.py", [chunk("function", "f", calls=[call(module_target, 4)])])])
    report = api.dependency_graph(AGENT, [path])["results"][path]
    assert report["called_by"] == [{"caller": "f", "caller_file": "c.py", "line": 4}]


def test_own_calls_and_external_packages(api):
    put(api, [ctx("m.py", [chunk("function", "load", calls=[]), chunk("method", "C.save", calls=[]),
                           chunk("function", "both", calls=[call("load"), call("self.save")])],
                  external_imports=["requests", "numpy", "requests"]),
              ctx("n.py", [chunk("function", "both", calls=[call("m.both")])])])
    report = api.dependency_graph(AGENT, ["m.py"])["results"]["m.py"]
    # load and C.save are called inside the file; both is a caller's name elsewhere.
    assert report["unused_functions"] == []
    assert report["external_packages"] == {"requests": {"version": "unknown", "installed": True},
                                           "numpy": {"version": "unknown", "installed": True}}


def test_an_unindexed_path_is_reported_empty(api):
    put(api, GRAPH)
    report = api.dependency_graph(AGENT, ["nothing/utils.py"])["results"]["nothing/utils.py"]
    assert report["imports"] == [] and report["calls_to"] == [] and report["unused_functions"] == []
    assert report["external_packages"] == {} and len(report["called_by"]) == 3
    assert report["graph_summary"] == "utils.py depends on 0 modules and is used by 2 modules"


def test_path_limit_comes_before_any_read(api, tmp_path):
    agents = tmp_path / "root" / "agents"
    eleven = [f"f{i}.py" for i in range(11)]
    assert api.dependency_graph("new-agent", eleven) == {
        "status": "error", "message": "Too many file paths. Please limit to 10 files per call."}
    assert api.dependency_graph("", eleven)["status"] == "error"
    assert os.listdir(agents) == []
    answer = api.dependency_graph("new-agent", eleven[:10])
    assert answer["status"] == "ok" and list(answer["results"]) == eleven[:10]
    assert api.dependency_graph(AGENT, []) == {"status": "ok", "results": {}}
    with pytest.raises(ValueError):
        api.dependency_graph("", ["a.py"])


@pytest.mark.parametrize("kwargs, name", [
    ({"file_paths": "a.py"}, "file_paths"), ({"file_paths": ("a.py",)}, "file_paths"),
    ({"file_paths": None}, "file_paths"), ({"file_paths": ["a.py"], "depth": "2"}, "depth"),
    ({"file_paths": ["a.py"], "agent_id": None}, "agent_id"),
])
def test_graph_argument_types(api, kwargs, name):
    with pytest.raises(TypeError, match=name):
        api.dependency_graph(**{"agent_id": AGENT, **kwargs})


def test_a_path_that_is_not_text_fails_when_reached(api):
    with pytest.raises(TypeError, match="file_paths"):
        api.dependency_graph(AGENT, ["a.py", 5])


# -- usage analysis


USAGE = [
    ctx("src/utils.py", [
        chunk("class", "Parser", "line:1 class Parser:", 1),
        chunk("method", "Parser.parse", "line:2 def parse(self, Text, unused): line:3 return text.strip()", 2,
              [call("text.strip", 3)], parameters=[{"name": "self"}, {"name": "Text"}, {"name": "unused"}]),
        chunk("method", "Parser.feed", "line:4 def feed(self, x): line:5 self.parse(xy) + parse", 4,
              [call("self.parse", 5)], parameters=[{"name": "SELF"}, {"name": "x"}]),
        chunk("function", "build", "line:7 def build(a, b, c): line:8 a.y + (b) + c[0]", 7,
              [call("build", 8), call("Parser.feed", 8)],
              parameters=[{"name": "a"}, {"name": "b"}, {"name": "c"}]),
        chunk("function", "one_line", "line:10 def one_line(p, cls): return p", 10, [],
              parameters=[{"name": "p"}, {"name": "cls"}]),
        chunk("function", "no_markers", "def no_markers(q): pass", 12, [], parameters=[{"name": "q"}]),
        chunk("function", "orphan", "line:14 def orphan(): pass", 14, []),
    ]),
    ctx("app.py", [chunk("block", "b", calls=[call("utils.Parser"), call("utils.orphan"), call("utils.orphan"),
                                              call("utils_extra.build"), call("myutils.build"), call("utils")])]),
    ctx("more.py", [chunk("function", "m", calls=[call("utils.sub.one")])]),
]


def test_usage_report(api):
    put(api, USAGE)
    report = api.usage_analysis(AGENT, "./src//utils.py")
    assert list(report) == ["functions_defined", "functions_used_externally", "functions_unused",
                            "parameters_unused"]
    assert report["functions_defined"] == [
        {"name": "Parser.parse", "line": 2}, {"name": "Parser.feed", "line": 4}, {"name": "build", "line": 7},
        {"name": "one_line", "line": 10}, {"name": "no_markers", "line": 12}, {"name": "orphan", "line": 14}]
    assert report["functions_used_externally"] == ["Parser", "orphan", "utils", "one"]
    # parse by self.parse, build by its own name; Parser.feed called by its
    # full name inside the file still counts as unused.
    assert [f["name"] for f in report["functions_unused"]] == ["Parser.feed", "one_line", "no_markers"]
    assert all(any(u is d for d in report["functions_defined"]) for u in report["functions_unused"])
    assert report["parameters_unused"] == [
        {"function": "Parser.parse", "param": "unused", "line": 2},
        {"function": "Parser.feed", "param": "x", "line": 4},
        {"function": "one_line", "param": "p", "line": 10}]


def test_usage_inside_the_file_is_never_external(api):
    put(api, [ctx("utils.py", [chunk("function", "parse", calls=[call("utils.parse")])]),
              ctx("./utils.py", [chunk("function", "x", calls=[call("utils.parse")])])])
    report = api.usage_analysis(AGENT, "utils.py")
    assert report["functions_used_externally"] == []
    assert report["functions_unused"] == [{"name": "parse", "line": 1}]


def test_usage_of_a_file_without_functions_and_of_an_unindexed_file(api):
    put(api, [ctx("k.py", [chunk("class", "K"), chunk("block", "b"), chunk("file", "k.py")])])
    assert api.usage_analysis(AGENT, "k.py") == {"functions_defined": [], "functions_used_externally": [],
                                                 "functions_unused": [], "parameters_unused": []}
    assert api.usage_analysis(AGENT, "./x//k2.py") == {"status": "error", "message": "File not indexed: ./x//k2.py"}


# -- import cycles


def imports_ctx(path, *lines):
    content = " ".join(f"line:{i + 1} {text}" for i, text in enumerate(lines))
    return ctx(path, [chunk("import", "imports", content, 1)])


@pytest.mark.parametrize("records, cycles, count", [
    ([imports_ctx("a.py", "import b"), imports_ctx("b.py", "from a import x")], [["a", "b", "a"]], 2),
    ([imports_ctx("c.py", "import c")], [["c", "c"]], 1),
    ([imports_ctx("a.py", "import b"), imports_ctx("b.py", "import c"), imports_ctx("c.py", "import a")],
     [["a", "b", "c", "a"]], 3),
    ([imports_ctx("a.py", "import b.x", "import b.y"), imports_ctx("b.py", "import a.p", "import a.q")],
     [["a", "b", "a"], ["a", "b", "a"]], 2),
    ([imports_ctx("pkg/a.py", "from pkg.b import y"), imports_ctx("pkg/b.py", "from pkg.a import x")], [], 2),
    ([imports_ctx("pkg/a.py", "from pkg.b import y"), imports_ctx("pkg.py", "import pkg.a")], [["pkg", "pkg"]], 2),
    ([imports_ctx("a.py", "from .b import y"), imports_ctx("b.py", "from . import a")], [], 2),
    ([imports_ctx("a.py", "from .b import y"), imports_ctx("", "import a")], [["a", "", "a"]], 2),
    # Two files named utils: one key, the later file's imports.
    ([imports_ctx("x/utils.py", "import a"), imports_ctx("a.py", "import utils"), imports_ctx("y/utils.py", "import os")],
     [], 2),
    ([imports_ctx("a.py", "import os", "import typing")], [], 1),
    ([], [], 0),
])
def test_circular_dependency_check(api, records, cycles, count):
    put(api, records)
    assert api.circular_dependency_check(AGENT) == {
        "has_circular_deps": bool(cycles), "cycles_found": cycles, "graph_type": "DCG" if cycles else "DAG",
        "module_count": count}


def test_a_long_import_chain_is_walked(api):
    n = 5000
    put(api, [imports_ctx(f"m{i}.py", f"import m{i + 1}") for i in range(n)] + [imports_ctx(f"m{n}.py", "import m0")])
    report = api.circular_dependency_check(AGENT)
    assert report["module_count"] == n + 1
    assert report["cycles_found"] == [[f"m{i}" for i in range(n + 1)] + ["m0"]]


@pytest.mark.parametrize("method, args", [
    ("usage_analysis", (None, "a.py")), ("usage_analysis", (AGENT, 3)),
    ("circular_dependency_check", (None,)), ("summarize_context", (AGENT, "a.py", None)),
])
def test_analysis_argument_types(api, method, args):
    with pytest.raises(TypeError):
        getattr(api, method)(*args)
