"""The code folder view and snapshots as the code context API serves them."""
import os
import re
import sys

import pytest

from tamsel_support import AGENT, api  # noqa: F401

HISTORY_MODULES = ("quarrin_mcp.nimbrel.ostrel", "nimbrel.ostrel")


@pytest.fixture
def no_history(monkeypatch):
    for name in HISTORY_MODULES:
        monkeypatch.setitem(sys.modules, name, None)


def put(api, records, agent=AGENT):
    api.store._save_agent_data(agent, "file_contexts", records)


def test_list_directory(api):
    root = api.list_directory(AGENT)
    assert root == {"status": "ok", "path": "/", "items": api.plenth.list_dir(AGENT, ""), "count": 4}
    assert [item["name"] for item in root["items"]] == ["files", "sessions", "snapshots", "stats"]
    put(api, [{"file_path": "src/a.py", "file_name": "a.py", "language": "python", "id": "0123456789ab"}])
    files = api.list_directory(AGENT, "files/")
    assert files["path"] == "files/" and files["count"] == 1 and files["items"] == api.plenth.list_dir(AGENT, "files/")
    assert api.list_directory(AGENT, "nowhere") == {"status": "ok", "path": "nowhere", "items": [], "count": 0}


def test_snapshots_and_their_comparison(api):
    assert api.create_snapshot(AGENT) == {
        "status": "error", "message": "Snapshot failed. Is .nimbrel initialized? (Requires nimbrel DAG backend)"}
    put(api, [{"file_path": "a.py", "file_name": "a.py", "content_hash": "h", "language": "python"}])
    first = api.create_snapshot(AGENT)
    assert list(first) == ["status", "sha", "message"]
    assert first["status"] == "ok" and first["message"] == "Snapshot" and re.fullmatch("[0-9a-f]{64}", first["sha"])
    assert api.plenth.get_history(AGENT)[0]["message"] == "Snapshot"
    second = api.create_snapshot(AGENT, message="again")
    assert second["message"] == "again" and second["sha"] != first["sha"]

    same = api.compare_snapshots(AGENT, first["sha"], first["sha"])
    assert list(same) == ["status", "sha_a", "sha_b", "diff"] and same["status"] == "ok"
    assert same["diff"] == api.plenth.get_diff(AGENT, first["sha"], first["sha"])
    assert not same["diff"]["added"] and not same["diff"]["removed"]
    assert len(api.compare_snapshots(AGENT, first["sha"], second["sha"])["diff"]["added"]) == 1
    # An id that names no commit is an empty side, not a failure.
    assert api.compare_snapshots(AGENT, "nope", first["sha"])["status"] == "ok"


def test_without_the_history_module(api, no_history, tmp_path):
    put(api, [{"file_path": "a.py"}])
    assert api.create_snapshot(AGENT, "m") == {
        "status": "error", "message": "Snapshot failed. Is .nimbrel initialized? (Requires nimbrel DAG backend)"}
    a, b = "A" * 3, "b" * 64
    assert api.compare_snapshots(AGENT, a, b) == {
        "status": "error", "message": f"Could not compare snapshots {a} vs {b}. Check SHAs or .nimbrel availability."}
    assert not os.path.exists(tmp_path / "root" / ".nimbrel")
    assert api.list_directory(AGENT)["count"] == 4


@pytest.mark.parametrize("method, args, name", [
    ("list_directory", (AGENT, None), "path"), ("list_directory", (3,), "agent_id"),
    ("create_snapshot", (AGENT, None), "message"), ("compare_snapshots", (AGENT, "a", 1), "sha_b"),
    ("compare_snapshots", (AGENT, b"a", "b"), "sha_a"),
])
def test_view_argument_types(api, method, args, name):
    with pytest.raises(TypeError, match=name):
        getattr(api, method)(*args)
