"""Run by tests/test_faked_clock.py under tools/faked_clock.sh, never by the
suite itself: a run that crashes. Each run leaves a line in the file named by
CRASH_RUNS, so the caller counts how often it ran."""
import os
import signal


def test_crashes():
    with open(os.environ["CRASH_RUNS"], "a", encoding="ascii") as runs:
        runs.write("ran\n")
    os.kill(os.getpid(), signal.SIGSEGV)
