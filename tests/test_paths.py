"""Lexical paths equal the host's posixpath and pathlib results."""
import itertools
import os
import pathlib
import posixpath

import pytest
from hypothesis import given, settings, strategies as st

from quarrin_mcp import _parity

# Paths built from the pieces that matter: separators, dots, names, and
# now and then a non-ASCII or odd character.
_segment = st.sampled_from(["", ".", "..", "...", "a", "b.txt", ".hidden", "x.", "é", "a b", "\t"])
_paths = st.lists(_segment, max_size=8).map("/".join) | st.text(
    alphabet=st.sampled_from("/.ab é"), max_size=12
)

# Every path up to 8 characters over "/", "." and "a": all arrangements of
# roots, empty, ".", ".." and "..." segments and names.
_ALL_SHORT = ["".join(p) for n in range(9) for p in itertools.product("/.a", repeat=n)]


def test_lexical_functions_equal_the_host_on_every_short_path():
    for path in _ALL_SHORT:
        got = _parity.normalize_path(path)
        assert (path, got) == (path, posixpath.normpath(path))
        assert _parity.normalize_path(got) == got
        assert (path, _parity.pure_path_str(path)) == (path, str(pathlib.PurePosixPath(path)))
        assert _parity.splitext(path) == posixpath.splitext(path)
        assert _parity.dirname(path) == posixpath.dirname(path)
        assert _parity.basename(path) == posixpath.basename(path)
        for cwd in ("/w", "//w/", ""):
            assert _parity.absolute(path, cwd) == str(pathlib.PurePosixPath(cwd, path))


@settings(max_examples=500)
@given(_paths)
def test_normalize_path_is_posixpath_normpath(path):
    got = _parity.normalize_path(path)
    assert got == posixpath.normpath(path)
    assert _parity.normalize_path(got) == got


@pytest.mark.parametrize(
    "path, expected",
    [
        ("", "."),
        ("/", "/"),
        ("//", "//"),
        ("///", "/"),
        ("//a/../..", "//"),
        ("/../a", "/a"),
        ("../a/..", ".."),
        ("a/../../b", "../b"),
        ("../../x/../..", "../../.."),
        ("a/./b//c/", "a/b/c"),
        ("A/B", "A/B"),
    ],
)
def test_normalize_path_edge_cases(path, expected):
    assert _parity.normalize_path(path) == expected


@settings(max_examples=300)
@given(_paths)
def test_split_and_join_are_os_path(path):
    assert _parity.splitext(path) == posixpath.splitext(path)
    assert _parity.basename(path) == posixpath.basename(path)
    assert _parity.dirname(path) == posixpath.dirname(path)
    assert _parity.is_absolute(path) == posixpath.isabs(path)


@settings(max_examples=300)
@given(_paths, st.lists(_paths, max_size=4))
def test_path_join_is_os_path_join(first, rest):
    assert _parity.path_join(first, rest) == posixpath.join(first, *rest)


@pytest.mark.parametrize(
    "path, root, ext",
    [(".bashrc", ".bashrc", ""), ("..x", "..x", ""), ("a/.b.c", "a/.b", ".c"), ("a.b/c", "a.b/c", ""),
     ("x.", "x", "."), ("a/b.tar.gz", "a/b.tar", ".gz")],
)
def test_splitext_leading_dots_are_not_an_extension(path, root, ext):
    assert _parity.splitext(path) == (root, ext)


@settings(max_examples=300)
@given(_paths)
def test_pure_path_str_is_pathlib(path):
    assert _parity.pure_path_str(path) == str(pathlib.PurePosixPath(path))


@settings(max_examples=300)
@given(_paths, _paths)
def test_absolute_with_given_cwd_is_pathlib(path, cwd):
    # Path(p).absolute() is Path(cwd, p) for a relative p, else Path(p).
    assert _parity.absolute(path, cwd) == str(pathlib.PurePosixPath(cwd, path))


@pytest.mark.parametrize("path", ["", ".", "a/../b/./", "//x", "/tmp//y/", "..", "a b/é"])
def test_absolute_with_process_cwd_is_pathlib(path):
    assert _parity.absolute(path) == str(pathlib.Path(path).absolute())


def test_current_dir_is_getcwd_and_raises_when_removed(tmp_path):
    assert _parity.current_dir() == os.getcwd()
    gone = tmp_path / "gone"
    gone.mkdir()
    old = os.getcwd()
    os.chdir(gone)
    try:
        gone.rmdir()
        with pytest.raises(FileNotFoundError) as info:
            _parity.current_dir()
        assert info.value.filename is None
        with pytest.raises(FileNotFoundError):
            _parity.absolute("x")
        assert _parity.absolute("/abs/./x") == "/abs/x"
    finally:
        os.chdir(old)


def test_path_arguments_are_checked():
    with pytest.raises(TypeError, match="^path must be str, not bytes$"):
        _parity.normalize_path(b"a")
    with pytest.raises(TypeError, match="^rest must be list, not tuple$"):
        _parity.path_join("a", ("b",))
