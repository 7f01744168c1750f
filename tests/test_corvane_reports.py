"""Code context store: coding sessions and the token-savings, cache-health and usage reports."""
import os
import re

import pytest

from corvane_support import agent_file, chunk, read_bytes, store, workdir, write_bytes  # noqa: F401

SESSION_KEYS = ["session_id", "agent_id", "files_stored", "files_retrieved", "tokens_stored",
                "tokens_retrieved", "cache_hits", "cache_misses", "started_at", "ended_at"]
EM = "\u2014"


def sessions(store, agent="bot"):
    return store._load_agent_data(agent, "coding_sessions")


def test_first_retrieve_creates_session(store):
    assert store.record_session_activity("bot", "s1", "retrieve", "src/./app", 500) is None
    (s,) = sessions(store)
    assert list(s) == SESSION_KEYS
    assert s["files_retrieved"] == ["src/app"] and s["files_stored"] == []
    assert (s["tokens_retrieved"], s["cache_hits"], s["tokens_stored"], s["cache_misses"]) == (500, 1, 0, 0)
    assert s["ended_at"] == "" and s["agent_id"] == "bot"
    assert re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?$", s["started_at"])


def test_store_actions_accumulate(store):
    store.record_session_activity("bot", "s", "store", "a/b", 100)
    store.record_session_activity("bot", "s", "store", "a//b", 50)
    store.record_session_activity("bot", "s", "store", "a/x/../b", 1.9)
    store.record_session_activity("bot", "s", "miss", "ignored", 999)
    store.record_session_activity("bot", "s", "STORE", "c", 7)
    (s,) = sessions(store)
    assert s["files_stored"] == ["a/b"] and s["tokens_stored"] == 151
    assert s["cache_misses"] == 1 and s["files_retrieved"] == []


def test_unknown_action_creates_session_only(store):
    store.record_session_activity("bot", "new", "whatever", "f")
    (s,) = sessions(store)
    assert s["session_id"] == "new" and s["tokens_stored"] == 0 and s["files_stored"] == []


def test_session_list_is_capped_at_100(store):
    store._save_agent_data("bot", "coding_sessions", [{"session_id": f"s{i}"} for i in range(100)])
    store.record_session_activity("bot", "s50", "touch", "")
    assert len(sessions(store)) == 100 and sessions(store)[0]["session_id"] == "s0"
    store.record_session_activity("bot", "fresh", "miss", "")
    ids = [s["session_id"] for s in sessions(store)]
    assert len(ids) == 100 and ids[0] == "s1" and ids[-1] == "fresh"


def test_session_without_counter_fails_and_writes_nothing(store):
    store._save_agent_data("bot", "coding_sessions", [{"session_id": "s"}])
    with pytest.raises(KeyError):
        store.record_session_activity("bot", "s", "miss", "")
    assert sessions(store) == [{"session_id": "s"}]


def test_sessions_are_per_agent(store):
    store.record_session_activity("a", "s", "miss", "")
    store.record_session_activity("b", "s", "miss", "")
    assert len(sessions(store, "a")) == 1 and len(sessions(store, "b")) == 1


def test_session_argument_kinds(store):
    with pytest.raises(TypeError, match="tokens"):
        store.record_session_activity("bot", "s", "store", "f", "10")
    with pytest.raises(TypeError, match="action"):
        store.record_session_activity("bot", "s", None, "f")
    assert os.listdir(store.agents_path) == []


def hits_and_misses(store, hits, misses, agent="bot"):
    store._save_agent_data(agent, "coding_sessions",
                           [{"session_id": "s", "cache_hits": hits, "cache_misses": misses}])


@pytest.mark.parametrize(
    "hits, misses, rate",
    [(1, 2, 33.33), (2, 1, 66.67), (1, 0, 100.0), (0, 4, 0.0), (1, 7, 12.5), (1, 31, 3.12),
     (1, 799, 0.12), (3, 797, 0.38), (0, 0, 0)],
)
def test_hit_rates_round_half_even(store, hits, misses, rate):
    hits_and_misses(store, hits, misses)
    for got in (store.get_token_savings_report("bot")["hit_rate"],
                store.get_detailed_cache_stats("bot")["overview"]["cache_hit_rate"]):
        assert got == rate and type(got) is type(rate)


def test_token_savings_report(store):
    assert store.get_token_savings_report("nobody") == {
        "total_tokens_stored": 0, "total_tokens_retrieved_from_cache": 0, "estimated_token_savings": 0,
        "total_cache_hits": 0, "total_cache_misses": 0, "hit_rate": 0, "current_cache_token_value": 0,
        "files_in_cache": 0, "sessions_tracked": 0}
    store._save_agent_data("bot", "coding_sessions", [
        {"tokens_stored": 10, "tokens_retrieved": 4, "cache_hits": 1, "cache_misses": 1},
        {"tokens_stored": 5},
    ])
    store.store_file_chunks("bot", "a", [{"token_count": 30}])
    store._save_agent_data("bot", "file_contexts",
                           store._load_agent_data("bot", "file_contexts") + [{"file_path": "b"}])
    report = store.get_token_savings_report("bot")
    assert list(report) == ["total_tokens_stored", "total_tokens_retrieved_from_cache",
                            "estimated_token_savings", "total_cache_hits", "total_cache_misses",
                            "hit_rate", "current_cache_token_value", "files_in_cache", "sessions_tracked"]
    assert report == {"total_tokens_stored": 15, "total_tokens_retrieved_from_cache": 4,
                      "estimated_token_savings": 4, "total_cache_hits": 1, "total_cache_misses": 1,
                      "hit_rate": 50.0, "current_cache_token_value": 30, "files_in_cache": 2,
                      "sessions_tracked": 2}


def test_cache_stats_of_empty_agent(store):
    assert store.get_detailed_cache_stats("bot") == {
        "overview": {"total_files": 0, "total_chunks": 0, "total_tokens_cached": 0,
                     "cache_hit_rate": 0, "sessions_tracked": 0},
        "freshness": {"fresh": 0, "stale": 0, "missing": 0, "unknown": 0},
        "per_file": [], "recommendations": []}


def test_cache_stats_per_file_and_advice(store, workdir):
    for name in ["fresh.py", "stale1.py", "stale2.py", "gone.py", "dir"]:
        write_bytes(name, b"x = 1\r\n")
    store.store_file_chunks("bot", "fresh.py", [chunk("a", token_count=5)], "python")
    store.store_file_chunks("bot", "stale1.py", [chunk("b", token_count=50), chunk("c", token_count=1)])
    store.store_file_chunks("bot", "stale2.py", [chunk("d", token_count=5)])
    store.store_file_chunks("bot", "gone.py", [chunk("e", token_count=5)])
    store.store_file_chunks("bot", "dir", [])
    store._save_agent_data("bot", "file_contexts",
                           store._load_agent_data("bot", "file_contexts") + [{"chunks": [{}]}])
    write_bytes("fresh.py", b"x = 1\n")  # only the line ends changed
    write_bytes("stale1.py", b"x = 2\n")
    write_bytes("stale2.py", b"x = 3\n")
    os.remove("gone.py")
    os.remove("dir")
    os.mkdir("dir")
    before = read_bytes(agent_file(store, "bot", "file_contexts"))
    report = store.get_detailed_cache_stats("bot")
    assert read_bytes(agent_file(store, "bot", "file_contexts")) == before
    assert report["overview"] == {"total_files": 6, "total_chunks": 6, "total_tokens_cached": 66,
                                  "cache_hit_rate": 0, "sessions_tracked": 0}
    assert report["freshness"] == {"fresh": 1, "stale": 2, "missing": 1, "unknown": 2}
    assert [e["file_path"] for e in report["per_file"]] == [
        "stale1.py", "fresh.py", "stale2.py", "gone.py", "dir", ""]
    entry = report["per_file"][1]
    assert list(entry) == ["file", "file_path", "chunks", "tokens", "language", "freshness",
                           "last_accessed", "access_count"]
    assert entry["file"] == "fresh.py" and entry["language"] == "python" and entry["freshness"] == "fresh"
    assert entry["access_count"] == 1 and entry["chunks"] == 1 and entry["tokens"] == 5
    assert report["per_file"][-1] == {"file": "unknown", "file_path": "", "chunks": 1, "tokens": 0,
                                      "language": "unknown", "freshness": "unknown",
                                      "last_accessed": "", "access_count": 0}
    assert report["recommendations"] == [
        f"2 file(s) are stale {EM} consider running delta_update",
        f"1 file(s) missing from disk {EM} consider remove_index",
        f"No cache hits recorded yet {EM} use summarize_context instead of view_file",
    ]


def test_cache_stats_without_content_hash_is_stale(store, workdir):
    write_bytes("a", b"a")
    store._save_agent_data("bot", "file_contexts", [{"file_path": "a"}, {"file_path": "a", "content_hash": ""}])
    hits_and_misses(store, 1, 0)
    report = store.get_detailed_cache_stats("bot")
    assert report["freshness"]["stale"] == 2
    assert report["recommendations"] == [f"2 file(s) are stale {EM} consider running delta_update"]


def test_usage_report(store):
    empty = store.get_usage_report("bot")
    assert empty == {
        "sessions": {"total": 0, "total_tokens_stored": 0, "total_tokens_retrieved": 0,
                     "total_cache_hits": 0, "total_cache_misses": 0},
        "most_accessed_files": [],
        "indexing_activity": {"total_files_indexed": 0, "total_chunks": 0, "avg_chunks_per_file": 0,
                              "language_distribution": {}},
        "total_tokens_cached": 0}
    store._save_agent_data("bot", "file_contexts", [
        {"file_path": "d/A", "access_count": 3, "language": "go", "chunks": [{}, {}], "token_estimate": 4},
        {"file_path": "B", "access_count": 7, "language": "py", "chunks": [{}]},
        {"file_path": "C", "access_count": 7, "chunks": [{}]},
        {"language": "go", "chunks": [{}], "token_estimate": 6},
    ])
    store._save_agent_data("bot", "coding_sessions", [{"tokens_stored": 3, "cache_hits": 2}, {}])
    report = store.get_usage_report("bot")
    assert list(report) == ["sessions", "most_accessed_files", "indexing_activity", "total_tokens_cached"]
    assert report["sessions"] == {"total": 2, "total_tokens_stored": 3, "total_tokens_retrieved": 0,
                                  "total_cache_hits": 2, "total_cache_misses": 0}
    assert [e["file_path"] for e in report["most_accessed_files"]] == ["B", "C", "d/A", ""]
    assert report["most_accessed_files"][2] == {"file": "A", "file_path": "d/A", "access_count": 3,
                                                "tokens": 4, "language": "go"}
    assert report["most_accessed_files"][3] == {"file": "", "file_path": "", "access_count": 0,
                                                "tokens": 6, "language": "go"}
    activity = report["indexing_activity"]
    assert activity == {"total_files_indexed": 4, "total_chunks": 5, "avg_chunks_per_file": 1.2,
                        "language_distribution": {"go": 2, "py": 1, "unknown": 1}}
    assert list(activity["language_distribution"]) == ["go", "py", "unknown"]
    assert report["total_tokens_cached"] == 10


@pytest.mark.parametrize("chunks, files, avg", [(8, 3, 2.7), (4, 2, 2.0), (5, 4, 1.2), (1, 20, 0.1),
                                                (5, 20, 0.2)])
def test_average_chunks_rounding(store, chunks, files, avg):
    contexts = [{"chunks": []} for _ in range(files)]
    for i in range(chunks):
        contexts[i % files]["chunks"].append({})
    store._save_agent_data("bot", "file_contexts", contexts)
    got = store.get_usage_report("bot")["indexing_activity"]["avg_chunks_per_file"]
    assert got == avg and type(got) is float


def test_usage_lists_at_most_ten(store):
    store._save_agent_data("bot", "file_contexts", [{"file_path": str(i), "access_count": i} for i in range(12)])
    files = store.get_usage_report("bot")["most_accessed_files"]
    assert [f["file_path"] for f in files] == [str(i) for i in range(11, 1, -1)]


@pytest.mark.parametrize("method", ["get_token_savings_report", "get_detailed_cache_stats", "get_usage_report"])
def test_report_argument_kind(store, method):
    with pytest.raises(TypeError, match="agent_id"):
        getattr(store, method)(None)
