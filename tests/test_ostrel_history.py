"""MemoryDAG reading operations: log, show, diff, export_state and search."""
import os

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from quarrin_mcp.nimbrel import ostrel
from ostrel_helpers import object_file, read_object_file, search_reference, tree_snapshot

NOT_FOUND = {"error": "Commit not found"}


@pytest.fixture
def dag(tmp_path):
    return ostrel.MemoryDAG(str(tmp_path / "hist"))


def commit_of(dag, sha):
    return read_object_file(dag.store.root_path, sha)


def commit_many(dag, groups, agent="a"):
    """Commits each group of contents in turn; answers the commit ids and blob ids."""
    dag.set_agent(agent)
    commits, blobs = [], []
    for i, group in enumerate(groups):
        for content in group:
            blobs.append(dag.add(content))
        commits.append(dag.commit("commit %d" % i, "author %d" % i))
    return commits, blobs


# ---------------------------------------------------------------- log


@pytest.mark.parametrize("limit", [10, 0, -3, 1])
def test_log_without_commits(dag, limit):
    assert dag.log(limit) == []
    assert dag.log() == []


def test_log_newest_first_along_first_parents(dag):
    commits, _ = commit_many(dag, [["a"], ["b", "c"], ["d"]])
    log = dag.log(2)
    assert [e["sha"] for e in log] == [commits[2], commits[1]]
    assert log[1]["sha"] == log[0]["parents"][0]
    first = commit_of(dag, commits[2])
    assert log[0] == {"sha": commits[2], "message": "commit 2", "author": "author 2",
                      "timestamp": first["timestamp"], "stats": {"added": 1, "total": 4},
                      "parents": [commits[1]]}
    assert list(log[0]) == ["sha", "message", "author", "timestamp", "stats", "parents"]
    assert [e["sha"] for e in dag.log()] == commits[::-1]
    assert dag.log()[-1]["parents"] == []


@pytest.mark.parametrize("limit, count", [(0, 0), (-3, 0), (1, 1), (2.9, 2), (-0.5, 0), (True, 1), (100, 3)])
def test_log_limit(dag, limit, count):
    commits, _ = commit_many(dag, [["a"], ["b"], ["c"]])
    assert [e["sha"] for e in dag.log(limit)] == commits[::-1][:count]


@pytest.mark.parametrize("limit", [None, "2", [2]])
def test_log_limit_type(dag, limit):
    with pytest.raises(TypeError):
        dag.log(limit)


def test_log_is_per_agent(dag):
    a_commits, _ = commit_many(dag, [["a1"], ["a2"]], agent="a")
    b_commits, _ = commit_many(dag, [["b1"]], agent="b")
    assert [e["sha"] for e in dag.log()] == b_commits
    dag.set_agent("a")
    assert [e["sha"] for e in dag.log()] == a_commits[::-1]
    dag.set_agent("nobody")
    assert dag.log() == []


def test_log_follows_only_the_first_parent(dag):
    commits, _ = commit_many(dag, [["a"], ["b"]])
    side, _ = commit_many(dag, [["s"]], agent="side")
    tree = commit_of(dag, commits[1])["tree"]
    merge = ostrel.MemoryCommit(tree, "merge", "me", "a", [side[0], commits[1]], "2024-01-01T00:00:00")
    merge_sha = dag.store.store_commit(merge)
    dag.store.set_agent_head("a", merge_sha)
    dag.set_agent("a")
    assert [e["sha"] for e in dag.log()] == [merge_sha, side[0]]
    merge2 = ostrel.MemoryCommit(tree, "merge", "me", "a", [commits[1], side[0]], "2024-01-01T00:00:00")
    dag.store.set_agent_head("a", dag.store.store_commit(merge2))
    assert [e["sha"] for e in dag.log()][1:] == commits[::-1]


def test_log_stops_at_a_missing_commit(dag):
    commits, _ = commit_many(dag, [["a"], ["b"], ["c"]])
    os.remove(object_file(dag.store.root_path, commits[1]))
    assert [e["sha"] for e in dag.log()] == [commits[2]]
    os.remove(object_file(dag.store.root_path, commits[2]))
    assert dag.log() == []


def test_log_writes_nothing(dag):
    commit_many(dag, [["a"], ["b"]])
    before = tree_snapshot(dag.store.root_path)
    dag.log()
    dag.show(dag.status()["head"])
    dag.export_state()
    dag.search("a")
    dag.diff("", dag.status()["head"])
    assert tree_snapshot(dag.store.root_path) == before


# ---------------------------------------------------------------- show


def test_show(dag):
    commits, blobs = commit_many(dag, [["one"], ["two\nlines"]])
    view = dag.show(commits[1])
    stored = commit_of(dag, commits[1])
    assert list(view) == ["sha", "message", "author", "agent_id", "timestamp", "parents", "stats", "tree"]
    assert view["sha"] == commits[1]
    assert (view["message"], view["author"], view["agent_id"]) == ("commit 1", "author 1", "a")
    assert (view["timestamp"], view["parents"], view["stats"]) == (stored["timestamp"], [commits[0]],
                                                                  {"added": 1, "total": 2})
    assert view["tree"] == {"sha": stored["tree"], "entries": [
        {"mode": "episodic", "sha": blobs[0], "path": "episodic/" + blobs[0][:12], "name": "one"},
        {"mode": "episodic", "sha": blobs[1], "path": "episodic/" + blobs[1][:12], "name": "two lines"},
    ]}
    assert list(view["tree"]["entries"][0]) == ["mode", "sha", "path", "name"]


def test_show_of_no_commit(dag):
    commits, blobs = commit_many(dag, [["one"]])
    for bad in [commits[0].upper(), commits[0][:8], "", "0" * 64, blobs[0]]:
        assert dag.show(bad) == NOT_FOUND
    with pytest.raises(TypeError):
        dag.show(None)


def test_show_with_a_missing_tree(dag):
    commits, _ = commit_many(dag, [["one"]])
    tree = commit_of(dag, commits[0])["tree"]
    os.remove(object_file(dag.store.root_path, tree))
    assert dag.show(commits[0])["tree"] == {"sha": tree, "entries": []}


# ---------------------------------------------------------------- diff


def blob_view(dag, sha):
    stored = read_object_file(dag.store.root_path, sha)
    return {"sha": sha, "content": stored["content"], "type": stored["memory_type"],
            "importance": stored["importance"]}


def test_diff_between_two_commits(dag):
    commits, blobs = commit_many(dag, [["x", "y"], ["z"]])
    forward = dag.diff(commits[0], commits[1])
    assert list(forward) == ["from", "to", "summary", "added", "removed"]
    assert (forward["from"], forward["to"]) == (commits[0], commits[1])
    assert forward["summary"] == {"added": 1, "removed": 0, "total_a": 2, "total_b": 3}
    assert list(forward["summary"]) == ["added", "removed", "total_a", "total_b"]
    assert forward["added"] == [blob_view(dag, blobs[2])]
    assert list(forward["added"][0]) == ["sha", "content", "type", "importance"]
    assert forward["removed"] == []
    backward = dag.diff(commits[1], commits[0])
    assert backward["summary"] == {"added": 0, "removed": 1, "total_a": 3, "total_b": 2}
    assert backward["removed"] == [blob_view(dag, blobs[2])]


def test_diff_from_nothing(dag):
    commits, blobs = commit_many(dag, [["x", "y"], ["z"]])
    d = dag.diff("", commits[1])
    assert d["summary"] == {"added": 3, "removed": 0, "total_a": 0, "total_b": 3}
    assert sorted(m["sha"] for m in d["added"]) == sorted(blobs)
    assert d["removed"] == []
    for unknown in ["f" * 64, commits[0][:10], commits[0].upper(), blobs[0]]:
        d = dag.diff(unknown, commits[0])
        assert (d["from"], d["summary"]) == (unknown, {"added": 2, "removed": 0, "total_a": 0, "total_b": 2})


def test_diff_of_a_commit_with_itself(dag):
    commits, _ = commit_many(dag, [["x", "y"]])
    d = dag.diff(commits[0], commits[0])
    assert d == {"from": commits[0], "to": commits[0],
                 "summary": {"added": 0, "removed": 0, "total_a": 2, "total_b": 2}, "added": [], "removed": []}
    assert dag.diff("", "")["summary"] == {"added": 0, "removed": 0, "total_a": 0, "total_b": 0}


def test_diff_counts_distinct_ids(dag):
    commits, blobs = commit_many(dag, [["x"]])
    entry = ostrel.TreeEntry("episodic", blobs[0], "episodic/" + blobs[0][:12], "x")
    tree = dag.store.store_tree(ostrel.CognitiveTree([entry, entry]))
    twice = dag.store.store_commit(ostrel.MemoryCommit(tree, "m", "a", "a"))
    d = dag.diff("", twice)
    assert d["summary"] == {"added": 1, "removed": 0, "total_a": 0, "total_b": 1}
    assert len(d["added"]) == 1


def test_diff_counts_a_missing_blob_without_listing_it(dag):
    commits, blobs = commit_many(dag, [["x"], ["y", "z"]])
    os.remove(object_file(dag.store.root_path, blobs[1]))
    d = dag.diff(commits[0], commits[1])
    assert d["summary"]["added"] == 2
    assert [m["sha"] for m in d["added"]] == [blobs[2]]


def test_diff_of_a_commit_without_its_tree_fails(dag):
    commits, _ = commit_many(dag, [["x"], ["y"]])
    os.remove(object_file(dag.store.root_path, commit_of(dag, commits[1])["tree"]))
    with pytest.raises(Exception):
        dag.diff(commits[0], commits[1])
    with pytest.raises(TypeError):
        dag.diff(None, commits[0])


# ---------------------------------------------------------------- export


def test_export_state(dag):
    commits, blobs = commit_many(dag, [["one", "two"], ["three"]])
    state = dag.export_state()
    stored = commit_of(dag, commits[1])
    assert list(state) == ["commit", "message", "timestamp", "agent", "memory_count", "memories"]
    assert (state["commit"], state["message"], state["timestamp"], state["agent"], state["memory_count"]) == \
        (commits[1], "commit 1", stored["timestamp"], "a", 3)
    assert [m["content"] for m in state["memories"]] == ["one", "two", "three"]
    first = read_object_file(dag.store.root_path, blobs[0])
    assert state["memories"][0] == {
        "sha": blobs[0], "path": "episodic/" + blobs[0][:12], "type": "episodic", "content": "one",
        "importance": 0.5, "tags": [], "keywords": [], "persons": [], "created_at": first["created_at"]}
    assert list(state["memories"][0]) == ["sha", "path", "type", "content", "importance", "tags", "keywords",
                                          "persons", "created_at"]
    assert dag.export_state(commits[0])["memory_count"] == 2


def test_export_state_answers(dag):
    assert dag.export_state() == {"error": "No commits yet"}
    commits, blobs = commit_many(dag, [["one", "two"]])
    assert dag.export_state("") == {"error": "No commits yet"}
    for bad in [commits[0][:8], commits[0].upper(), "0" * 64, blobs[0], "../x"]:
        assert dag.export_state(bad) == NOT_FOUND
    os.remove(object_file(dag.store.root_path, blobs[0]))
    state = dag.export_state()
    assert state["memory_count"] == 1 and [m["sha"] for m in state["memories"]] == [blobs[1]]
    os.remove(object_file(dag.store.root_path, commit_of(dag, commits[0])["tree"]))
    assert dag.export_state() == {"error": "Tree not found"}
    with pytest.raises(TypeError):
        dag.export_state(5)


def test_export_state_of_another_agents_commit(dag):
    commits, _ = commit_many(dag, [["mine"]], agent="a")
    dag.set_agent("b")
    state = dag.export_state(commits[0])
    assert state["agent"] == "a" and state["memory_count"] == 1
    assert dag.export_state() == {"error": "No commits yet"}


def test_staged_memories_are_neither_exported_nor_found(dag):
    commit_many(dag, [["committed text"]])
    dag.add("staged text")
    assert dag.export_state()["memory_count"] == 1
    assert dag.search("staged") == []
    assert [h["content"] for h in dag.search("text")] == ["committed text"]


# ---------------------------------------------------------------- search


def test_search_without_commits(dag):
    dag.add("staged only")
    assert dag.search("staged") == []


def test_search_hit(dag):
    commits, blobs = commit_many(dag, [["hello world"]])
    hits = dag.search("WORLD")
    assert hits == [{"sha": blobs[0], "content": "hello world", "type": "episodic", "importance": 0.5,
                     "tags": [], "keywords": [], "score": 1 / 11}]
    assert list(hits[0]) == ["sha", "content", "type", "importance", "tags", "keywords", "score"]
    assert isinstance(hits[0]["score"], float)


@pytest.mark.parametrize(
    "content, query, score",
    [
        ("abab", "ab", 0.5),
        ("aaa", "aa", 1 / 3),
        ("xyz", "", 4 / 3),
        ("", "", 0),
        ("İx", "i̇", 1 / 3),
        ("STRASSE", "strasse", 1 / 7),
        ("ǅ", "ǆ", 1.0),
    ],
)
def test_search_scores(dag, content, query, score):
    commit_many(dag, [[content]])
    hits = dag.search(query)
    assert [h["score"] for h in hits] == [score]


def test_search_misses(dag):
    commit_many(dag, [["alpha"], ["beta"]])
    assert dag.search("gamma") == []
    assert dag.search("alphabet") == []


def test_search_filters_by_exact_memory_type(dag):
    dag.set_agent("a")
    dag.add("note one", memory_type="semantic")
    dag.add("note two", memory_type="episodic")
    dag.commit("m")
    assert [h["content"] for h in dag.search("note", memory_type="semantic")] == ["note one"]
    assert dag.search("note", memory_type="Semantic") == []
    assert len(dag.search("note", memory_type="")) == 2
    assert len(dag.search("note", memory_type=None)) == 2


def test_search_keeps_tree_order_for_equal_scores(dag):
    commits, blobs = commit_many(dag, [["cat 1", "dog 2", "cat 3"], ["cat 4"]])
    assert [h["sha"] for h in dag.search("cat")] == [blobs[0], blobs[2], blobs[3]]


@pytest.mark.parametrize("limit", list(range(-7, 8)) + [2.5, -2.5])
def test_search_limit_is_a_slice(dag, limit):
    contents = ["q", "q.", "q..", "q...", "q...."]
    commit_many(dag, [contents])
    ranked = [h["content"] for h in dag.search("q", limit=100)]
    assert ranked == contents
    assert [h["content"] for h in dag.search("q", limit=limit)] == ranked[:int(limit)]


def test_search_default_limit(dag):
    commit_many(dag, [["m%d" % i for i in range(15)]])
    assert len(dag.search("m")) == 10


@pytest.mark.parametrize(
    "call",
    [lambda d: d.search(None), lambda d: d.search("q", memory_type=1), lambda d: d.search("q", limit=None),
     lambda d: d.search("q", limit="3")],
)
def test_search_argument_types(dag, call):
    with pytest.raises(TypeError):
        call(dag)


def test_search_skips_missing_blobs_and_reads_missing_trees_as_empty(dag):
    commits, blobs = commit_many(dag, [["keep me", "lose me"]])
    os.remove(object_file(dag.store.root_path, blobs[1]))
    assert [h["sha"] for h in dag.search("me")] == [blobs[0]]
    os.remove(object_file(dag.store.root_path, commit_of(dag, commits[0])["tree"]))
    assert dag.search("me") == []
    dag.store.set_agent_head("a", "e" * 64)
    assert dag.search("me") == []


alphabet = st.sampled_from(list("abAB \u0130\u00df\u01c5\u03a3\u03c3\n"))


@settings(max_examples=40, deadline=None)
@given(contents=st.lists(st.text(alphabet, max_size=12), min_size=1, max_size=6),
       query=st.text(alphabet, max_size=3), limit=st.integers(-7, 7))
def test_search_matches_the_host_reference(tmp_path_factory, contents, query, limit):
    dag = ostrel.MemoryDAG(str(tmp_path_factory.mktemp("search")))
    commits, blobs = commit_many(dag, [contents])
    expected = search_reference(list(zip(blobs, contents)), query, limit)
    got = [(h["sha"], h["score"]) for h in dag.search(query, limit=limit)]
    assert got == expected
