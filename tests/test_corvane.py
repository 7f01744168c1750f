"""Code context store: root layout, configuration, agent folders and agent files."""
import json
import os
import pathlib
import re
import threading

import pytest

from quarrin_mcp.nimbrel_coding import corvane
from corvane_support import agent_file, read_bytes, read_json, store, workdir, write_bytes  # noqa: F401

ISO = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?$")


def test_module_constant_and_class():
    assert corvane.STALE_DAYS_THRESHOLD == 30
    assert type(corvane.STALE_DAYS_THRESHOLD) is int
    assert isinstance(corvane.CodingContextStore, type)


def test_construction_lays_out_a_new_root(workdir):
    root = workdir / "deep" / "er" / "root"
    s = corvane.CodingContextStore(str(root))
    assert s.root_path == root
    assert isinstance(s.root_path, pathlib.Path)
    assert s.agents_path == root / "agents"
    assert s.index_path == root / "index"
    assert s.chunks_path == root / "chunks.json"
    assert s.config_path == root / "config.json"
    assert s.global_index_path == root / "index" / "global_index.json"
    assert (root / "agents").is_dir() and (root / "index").is_dir()
    assert read_bytes(root / "chunks.json") == b"{}"
    assert not (root / "index" / "global_index.json").exists()
    raw = read_bytes(root / "config.json").decode()
    config = json.loads(raw)
    assert list(config) == ["version", "created_at", "stale_days_threshold", "module"]
    assert config["version"] == "1.0.0"
    assert config["stale_days_threshold"] == 30
    assert config["module"] == "nimbrel_coding"
    assert ISO.match(config["created_at"])
    assert raw == json.dumps(config, indent=2)
    assert s._config == config
    assert s._global_index == {}


def test_second_construction_keeps_existing_files(workdir):
    root = workdir / "r"
    corvane.CodingContextStore(str(root))
    write_bytes(str(root / "chunks.json"), b'{"x": {"hash_id": "x"}}')
    before = read_bytes(root / "config.json")
    corvane.CodingContextStore(str(root))
    assert read_bytes(root / "config.json") == before
    assert read_bytes(root / "chunks.json") == b'{"x": {"hash_id": "x"}}'


@pytest.mark.parametrize(
    "arg, expected",
    [("", ""), (".", ""), ("./a/./b//", "a/b"), ("a/../b", "a/../b"), ("a/b/..", "a/b/..")],
)
def test_root_is_made_absolute_without_resolving(workdir, arg, expected):
    s = corvane.CodingContextStore(arg)
    want = workdir / expected if expected else workdir
    assert str(s.root_path) == str(want)


def test_default_root_is_in_working_directory(workdir):
    s = corvane.CodingContextStore()
    assert s.root_path == workdir / ".nimbrel_coding"
    assert (workdir / ".nimbrel_coding" / "chunks.json").exists()


def test_root_under_a_file_fails(workdir):
    write_bytes(str(workdir / "afile"), b"x")
    with pytest.raises(OSError):
        corvane.CodingContextStore(str(workdir / "afile" / "root"))


def test_unreadable_config_fails_construction(workdir):
    root = workdir / "r"
    corvane.CodingContextStore(str(root))
    write_bytes(str(root / "config.json"), b"{not json")
    with pytest.raises(ValueError):
        corvane.CodingContextStore(str(root))


def test_config_is_read_once_at_construction(workdir):
    root = workdir / "r"
    corvane.CodingContextStore(str(root))
    write_bytes(str(root / "config.json"), b'[1, "two"]')
    s = corvane.CodingContextStore(str(root))
    assert s._config == [1, "two"]
    assert read_bytes(root / "config.json") == b'[1, "two"]'


def test_ensure_dirs_restores_what_is_missing_and_keeps_the_rest(store):
    root = store.root_path
    os.rmdir(store.index_path)
    os.remove(store.chunks_path)
    assert store._ensure_dirs() is None
    assert sorted(os.listdir(root)) == ["agents", "chunks.json", "config.json", "index"]
    assert read_bytes(store.chunks_path) == b"{}"
    write_bytes(str(store.chunks_path), b"not even json")
    store._ensure_agent("bot")
    store._ensure_dirs()
    assert read_bytes(store.chunks_path) == b"not even json"
    assert os.listdir(store.agents_path) == ["bot"]


def test_load_and_save_config(store):
    path = store.config_path
    # Loading reads the file as it is, whatever JSON it holds.
    write_bytes(str(path), b'{"stale_days_threshold": 2, "x": [1, 2]}')
    assert store._load_config() is None
    assert store._config == {"stale_days_threshold": 2, "x": [1, 2]}
    # Saving writes the configuration held in memory, two-space layout.
    store._config = {"stale_days_threshold": 7, "big": 10**30, "é": None}
    assert store._save_config() is None
    assert read_bytes(path).decode() == json.dumps(store._config, indent=2)
    assert store._config == {"stale_days_threshold": 7, "big": 10**30, "é": None}
    # Without a file, loading makes the default record and writes it.
    os.remove(path)
    store._load_config()
    config = json.loads(read_bytes(path))
    assert list(config) == ["version", "created_at", "stale_days_threshold", "module"]
    assert store._config == config and config["stale_days_threshold"] == 30
    # A configuration that is no JSON value is refused before anything changes.
    with pytest.raises(TypeError, match="not JSON serializable"):
        store._config = {"when": object()}
    assert store._config == config
    # Undecodable text fails the load and keeps the configuration held.
    write_bytes(str(path), b"{broken")
    with pytest.raises(json.JSONDecodeError):
        store._load_config()
    assert store._config == config


def test_configuration_follows_the_file_other_stores_write(store):
    other = corvane.CodingContextStore(str(store.root_path))
    store._config = dict(store._config, stale_days_threshold=5)
    store._save_config()
    assert other._config["stale_days_threshold"] == 5
    other._save_config()  # writes what the file holds, not what it read first
    assert json.loads(read_bytes(store.config_path))["stale_days_threshold"] == 5
    # A set configuration not saved yet is kept over any file.
    other._config = {"stale_days_threshold": 9}
    store._config = {"stale_days_threshold": 6}
    store._save_config()
    assert other._config == {"stale_days_threshold": 9}
    # A file that cannot be read again keeps the configuration held.
    write_bytes(str(store.config_path), b"{broken")
    assert store._config == {"stale_days_threshold": 6}
    os.remove(store.config_path)
    assert store._config == {"stale_days_threshold": 6}


def test_cleanup_reads_the_configuration_held(store):
    store.store_file_chunks("bot", "a.py", [])
    contexts = store._load_agent_data("bot", "file_contexts")
    contexts[0]["last_accessed_at"] = "2000-01-01T00:00:00"
    store._save_agent_data("bot", "file_contexts", contexts)
    store._config = {"stale_days_threshold": 10**9 * 365}
    with pytest.raises(ValueError, match="date value out of range"):
        store.cleanup_stale_contexts("bot")
    store._config = {"stale_days_threshold": 10**30}
    with pytest.raises(ValueError, match="date value out of range"):
        store.cleanup_stale_contexts("bot")
    store._config = {"stale_days_threshold": 1}
    assert store.cleanup_stale_contexts("bot")["removed_count"] == 1


@pytest.mark.parametrize("bad", [None, 3, b"root", ["r"]])
def test_root_path_must_be_text(workdir, bad):
    with pytest.raises(TypeError, match="root_path"):
        corvane.CodingContextStore(bad)


def test_first_read_creates_agent_folder(store):
    assert store._load_agent_data("bot", "file_contexts") == []
    folder = store.agents_path / "bot"
    assert sorted(os.listdir(folder)) == ["coding_sessions.json", "file_contexts.json", "settings.json"]
    assert read_bytes(folder / "file_contexts.json") == b"[]"
    assert read_bytes(folder / "coding_sessions.json") == b"[]"
    settings = read_json(folder / "settings.json")
    assert list(settings) == ["created_at"] and ISO.match(settings["created_at"])
    assert read_bytes(folder / "settings.json").decode() == json.dumps(settings, indent=2)
    assert store.list_agents() == ["bot"]


@pytest.mark.parametrize(
    "agent, folder",
    [
        ("team/bot 1", "team_bot_1"),
        ("a.b", "a_b"),
        ("a/b", "a_b"),
        ("..", "__"),
        ("Ünïcode-Bot_9", "Ünïcode-Bot_9"),
        ("x\u00b2\u00bd", "x\u00b2\u00bd"),  # superscript two and a vulgar fraction are numeric
        ("日本語", "日本語"),
        ("a\\b:c*d", "a_b_c_d"),
        ("\U0001f600x", "_x"),
        ("tab\there", "tab_here"),
    ],
)
def test_agent_folder_rule(store, agent, folder):
    store._load_agent_data(agent, "coding_sessions")
    assert (store.agents_path / folder / "settings.json").exists()
    assert store._get_agent_path(agent) == store.agents_path / folder


def test_empty_agent_id_is_refused_everywhere(store):
    calls = [
        lambda: store._load_agent_data("", "file_contexts"),
        lambda: store._save_agent_data("", "file_contexts", []),
        lambda: store._get_agent_path(""),
        lambda: store.store_file_chunks("", "a.py", []),
        lambda: store.retrieve_file_context("", "a.py"),
        lambda: store.list_code_mems(""),
        lambda: store.delete_code_mem("", "a.py"),
        lambda: store.record_session_activity("", "s", "store", "a.py", 1),
        lambda: store.get_token_savings_report(""),
        lambda: store.find_symbol_references("", "x"),
        lambda: store.get_file_imports("", "a.py"),
        lambda: store.find_importers("", "os"),
        lambda: store.get_detailed_cache_stats(""),
        lambda: store.invalidate_with_vectors("", "a.py"),
        lambda: store.invalidate_stale(""),
        lambda: store.get_usage_report(""),
        lambda: store.cleanup_stale_contexts(""),
        lambda: store.delete_agent_data(""),
    ]
    for call in calls:
        with pytest.raises(ValueError, match="agent_id"):
            call()
    assert os.listdir(store.agents_path) == []
    assert store.agents_path.is_dir()


@pytest.mark.parametrize("data_type", ["../../x", "../escape", "a/b", "/tmp/abs", "..", ".", "", "bad\0name"])
def test_data_type_must_be_a_plain_file_name(store, tmp_path, data_type):
    before = sorted(p.relative_to(tmp_path) for p in tmp_path.rglob("*"))
    for call in (lambda: store._save_agent_data("bot", data_type, [{"x": 1}]),
                 lambda: store._load_agent_data("bot", data_type)):
        with pytest.raises(ValueError, match="data_type"):
            call()
    # Refused before anything was created, inside the root or outside it.
    assert sorted(p.relative_to(tmp_path) for p in tmp_path.rglob("*")) == before
    assert not (store.agents_path / "bot").exists()


def test_save_and_load_round_trip_byte_exact(store):
    data = [{"b": 1, "a": [1.5, None, True], "text": "café \U0001f600 \"q\"\n", "empty": {}, "e2": []}]
    store._save_agent_data("bot", "file_contexts", data)
    path = agent_file(store, "bot", "file_contexts")
    assert read_bytes(path).decode("ascii") == json.dumps(data, indent=2)
    assert b"\\u00e9" in read_bytes(path) and b"\\ud83d\\ude00" in read_bytes(path)
    assert not read_bytes(path).endswith(b"\n")
    assert store._load_agent_data("bot", "file_contexts") == data


def test_save_uses_text_fallback(store):
    class Odd:
        def __str__(self):
            return "odd!"

    store._save_agent_data("bot", "coding_sessions", [{"x": Odd(), "t": (1, 2)}])
    assert store._load_agent_data("bot", "coding_sessions") == [{"x": "odd!", "t": [1, 2]}]


def test_loaded_list_belongs_to_the_caller(store):
    store._save_agent_data("bot", "file_contexts", [{"a": 1}])
    first = store._load_agent_data("bot", "file_contexts")
    first[0]["a"] = 99
    first.append({})
    assert store._load_agent_data("bot", "file_contexts") == [{"a": 1}]


def test_outside_edit_is_seen_at_once(store):
    store._save_agent_data("bot", "file_contexts", [{"a": 1}])
    assert store._load_agent_data("bot", "file_contexts") == [{"a": 1}]
    path = agent_file(store, "bot", "file_contexts")
    # Same size, written in place: only the modification time tells.
    with open(path, "r+b") as handle:
        handle.write(read_bytes(path).replace(b"1", b"2"))
    assert store._load_agent_data("bot", "file_contexts") == [{"a": 2}]


@pytest.mark.parametrize(
    "content, error",
    [(b'{"a": 1}', TypeError), (b"not json", ValueError), (b"\xff\xfe[]", ValueError), (b"", ValueError)],
)
def test_bad_agent_file_fails_every_load(store, content, error):
    store._load_agent_data("bot", "file_contexts")
    write_bytes(agent_file(store, "bot", "file_contexts"), content)
    with pytest.raises(error):
        store._load_agent_data("bot", "file_contexts")
    with pytest.raises(error):
        store.list_code_mems("bot")
    store._save_agent_data("bot", "file_contexts", [{"k": "v"}])
    assert store._load_agent_data("bot", "file_contexts") == [{"k": "v"}]


def test_object_in_agent_file_names_the_kinds(store):
    store._load_agent_data("bot", "file_contexts")
    write_bytes(agent_file(store, "bot", "file_contexts"), b'{"a": 1}')
    with pytest.raises(TypeError, match=r"list.*dict"):
        store._load_agent_data("bot", "file_contexts")


def test_null_agent_file_loads_as_none(store):
    store._load_agent_data("bot", "file_contexts")
    write_bytes(agent_file(store, "bot", "file_contexts"), b"null")
    assert store._load_agent_data("bot", "file_contexts") is None


def test_removed_default_file_is_written_again(store):
    store._save_agent_data("bot", "file_contexts", [{"a": 1}])
    settings = store.agents_path / "bot" / "settings.json"
    os.remove(settings)
    store._load_agent_data("bot", "coding_sessions")
    assert list(read_json(settings)) == ["created_at"]
    assert store._load_agent_data("bot", "file_contexts") == [{"a": 1}]


def test_other_data_types_use_their_own_file(store):
    store._save_agent_data("bot", "notes", [1, 2])
    assert read_bytes(agent_file(store, "bot", "notes")) == b"[\n  1,\n  2\n]"
    assert store._load_agent_data("bot", "notes") == [1, 2]
    assert store._load_agent_data("bot2", "nothing_here") == []


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda s: s._load_agent_data(1, "file_contexts"), "agent_id"),
        (lambda s: s._load_agent_data("a", None), "data_type"),
        (lambda s: s._save_agent_data("a", "file_contexts", {"a": 1}), "data"),
        (lambda s: s._save_agent_data("a", "file_contexts", (1,)), "data"),
        (lambda s: s._get_agent_path(b"a"), "agent_id"),
    ],
)
def test_argument_kinds_are_checked_first(store, call, name):
    with pytest.raises(TypeError, match=name):
        call(store)
    assert os.listdir(store.agents_path) == []


def test_agents_folder_removed_after_construction(store):
    os.rmdir(store.agents_path)
    with pytest.raises(FileNotFoundError):
        store._load_agent_data("bot", "file_contexts")


def test_atomic_saves_leave_no_temporary_files(store):
    for i in range(5):
        store._save_agent_data("bot", "file_contexts", [{"i": i}])
    assert sorted(os.listdir(store.agents_path / "bot")) == [
        "coding_sessions.json", "file_contexts.json", "settings.json"]


def test_lock_is_reentrant_and_usable_from_python(store):
    lock = store._lock
    assert lock is store._lock
    with lock:
        with lock:
            data = store._load_agent_data("bot", "file_contexts")
            data.append({"n": 1})
            store._save_agent_data("bot", "file_contexts", data)
    assert lock.acquire()
    lock.release()
    assert store._load_agent_data("bot", "file_contexts") == [{"n": 1}]


class _NoTruth:
    def __bool__(self):
        raise RuntimeError("no truth value")


@pytest.mark.parametrize("call", [
    lambda s: s._lock.acquire(blocking=_NoTruth()),
    lambda s: s._remove_from_global_index("a.py", save=_NoTruth()),
])
def test_a_flag_whose_truth_raises_raises_and_takes_nothing(store, call):
    with pytest.raises(RuntimeError, match="no truth value"):
        call(store)
    assert not store._lock._is_owned()


def test_lock_held_by_one_thread_blocks_another(store):
    got = []
    with store._lock:
        worker = threading.Thread(target=lambda: got.append(store.list_code_mems("bot")))
        worker.start()
        worker.join(0.2)
        assert worker.is_alive()
    worker.join()
    assert got == [{"total": 0, "items": []}]


def test_concurrent_session_updates_lose_nothing(store):
    def work(k):
        for i in range(20):
            store.record_session_activity("bot", "s", "store", f"f{k}_{i}", 1)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    (session,) = store._load_agent_data("bot", "coding_sessions")
    assert session["tokens_stored"] == 80
    assert len(session["files_stored"]) == 80


def test_loading_the_store_loads_chunking_and_skeleton_modules():
    import sys

    assert "quarrin_mcp.nimbrel_coding.skelby" in sys.modules
    assert "quarrin_mcp.nimbrel_coding.ribwork" in sys.modules


def test_chunker_output_goes_through_the_store(store, workdir):
    from quarrin_mcp.nimbrel_coding import skelby

    source = "import os\nfrom pkg.util import helper\n\nclass A:\n    def f(self):\n        return os.sep\n\n" \
             "    def g(self):\n        pass\n\ndef main():\n    helper(A())\n"
    write_bytes("pkg/a.py", source.encode())
    chunks = [c.to_dict() for c in skelby.Skelby.get_chunker("python").chunk_file(source, "pkg/a.py")]
    answer = store.store_file_chunks("bot", "pkg/a.py", chunks, "python")
    assert answer["message"] == f"File chunks stored. Count: {len(chunks)}"
    assert store._global_index == {"A": ["pkg/a.py"], "A.f": ["pkg/a.py"], "A.g": ["pkg/a.py"],
                                   "main": ["pkg/a.py"]}
    hit = store.retrieve_file_context("bot", "pkg/a.py")
    assert hit["freshness"] == "fresh"
    assert [m["name"] for m in hit["code_flow"]["classes"][0]["methods"]] == ["f", "g"]
    assert [i["module"] for i in store.get_file_imports("bot", "pkg/a.py")] == ["os", "pkg.util"]
    assert [r["file_path"] for r in store.find_importers("bot", "pkg.util")] == ["pkg/a.py"]
    refs = store.find_symbol_references("bot", "main")["references"]
    assert [(r["chunk_name"], r["match_reason"]) for r in refs] == [("main", "definition")]
