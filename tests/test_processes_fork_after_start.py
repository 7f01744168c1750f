"""A host may fork as soon as an engine call returns, even the call that
started a thread of the engine's: the child can start threads of its own.

The engine starts threads in the middle of calls: the closer of replaced
files at the process's first replacement of a file, the embedding workers
at a batch. Such a thread must be past its start before the call returns,
as a thread the host starts is when threading.Thread.start() returns: one
still in its start at the fork may hold an allocator's lock (the
sanitizers' runtime takes one there and keeps its locks across a fork), and
the child then waits on it for good at its own first thread start. Its
workers beyond the pool's bound must be over too, not ending, which frees
memory.

Each round runs in a fresh interpreter, where the thread starts (once per
process), and forks right after the call: tests/fork_after_start_child.py.
The rounds run a few at a time; a child that does not end within BOUND
seconds is killed and fails the test, and so does a round that does not
end within its own bound. The rounds not yet begun when one fails are
dropped.
"""
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor, as_completed

import pytest

from loopback import closed_loopback_url

HERE = os.path.dirname(os.path.abspath(__file__))
# Under the sanitizer build, before the starts waited for their threads,
# the closer's case hung the child in 16 and 18 rounds of 40 (four at a
# time), and in about one of four in a run of 400: 40 rounds leave that
# less than one chance in a million to pass. The workers' case hung once
# in 300 rounds.
ROUNDS = 40
AT_ONCE = 4
BOUND = 30  # seconds a forked child may take at most: a hang guard a loaded machine never reaches
ROUND_TIMEOUT = 300  # seconds a whole round may take, its interpreter's start included


def one_round(mode, where):
    try:
        done = subprocess.run([sys.executable, os.path.join(HERE, "fork_after_start_child.py"), mode, where,
                               str(BOUND)], capture_output=True, text=True, timeout=ROUND_TIMEOUT)
    except subprocess.TimeoutExpired:
        return "round timed out"
    if done.returncode != 0:
        return f"round failed {done.returncode}: {done.stderr[-2000:]}"
    return done.stdout.strip()


@pytest.mark.parametrize("mode", ["replace", "pool"])
def test_a_child_forked_right_after_a_thread_start_starts_threads(tmp_path, mode):
    if mode == "replace":
        folders = [tmp_path / str(n) for n in range(ROUNDS)]
        for folder in folders:
            folder.mkdir()
        places = [str(folder) for folder in folders]
    else:
        places = [closed_loopback_url()] * ROUNDS
    failures = []
    with ThreadPoolExecutor(AT_ONCE) as rounds:
        running = [rounds.submit(one_round, mode, where) for where in places]
        for done in as_completed(running):
            if not done.cancelled() and done.result() != "ended":
                failures.append(done.result())
                for later in running:
                    later.cancel()
    assert failures == []
