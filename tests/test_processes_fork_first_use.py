"""A fork at any moment leaves the child a working engine.

The first call of each half of the engine makes process-wide state on the
way (compiled patterns, word tables, registries of open roots, the worker
pool, the embedding client's set-up), on whatever thread makes it and
without the GIL. A host may fork while another thread is inside that
making: the child, which has only the forking thread, must neither wait for
the making to finish nor find it half done.

Each case runs in a fresh interpreter (the state is made once per process),
where four threads make their first calls while the main thread forks over
and over; every forked child runs the same calls and must finish. A child
that hangs is killed after a time-out and fails the test.
"""
import json
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 600  # seconds the whole run may take (its children's hang guard within it)


# As in test_processes_fork.py: the AddressSanitizer runtime's allocator keeps
# its locks across a fork (GCC 12's has no at-fork handler), so a child forked
# while another thread allocates can wait in malloc before any engine code
# runs. The plain build's allocator is fork-safe.
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")


@pytest.mark.skipif(UNDER_ASAN, reason="the sanitizer runtime's allocator is not fork-safe with threads")
@pytest.mark.parametrize("workload", ["code", "memory"])
def test_children_forked_during_the_first_calls_finish_theirs(tmp_path, embedding_service, workload):
    run = subprocess.run([sys.executable, os.path.join(HERE, "fork_first_use_child.py"), workload, str(tmp_path)],
                         capture_output=True, text=True, timeout=TIMEOUT)
    assert run.returncode == 0, run.stderr
    summary = json.loads(run.stdout.strip().splitlines()[-1])
    assert summary["errors"] == []
    assert summary["forks"] > 0
    assert (summary["hung"], summary["failed"]) == (0, 0), (summary, run.stderr[-4000:])
