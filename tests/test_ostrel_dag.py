"""MemoryDAG: agent, staging, commit, checkout, branches and tags."""
import hashlib
import json
import os
import zlib

import pytest

from quarrin_mcp.nimbrel import ostrel
from ostrel_helpers import object_file, read_bytes, read_object_file, tree_snapshot, write_bytes

NOTHING = "Nothing to commit (staging area empty)"


@pytest.fixture
def dag(tmp_path):
    return ostrel.MemoryDAG(str(tmp_path / "hist"))


def agent_ref(dag, agent):
    return os.path.join(dag.store.agents_path, agent)


def commit_of(dag, sha):
    return read_object_file(dag.store.root_path, sha)


def tree_entries(dag, commit_sha):
    return read_object_file(dag.store.root_path, commit_of(dag, commit_sha)["tree"])["entries"]


def test_new_dag(tmp_path):
    dag = ostrel.MemoryDAG(str(tmp_path / "hist"))
    assert isinstance(dag.store, ostrel.Ostrel)
    assert dag.store is dag.store
    assert dag.store.root_path == str(tmp_path / "hist")
    assert dag.current_agent == "default"
    assert dag.index == []
    status = dag.status()
    assert status == {"staged": 0, "memories": [], "current_agent": "default", "head": None}
    assert list(status) == ["staged", "memories", "current_agent", "head"]
    assert read_bytes(tmp_path / "hist" / "HEAD") == b"ref: refs/heads/main\n"


def test_default_root(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert ostrel.MemoryDAG().store.root_path == str(tmp_path / ".nimbrel")


def test_commit_with_nothing_staged_is_its_own_value_error(dag):
    before = tree_snapshot(dag.store.root_path)
    with pytest.raises(ostrel.NothingToCommitError) as info:
        dag.commit("m")
    assert isinstance(info.value, ValueError)
    assert issubclass(ostrel.NothingToCommitError, ValueError)
    assert str(info.value) == NOTHING
    assert tree_snapshot(dag.store.root_path) == before


def test_add_stores_the_blob_at_once_and_stages_it(dag):
    sha = dag.add("first memory", memory_type="semantic", importance=1, tags=["t"], keywords=["k"],
                  persons=["p"], metadata={"src": "test", "n": 2})
    assert len(sha) == 64
    stored = read_object_file(dag.store.root_path, sha)
    assert stored["importance"] == 1.0 and isinstance(stored["importance"], float)
    assert (stored["content"], stored["memory_type"], stored["tags"], stored["keywords"], stored["persons"],
            stored["metadata"]) == ("first memory", "semantic", ["t"], ["k"], ["p"], {"src": "test", "n": 2})
    assert [b.sha for b in dag.index] == [sha]
    assert dag.index[0].content == "first memory"
    status = dag.status()
    assert status["staged"] == 1
    assert status["memories"] == [{"sha": sha[:8], "content": "first memory", "type": "semantic"}]
    assert list(status["memories"][0]) == ["sha", "content", "type"]


def test_add_defaults(dag):
    sha = dag.add("plain", tags=[], metadata={})
    stored = read_object_file(dag.store.root_path, sha)
    assert (stored["memory_type"], stored["importance"], stored["tags"], stored["keywords"], stored["persons"],
            stored["metadata"]) == ("episodic", 0.5, [], [], [], {})


def test_first_commit_of_an_agent(dag):
    dag.set_agent("alice")
    shas = [dag.add("one"), dag.add("two\nlines", memory_type="semantic")]
    commit_sha = dag.commit("first")
    assert len(commit_sha) == 64
    commit = commit_of(dag, commit_sha)
    assert commit == {"type": "commit", "tree": commit["tree"], "parents": [], "author": "alice",
                      "agent_id": "alice", "message": "first", "timestamp": commit["timestamp"],
                      "stats": {"added": 2, "total": 2}}
    assert read_bytes(agent_ref(dag, "alice")) == commit_sha.encode()
    assert read_bytes(os.path.join(dag.store.root_path, "HEAD")) == b"ref: refs/heads/main\n"
    assert dag.store.list_branches() == {} and dag.store.list_tags() == {}
    assert tree_entries(dag, commit_sha) == [
        {"mode": "episodic", "sha": shas[0], "path": "episodic/" + shas[0][:12], "name": "one"},
        {"mode": "semantic", "sha": shas[1], "path": "semantic/" + shas[1][:12], "name": "two lines"},
    ]
    assert dag.status() == {"staged": 0, "memories": [], "current_agent": "alice", "head": commit_sha}
    assert dag.index == []


def test_second_commit_continues_the_tree(dag):
    dag.set_agent("a")
    dag.add("x")
    first = dag.commit("one")
    b1, b2 = dag.add("y"), dag.add("z")
    second = dag.commit("two", author="agent:a")
    commit = commit_of(dag, second)
    assert commit["parents"] == [first]
    assert commit["stats"] == {"added": 2, "total": 3}
    assert list(commit["stats"]) == ["added", "total"]
    assert commit["author"] == "agent:a"
    entries = tree_entries(dag, second)
    assert entries[:1] == tree_entries(dag, first)
    assert [e["sha"] for e in entries[1:]] == [b1, b2]


def test_the_same_memory_committed_again_is_appended_again(dag):
    sha = dag.add("same", metadata={"k": 1})
    first = dag.commit("one")
    again = dag.add("same", metadata={"k": 1})
    second = dag.commit("two")
    entries = tree_entries(dag, second)
    assert [e["sha"] for e in entries] == [sha, again]
    assert commit_of(dag, second)["tree"] != commit_of(dag, first)["tree"]


@pytest.mark.parametrize("author, expected", [(None, "bob"), ("", "bob"), ("agent:x", "agent:x")])
def test_author(dag, author, expected):
    dag.set_agent("bob")
    dag.add("m")
    assert commit_of(dag, dag.commit("msg", author))["author"] == expected


@pytest.mark.parametrize(
    "content, name",
    [
        ("abcde\nfghijklmnopqrstuvwxyz0123456789ABCD", "abcde fghijklmnopqrstuvwxyz012"),
        ("0123456789", "0123456789"),
        ("a\r\nb", "a\r b"),
        ("\u00e9" * 29 + "\U0001F600" + "tail", "\u00e9" * 29 + "\U0001F600"),
        ("", ""),
    ],
)
def test_entry_names_cut_30_characters(dag, content, name):
    dag.add(content)
    entries = tree_entries(dag, dag.commit("m"))
    assert entries[0]["name"] == name
    assert len(name) <= 30


def test_status_cuts_content_to_50_characters(dag):
    content = "line\n" + "\u00e9" * 60
    sha = dag.add(content, memory_type="working")
    assert dag.status()["memories"] == [{"sha": sha[:8], "content": content[:50], "type": "working"}]


def test_reset_keeps_the_stored_blob(dag):
    sha = dag.add("gone")
    assert dag.reset() is None
    assert os.path.isfile(object_file(dag.store.root_path, sha))
    assert dag.status()["staged"] == 0
    with pytest.raises(ValueError, match=r"^Nothing to commit \(staging area empty\)$"):
        dag.commit("m")


def test_staging_is_per_agent(dag):
    dag.set_agent("a")
    a1 = dag.add("for a")
    dag.set_agent("b")
    assert dag.index == []
    assert dag.status()["staged"] == 0
    # b has nothing staged, whatever a added
    with pytest.raises(ostrel.NothingToCommitError):
        dag.commit("b's commit")
    assert dag.store.list_agent_refs() == {}
    b1 = dag.add("for b")
    assert [blob.sha for blob in dag.index] == [b1]
    b_commit = dag.commit("b's commit")
    assert [e["sha"] for e in tree_entries(dag, b_commit)] == [b1]
    assert dag.store.get_agent_head("a") is None
    # a's memory is still staged for a, and lands in a's history only
    dag.set_agent("a")
    assert [blob.sha for blob in dag.index] == [a1]
    a_commit = dag.commit("a's commit")
    assert [e["sha"] for e in tree_entries(dag, a_commit)] == [a1]
    assert commit_of(dag, a_commit)["agent_id"] == "a"
    assert dag.store.get_agent_head("b") == b_commit


def test_reset_clears_only_the_current_agent(dag):
    dag.set_agent("a")
    dag.add("keep")
    dag.set_agent("b")
    dag.add("drop")
    dag.reset()
    assert dag.index == []
    dag.set_agent("a")
    assert [b.content for b in dag.index] == ["keep"]


def test_parent_without_its_commit_object(dag):
    missing = "ab" * 32
    dag.store.set_agent_head("default", missing)
    b = dag.add("new")
    sha = dag.commit("m")
    commit = commit_of(dag, sha)
    assert commit["parents"] == [missing]
    assert commit["stats"] == {"added": 1, "total": 1}
    assert [e["sha"] for e in tree_entries(dag, sha)] == [b]


def test_empty_ref_counts_as_no_parent(dag):
    write_bytes(agent_ref(dag, "default"), b"")
    dag.add("m")
    assert commit_of(dag, dag.commit("m"))["parents"] == []


def test_commits_see_ref_moves_made_by_another_dag(tmp_path):
    # Two memory DAGs over one store: each commit builds on whatever the ref
    # holds now, not on what this object committed last.
    one = ostrel.MemoryDAG(str(tmp_path / "hist"))
    two = ostrel.MemoryDAG(str(tmp_path / "hist"))
    one.add("a")
    c1 = one.commit("1")
    two.add("b")
    c2 = two.commit("2")
    one.add("c")
    c3 = one.commit("3")
    assert commit_of(one, c3)["parents"] == [c2]
    assert [e["name"] for e in tree_entries(one, c3)] == ["a", "b", "c"]
    assert commit_of(one, c2)["parents"] == [c1]


@pytest.mark.parametrize("victim", ["tree", "commit"])
def test_commit_after_the_parent_objects_were_deleted(dag, victim):
    dag.add("a")
    first = dag.commit("1")
    gone = first if victim == "commit" else commit_of(dag, first)["tree"]
    os.remove(object_file(dag.store.root_path, gone))
    b = dag.add("b")
    second = dag.commit("2")
    assert commit_of(dag, second)["parents"] == [first]
    assert commit_of(dag, second)["stats"] == {"added": 1, "total": 1}
    assert [e["sha"] for e in tree_entries(dag, second)] == [b]


def test_commit_after_the_parent_tree_was_damaged(dag):
    dag.add("a")
    first = dag.commit("1")
    write_bytes(object_file(dag.store.root_path, commit_of(dag, first)["tree"]), b"\x78\x9c")
    dag.add("b")
    with pytest.raises(Exception):
        dag.commit("2")
    assert dag.status()["staged"] == 1
    assert dag.store.get_agent_head("default") == first


def test_a_new_dag_finds_earlier_refs(tmp_path):
    dag = ostrel.MemoryDAG(str(tmp_path / "hist"))
    dag.set_agent("a")
    dag.add("x")
    sha = dag.commit("m")
    again = ostrel.MemoryDAG(str(tmp_path / "hist"))
    assert again.current_agent == "default"
    assert again.index == []
    again.set_agent("a")
    assert again.status()["head"] == sha
    again.add("y")
    assert commit_of(again, again.commit("n"))["parents"] == [sha]


@pytest.mark.parametrize("bad", ["", ".", "..", "a/b", "a\\b", "a\x00b"])
def test_an_agent_refused_as_a_ref_name(dag, bad):
    assert dag.set_agent(bad) is None
    assert dag.current_agent == bad
    sha = dag.add("kept")
    before = tree_snapshot(dag.store.root_path)
    with pytest.raises(ValueError) as info:
        dag.status()
    assert not isinstance(info.value, ostrel.NothingToCommitError)
    with pytest.raises(ValueError):
        dag.commit("m")
    assert tree_snapshot(dag.store.root_path) == before
    assert [b.sha for b in dag.index] == [sha]
    with pytest.raises(ValueError):
        dag.log()
    dag.reset()


@pytest.mark.parametrize(
    "call",
    [
        lambda d: d.add(1),
        lambda d: d.add(None),
        lambda d: d.add("x", memory_type=None),
        lambda d: d.add("x", importance="0.5"),
        lambda d: d.add("x", importance=None),
        lambda d: d.add("x", tags="a"),
        lambda d: d.add("x", tags=("a",)),
        lambda d: d.add("x", keywords={"a": 1}),
        lambda d: d.add("x", persons="p"),
        lambda d: d.add("x", metadata=[1]),
        lambda d: d.add("x", metadata={"a": {1, 2}}),
        lambda d: d.commit(None),
        lambda d: d.commit("m", author=5),
        lambda d: d.set_agent(None),
        lambda d: d.checkout(None),
        lambda d: d.branch(5),
        lambda d: d.branch("b", from_sha=5),
        lambda d: d.checkout_branch(None),
        lambda d: d.tag(None),
        lambda d: d.tag("t", sha=1),
        lambda d: d.tag("t", message=1),
    ],
)
def test_wrong_argument_types_change_nothing(dag, call):
    dag.add("staged")
    before = tree_snapshot(dag.store.root_path)
    with pytest.raises(TypeError):
        call(dag)
    assert tree_snapshot(dag.store.root_path) == before
    assert dag.status()["staged"] == 1 and dag.current_agent == "default"


def test_constructor_type(tmp_path):
    with pytest.raises(TypeError):
        ostrel.MemoryDAG(None)


# ---------------------------------------------------------------- checkout


@pytest.fixture
def two_commits(dag):
    dag.set_agent("a")
    dag.add("one")
    first = dag.commit("first")
    dag.add("two")
    second = dag.commit("second")
    return dag, first, second


def test_checkout_moves_the_agent_ref(two_commits):
    dag, first, second = two_commits
    result = dag.checkout(first)
    commit = commit_of(dag, first)
    assert result == {"checked_out": first, "message": "first", "entries": 1, "timestamp": commit["timestamp"]}
    assert list(result) == ["checked_out", "message", "entries", "timestamp"]
    assert dag.store.get_agent_head("a") == first
    # the next commit continues from the checked-out commit
    b = dag.add("three")
    third = dag.commit("third")
    assert commit_of(dag, third)["parents"] == [first]
    assert [e["name"] for e in tree_entries(dag, third)] == ["one", "three"]
    assert tree_entries(dag, third)[1]["sha"] == b


@pytest.mark.parametrize(
    "make_bad",
    [
        lambda first, blob, tree: "f" * 64,
        lambda first, blob, tree: first.upper(),
        lambda first, blob, tree: first[:63],
        lambda first, blob, tree: first[:2] + "/" + first[3:],
        lambda first, blob, tree: "",
        lambda first, blob, tree: blob,
        lambda first, blob, tree: tree,
    ],
    ids=["unknown", "upper", "short", "slash", "empty", "blob-id", "tree-id"],
)
def test_checkout_of_no_commit(dag, make_bad):
    dag.set_agent("a")
    blob = dag.add("one")
    first = dag.commit("first")
    tree = commit_of(dag, first)["tree"]
    before = tree_snapshot(dag.store.root_path)
    assert dag.checkout(make_bad(first, blob, tree)) == {"error": "Commit not found"}
    assert tree_snapshot(dag.store.root_path) == before


def test_checkout_refuses_another_agents_commit(two_commits):
    dag, first, second = two_commits
    dag.set_agent("b")
    dag.add("b's")
    b_commit = dag.commit("b")
    before = tree_snapshot(dag.store.root_path)
    assert dag.checkout(first) == {"error": "Commit not found"}
    assert tree_snapshot(dag.store.root_path) == before
    assert dag.store.get_agent_head("b") == b_commit
    dag.set_agent("a")
    assert dag.checkout(b_commit) == {"error": "Commit not found"}
    assert dag.store.get_agent_head("a") == second


def test_checkout_with_a_missing_tree(two_commits):
    dag, first, second = two_commits
    os.remove(object_file(dag.store.root_path, commit_of(dag, first)["tree"]))
    result = dag.checkout(first)
    assert result["entries"] == 0 and result["checked_out"] == first
    assert dag.store.get_agent_head("a") == first


def test_checkout_keeps_staged_blobs_for_the_next_commit(two_commits):
    dag, first, second = two_commits
    staged = dag.add("staged before checkout")
    dag.checkout(first)
    third = dag.commit("after")
    assert [e["sha"] for e in tree_entries(dag, third)][-1] == staged
    assert commit_of(dag, third)["stats"] == {"added": 1, "total": 2}


def test_branch_from_the_agent_head_and_overwrite(two_commits):
    dag, first, second = two_commits
    assert dag.branch("feature") == second
    path = os.path.join(dag.store.heads_path, "feature")
    assert read_bytes(path) == second.encode()
    assert dag.branch("feature", first) == first
    assert read_bytes(path) == first.encode()
    assert dag.list_branches() == {"feature": first}
    # the id is not looked up in the object store
    assert dag.branch("ghost", "0" * 64) == "0" * 64


def test_branch_without_a_commit(dag):
    before = tree_snapshot(dag.store.root_path)
    for call in [lambda: dag.branch("b"), lambda: dag.branch("b", ""), lambda: dag.branch("b", "A" * 64),
                 lambda: dag.branch("b", "abc")]:
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == "No commit to branch from"
    # the empty from_sha fails before the agent ref is consulted
    dag.set_agent("bad/agent")
    with pytest.raises(ValueError, match="^No commit to branch from$"):
        dag.branch("b", "")
    # and before the branch name is tested
    with pytest.raises(ValueError, match="^No commit to branch from$"):
        dag.branch("bad/name", "")
    assert tree_snapshot(dag.store.root_path) == before


def test_branch_with_a_refused_name(two_commits):
    dag, first, second = two_commits
    before = tree_snapshot(dag.store.root_path)
    for name in ["", "..", "x/y", "x\x00y"]:
        with pytest.raises(ValueError) as info:
            dag.branch(name)
        assert str(info.value) != "No commit to branch from"
        with pytest.raises(ValueError):
            dag.tag(name)
    assert tree_snapshot(dag.store.root_path) == before


def test_checkout_branch(two_commits):
    dag, first, second = two_commits
    dag.branch("old", first)
    head_before = read_bytes(os.path.join(dag.store.root_path, "HEAD"))
    result = dag.checkout_branch("old")
    assert result["checked_out"] == first and result["message"] == "first"
    assert dag.store.get_agent_head("a") == first
    assert dag.store.get_branch("old") == first
    assert read_bytes(os.path.join(dag.store.root_path, "HEAD")) == head_before
    assert dag.checkout_branch("x") == {"error": "Branch 'x' not found"}
    dag.branch("ghost", "0" * 64)
    assert dag.checkout_branch("ghost") == {"error": "Commit not found"}
    assert dag.store.get_agent_head("a") == first
    write_bytes(os.path.join(dag.store.heads_path, "empty"), b"")
    assert dag.checkout_branch("empty") == {"error": "Branch 'empty' not found"}


def test_tag_keeps_only_the_id(two_commits):
    dag, first, second = two_commits
    assert dag.tag("v1", message="a release note nobody keeps") == second
    assert dag.tag("v0", first, "older") == first
    assert read_bytes(os.path.join(dag.store.tags_path, "v1")) == second.encode()
    assert dag.list_tags() == {"v1": second, "v0": first} or dag.list_tags() == {"v0": first, "v1": second}
    for folder, _, files in os.walk(dag.store.root_path):
        for name in files:
            data = read_bytes(os.path.join(folder, name))
            if "objects" in folder:
                data = zlib.decompress(data)
            assert b"release note" not in data


def test_tag_without_a_commit(dag):
    for call in [lambda: dag.tag("t"), lambda: dag.tag("t", ""), lambda: dag.tag("t", "z" * 64)]:
        with pytest.raises(ValueError, match=r"^No commit to tag$"):
            call()
    assert dag.list_tags() == {}


def test_new_store_lists_no_branches_or_tags(dag):
    assert dag.list_branches() == {}
    assert dag.list_tags() == {}


def test_tree_files_stay_byte_exact_as_history_grows(tmp_path):
    # Each commit compresses only its new entries on top of the previous
    # commit's stream; the files must still be exactly what the host's
    # zlib.compress makes of the whole canonical text, across deflate blocks,
    # the 32 KB window, and a restart that reads the parent tree from disk.
    root = str(tmp_path / "hist")
    dag = ostrel.MemoryDAG(root)
    dag.set_agent("a")
    commits = []
    for batch in range(12):
        if batch == 6:
            dag = ostrel.MemoryDAG(root)
            dag.set_agent("a")
        for i in range(batch * 7 + 1):
            dag.add("batch %d item %d \u00e9\U0001F600 %s" % (batch, i, "x" * (i * 13 % 50)),
                    memory_type=("episodic", "semantic")[i % 2])
        commits.append(dag.commit("batch %d" % batch))
    for sha in commits:
        tree_sha = commit_of(dag, sha)["tree"]
        raw = read_bytes(object_file(root, tree_sha))
        tree = read_object_file(root, tree_sha)
        assert raw == zlib.compress(json.dumps(tree, sort_keys=True).encode())
        assert hashlib.sha256(zlib.decompress(raw)).hexdigest() == tree_sha
    assert len(raw) > 16384 and len(zlib.decompress(raw)) > 65536
    assert commit_of(dag, commits[-1])["stats"]["total"] == sum(b * 7 + 1 for b in range(12))
