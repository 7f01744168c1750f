"""The embedding cache file shared by several processes and hit by kills and
failed writes: every process's entries are kept, and the file stays one the
host's json reads."""
import fcntl
import io
import json
import multiprocessing
import os
import resource
import signal
import sys
import threading
import time

import pytest

from embedding_service import EmbeddingService

embedding = pytest.importorskip("quarrin_mcp.nimbrel.embedding")
Client = embedding.RemoteEmbeddingClient

SPAWN = multiprocessing.get_context("spawn")


def cache_file(folder):
    return os.path.join(str(folder), "embedding_cache.json")


def key(text):
    return Client._get_cache_key(text)


def capture_stderr():
    """The child's printed lines, kept to hand back to the test."""
    sys.stderr = io.StringIO()
    return sys.stderr


def start_children(target, args_list):
    children = [SPAWN.Process(target=target, args=args) for args in args_list]
    for child in children:
        child.start()
    return children


def join_children(children, timeout=300):
    for child in children:
        child.join(timeout)
        if child.is_alive():
            child.kill()
            child.join()
    return [child.exitcode for child in children]


# -- several processes growing one cache


def grow(url, folder, texts, start_together, report):
    err = capture_stderr()
    from quarrin_mcp.nimbrel import embedding as child_embedding

    start_together.wait(300)  # a hang guard: four fresh interpreters start slowly on a loaded machine
    for i in range(0, len(texts), 10):
        # A client of its own for each batch, as short-lived hosts have: the
        # batch's entries are then only in the file once it is saved.
        client = child_embedding.RemoteEmbeddingClient(api_url=url, cache_path=folder)
        if i % 20 == 0:
            for text in texts[i : i + 10]:
                client.embed(text)
        else:
            client.embed_batch(texts[i : i + 10], max_workers=3)
        client.save_cache()  # a save every ten texts, racing the others'
    with open(report, "w") as out:
        out.write(err.getvalue())


@pytest.mark.parametrize("spelling", ["folder", "link"])
def test_processes_growing_one_cache_lose_no_entry(embedding_service, tmp_path, spelling):
    folder = tmp_path / ".embedding_cache"
    folder.mkdir()
    # A large file to start from, so each save that merges takes a while.
    older = {f"{i:016x}": [1.0, float(i)] for i in range(5000)}
    with open(cache_file(folder), "w") as f:
        json.dump(older, f)
    folders = [str(folder)] * 4
    if spelling == "link":  # half of them reach the folder through a link
        (tmp_path / "cache-link").symlink_to(folder)
        folders = [str(folder), str(tmp_path / "cache-link")] * 2
    # Some texts are shared, so two processes may save one key.
    texts = [[f"process {p} text {i}" for i in range(120)] + [f"shared {i}" for i in range(30)] for p in range(4)]
    start_together = SPAWN.Barrier(4)
    reports = [tmp_path / f"report-{p}.txt" for p in range(4)]
    children = start_children(
        grow, [(embedding_service.rest_url, folders[p], texts[p], start_together, str(reports[p])) for p in range(4)]
    )
    assert join_children(children) == [0, 0, 0, 0]
    for report in reports:
        assert "Failed" not in report.read_text()

    with open(cache_file(folder)) as f:
        data = json.load(f)
    wanted = {text for group in texts for text in group}
    assert list(data)[: len(older)] == list(older)
    assert set(data) == set(older) | {key(text) for text in wanted}
    assert all(data[key(text)] == embedding_service.expected(text) for text in wanted)
    # The engine reads back what it wrote, every entry, and appends to it.
    c = Client(api_url=embedding_service.rest_url, cache_path=str(folder))
    assert list(c._cache) == list(data)
    inode = os.stat(cache_file(folder)).st_ino
    c.embed("one more")
    c.save_cache()
    assert os.stat(cache_file(folder)).st_ino == inode
    with open(cache_file(folder)) as f:
        assert list(json.load(f)) == list(data) + [key("one more")]


# -- a kill in the middle of an append


def append_until_killed(url, folder, first):
    capture_stderr()
    from quarrin_mcp.nimbrel import embedding as child_embedding

    client = child_embedding.RemoteEmbeddingClient(api_url=url, cache_path=folder)
    for start in range(first, first + 500, 50):
        client.embed_batch([f"text {i}" for i in range(start, start + 50)], max_workers=8)


def tail_is_open(path):
    """Whether the file's last byte is not the closing brace: an append is
    under way (or was cut short)."""
    try:
        fd = os.open(path, os.O_RDONLY)
    except FileNotFoundError:
        return False
    try:
        size = os.fstat(fd).st_size
        return size > 0 and os.pread(fd, 1, size - 1) != b"}"
    finally:
        os.close(fd)


def test_a_kill_inside_an_append_is_repaired_on_the_next_load(tmp_path, capsys):
    # Large vectors, so each append of a hundred of them takes a while.
    service = EmbeddingService(dimension=1024).start()
    try:
        folder = tmp_path / ".embedding_cache"
        path = cache_file(folder)
        first = Client(api_url=service.rest_url, cache_path=str(folder))
        first.embed_batch([f"text {i}" for i in range(100)], max_workers=8)  # saved whole at 100
        with open(path) as f:
            before = json.load(f)
        torn_rounds = 0
        next_text = 100
        # A kill lands inside an append only by chance, which a loaded machine
        # spoils more often: rounds enough for one, ended at the third.
        for _ in range(24):
            child = SPAWN.Process(target=append_until_killed, args=(service.rest_url, str(folder), next_text))
            child.start()
            while child.is_alive() and not tail_is_open(path):
                time.sleep(0.0002)
            if child.is_alive():
                os.kill(child.pid, signal.SIGKILL)
            child.join()
            next_text += 500
            torn = tail_is_open(path)
            if torn:
                torn_rounds += 1
                with pytest.raises(json.JSONDecodeError), open(path) as f:
                    json.load(f)
            capsys.readouterr()
            inode = os.stat(path).st_ino

            c = Client(api_url=service.rest_url, cache_path=str(folder))
            err = capsys.readouterr().err
            assert ("write cut short" in err) == torn
            assert "Failed" not in err
            with open(path) as f:
                text = f.read()
            data = json.loads(text)  # the host reads it at once, no save needed
            assert text == json.dumps({k: v.tolist() for k, v in c._cache.items()})
            assert list(data) == list(c._cache)
            assert (os.stat(path).st_ino != inode) == torn  # rewritten once, by rename
            assert list(data)[: len(before)] == list(before)  # every entry before the tear
            for i in range(next_text):
                k = key(f"text {i}")
                if k in data:
                    assert data[k] == service.expected(f"text {i}")
            before = data
            if torn_rounds == 3:
                break
        assert torn_rounds >= 1
    finally:
        service.stop()


# -- a failed append


def append_over_the_size_limit(url, folder, report):
    err = capture_stderr()
    from quarrin_mcp.nimbrel import embedding as child_embedding

    client = child_embedding.RemoteEmbeddingClient(api_url=url, cache_path=folder)
    path = cache_file(folder)
    size = os.stat(path).st_size
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    # The host ignores SIGXFSZ: a write past the limit fails with EFBIG.
    assert signal.getsignal(signal.SIGXFSZ) == signal.SIG_IGN
    resource.setrlimit(resource.RLIMIT_FSIZE, (size + 500, hard))
    try:
        client.embed_batch([f"more {i}" for i in range(50)], max_workers=4)  # an append at 100
        after_append = open(path, "rb").read()
        client.save_cache()  # a whole write, which fails too
        after_whole = open(path, "rb").read()
        leftovers = sorted(n for n in os.listdir(folder) if n != "embedding_cache.json")
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
    client.save_cache()
    with open(report, "w") as out:
        json.dump({"err": err.getvalue().splitlines(), "after_append": after_append.decode(),
                   "after_whole": after_whole.decode(), "leftovers": leftovers}, out)


def test_a_failed_append_leaves_the_previous_whole_text(embedding_service, tmp_path, capsys):
    folder = tmp_path / ".embedding_cache"
    path = cache_file(folder)
    first = Client(api_url=embedding_service.rest_url, cache_path=str(folder))
    first.embed_batch([f"first {i}" for i in range(50)], max_workers=4)
    first.save_cache()
    with open(path) as f:
        previous = f.read()
    report = tmp_path / "report.json"
    children = start_children(append_over_the_size_limit, [(embedding_service.rest_url, str(folder), str(report))])
    assert join_children(children) == [0]

    seen = json.loads(report.read_text())
    failure = f"[Embedding] Failed to save cache: [Errno 27] File too large: '{path}'"
    assert [line for line in seen["err"] if "Failed" in line] == [failure, failure]
    assert seen["after_append"] == previous  # put back, byte for byte
    assert seen["after_whole"] == previous
    assert seen["leftovers"] == []  # the failed whole write's temporary file is gone
    with open(path) as f:  # saved whole once the limit was lifted
        data = json.load(f)
    keys = list(data)  # in the order the threads of each batch put them
    assert set(keys[:50]) == {key(f"first {i}") for i in range(50)}
    assert set(keys[50:]) == {key(f"more {i}") for i in range(50)}


# -- a torn file made by hand


WHOLE = json.dumps({"aaaaaaaaaaaaaaaa": [1.0], "bbbbbbbbbbbbbbbb": [0.5, 0.25], "cccccccccccccccc": [2.0, -0.125]})


@pytest.mark.parametrize(
    "torn, kept",
    [
        (WHOLE[: WHOLE.index('"cccc') + 9], 2),  # inside the last key
        (WHOLE[: WHOLE.index("-0.125") + 3], 2),  # inside a number
        (WHOLE[: WHOLE.index(', "cccc') + 1], 2),  # right after a separator
        (WHOLE[:-1], 3),  # only the closing brace missing
        (WHOLE[: WHOLE.index('"cccc') + 9] + "\0" * 7, 2),  # zero bytes of a machine crash
        ("{", 0),
        ('{"aaaaaaaaaaaaaaaa": [1.', 0),
    ],
    ids=["key", "number", "separator", "brace", "zero-filled", "opened", "first-member"],
)
def test_a_torn_file_is_repaired_when_loaded(tmp_path, capsys, torn, kept):
    (tmp_path / "embedding_cache.json").write_text(torn)
    inode = os.stat(cache_file(tmp_path)).st_ino
    c = Client(cache_path=str(tmp_path))
    err = capsys.readouterr().err.splitlines()
    assert err[:2] == [
        f"[Embedding] Cache file ends in a write cut short; kept the {kept} cached embeddings before it, dropped the rest",
        f"[Embedding] Loaded {kept} cached embeddings",
    ]
    expected = dict(list(json.loads(WHOLE).items())[:kept])
    assert (tmp_path / "embedding_cache.json").read_text() == json.dumps(expected)
    repaired = os.stat(cache_file(tmp_path)).st_ino
    assert repaired != inode  # rewritten by rename, never in place
    assert os.listdir(tmp_path) == ["embedding_cache.json"]
    assert list(c._cache) == list(expected)
    # Loading again finds the file whole and writes nothing.
    c._load_cache()
    assert "cut short" not in capsys.readouterr().err
    assert os.stat(cache_file(tmp_path)).st_ino == repaired


def load_under_a_size_limit(folder, report):
    err = capture_stderr()
    from quarrin_mcp.nimbrel import embedding as child_embedding

    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (10, hard))
    try:
        client = child_embedding.RemoteEmbeddingClient(cache_path=folder)
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
    with open(report, "w") as out:
        json.dump({"err": err.getvalue().splitlines(), "keys": list(client._cache)}, out)


def test_a_repair_that_fails_is_reported_and_the_entries_still_load(tmp_path):
    torn = WHOLE[: WHOLE.index('"cccc') + 9]
    (tmp_path / "embedding_cache.json").write_text(torn)
    report = tmp_path.parent / f"{tmp_path.name}-report.json"
    assert join_children(start_children(load_under_a_size_limit, [(str(tmp_path), str(report))])) == [0]
    seen = json.loads(report.read_text())
    assert seen["err"][:3] == [
        "[Embedding] Cache file ends in a write cut short; kept the 2 cached embeddings before it, dropped the rest",
        f"[Embedding] Failed to save cache: [Errno 27] File too large: '{cache_file(tmp_path)}'",
        "[Embedding] Loaded 2 cached embeddings",
    ]
    assert seen["keys"] == ["aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb"]
    assert (tmp_path / "embedding_cache.json").read_text() == torn  # left for the next save
    assert os.listdir(tmp_path) == ["embedding_cache.json"]


def test_an_append_under_way_is_waited_for_not_repaired(tmp_path, capsys):
    path = tmp_path / "embedding_cache.json"
    path.write_text(WHOLE[: WHOLE.index('"cccc') + 9])  # another process is appending
    inode = os.stat(path).st_ino
    writer = os.open(tmp_path, os.O_RDONLY)
    fcntl.flock(writer, fcntl.LOCK_EX)  # that process's save lock
    try:
        loaded = []
        reader = threading.Thread(target=lambda: loaded.append(Client(cache_path=str(tmp_path))))
        reader.start()
        reader.join(0.3)
        assert reader.is_alive()  # the torn look sends it to wait for the writer
        with open(path, "r+") as f:  # the append ends, in place
            f.write(WHOLE)
    finally:
        fcntl.flock(writer, fcntl.LOCK_UN)
        os.close(writer)
    reader.join(120)  # a hang guard
    assert capsys.readouterr().err.splitlines()[0] == "[Embedding] Loaded 3 cached embeddings"
    assert list(loaded[0]._cache) == list(json.loads(WHOLE))
    assert path.read_text() == WHOLE and os.stat(path).st_ino == inode  # nothing rewritten
