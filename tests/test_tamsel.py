"""The code context API object: loading, members, timing counters and the
argument rules every operation follows."""
import gc
import os
import subprocess
import sys

import pytest

from tamsel_support import AGENT, Tamsel, api, counts, tamsel, write  # noqa: F401

CODE_MODULES = ("corvane", "vontar", "brovak", "quenlo", "fennick")


# -- loading and construction


def test_loading_the_module_loads_its_members_modules_in_order():
    code = ("import sys; import quarrin_mcp.nimbrel_coding.tamsel; "
            "names = [m.rsplit('.', 1)[1] for m in sys.modules if m.startswith('quarrin_mcp.nimbrel_coding.')]; "
            "print(' '.join(n for n in names if n in %r))" % (CODE_MODULES,))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.split() == list(CODE_MODULES)
    assert [n for n in vars(tamsel) if not n.startswith("_")] == ["Tamsel"]


@pytest.mark.parametrize("missing", CODE_MODULES)
def test_loading_fails_as_a_whole_without_one_of_them(missing):
    code = (f"import sys; sys.modules['quarrin_mcp.nimbrel_coding.{missing}'] = None\n"
            "try:\n    import quarrin_mcp.nimbrel_coding.tamsel\nexcept ImportError as e:\n    print('refused', e, e.__cause__)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.startswith("refused") and missing in out


def test_members_are_built_once_and_shared(tmp_path):
    from quarrin_mcp.nimbrel_coding import brovak, corvane, fennick, quenlo, vontar
    t = Tamsel(str(tmp_path / "root"))
    assert isinstance(t.store, corvane.CodingContextStore) and isinstance(t.vesker, vontar.Vontar)
    assert isinstance(t.builder, brovak.Brovak) and isinstance(t.retriever, quenlo.Quenlo)
    assert isinstance(t.plenth, fennick.Fennick)
    assert t.builder.store is t.store and t.builder.vesker is t.vesker
    assert t.retriever.store is t.store and t.retriever.vesker is t.vesker and t.plenth.store is t.store
    assert t.store is t.store and t.builder is t.builder
    assert str(t.store.root_path) == str(tmp_path / "root") == str(t.vesker.root_path)
    assert sorted(os.listdir(tmp_path / "root")) == ["agents", "chunks.json", "config.json", "index"]


def test_a_member_the_host_keeps_outlives_the_tamsel(tmp_path):
    t = Tamsel(str(tmp_path))
    builder, view = t.builder, t.plenth
    del t
    gc.collect()
    assert builder.process_file_chunks(AGENT, "a.py", []) == {"file_path": "a.py",
                                                               "message": "File chunks stored. Count: 0"}
    assert builder.store._load_agent_data(AGENT, "file_contexts")[0]["file_path"] == "a.py"
    assert view.list_dir(AGENT, "") != []


def test_default_root_is_under_the_working_directory(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    t = Tamsel()
    assert str(t.store.root_path) == str(tmp_path / ".nimbrel_coding")
    assert os.path.isdir(tmp_path / ".nimbrel_coding" / "agents")


@pytest.mark.parametrize("root", [None, 3, b"root", ["root"]])
def test_a_root_that_is_not_text_is_refused_and_nothing_is_created(tmp_path, monkeypatch, root):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(TypeError, match="root_path"):
        Tamsel(root)
    assert os.listdir(tmp_path) == []


def test_a_failing_member_construction_reaches_the_host(tmp_path):
    (tmp_path / "file").write_text("x")
    with pytest.raises(OSError):
        Tamsel(str(tmp_path / "file" / "root"))


# -- timing counters


NAMES = ["indexing", "retrieval", "search", "embedding"]


def test_fresh_counters_are_integer_zeros(tmp_path):
    t = Tamsel(str(tmp_path))
    profile = t.performance_profile(AGENT)
    assert profile == {"status": "ok", "profile": {n: {"avg_ms": 0, "count": 0} for n in NAMES}}
    assert list(profile) == ["status", "profile"] and list(profile["profile"]) == NAMES
    assert all(type(v["avg_ms"]) is int for v in profile["profile"].values())
    tracker = t._perf_tracker
    assert tracker == {n: {"total_ms": 0, "count": 0, "last_ms": 0} for n in NAMES}
    assert list(tracker["search"]) == ["total_ms", "count", "last_ms"]
    assert all(type(v) is int for c in tracker.values() for v in c.values())


def test_records_round_to_one_place_and_average(tmp_path):
    t = Tamsel(str(tmp_path))
    t._record_perf("indexing", 12.34)
    t._record_perf("search", 1.0)
    t._record_perf("search", 2)
    t._record_perf("search", 0.25)  # 3.25 / 3 = 1.0833...
    t._record_perf("embedding", 0.05)  # round(0.05, 1) is 0.1: the binary value is just above
    t._record_perf("unknown", 5.0)
    t._record_perf("Search", 5.0)
    assert t._perf_tracker["indexing"] == {"total_ms": 12.34, "count": 1, "last_ms": 12.3}
    assert t._perf_tracker["search"] == {"total_ms": 3.25, "count": 3, "last_ms": 0.2}
    profile = t.performance_profile("any agent")["profile"]
    assert profile["indexing"] == {"avg_ms": 12.3, "count": 1}
    assert profile["search"] == {"avg_ms": 1.1, "count": 3}
    assert profile["embedding"] == {"avg_ms": round(0.05, 1), "count": 1}
    assert profile["retrieval"] == {"avg_ms": 0, "count": 0}
    assert type(t._perf_tracker["search"]["total_ms"]) is float


def test_counters_belong_to_one_object_and_the_host_sees_a_copy(tmp_path):
    a, b = Tamsel(str(tmp_path)), Tamsel(str(tmp_path))
    a._record_perf("search", 3.0)
    copy = a._perf_tracker
    copy["search"]["count"] = 99
    assert a._perf_tracker["search"]["count"] == 1
    assert b.performance_profile(AGENT)["profile"]["search"] == {"avg_ms": 0, "count": 0}


@pytest.mark.parametrize("agent", [None, 1, b"agent"])
def test_profile_refuses_an_agent_id_that_is_not_text(tmp_path, agent):
    t = Tamsel(str(tmp_path))
    t._record_perf("search", 1.0)
    with pytest.raises(TypeError, match="agent_id"):
        t.performance_profile(agent)
    assert t.performance_profile("")["profile"]["search"]["count"] == 1


@pytest.mark.parametrize("args", [("search", "1.5"), ("search", None), (None, 1.0), (b"search", 1.0)])
def test_record_perf_checks_its_arguments(tmp_path, args):
    t = Tamsel(str(tmp_path))
    with pytest.raises(TypeError, match="elapsed_ms" if isinstance(args[0], str) else "op"):
        t._record_perf(*args)
    assert t._perf_tracker["search"]["count"] == 0


# -- argument rules


BAD_ARGUMENTS = [
    ("index_file", (AGENT, "a.py"), {"chunks": ()}, "chunks"),
    ("index_file", (AGENT, None), {}, "file_path"),
    ("reindex_file", (None, "a.py"), {}, "agent_id"),
    ("_ingest_file", (AGENT, "a.py", {"a": 1}), {}, "chunks"),
    ("create_mem", (AGENT, "a.py", ("x",)), {}, "chunks"),
    ("update_mem", (AGENT, 1), {}, "file_path"),
    ("search_codebase", (AGENT, None), {}, "query"),
    ("search_codebase", (AGENT, "q", "5"), {}, "top_k"),
    ("search_codebase", (AGENT, "q"), {"file_paths": ("a.py",)}, "file_paths"),
    ("search_codebase", (AGENT, "q"), {"file_paths": [1]}, "file_paths"),
    ("search_codebase", (AGENT, "q"), {"group_by": 1}, "group_by"),
    ("get_mem", (AGENT, "q", None), {}, "top_k"),
    ("delta_update", (AGENT, None), {}, "file_path"),
    ("invalidate_cache", (AGENT, 5), {}, "file_path"),
    ("invalidate_cache", (AGENT, None, None), {}, "scope"),
    ("list_indexed_files", (AGENT, "10"), {}, "limit"),
    ("list_mems", (AGENT, 10, None), {}, "offset"),
    ("remove_index", (AGENT, None), {}, "file_path"),
    ("delete_mem", (1, "a.py"), {}, "agent_id"),
    ("get_token_savings", (None,), {}, "agent_id"),
    ("cache_stats", (b"a",), {}, "agent_id"),
    ("usage_report", (1.5,), {}, "agent_id"),
    ("_estimate_file_tokens", (None,), {}, "file_path"),
]


@pytest.mark.parametrize("method,args,kwargs,name", BAD_ARGUMENTS, ids=[f"{m}-{n}" for m, _, _, n in BAD_ARGUMENTS])
def test_wrong_argument_types_are_refused_before_anything_runs(tmp_path, method, args, kwargs, name):
    t = Tamsel(str(tmp_path / "root"))
    with pytest.raises(TypeError, match=name):
        getattr(t, method)(*args, **kwargs)
    assert os.listdir(tmp_path / "root" / "agents") == []
    assert counts(t) == {n: 0 for n in NAMES}


@pytest.mark.parametrize("call", [
    lambda t: t.index_file(AGENT),
    lambda t: t.index_file(AGENT, "a.py", None, None),
    lambda t: t.index_file(AGENT, "a.py", chunk=[]),
    lambda t: t.index_file(AGENT, "a.py", file_path="b.py"),
    lambda t: t.get_mem(AGENT, "q", trace_calls=True),
    lambda t: t.get_mem(AGENT, "q", group_by="semantic_purpose"),
    lambda t: t.list_mems(AGENT, 1, 2, 3),
    lambda t: t.performance_profile(),
])
def test_missing_extra_unknown_and_doubled_arguments_are_type_errors(tmp_path, call):
    t = Tamsel(str(tmp_path / "root"))
    with pytest.raises(TypeError):
        call(t)
    assert os.listdir(tmp_path / "root" / "agents") == []


def test_integers_follow_the_engines_integer_check(api):
    api.index_file(AGENT, "a.py", [])
    api.index_file(AGENT, "b.py", [])
    assert api.list_indexed_files(AGENT, 1.9, True)["items"] == [{"file_path": "b.py", "language": "python"}]
    assert api.list_indexed_files(AGENT, 10 ** 30, -1)["items"] == [{"file_path": "b.py", "language": "python"}]
    assert api.list_indexed_files(AGENT, 10 ** 30, -(10 ** 30))["items"] == []
    assert api.search_codebase(AGENT, "anything", 10 ** 30)["status"] == "search_results"


def test_text_subclasses_and_list_subclasses_are_accepted(api):
    class Text(str):
        pass

    class Items(list):
        pass

    assert api.index_file(Text(AGENT), Text("a.py"), Items())["message"] == "File chunks stored. Count: 0"
