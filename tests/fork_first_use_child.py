"""A fresh interpreter whose threads make the process's first calls of one
half of the engine while its main thread forks, again and again.

    python fork_first_use_child.py WORKLOAD FOLDER

The first call of each half makes the engine's process-wide state (compiled
patterns, word tables, registries, the worker pool, the embedding client's
set-up), and the forks land while other threads are inside that making.
Every forked child runs the same workload itself, over folders of its own,
and exits; a child that has not ended after CHILD_TIMEOUT seconds is killed
and counted as hung. Prints one JSON line: {"forks", "hung", "failed",
"errors"}.

The embedding endpoint comes from the environment (REMOTE_EMBEDDING_URL).
"""
import json
import os
import signal
import sys
import threading
import time
import warnings

THREADS = 4
MAX_FORKS = 40
FORK_EVERY = 0.005  # seconds between forks while the threads' calls run
CHILD_TIMEOUT = 180  # a hang guard: a loaded machine's slow child is no hang

SOURCE = '''\
import os
from flask import Flask

app = Flask(__name__)


class UserStore(Base):
    """Keeps JWT tokens in Redis with a TTL."""

    @app.route('/users/<user_id>', methods=['GET', 'POST'])
    def getUserByID(self, user_id):
        rows = self.db.query('users')
        try:
            return self.cache.get(user_id)
        except KeyError:
            raise NotFound(user_id)


def send_email(address, password):
    return smtp.send(address, bcrypt.hash(password))
'''


def code_workload(folder):
    from quarrin_mcp.nimbrel_coding.tamsel import Tamsel

    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "app.py")
    with open(path, "w", encoding="utf-8") as f:
        f.write(SOURCE)
    api = Tamsel(os.path.join(folder, "root"))
    answer = api.index_file("agent", path)
    if not answer["message"].startswith("File chunks stored."):
        raise AssertionError(f"index_file answered {answer!r}")
    found = api.search_codebase("agent", "where are JWT tokens cached")
    if not found["results"]:
        raise AssertionError(f"search_codebase answered {found!r}")


def memory_workload(folder):
    from quarrin_mcp.nimbrel import dravik, hurlen, vesker

    store = dravik.LocalDravik(os.path.join(folder, "memory"), enable_vectors=True)
    store.add_memory("agent", "Ann keeps the JWT signing key in the vault")
    if not store.search_memory("agent", "where is the JWT key"):
        raise AssertionError("search_memory found nothing")
    retriever = hurlen.Hurlen(vesker.LocalVesker(os.path.join(folder, "vectors")))
    memories = [{"id": "m1", "content": "Ann moved the vault", "persons": ["Ann"]}]
    retriever.retrieve("agent", "what did Ann change last week", memories, 5)


WORKLOADS = {"code": code_workload, "memory": memory_workload}


def fork():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return os.fork()


def main():
    workload = WORKLOADS[sys.argv[1]]
    folder = sys.argv[2]
    # The modules are imported before the threads start, as a host does:
    # only the calls' own first uses are left to race with the forks.
    import quarrin_mcp.nimbrel.dravik  # noqa: F401
    import quarrin_mcp.nimbrel.hurlen  # noqa: F401
    import quarrin_mcp.nimbrel.vesker  # noqa: F401
    import quarrin_mcp.nimbrel_coding.tamsel  # noqa: F401

    errors = []
    start = threading.Event()

    def thread(i):
        start.wait()
        try:
            workload(os.path.join(folder, f"thread{i}"))
        except BaseException as error:  # reported in the summary
            errors.append(f"thread {i}: {type(error).__name__}: {error}")

    threads = [threading.Thread(target=thread, args=(i,)) for i in range(THREADS)]
    for t in threads:
        t.start()
    pids = []
    start.set()
    while any(t.is_alive() for t in threads) and len(pids) < MAX_FORKS:
        pid = fork()
        if pid == 0:
            signal.alarm(CHILD_TIMEOUT + 30)  # never outlive the parent's wait by much
            code = 1
            try:
                workload(os.path.join(folder, f"child{os.getpid()}"))
                code = 0
            except BaseException as error:
                print(f"child: {type(error).__name__}: {error}", file=sys.stderr)
            finally:
                os._exit(code)
        pids.append(pid)
        time.sleep(FORK_EVERY)
    for t in threads:
        t.join()

    hung, failed = 0, 0
    deadline = time.monotonic() + CHILD_TIMEOUT
    waiting = set(pids)
    while waiting and time.monotonic() < deadline:
        for pid in list(waiting):
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                waiting.discard(pid)
                failed += os.waitstatus_to_exitcode(status) != 0
        time.sleep(0.02)
    for pid in waiting:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        hung += 1
    print(json.dumps({"forks": len(pids), "hung": hung, "failed": failed, "errors": errors}))


if __name__ == "__main__":
    main()
