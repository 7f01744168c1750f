"""One round of tests/test_processes_fork_after_start.py, in a fresh
interpreter: the call that first starts a thread of the engine, a fork as
soon as it returns, and a child that starts a thread of its own.

    python3 fork_after_start_child.py replace FOLDER BOUND
    python3 fork_after_start_child.py pool URL BOUND

"replace" replaces a file for the first time in the process, which starts
the background closer of replaced files; "pool" hands a batch of
embeddings to more worker threads than the pool keeps, against a service
that refuses every connection. Prints one line: "ended" when the child
ended within BOUND seconds with status 0, "hung" when it had to be killed,
else "failed STATUS".
"""
import os
import signal
import sys
import threading
import time

mode, where, bound = sys.argv[1], sys.argv[2], float(sys.argv[3])
if mode == "replace":
    from quarrin_mcp import _parity

    path = os.path.join(where, "store.json")
    _parity.write_file_atomic(path, b"first")

    def call():
        _parity.write_file_atomic(path, b"second")
else:
    import contextlib
    import io

    from quarrin_mcp.nimbrel.embedding import RemoteEmbeddingClient

    with contextlib.redirect_stderr(io.StringIO()):
        client = RemoteEmbeddingClient(api_url=where, cache_embeddings=False, timeout=5)

    def call():
        with contextlib.redirect_stderr(io.StringIO()):
            client.embed_batch([f"text {n}" for n in range(24)], max_workers=24)

call()
pid = os.fork()
if pid == 0:
    # What the host does with threads of its own: start() returns once the
    # new thread runs, so its start is over before the child goes on.
    thread = threading.Thread(target=lambda: None)
    thread.start()
    thread.join()
    os._exit(0)

deadline = time.monotonic() + bound
while True:
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        code = os.waitstatus_to_exitcode(status)
        print("ended" if code == 0 else f"failed {code}")
        break
    if time.monotonic() > deadline:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        print("hung")
        break
    time.sleep(0.002)
