"""File names that are not UTF-8. The host lists a file named with the byte
0xE9 as 'caf\\udce9.py' (os.fsdecode) and opens it by that str
(os.fsencode); the engine keeps such a name as that str, writes it to JSON
as the host's json module does, and hands the original bytes to the OS."""
import json
import os

import pytest

from quarrin_mcp import _parity
from tamsel_support import AGENT, api, contexts  # noqa: F401

RAW = b"caf\xe9.py"
NAME = os.fsdecode(RAW)  # 'caf\udce9.py'

SOURCE = b"def alpha():\n    return 1\n\n\ndef beta():\n    return 2\n"

# Surrogates no byte stands for: os.fsencode() refuses them, from the first
# one that is not U+DC80..U+DCFF to the end of its run.
UNENCODABLE = ["x\ud800.py", "caf\udce9\udfff.py", "\udc7f", "a\udce9\ud800\udce9\udd00b", "\udcff\udc00"]


def host_encode_error(name):
    with pytest.raises(UnicodeEncodeError) as caught:
        os.fsencode(name)
    return caught.value


def stored_files_holding(root, text):
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                if text in f.read():
                    found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


# ---- the code context API, end to end -----------------------------------------------------------


def test_a_name_that_is_not_utf8_is_indexed_searched_updated_and_removed(api, tmp_path):
    assert NAME == "caf\udce9.py"
    with open(RAW, "wb") as f:
        f.write(SOURCE)

    assert api.index_file(AGENT, NAME) == {"file_path": NAME, "message": "File chunks stored. Count: 4"}
    assert api._estimate_file_tokens(NAME) == len(SOURCE) // 4
    assert [c["file_path"] for c in contexts(api)] == [NAME]
    hits = api.search_codebase(AGENT, "alpha", 10)["results"]
    assert hits and {hit["file_path"] for hit in hits} == {NAME}
    summary = api.summarize_context(AGENT, NAME)
    assert (summary["status"], summary["file"]) == ("ok", NAME)

    # Stored as the host's json writes the str: the escape, never the byte.
    root = tmp_path / "root"
    assert stored_files_holding(root, RAW) == []
    holding = stored_files_holding(root, json.dumps(NAME).encode())
    assert holding and all(name.endswith(".json") for name in holding)

    with open(RAW, "ab") as f:
        f.write(b"\n\ndef gamma():\n    return 3\n")
    answer = api.delta_update(AGENT, NAME)
    assert (answer["status"], answer["file_path"], answer["chunks_added"], answer["chunks_unchanged"]) == (
        "delta_applied", NAME, 2, 4)
    assert api.reindex_file(AGENT, NAME) == {"file_path": NAME, "message": "File chunks stored. Count: 6"}
    assert {hit["file_path"] for hit in api.search_codebase(AGENT, "gamma", 10)["results"]} == {NAME}

    assert api.remove_index(AGENT, NAME) is True
    assert contexts(api) == []
    assert api.search_codebase(AGENT, "alpha", 10)["results"] == []


def test_a_path_object_and_a_folder_that_is_not_utf8(api):
    os.mkdir(b"d\xfcr")
    with open(b"d\xfcr/" + RAW, "wb") as f:
        f.write(SOURCE)
    path = os.fsdecode(b"d\xfcr/" + RAW)
    assert api.index_file(AGENT, os.fsdecode(b"./d\xfcr//") + NAME)["file_path"] == path
    assert api.delta_update(AGENT, path)["chunks_unchanged"] == 4
    import pathlib
    assert api._estimate_file_tokens(pathlib.Path(path)) == len(SOURCE) // 4


@pytest.mark.parametrize("name", ["gone\udce9.py", *UNENCODABLE])
def test_a_name_no_file_has_is_not_found(api, name):
    # As os.path.exists() answers False for both: missing, or not encodable.
    assert api.index_file(AGENT, name) == {"status": "error", "message": f"File not found for auto-chunking: {name}"}
    assert api.delta_update(AGENT, name) == {"status": "error", "message": f"File not found: {name}"}
    assert api._estimate_file_tokens(name) == 0
    assert contexts(api) == []


def test_given_chunks_are_stored_under_the_name(api):
    chunk = {"content": "def alpha(): pass", "type": "function", "name": "alpha", "start_line": 1,
             "end_line": 1}
    assert api.index_file(AGENT, NAME, [chunk])["file_path"] == NAME
    assert [c["file_path"] for c in contexts(api)] == [NAME]


def test_a_store_root_that_is_not_utf8(tmp_path, monkeypatch, embedding_service):
    from tamsel_support import Tamsel
    monkeypatch.chdir(tmp_path)
    with open(RAW, "wb") as f:
        f.write(SOURCE)
    store = Tamsel(os.fsdecode(bytes(tmp_path) + b"/st\xf6re"))
    assert store.index_file(AGENT, NAME)["file_path"] == NAME
    assert store.delta_update(AGENT, NAME)["chunks_unchanged"] == 4
    # Everything went under the folder of that byte, nothing under its escape's.
    assert sorted(os.listdir(bytes(tmp_path))) == sorted([RAW, b"st\xf6re"])
    assert stored_files_holding(bytes(tmp_path) + b"/st\xf6re", json.dumps(NAME).encode())
    del store


# ---- the file layer: the OS gets os.fsencode(path) ----------------------------------------------


@pytest.mark.parametrize("raw", [RAW, b"\xff", b"a\xed\xb2\x80b", b"\xc3\x28\xe2\x82", b"\x80\xc3\xa9\xf0\x9f"])
def test_the_file_layer_reaches_the_file_the_host_names(tmp_path, raw):
    folder = os.fsdecode(bytes(tmp_path))
    name = os.fsdecode(raw)
    path = os.path.join(folder, name)
    _parity.write_file_atomic(path, b"data")
    assert os.listdir(tmp_path) == [name]
    assert os.listdir(bytes(tmp_path)) == [raw]
    assert _parity.read_file(path) == b"data"
    assert _parity.exists(path) and _parity.is_regular_file(path) and not _parity.is_dir(path)
    assert _parity.file_identity(path) is not None
    assert _parity.sha256_file_hex(path) == _parity.sha256_hex(b"data")
    assert _parity.list_dir(folder) == [name]
    moved = _parity.move_aside_with_stamp(path, "S")
    assert moved == path + ".corrupt-S"
    assert os.listdir(tmp_path) == [name + ".corrupt-S"]
    _parity.remove_file(moved)
    nested = os.path.join(folder, name, name)
    _parity.make_dirs(nested)
    assert os.path.isdir(nested)
    _parity.remove_tree(os.path.join(folder, name))
    assert os.listdir(tmp_path) == []


def test_listings_sort_names_as_the_host_sorts_its_str(tmp_path):
    for raw in [b"\xe9", b"z", b"\xc3\xa9", b"\xf0\x9f\x98\x80", b"\xee\x80\x80"]:
        (tmp_path / os.fsdecode(raw)).write_bytes(b"")
    assert _parity.list_dir_sorted(str(tmp_path)) == sorted(os.listdir(tmp_path))


@pytest.mark.parametrize("name", UNENCODABLE)
@pytest.mark.parametrize("call", [
    _parity.read_file,
    lambda p: _parity.write_file_atomic(p, b"x"),
    _parity.make_dirs,
    lambda p: _parity.remove_file(p, True),
    _parity.file_identity,
    _parity.list_dir,
])
def test_a_surrogate_no_byte_stands_for_fails_as_os_fsencode_fails(tmp_path, name, call):
    expected = host_encode_error(name)
    with pytest.raises(UnicodeEncodeError) as caught:
        call(name)
    assert (str(caught.value), caught.value.object, caught.value.start, caught.value.end) == (
        str(expected), expected.object, expected.start, expected.end)
    assert not _parity.exists(name) and not _parity.is_dir(name) and not _parity.is_regular_file(name)


def test_an_os_error_names_the_path_as_the_host_shows_it(tmp_path):
    path = os.path.join(str(tmp_path), NAME)
    with pytest.raises(FileNotFoundError) as caught:
        _parity.read_file(path)
    assert caught.value.filename == path
    with pytest.raises(FileNotFoundError) as host:
        open(path, "rb")
    assert (caught.value.errno, caught.value.strerror, caught.value.filename) == (
        host.value.errno, host.value.strerror, host.value.filename)


@pytest.mark.parametrize("raw", [b"d\xe9.py", b"it's \xe9.py", b"new\nline.py"])
def test_a_message_quotes_the_path_as_the_hosts_error_does(api, raw):
    os.mkdir(raw)
    name = os.fsdecode(raw)
    host = str(IsADirectoryError(21, "Is a directory", name))
    assert api.delta_update(AGENT, name) == {"status": "error", "message": f"Chunking failed: {host}"}


def test_the_working_folder_comes_back_as_os_getcwd_gives_it(tmp_path, monkeypatch):
    folder = bytes(tmp_path) + b"/w\xe9rk"
    os.mkdir(folder)
    monkeypatch.chdir(folder)
    assert _parity.current_dir() == os.getcwd() == os.fsdecode(folder)
    assert _parity.absolute("a.py") == os.path.join(os.getcwd(), "a.py")
