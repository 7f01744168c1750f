"""Code context store: symbol references, imports and importers."""
import re

import pytest

from corvane_support import chunk, store, workdir  # noqa: F401

IMPORT_PATTERN = re.compile(r"(?:line:\d+\s+)?(?:from\s+([\w.]+)\s+import|import\s+([\w.]+))")


def put(store, contexts, agent="bot"):
    store._save_agent_data(agent, "file_contexts", contexts)


def test_symbol_reference_reasons(store):
    put(store, [{"file_path": "a.py", "chunks": [
        {"name": "CodingContextStore", "type": "class", "start_line": 1, "end_line": 9, "content": "c"},
        {"name": "Store.find_importers", "keywords": ["find_importers"], "content": "x"},
        {"name": "Other.find_importers", "keywords": ["find_importers_x"]},
        {"name": "helper", "keywords": ["STORE"], "content": "y"},
        {"name": "unrelated", "content": "uses store here"},
    ]}])
    report = store.find_symbol_references("bot", "Store")
    assert list(report) == ["symbol", "total_references", "files_matched", "references"]
    reasons = [(r["chunk_name"], r["match_reason"]) for r in report["references"]]
    assert reasons == [("CodingContextStore", "usage"), ("Store.find_importers", "usage"),
                       ("helper", "keyword")]
    first = report["references"][0]
    assert list(first) == ["file_path", "chunk_name", "chunk_type", "start_line", "end_line",
                           "context", "match_reason"]
    assert first == {"file_path": "a.py", "chunk_name": "CodingContextStore", "chunk_type": "class",
                     "start_line": 1, "end_line": 9, "context": "c", "match_reason": "usage"}
    assert store.find_symbol_references("bot", "CODINGCONTEXTSTORE")["references"][0]["match_reason"] \
        == "definition"
    found = store.find_symbol_references("bot", "find_importers")["references"]
    assert [(r["chunk_name"], r["match_reason"]) for r in found] == [
        ("Store.find_importers", "keyword"), ("Other.find_importers", "usage")]
    defaults = store.find_symbol_references("bot", "helper")["references"][0]
    assert (defaults["chunk_type"], defaults["start_line"], defaults["end_line"]) == ("unknown", 0, 0)


def test_content_matches_only_in_indexed_files(store):
    put(store, [
        {"file_path": "./idx/a.py", "chunks": [{"name": "f", "content": "calls store_file_chunks"}]},
        {"file_path": "b.py", "chunks": [{"name": "g", "content": "calls store_file_chunks"}]},
    ])
    assert store.find_symbol_references("bot", "store_file_chunks")["total_references"] == 0
    store._update_global_index("idx/a.py", ["store"])  # a key shorter than the symbol
    report = store.find_symbol_references("bot", "store_file_chunks")
    assert [(r["file_path"], r["match_reason"]) for r in report["references"]] == [("./idx/a.py", "usage")]
    store._global_index = {"xstore_file_chunksx": ["b.py"]}  # a key containing the symbol
    report = store.find_symbol_references("bot", "STORE_file_chunks")
    assert [r["file_path"] for r in report["references"]] == ["b.py"]
    assert report["symbol"] == "STORE_file_chunks"


@pytest.mark.parametrize("length, expected", [(200, "x" * 200), (201, "x" * 200 + "..."), (0, "")])
def test_context_is_cut_at_200_characters(store, length, expected):
    put(store, [{"file_path": "a", "chunks": [{"name": "Target", "content": "x" * length}]}])
    (ref,) = store.find_symbol_references("bot", "target")["references"]
    assert ref["context"] == expected


def test_context_cut_counts_code_points(store):
    put(store, [{"file_path": "a", "chunks": [{"name": "T", "content": "é" * 150 + "\U0001f600" * 60}]}])
    (ref,) = store.find_symbol_references("bot", "t")["references"]
    assert ref["context"] == "é" * 150 + "\U0001f600" * 50 + "..."


def test_empty_symbol_matches_everything(store):
    put(store, [{"file_path": "a", "chunks": [{"content": "q"}, {"name": "n"}]},
                {"chunks": [{"name": ""}]}])
    store._update_global_index("zzz", ["K"])
    report = store.find_symbol_references("bot", "")
    assert report["total_references"] == 3 and report["files_matched"] == 2
    assert [r["match_reason"] for r in report["references"]] == ["definition", "usage", "definition"]
    assert [r["chunk_name"] for r in report["references"]] == ["unknown", "n", ""]


def test_references_count_files(store):
    put(store, [{"file_path": "a", "chunks": [{"name": "x1"}, {"name": "x2"}, {"name": "x3"}]},
                {"file_path": "b", "chunks": [{"name": "x4"}]}])
    report = store.find_symbol_references("bot", "X")
    assert (report["total_references"], report["files_matched"]) == (4, 2)


def test_unicode_lowering_is_full(store):
    put(store, [{"file_path": "a", "chunks": [{"name": "İstanbul"}, {"name": "STRASSE"}]}])
    # "İ".lower() is "i" + combining dot: the symbol must be lowered the same way.
    assert store.find_symbol_references("bot", "i\u0307stanbul")["total_references"] == 1
    assert store.find_symbol_references("bot", "İSTANBUL")["references"][0]["match_reason"] == "definition"


def test_bad_stored_values_fail_the_query(store):
    put(store, [{"file_path": "a", "chunks": [{"name": 3}]}])
    with pytest.raises(TypeError):
        store.find_symbol_references("bot", "x")
    put(store, [{"file_path": "a", "chunks": [{"name": "a", "keywords": [1]}]}])
    with pytest.raises(TypeError):
        store.find_symbol_references("bot", "zz")


def numbered(*lines, start=1):
    return " ".join(f"line:{start + i} {text}" for i, text in enumerate(lines))


def test_file_imports_of_numbered_content(store):
    put(store, [{"file_path": "pkg/mod.py", "chunks": [
        {"start_line": 1, "content": numbered("import os", "import os.path", "from os import sep")},
        {"start_line": 7, "content": numbered("from a.b import c, d", "x = 1; import os.path as p",
                                                "from . import x", "from .pkg import y", start=7)},
        {"start_line": 20, "content": numbered("import os", start=20)},
    ]}])
    records = store.get_file_imports("bot", "pkg/x/../mod.py")
    assert records == [
        {"raw": "line:1 import os", "module": "os", "type": "direct_import", "line": 1},
        {"raw": "line:2 import os.path", "module": "os.path", "type": "direct_import", "line": 1},
        {"raw": "line:7 from a.b import", "module": "a.b", "type": "from_import", "line": 7},
        {"raw": "line:9 from . import", "module": ".", "type": "from_import", "line": 7},
        {"raw": "line:10 from .pkg import", "module": ".pkg", "type": "from_import", "line": 7},
    ]
    assert list(records[0]) == ["raw", "module", "type", "line"]


@pytest.mark.parametrize("content", [
    numbered("# reimport x", "IMPORT y", "z = 'from q.r import s'"),
    numbered("import", "pass"),
    "from\u2003uni\u00e9.x\u00a0import import\n\nmod9",
    numbered("import a, b", "from  zz  import", start=2),
    "xx line:12\u3000import   line.y",
    "",
])
def test_file_imports_agree_with_the_host_pattern(store, content):
    put(store, [{"file_path": "f", "chunks": [{"start_line": 4, "content": content}]}])
    expected, seen = [], set()
    for match in IMPORT_PATTERN.finditer(content):
        module = match.group(1) or match.group(2)
        if module in seen:
            continue
        seen.add(module)
        expected.append({"raw": match.group(0).strip(), "module": module,
                         "type": "from_import" if match.group(1) else "direct_import", "line": 4})
    assert store.get_file_imports("bot", "f") == expected


def test_file_imports_of_unknown_path(store):
    put(store, [{"file_path": "a", "chunks": [{"content": "import os"}]}])
    assert store.get_file_imports("bot", "b") == []
    assert store.get_file_imports("bot", "./a")[0]["line"] == 0


def test_find_importers(store):
    put(store, [
        {"file_path": "one.py", "chunks": [{"content": "line:1 import pkg.utils", "start_line": 1},
                                           {"content": "line:5 from pkg.utils import q", "start_line": 5}]},
        {"file_path": "two.py", "chunks": [{"content": "  line:3 from .utils import y  ", "start_line": 3}]},
        {"file_path": "three.py", "chunks": [{"content": "utils here; and import elsewhere"}]},
        {"file_path": "four.py", "chunks": [{"content": "utils then import"}]},
        {"chunks": [{"content": "nothing"}]},
    ])
    records = store.find_importers("bot", "Pkg.Utils")
    assert records == [
        {"file_path": "one.py", "import_statement": "line:1 import pkg.utils", "line": 1},
        {"file_path": "two.py", "import_statement": "line:3 from .utils import y", "line": 3},
        {"file_path": "three.py", "import_statement": "utils here; and import elsewhere", "line": 0},
    ]
    assert list(records[0]) == ["file_path", "import_statement", "line"]
    assert [r["file_path"] for r in store.find_importers("bot", "")] == ["one.py", "two.py", "three.py"]
    assert [r["file_path"] for r in store.find_importers("bot", "zz.")] == ["one.py", "two.py", "three.py"]


@pytest.mark.parametrize(
    "call, name",
    [(lambda s: s.find_symbol_references("bot", None), "symbol"),
     (lambda s: s.get_file_imports("bot", 1), "file_path"),
     (lambda s: s.find_importers("bot", ["os"]), "module_name")],
)
def test_query_argument_kinds(store, call, name):
    with pytest.raises(TypeError, match=name):
        call(store)
