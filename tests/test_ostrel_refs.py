"""Ostrel: ref files and HEAD."""
import os

import pytest

from quarrin_mcp.nimbrel import ostrel
from ostrel_helpers import read_bytes, tree_snapshot, write_bytes

ID1 = "1" * 64
ID2 = "2a" * 32


@pytest.fixture
def store(tmp_path):
    return ostrel.Ostrel(str(tmp_path / "hist"))


KINDS = [
    # (folder, read, write, list)
    ("heads", "get_branch", "set_branch", "list_branches"),
    ("tags", "get_tag", "create_tag", "list_tags"),
    ("agents", "get_agent_head", "set_agent_head", "list_agent_refs"),
]


def test_fresh_store_has_no_refs(store):
    assert store.get_head() is None
    assert store.list_branches() == {}
    assert store.list_tags() == {}
    assert store.list_agent_refs() == {}
    assert store.get_branch("main") is None
    assert store._resolve_ref("refs/heads/main") is None


@pytest.mark.parametrize("folder, read, write, listing", KINDS)
def test_write_read_and_list_each_kind(store, folder, read, write, listing):
    assert getattr(store, write)("agent-007", ID1) is None
    path = os.path.join(store.root_path, "refs", folder, "agent-007")
    assert read_bytes(path) == ID1.encode()
    assert getattr(store, read)("agent-007") == ID1
    assert getattr(store, listing)() == {"agent-007": ID1}
    getattr(store, write)("agent-007", ID2)
    assert read_bytes(path) == ID2.encode()
    assert os.listdir(os.path.dirname(path)) == ["agent-007"]
    # the other kinds stay empty
    for other_folder, other_read, _, other_listing in KINDS:
        if other_folder != folder:
            assert getattr(store, other_read)("agent-007") is None
            assert getattr(store, other_listing)() == {}


def test_main_branch_is_what_head_leads_to(store):
    store.set_branch("main", ID1)
    assert store.get_head() == ID1
    assert store.list_branches() == {"main": ID1}


def test_update_ref_creates_missing_folders(store):
    store.update_ref("refs/remotes/origin/dev", ID2)
    path = os.path.join(store.root_path, "refs", "remotes", "origin", "dev")
    assert read_bytes(path) == ID2.encode()
    assert store._resolve_ref("refs/remotes/origin/dev") == ID2


@pytest.mark.parametrize("text", [ID1 + "\n", "  " + ID1 + " \t\r\n", "\n" + ID1])
def test_ref_text_is_stripped_on_reading(store, text):
    write_bytes(os.path.join(store.heads_path, "b"), text.encode())
    assert store.get_branch("b") == ID1
    assert store.list_branches() == {"b": ID1}


def test_empty_ref_reads_empty_and_is_not_listed(store):
    write_bytes(os.path.join(store.tags_path, "v0"), b"")
    write_bytes(os.path.join(store.tags_path, "v1"), b" \n")
    store.create_tag("v2", ID1)
    assert store.get_tag("v0") == ""
    assert store.get_tag("v1") == ""
    assert store.list_tags() == {"v2": ID1}


def test_ref_text_is_not_followed(store):
    write_bytes(os.path.join(store.heads_path, "sym"), b"ref: refs/heads/main\n")
    store.set_branch("main", ID1)
    assert store.get_branch("sym") == "ref: refs/heads/main"


def test_symbolic_head_to_a_tag(store):
    store.create_tag("v1", ID2)
    assert store.set_head("refs/tags/v1", True) is None
    assert read_bytes(os.path.join(store.root_path, "HEAD")) == b"ref: refs/tags/v1\n"
    assert store.get_head() == ID2
    store.set_head("refs/tags/v1")  # symbolic by default
    assert read_bytes(os.path.join(store.root_path, "HEAD")) == b"ref: refs/tags/v1\n"


def test_detached_head(store):
    store.set_head(ID1, symbolic=False)
    assert read_bytes(os.path.join(store.root_path, "HEAD")) == (ID1 + "\n").encode()
    assert store.get_head() == ID1


@pytest.mark.parametrize(
    "text, expected",
    [
        (b"ref:refs/heads/main\n", "ref:refs/heads/main"),
        (b"", ""),
        (b"  not-an-id \n", "not-an-id"),
        (b"ref: refs/heads/absent\n", None),
    ],
)
def test_head_forms(store, text, expected):
    store.set_branch("main", ID1)
    write_bytes(os.path.join(store.root_path, "HEAD"), text)
    assert store.get_head() == expected


def test_missing_head(store):
    os.remove(os.path.join(store.root_path, "HEAD"))
    with pytest.raises(FileNotFoundError):
        store.get_head()
    store.set_head(ID1, False)
    assert store.get_head() == ID1


def test_head_with_an_invalid_target_is_a_value_error(store):
    write_bytes(os.path.join(store.root_path, "HEAD"), b"ref: ../outside\n")
    with pytest.raises(ValueError):
        store.get_head()


INVALID_NAMES = ["", ".", "..", "a/b", "/a", "a\\b", "a\x00b", "\x00"]


@pytest.mark.parametrize("bad", INVALID_NAMES)
@pytest.mark.parametrize("folder, read, write, listing", KINDS)
def test_invalid_names_touch_nothing(store, bad, folder, read, write, listing):
    store.set_branch("main", ID1)
    before = tree_snapshot(store.root_path)
    with pytest.raises(ValueError):
        getattr(store, read)(bad)
    with pytest.raises(ValueError):
        getattr(store, write)(bad, ID2)
    assert tree_snapshot(store.root_path) == before


INVALID_PATHS = ["", "/refs/heads/x", "refs//x", "refs/x/", "../x", "refs/../x", "refs/./x",
                 "refs\\x", "refs/x\x00"]


@pytest.mark.parametrize("bad", INVALID_PATHS)
def test_invalid_ref_paths_touch_nothing(store, bad):
    before = tree_snapshot(store.root_path)
    with pytest.raises(ValueError):
        store._resolve_ref(bad)
    with pytest.raises(ValueError):
        store.update_ref(bad, ID1)
    with pytest.raises(ValueError):
        store.set_head(bad, True)
    assert tree_snapshot(store.root_path) == before


BAD_IDS = ["1" * 63, "1" * 65, "A" * 64, "", "1" * 63 + "\x00", "refs/heads/main"]


@pytest.mark.parametrize("bad", BAD_IDS)
def test_invalid_ids_are_refused_by_writes(store, bad):
    before = tree_snapshot(store.root_path)
    for write in ["set_branch", "create_tag", "set_agent_head"]:
        with pytest.raises(ValueError):
            getattr(store, write)("name", bad)
    with pytest.raises(ValueError):
        store.update_ref("refs/heads/name", bad)
    with pytest.raises(ValueError):
        store.set_head(bad, False)
    assert tree_snapshot(store.root_path) == before


@pytest.mark.parametrize("agent", ["agent-007", "my agent", "Agent.Name", "\u0430\u0433\u0435\u043d\u0442",
                                   ".hidden", "MiXeD"])
def test_agent_ids_name_their_ref_file_unchanged(store, agent):
    store.set_agent_head(agent, ID1)
    assert os.listdir(store.agents_path) == [agent]
    assert store.get_agent_head(agent) == ID1
    assert store.list_agent_refs() == {agent: ID1}


def test_listing_reads_every_entry_in_directory_order(store):
    names = ["zeta", ".hidden", "alpha", "m-1", "B"]
    for i, name in enumerate(names):
        write_bytes(os.path.join(store.tags_path, name), ("%064x" % i).encode())
    listed = store.list_tags()
    assert list(listed) == os.listdir(store.tags_path)
    assert listed == {name: "%064x" % i for i, name in enumerate(names)}


def test_listing_propagates_an_unreadable_entry(store):
    os.mkdir(os.path.join(store.heads_path, "folder"))
    with pytest.raises(OSError):
        store.list_branches()


def test_missing_kind_folder(store):
    os.rmdir(store.tags_path)
    assert store.list_tags() == {}
    assert store.get_tag("v") is None
    store.create_tag("v", ID1)
    assert store.list_tags() == {"v": ID1}


@pytest.mark.parametrize(
    "call",
    [
        lambda s: s.get_branch(None),
        lambda s: s.set_branch("b", 5),
        lambda s: s.create_tag(b"t", ID1),
        lambda s: s.get_agent_head(["a"]),
        lambda s: s.update_ref(None, ID1),
        lambda s: s._resolve_ref(1),
        lambda s: s.set_head(None),
        lambda s: s.set_head(ID1, "no"),
    ],
)
def test_wrong_argument_types_are_type_errors(store, call):
    before = tree_snapshot(store.root_path)
    with pytest.raises(TypeError):
        call(store)
    assert tree_snapshot(store.root_path) == before
