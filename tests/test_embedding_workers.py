"""The threads embed_batch runs on: the calling thread and workers kept
between calls (named "quarrin-worker"), at most 16 of them waiting, several
calls at once each with its own texts, and a forked child or an exiting host
served as well."""
import json
import os
import signal
import subprocess
import sys
import threading
import time
import warnings

import pytest

from embedding_service import Reply

embedding = pytest.importorskip("quarrin_mcp.nimbrel.embedding")
Client = embedding.RemoteEmbeddingClient

WORKER_NAME = "quarrin-worker"
MAX_IDLE = 16
TIMEOUT = 300  # seconds a child process or a scripted wait may take at most


def make(url, capsys, **kwargs):
    c = Client(api_url=url, **kwargs)
    capsys.readouterr()
    return c


def worker_threads():
    """The kernel's ids of this process's embedding workers."""
    tids = set()
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/comm") as f:
                if f.read().strip() == WORKER_NAME:
                    tids.add(int(task))
        except (FileNotFoundError, ProcessLookupError):  # it ended meanwhile (ESRCH while reading)
            pass
    return tids


def settled_workers():
    """worker_threads() once the threads beyond the idle bound are gone
    from the kernel's list: they have ended by the time their call returns,
    but the kernel may list an ended thread a moment longer."""
    deadline = time.monotonic() + TIMEOUT
    while len(tids := worker_threads()) > MAX_IDLE and time.monotonic() < deadline:
        time.sleep(0.01)
    return tids


def all_at_once(count):
    """A service handler that answers no request before `count` of them are
    in: the call that sends them must have that many workers at once."""
    seen = []  # the workers counted when the last request came in
    barrier = threading.Barrier(count, action=lambda: seen.append(len(worker_threads())))

    def handler(request):
        barrier.wait(TIMEOUT)
        return None  # the usual answer

    return handler, seen


@pytest.mark.parametrize("workers", [1, 3, 50])
def test_results_and_lines_whatever_the_workers(embedding_service, capsys, workers):
    c = make(embedding_service.rest_url, capsys)
    hit = c.embed("cached")
    texts = ["one", "cached", "bad", "two", "three", "four", "five", "six"]
    embedding_service.handler = lambda r: Reply(status=503) if r.json()["inputs"] == "bad" else None
    vectors = c.embed_batch(texts, max_workers=workers)
    assert vectors[1] is hit and vectors[2].tolist() == [0.0] * 8
    assert [v.tolist() for i, v in enumerate(vectors) if i != 2] == [
        embedding_service.expected(t) for i, t in enumerate(texts) if i != 2
    ]
    assert capsys.readouterr().err.splitlines() == [
        f"[Embedding] Batch embedding 8 texts with {workers} workers...",
        "[Embedding] API HTTP error 503: Service Unavailable",
    ]
    assert embedding_service.max_in_flight <= min(workers, 7)


def test_workers_are_kept_between_calls(embedding_service, capsys):
    c = make(embedding_service.rest_url, capsys)
    c.embed_batch(["first a", "first b", "first c", "first d"], max_workers=4)
    kept = settled_workers()
    assert 3 <= len(kept) <= MAX_IDLE  # the calling thread is the fourth
    for call in range(20):
        texts = [f"call {call} text {i}" for i in range(4)] + ["first a"]  # asked for, and cached
        vectors = c.embed_batch(texts, max_workers=4)
        assert [v.tolist() for v in vectors] == [embedding_service.expected(t) for t in texts]
        assert worker_threads() <= kept  # no thread started
    assert "Batch embedding 5 texts with 4 workers" in capsys.readouterr().err


def test_a_wide_call_gets_its_workers_and_leaves_at_most_the_bound_waiting(embedding_service, capsys):
    width = MAX_IDLE + 8
    embedding_service.handler, seen = all_at_once(width)
    c = make(embedding_service.rest_url, capsys, timeout=TIMEOUT)
    texts = [f"wide {i}" for i in range(width)]
    vectors = c.embed_batch(texts, max_workers=width)
    assert [v.tolist() for v in vectors] == [embedding_service.expected(t) for t in texts]
    assert embedding_service.max_in_flight == width and seen[0] >= width - 1  # and the calling thread
    assert len(settled_workers()) <= MAX_IDLE


def test_concurrent_calls_each_get_their_own_texts(embedding_service, capsys):
    callers, workers = 4, 3
    # Every worker of every call has a request out at once.
    embedding_service.handler, _ = all_at_once(callers * workers)
    c = make(embedding_service.rest_url, capsys, timeout=TIMEOUT)
    results = {}

    def call(n):
        texts = [f"caller {n} text {i}" for i in range(workers)]
        results[n] = (texts, c.embed_batch(texts, max_workers=workers))

    threads = [threading.Thread(target=call, args=(n,)) for n in range(callers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(results) == list(range(callers))
    for texts, vectors in results.values():
        assert [v.tolist() for v in vectors] == [embedding_service.expected(t) for t in texts]
    assert embedding_service.max_in_flight == callers * workers
    assert capsys.readouterr().err.splitlines() == ["[Embedding] Batch embedding 3 texts with 3 workers..."] * callers


def wait_child(pid):
    """The child's exit code; a child still running after TIMEOUT is
    killed and fails the test."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    pytest.fail(f"child {pid} still running after {TIMEOUT} s")


def test_a_forked_child_embeds_on_workers_of_its_own(embedding_service, capsys):
    c = make(embedding_service.rest_url, capsys)
    c.embed_batch(["parent 1", "parent 2"], max_workers=2)
    parent_workers = settled_workers()
    assert parent_workers
    texts = [f"child {i}" for i in range(6)]
    read_end, write_end = os.pipe()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # forking with threads
        pid = os.fork()
    if pid == 0:
        code = 1
        try:
            os.close(read_end)
            at_start = worker_threads()
            vectors = c.embed_batch(texts, max_workers=3)
            report = {"at_start": len(at_start), "vectors": [v.tolist() for v in vectors],
                      "workers": len(worker_threads())}
            os.write(write_end, json.dumps(report).encode())
            code = 0
        finally:
            os._exit(code)
    os.close(write_end)
    assert wait_child(pid) == 0
    with os.fdopen(read_end) as f:
        report = json.loads(f.read())
    assert report["at_start"] == 0  # none of the parent's
    assert report["vectors"] == [embedding_service.expected(t) for t in texts]
    assert report["workers"] == 2  # and the calling thread
    # The parent's workers still serve it.
    again = ["parent 3", "parent 4"]
    assert [v.tolist() for v in c.embed_batch(again, max_workers=2)] == [embedding_service.expected(t) for t in again]
    assert worker_threads() <= parent_workers


def test_the_host_exits_while_workers_wait(embedding_service):
    script = (
        "from quarrin_mcp.nimbrel import embedding\n"
        f"c = embedding.RemoteEmbeddingClient(api_url={embedding_service.rest_url!r})\n"
        "print(len(c.embed_batch(['a', 'b', 'c'], max_workers=3)))\n"
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=TIMEOUT)
    assert (done.returncode, done.stdout) == (0, "3\n"), done.stderr
