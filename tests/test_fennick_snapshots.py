"""Code folder view: snapshots, their history and diffs, and statistics."""
import json
import os
import threading

import pytest

from fennick_support import no_history, put_contexts, put_sessions, record, store, view  # noqa: F401


def objects(store):
    root = os.path.join(str(store.root_path), ".nimbrel", "objects")
    return sorted(os.path.join(d, f) for d, _, files in os.walk(root) for f in files)


def test_snapshot_entry_text_and_memory_fields(view, store):
    odd = {"id": "2", "file_path": "src/caf\u00e9/\U0001F600.py", "file_name": "\U0001F600.py", "language": None,
           "content_hash": "c", "line_count": "12", "size_bytes": 3.5, "token_estimate": 7, "keywords": None}
    put_contexts(store, "a", [record("1", "app.py", keywords=["k1", "k2"], line_count=4, size_bytes=40), odd, {}])
    sha = view.commit_snapshot("a")
    export = view.get_snapshot("a", sha)
    assert export["message"] == "Coding context snapshot" and export["agent"] == "a"
    texts = [m["content"] for m in export["memories"]]
    assert texts == [
        '{"file_path": "src/app.py", "file_name": "app.py", "content_hash": "' + "h" * 64 + '", '
        '"language": "python", "line_count": 4, "size_bytes": 40, "token_estimate": 10}',
        '{"file_path": "src/caf\\u00e9/\\ud83d\\ude00.py", "file_name": "\\ud83d\\ude00.py", "content_hash": "c", '
        '"language": null, "line_count": "12", "size_bytes": 3.5, "token_estimate": 7}',
        '{"file_path": "", "file_name": "", "content_hash": "", "language": "", "line_count": 0, '
        '"size_bytes": 0, "token_estimate": 0}',
    ]
    assert [m["tags"] for m in export["memories"]] == [["k1", "k2"], [], []]
    assert {(m["type"], m["importance"]) for m in export["memories"]} == {("coding_context", 0.7)}
    (log,) = view.get_history("a")
    assert (log["sha"], log["author"], log["stats"]) == (sha, "agent:a", {"added": 3, "total": 3})


def test_snapshot_metadata_reaches_the_blob(view, store):
    put_contexts(store, "a", [record("1", "app.py")])
    sha = view.commit_snapshot("a", "first")
    blob_sha = view.get_snapshot("a", sha)["memories"][0]["sha"]
    blob = view.dag.store.get_blob(blob_sha)
    assert blob.metadata == {"file_path": "src/app.py", "language": "python"}


def test_snapshots_grow_and_diff(view, store):
    put_contexts(store, "a", [record("1", "a.py"), record("2", "b.py")])
    first = view.commit_snapshot("a", "one")
    second = view.commit_snapshot("a", "two")
    assert first != second
    assert [e["sha"] for e in view.get_history("a")] == [second, first]
    assert view.get_history("a")[0]["parents"] == [first]
    assert view.get_snapshot("a", first)["memory_count"] == 2
    assert view.get_snapshot("a", second)["memory_count"] == 4
    diff = view.get_diff("a", first, second)
    assert list(diff) == ["from", "to", "summary", "added", "removed"]
    assert diff["summary"] == {"added": 2, "removed": 0, "total_a": 2, "total_b": 4}
    assert diff["removed"] == []
    one_side = view.get_diff("a", "", first)
    assert one_side["summary"]["added"] == 2 and one_side["summary"]["total_a"] == 0
    assert view.get_diff("a", "zz", first)["summary"]["added"] == 2


def test_agent_without_contexts_commits_nothing(view, store):
    assert view.commit_snapshot("empty") is None
    assert objects(store) == []
    put_contexts(store, "a", [record("1", "a.py")])
    sha = view.commit_snapshot("a")
    count = len(objects(store))
    put_contexts(store, "a", [])
    assert view.commit_snapshot("a") is None
    assert len(objects(store)) == count
    assert [e["sha"] for e in view.get_history("a")] == [sha]


@pytest.mark.parametrize("limit,expected", [(0, 0), (-1, 0), (2, 2), (50, 3), (2**70, 3)])
def test_history_limits(view, store, limit, expected):
    put_contexts(store, "a", [record("1", "a.py")])
    for _ in range(3):
        view.commit_snapshot("a")
    assert len(view.get_history("a", limit)) == expected


@pytest.mark.parametrize("sha,answer", [("", {"error": "No commits yet"}), ("zz", {"error": "Commit not found"}),
                                        ("0" * 64, {"error": "Commit not found"}),
                                        ("../../HEAD", {"error": "Commit not found"})])
def test_snapshot_error_maps_are_answers(view, store, sha, answer):
    assert view.get_snapshot("a", sha) == answer


def test_failures_inside_the_guard_are_empty_answers(view, store):
    put_contexts(store, "a", [record("1", "a.py", keywords="not a list")])
    assert view.commit_snapshot("a") is None
    assert view.commit_snapshot("../bad") is None
    assert view.get_history("../bad") == []
    assert view.get_snapshot("../bad", "") == {"error": "No commits yet"}  # no ref is read
    put_contexts(store, "b", [record("1", "a.py")])
    first = view.commit_snapshot("b")
    tree = view.dag.show(first)["tree"]["sha"]
    os.remove(os.path.join(str(store.root_path), ".nimbrel", "objects", tree[:2], tree[2:]))
    assert view.get_snapshot("b", first) == {"error": "Tree not found"}
    assert view.get_diff("b", "", first) is None


def test_snapshot_type_errors(view):
    for call in (lambda: view.commit_snapshot(None), lambda: view.commit_snapshot("a", 1),
                 lambda: view.get_history("a", 1.0), lambda: view.get_history("a", "3"),
                 lambda: view.get_snapshot("a", None), lambda: view.get_diff("a", "", None),
                 lambda: view.get_stats(None)):
        with pytest.raises(TypeError):
            call()


def test_without_the_history_module_everything_is_empty(view, store, no_history):
    put_contexts(store, "a", [record("1", "a.py")])
    assert view.commit_snapshot("a") is None
    assert view.get_history("a") == []
    assert view.get_snapshot("a", "") is None
    assert view.get_diff("a", "", "") is None
    assert view.read_file("a", "snapshots/abc.json") is None
    stats = view.get_stats("a")
    assert stats["snapshots"] == {"total": 0, "nimbrel_available": False}
    assert stats["files"]["total"] == 1
    assert not os.path.exists(os.path.join(str(store.root_path), ".nimbrel"))


def test_stats_sums_and_language_order(view, store):
    no_language = record("3", "c.txt")
    del no_language["language"]
    put_contexts(store, "a", [
        record("1", "a.py", size_bytes=10, token_estimate=4), record("2", "b.js", "javascript"),
        record("4", "d.py", size_bytes=2.5, token_estimate=1), no_language, record("5", "e", ""),
    ])
    put_sessions(store, "a", [{"session_id": "s"}, {"session_id": "t"}])
    stats = view.get_stats("a")
    assert list(stats) == ["agent_id", "files", "sessions", "snapshots", "total_size_bytes", "total_token_estimate"]
    assert stats["agent_id"] == "a"
    assert stats["files"] == {"total": 5, "by_language": {
        "python": {"count": 2, "total_bytes": 12.5, "total_tokens": 5},
        "javascript": {"count": 1, "total_bytes": 0, "total_tokens": 10},
        "other": {"count": 1, "total_bytes": 0, "total_tokens": 10},
        "": {"count": 1, "total_bytes": 0, "total_tokens": 10}}}
    assert isinstance(stats["files"]["by_language"]["python"]["total_tokens"], int)
    assert stats["sessions"] == {"total": 2}
    assert stats["snapshots"] == {"total": 0, "nimbrel_available": True}
    assert (stats["total_size_bytes"], stats["total_token_estimate"]) == (12.5, 35)


def test_stats_of_a_new_agent_and_a_bad_size(view, store):
    assert view.get_stats("n") == {
        "agent_id": "n", "files": {"total": 0, "by_language": {}}, "sessions": {"total": 0},
        "snapshots": {"total": 0, "nimbrel_available": True}, "total_size_bytes": 0, "total_token_estimate": 0}
    put_contexts(store, "b", [record("1", "a.py", size_bytes="big")])
    with pytest.raises(TypeError):
        view.get_stats("b")


def test_stats_count_at_most_a_hundred_snapshots(view, store):
    put_contexts(store, "a", [record("1", "a.py")])
    for _ in range(105):
        view.commit_snapshot("a")
    assert view.get_stats("a")["snapshots"] == {"total": 100, "nimbrel_available": True}


def test_two_threads_snapshot_two_agents_on_one_view(view, store):
    agents = {"alpha": ["a1.py", "a2.py"], "beta": ["b1.py", "b2.py", "b3.py"]}
    for agent, names in agents.items():
        put_contexts(store, agent, [record(f"{agent}-{i}", n) for i, n in enumerate(names)])
    rounds = 25
    failures = []

    def work(agent):
        try:
            for i in range(rounds):
                if view.commit_snapshot(agent, f"{agent} {i}") is None:
                    failures.append(agent)
                view.get_stats(agent)
                view.list_dir(agent, "snapshots")
        except Exception as error:  # noqa: BLE001 - reported below
            failures.append(repr(error))

    threads = [threading.Thread(target=work, args=(agent,)) for agent in agents]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    for agent, names in agents.items():
        history = view.get_history(agent, 100)
        assert len(history) == rounds
        assert all(entry["author"] == "agent:" + agent for entry in history)
        latest = view.get_snapshot(agent, history[0]["sha"])
        paths = {json.loads(m["content"])["file_name"] for m in latest["memories"]}
        assert paths == set(names)
        assert latest["memory_count"] == rounds * len(names)
