"""The skeleton module: outlines of a file's chunks and the sorted index."""
import json

import pytest

from quarrin_mcp.nimbrel_coding import ribwork


def test_build_outline_and_index():
    chunks = [
        {"name": "block", "type": "import", "start_line": 1, "end_line": 2,
         "content": "line:1 import os line:2 from pkg.mod import thing"},
        {"name": "Cache", "type": "class", "start_line": 4, "end_line": 9, "content": "line:4 class Cache:"},
        {"name": "Cache.get", "type": "method", "start_line": 5, "end_line": 6},
        {"name": "Cache.Inner", "type": "class", "start_line": 7, "end_line": 8},
        {"name": "Cache.Inner.run", "type": "method", "start_line": 8, "end_line": 8},
        {"name": "main", "type": "function", "start_line": 11, "end_line": 12},
        {"name": "main.nested", "type": "method", "start_line": 12, "end_line": 12},
        {"type": "function"},
        "not a map",
    ]
    skeleton = ribwork.ContextTreeBuilder().build(chunks, "src/app.py")
    assert json.loads(json.dumps(skeleton)) == skeleton
    assert list(skeleton) == ["file", "classes", "functions", "imports", "index"]
    assert skeleton["file"] == "src/app.py"
    assert list(skeleton["index"]) == ["Cache", "Cache.get", "Cache.Inner", "Cache.Inner.run", "main",
                                       "main.nested"]
    assert skeleton["index"]["Cache.get"] == {"type": "method", "line": 5}
    classes = {c["name"]: [m["name"] for m in c["methods"]] for c in skeleton["classes"]}
    assert classes == {"Cache": ["get"], "Cache.Inner": ["run"]}
    assert [f["name"] for f in skeleton["functions"]] == ["main", "main.nested"]
    assert skeleton["imports"] == [{"module": "os", "line": 1}, {"module": "pkg.mod", "line": 2}]
    assert ribwork.retrieve_path(skeleton, "Cache.get") == ["Cache", "get"]
    assert ribwork.retrieve_path(skeleton, "absent") == []


@pytest.mark.parametrize("line, modules", [
    ("import café.util", ["café.util"]),
    ("import a\u2014b", ["a"]),          # an em dash is no word character: the name ends there
    ("import pkg.x2, yé as z", ["pkg.x2", "yé"]),
    ("from .rel.mod import thing", [".rel.mod"]),
])
def test_import_module_names_follow_the_word_rule(line, modules):
    chunks = [{"name": "block", "type": "import", "start_line": 1, "end_line": 1, "content": "line:1 " + line}]
    skeleton = ribwork.ContextTreeBuilder().build(chunks, "m.py")
    assert [entry["module"] for entry in skeleton["imports"]] == modules


def test_text_chunks_define_no_symbols():
    skeleton = ribwork.ContextTreeBuilder().build(
        [{"name": "readme.md", "type": "file", "content": "line:1 # Title"}], "readme.md")
    assert skeleton["index"] == {} and skeleton["classes"] == [] and skeleton["imports"] == []


def test_build_argument_kinds():
    with pytest.raises(TypeError, match="chunks"):
        ribwork.ContextTreeBuilder().build(({},), "a")
    with pytest.raises(TypeError, match="file_path"):
        ribwork.ContextTreeBuilder().build([], None)


def test_bst_index():
    index = ribwork.BSTIndex()
    for key, value in [("store", 1), ("stale", 2), ("store", 3), ("apple", {"x": 1})]:
        index.insert(key, value)
    assert len(index) == 3 and "store" in index and 5 not in index
    assert index.search("store") == [1, 3]
    assert index.search("nothing") == []
    assert index.prefix_search("st") == ["stale", "store"]
    assert index.keys() == ["apple", "stale", "store"]
    assert index.remove("apple") and not index.remove("apple")
