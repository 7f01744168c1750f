"""File utilities: atomic writes, reads as the host's open() gives them,
moving a bad file aside, identities, folders and streaming hashes."""
import errno
import hashlib
import itertools
import os
import pathlib
import re
import shutil
import stat
import subprocess
import sys
import textwrap
import threading

import pytest
from hypothesis import given, settings, strategies as st

from quarrin_mcp import _parity



def _permission_checks_apply():
    """False for a process that bypasses file permissions (root, or a
    process with CAP_DAC_OVERRIDE)."""
    import tempfile
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o500)
        try:
            open(os.path.join(folder, "probe"), "wb").close()
        except PermissionError:
            return True
        finally:
            os.chmod(folder, 0o700)
    return False


needs_permission_checks = pytest.mark.skipif(
    not _permission_checks_apply(), reason="this process bypasses file permissions")

# Bytes at the edges of the UTF-8 ranges: ASCII, newlines, continuation
# bytes, overlong and surrogate leads, the last valid and the invalid leads.
_EDGE_BYTES = [0x41, 0x0D, 0x0A, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
               0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF]

# Random bytes that often look like UTF-8: whole characters, their pieces,
# and lone edge bytes, so the decoder meets every kind of bad sequence.
_utf8_pieces = st.one_of(
    st.text(max_size=4).map(lambda s: s.encode()),
    st.text(min_size=1, max_size=1).map(lambda s: s.encode()).flatmap(
        lambda b: st.integers(0, len(b)).map(lambda n: b[:n])),
    st.sampled_from([bytes([b]) for b in _EDGE_BYTES] + [b"\r\n", b"\r", b"\xef\xbb\xbf"]),
    st.binary(max_size=3),
)
_mixed_bytes = st.lists(_utf8_pieces, max_size=12).map(b"".join)


def _host_error_text(data):
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as e:
        return str(e)
    return None


def test_decoding_equals_the_host_on_every_short_edge_sequence():
    for n in range(1, 5):
        for combo in itertools.product(_EDGE_BYTES, repeat=n):
            data = bytes(combo)
            assert _parity.decode_utf8_replace(data) == data.decode("utf-8", "replace").encode(), data
            expected_error = _host_error_text(data)
            assert _parity.is_valid_utf8(data) == (expected_error is None), data
            if expected_error is not None:
                with pytest.raises(ValueError) as info:
                    _parity.check_utf8(data)
                assert str(info.value) == expected_error


@settings(max_examples=600)
@given(_mixed_bytes)
def test_decoding_equals_the_host_on_random_bytes(data):
    assert _parity.decode_utf8_replace(data) == data.decode("utf-8", "replace").encode()
    expected_error = _host_error_text(data)
    assert _parity.is_valid_utf8(data) == (expected_error is None)
    if expected_error is None:
        _parity.check_utf8(data)
    else:
        with pytest.raises(ValueError) as info:
            _parity.check_utf8(data)
        assert str(info.value) == expected_error


@pytest.mark.parametrize(
    "text, expected",
    [("a\r\nb", "a\nb"), ("a\rb", "a\nb"), ("\r\r\n\n\r", "\n\n\n\n"), ("\n\r", "\n\n"), ("é\r", "é\n")],
)
def test_translate_newlines(text, expected):
    assert _parity.translate_newlines(text) == expected


@settings(max_examples=150)
@given(data=_mixed_bytes)
def test_read_text_equals_host_open_with_replace(tmp_path_factory, data):
    path = tmp_path_factory.mktemp("rt") / "f.txt"
    path.write_bytes(data)
    with open(path, encoding="utf-8", errors="replace") as f:
        assert _parity.read_text(str(path)) == f.read()
    assert _parity.read_file(str(path)) == data


@pytest.mark.parametrize(
    "data",
    [b"\xef\xbb\xbfbom\r\nkept", b"a\r", b"\r\n\r\n", b"x\xe2\x82\r\n", b"", b"\xed\xa0\x80\r"],
)
def test_read_text_keeps_the_bom_and_translates_newlines(tmp_path, data):
    path = tmp_path / "f.txt"
    path.write_bytes(data)
    with open(path, encoding="utf-8", errors="replace") as f:
        assert _parity.read_text(str(path)) == f.read()


def test_read_text_strict_raises_the_host_message(tmp_path):
    good = tmp_path / "good.txt"
    good.write_bytes("é\r\nz".encode())
    assert _parity.read_text_strict(str(good)) == "é\nz"
    bad = tmp_path / "bad.txt"
    bad.write_bytes(b"ok\r\n\xc3(")
    with pytest.raises(ValueError) as info:
        _parity.read_text_strict(str(bad))
    with pytest.raises(UnicodeDecodeError) as host:
        with open(bad, encoding="utf-8") as f:
            f.read()
    assert str(info.value) == str(host.value)


@pytest.mark.parametrize("reader", ["read_file", "read_text", "read_text_strict"])
def test_read_errors_are_the_host_errors(tmp_path, reader):
    read = getattr(_parity, reader)
    missing = str(tmp_path / "missing")
    with pytest.raises(FileNotFoundError) as info:
        read(missing)
    assert (info.value.errno, info.value.filename) == (errno.ENOENT, missing)
    with pytest.raises(IsADirectoryError) as info:
        read(str(tmp_path))
    assert (info.value.errno, info.value.filename) == (errno.EISDIR, str(tmp_path))
    with pytest.raises(ValueError, match="^embedded null byte$"):
        read(str(tmp_path / "a\0b"))


def _leftovers(folder):
    return [n for n in os.listdir(folder) if ".tmp-" in n]


def test_write_file_atomic_creates_and_replaces(tmp_path):
    target = tmp_path / "state.json"
    _parity.write_file_atomic(str(target), b"first")
    assert target.read_bytes() == b"first"
    _parity.write_file_atomic(str(target), b"")
    assert target.read_bytes() == b""
    big = os.urandom(3 * 1024 * 1024)
    _parity.write_file_atomic(str(target), big, fsync=True)
    assert target.read_bytes() == big
    assert _leftovers(tmp_path) == []


def test_write_file_atomic_modes(tmp_path):
    umask = os.umask(0o022)
    try:
        fresh = tmp_path / "fresh"
        _parity.write_file_atomic(str(fresh), b"x")
        assert stat.S_IMODE(fresh.stat().st_mode) == 0o644  # 0666 less the umask
        kept = tmp_path / "kept"
        kept.write_bytes(b"old")
        os.chmod(kept, 0o600)
        _parity.write_file_atomic(str(kept), b"new")
        assert stat.S_IMODE(kept.stat().st_mode) == 0o600
    finally:
        os.umask(umask)


def test_write_file_atomic_replaces_a_symlink_instead_of_following_it(tmp_path):
    real = tmp_path / "real"
    real.write_bytes(b"real")
    link = tmp_path / "link"
    link.symlink_to(real)
    _parity.write_file_atomic(str(link), b"new")
    assert not link.is_symlink() and link.read_bytes() == b"new"
    assert real.read_bytes() == b"real"


def test_failed_rename_leaves_no_temp_file(tmp_path):
    # The temporary file is written, then the rename over a folder fails.
    target = tmp_path / "taken"
    target.mkdir()
    (target / "inside").write_bytes(b"keep")
    with pytest.raises(OSError) as info:
        _parity.write_file_atomic(str(target), b"data")
    assert info.value.errno in (errno.EISDIR, errno.ENOTEMPTY, errno.EEXIST)
    assert info.value.filename == str(target)
    assert (target / "inside").read_bytes() == b"keep"
    assert _leftovers(tmp_path) == []


def test_failed_write_keeps_the_old_file(tmp_path):
    # A file-size limit makes the write of the temporary file fail half way
    # (EFBIG); the old file must be untouched and the temporary file gone.
    target = tmp_path / "state.json"
    target.write_bytes(b"old contents")
    script = textwrap.dedent(f"""
        import resource, signal
        from quarrin_mcp import _parity
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.RLIM_INFINITY))
        try:
            _parity.write_file_atomic({str(target)!r}, b"n" * 100000)
        except OSError as e:
            print(e.errno, e.filename)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         env=dict(os.environ), check=True).stdout
    assert out.split() == [str(errno.EFBIG), str(target)]
    assert target.read_bytes() == b"old contents"
    assert _leftovers(tmp_path) == []


@pytest.mark.parametrize(
    "name, exc_type", [("missing/f", FileNotFoundError), ("folder/", IsADirectoryError)]
)
def test_write_file_atomic_errors(tmp_path, name, exc_type):
    (tmp_path / "folder").mkdir()
    path = str(tmp_path / name) if not name.endswith("/") else str(tmp_path / name) + "/"
    with pytest.raises(exc_type) as info:
        _parity.write_file_atomic(path, b"x")
    assert info.value.filename == path


@needs_permission_checks
def test_write_file_atomic_into_a_read_only_folder(tmp_path):
    folder = tmp_path / "ro"
    folder.mkdir()
    (folder / "f").write_bytes(b"old")
    folder.chmod(0o500)
    try:
        with pytest.raises(PermissionError):
            _parity.write_file_atomic(str(folder / "f"), b"new")
        assert (folder / "f").read_bytes() == b"old"
    finally:
        folder.chmod(0o700)


def test_write_file_atomic_checks_arguments(tmp_path):
    with pytest.raises(TypeError, match="^data must be bytes, not str$"):
        _parity.write_file_atomic(str(tmp_path / "f"), "text")
    with pytest.raises(ValueError, match="^embedded null byte$"):
        _parity.write_file_atomic(str(tmp_path / "a\0"), b"x")
    assert os.listdir(tmp_path) == []


def test_concurrent_writers_each_leave_a_whole_file(tmp_path):
    target = str(tmp_path / "shared")
    payloads = [bytes([65 + i]) * 200000 for i in range(4)]

    def writer(data):
        for _ in range(20):
            _parity.write_file_atomic(target, data)

    threads = [threading.Thread(target=writer, args=(p,)) for p in payloads]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert pathlib.Path(target).read_bytes() in payloads
    assert _leftovers(tmp_path) == []


_STAMP = re.compile(r"\.corrupt-\d{8}T\d{6}\.\d{6}$")


def test_move_aside_keeps_the_contents_under_a_new_name(tmp_path):
    bad = tmp_path / "agent.json"
    bad.write_bytes(b"{not json")
    moved = _parity.move_aside(str(bad))
    assert moved.startswith(str(bad) + ".corrupt-") and _STAMP.search(moved)
    assert not bad.exists()
    assert pathlib.Path(moved).read_bytes() == b"{not json"


def test_move_aside_numbers_a_taken_name(tmp_path):
    bad = tmp_path / "a.json"
    names = []
    for n in range(3):
        bad.write_bytes(b"v%d" % n)
        names.append(_parity.move_aside_with_stamp(str(bad), "20261214T153012.123456"))
    base = str(bad) + ".corrupt-20261214T153012.123456"
    assert names == [base, base + ".1", base + ".2"]
    assert [pathlib.Path(n).read_bytes() for n in names] == [b"v0", b"v1", b"v2"]


def test_move_aside_of_a_missing_file(tmp_path):
    with pytest.raises(FileNotFoundError) as info:
        _parity.move_aside(str(tmp_path / "none"))
    assert info.value.filename == str(tmp_path / "none")


def test_identity_matches_stat_and_changes_on_rewrite(tmp_path):
    f = tmp_path / "f"
    assert _parity.file_identity(str(f)) is None
    assert _parity.file_identity(str(f / "below")) is None
    _parity.write_file_atomic(str(f), b"same size")
    st1 = os.stat(f)
    first = _parity.file_identity(str(f))
    assert first == (st1.st_dev, st1.st_ino, st1.st_size, st1.st_mtime_ns)
    assert _parity.file_identity(str(f)) == first
    _parity.write_file_atomic(str(f), b"SAME SIZE")
    assert _parity.file_identity(str(f)) != first


@needs_permission_checks
def test_identity_raises_when_it_cannot_look(tmp_path):
    locked = tmp_path / "locked"
    locked.mkdir()
    (locked / "f").write_bytes(b"x")
    locked.chmod(0)
    try:
        with pytest.raises(PermissionError):
            _parity.file_identity(str(locked / "f"))
    finally:
        locked.chmod(0o700)


@pytest.fixture
def zoo(tmp_path):
    """A folder with one of each kind of entry."""
    (tmp_path / "file").write_bytes(b"x")
    (tmp_path / "dir").mkdir()
    (tmp_path / "link_file").symlink_to(tmp_path / "file")
    (tmp_path / "link_dir").symlink_to(tmp_path / "dir")
    (tmp_path / "dangling").symlink_to(tmp_path / "nowhere")
    os.mkfifo(tmp_path / "fifo")
    return tmp_path


def test_predicates_equal_os_path(zoo):
    names = ["file", "dir", "link_file", "link_dir", "dangling", "fifo", "missing", "file/below", "a\0b"]
    for name in names:
        p = str(zoo / name)
        assert _parity.is_regular_file(p) == os.path.isfile(p), name
        assert _parity.is_dir(p) == os.path.isdir(p), name
        assert _parity.exists(p) == os.path.exists(p), name


def test_list_dir_equals_os_listdir(zoo):
    (zoo / "é ü").write_bytes(b"")
    assert sorted(_parity.list_dir(str(zoo))) == sorted(os.listdir(zoo))
    assert _parity.list_dir_sorted(str(zoo)) == sorted(os.listdir(zoo))
    with pytest.raises(NotADirectoryError) as info:
        _parity.list_dir(str(zoo / "file"))
    assert info.value.filename == str(zoo / "file")
    with pytest.raises(FileNotFoundError):
        _parity.list_dir(str(zoo / "missing"))


def test_make_dirs_is_os_makedirs(tmp_path):
    deep = tmp_path / "a" / "b" / "c"
    _parity.make_dirs(str(deep))
    assert deep.is_dir()
    with pytest.raises(FileExistsError) as info:
        _parity.make_dirs(str(deep))
    assert info.value.filename == str(deep)
    _parity.make_dirs(str(deep), exist_ok=True)
    _parity.make_dirs(str(tmp_path / "x" / "y") + "/", exist_ok=False)
    assert (tmp_path / "x" / "y").is_dir()
    _parity.make_dirs(str(tmp_path / "p" / "q" / "."))
    assert (tmp_path / "p" / "q").is_dir()
    (tmp_path / "file").write_bytes(b"")
    with pytest.raises(FileExistsError):
        _parity.make_dirs(str(tmp_path / "file"), exist_ok=True)
    with pytest.raises(NotADirectoryError) as info:
        _parity.make_dirs(str(tmp_path / "file" / "sub"))
    assert info.value.filename == str(tmp_path / "file" / "sub")


def test_make_dir_is_one_level(tmp_path):
    _parity.make_dir(str(tmp_path / "one"))
    _parity.make_dir(str(tmp_path / "one"), exist_ok=True)
    with pytest.raises(FileExistsError):
        _parity.make_dir(str(tmp_path / "one"))
    with pytest.raises(FileNotFoundError) as info:
        _parity.make_dir(str(tmp_path / "no" / "two"), exist_ok=True)
    assert info.value.filename == str(tmp_path / "no" / "two")


def test_remove_tree_never_follows_links(tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "precious").write_bytes(b"keep")
    tree = tmp_path / "tree"
    (tree / "a" / "b").mkdir(parents=True)
    (tree / "a" / "b" / "f").write_bytes(b"x")
    (tree / "a" / "to_outside").symlink_to(outside)
    (tree / "a" / "to_precious").symlink_to(outside / "precious")
    os.mkfifo(tree / "fifo")
    _parity.remove_tree(str(tree))
    assert not tree.exists()
    assert (outside / "precious").read_bytes() == b"keep"


def test_remove_tree_errors(tmp_path):
    (tmp_path / "dir").mkdir()
    (tmp_path / "link").symlink_to(tmp_path / "dir")
    (tmp_path / "file").write_bytes(b"")
    with pytest.raises(OSError, match="Cannot call rmtree on a symbolic link"):
        _parity.remove_tree(str(tmp_path / "link"))
    assert (tmp_path / "dir").is_dir()
    with pytest.raises(NotADirectoryError) as info:
        _parity.remove_tree(str(tmp_path / "file"))
    assert info.value.filename == str(tmp_path / "file")
    with pytest.raises(FileNotFoundError):
        _parity.remove_tree(str(tmp_path / "missing"))
    _parity.remove_tree(str(tmp_path / "missing"), ignore_errors=True)


@needs_permission_checks
def test_remove_tree_ignore_errors_removes_what_it_can(tmp_path):
    tree = tmp_path / "tree"
    (tree / "locked").mkdir(parents=True)
    (tree / "locked" / "f").write_bytes(b"")
    (tree / "free").write_bytes(b"")
    (tree / "locked").chmod(0o500)
    try:
        with pytest.raises(PermissionError) as info:
            _parity.remove_tree(str(tree))
        assert info.value.filename == str(tree / "locked" / "f")
        _parity.remove_tree(str(tree), ignore_errors=True)
        assert not (tree / "free").exists() and (tree / "locked" / "f").exists()
    finally:
        (tree / "locked").chmod(0o700)


def test_remove_file(tmp_path):
    f = tmp_path / "f"
    f.write_bytes(b"")
    _parity.remove_file(str(f))
    assert not f.exists()
    with pytest.raises(FileNotFoundError) as info:
        _parity.remove_file(str(f))
    assert info.value.filename == str(f)
    _parity.remove_file(str(f), missing_ok=True)
    with pytest.raises(IsADirectoryError):
        _parity.remove_file(str(tmp_path), missing_ok=True)


@pytest.mark.parametrize("size", [0, 1, 65535, 65536, 65537, 1000003])
def test_sha256_file_hex_streams_regular_files(tmp_path, size):
    data = os.urandom(size)
    f = tmp_path / "f"
    f.write_bytes(data)
    assert _parity.sha256_file_hex(str(f)) == hashlib.sha256(data).hexdigest()
    (tmp_path / "link").symlink_to(f)
    assert _parity.sha256_file_hex(str(tmp_path / "link")) == hashlib.sha256(data).hexdigest()


def _returns_promptly(fn, *args):
    """Runs fn in a daemon thread; a call that blocks on a FIFO never returns."""
    result = {}
    t = threading.Thread(target=lambda: result.setdefault("value", fn(*args)), daemon=True)
    t.start()
    t.join(120)  # a hang guard: a loaded machine's slow call is no block
    assert not t.is_alive(), f"{fn.__name__} blocked"
    return result["value"]


def test_special_files_are_never_read(zoo):
    assert _returns_promptly(_parity.sha256_file_hex, str(zoo / "fifo")) is None
    assert _returns_promptly(_parity.is_regular_file, str(zoo / "fifo")) is False
    assert _parity.sha256_file_hex(str(zoo / "dir")) is None
    assert _parity.sha256_file_hex("/dev/null") is None
    with pytest.raises(FileNotFoundError) as info:
        _parity.sha256_file_hex(str(zoo / "dangling"))
    assert info.value.filename == str(zoo / "dangling")


# Each file function against the host function it stands for: a path with a
# NUL byte is refused with that function's own message, which names the
# function from CPython 3.13 on (open() never does).
NUL_REFUSALS = [
    (lambda p: _parity.read_file(p), lambda p: open(p, "rb").read()),
    (lambda p: _parity.write_file_atomic(p, b"x"), lambda p: open(p, "wb")),
    (lambda p: _parity.sha256_file_hex(p), lambda p: open(p, "rb")),
    (lambda p: _parity.file_identity(p), os.stat),
    (lambda p: _parity.make_dir(p, False), os.mkdir),
    (lambda p: _parity.make_dirs(p, True), lambda p: os.makedirs(p, exist_ok=True)),
    (lambda p: _parity.list_dir(p), os.listdir),
    (lambda p: _parity.remove_tree(p, False), shutil.rmtree),
    (lambda p: _parity.remove_file(p, False), os.remove),
    (lambda p: _parity.remove_file(p, True), lambda p: pathlib.Path(p).unlink(missing_ok=True)),
    (lambda p: _parity.move_aside(p), lambda p: os.rename(p, p + ".corrupt")),
]


@pytest.mark.parametrize("ours, host", NUL_REFUSALS)
def test_a_nul_in_a_path_is_refused_as_the_host_refuses_it(tmp_path, ours, host):
    path = str(tmp_path / "a\0b")
    with pytest.raises(ValueError) as want:
        host(path)
    with pytest.raises(ValueError) as got:
        ours(path)
    assert str(got.value) == str(want.value)
    assert os.listdir(tmp_path) == []
