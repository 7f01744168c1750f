"""Runs pytest on the cores this process may use, then the tests that must
run alone.

    python tools/run_pytest.py [PYTEST ARGUMENTS]

The tests are independent (each works in its own temporary folder, and the
loopback ports they take are the kernel's free ones), so they run in
parallel workers (pytest-xdist), one per CPU of this process's affinity mask
or $QUARRIN_JOBS. Tests marked `alone` hold a wall-clock limit that a machine
loaded by the other workers could reach, so they run afterwards in one
process by themselves. The arguments go to both runs; the status is the
first failing run's, and "no tests collected" in one run is no failure when
the other ran tests. With one CPU everything runs in one process, as plain
pytest would.

$QUARRIN_TESTS_ALONE=skip runs only the parallel run, =only only the
tests that run alone: CI runs the parallel runs of several legs side by
side, and then each leg's tests that run alone, one after another, with
nothing else running.

Run by the interpreter under test, with the environment the tests need
(PYTHONPATH, LD_PRELOAD...): both runs inherit it.
"""

import os
import subprocess
import sys

NO_TESTS = 5  # pytest's status when the selection is empty


def jobs():
    setting = os.environ.get("QUARRIN_JOBS")
    return int(setting) if setting else len(os.sched_getaffinity(0))


def run(args):
    command = [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", *args]
    print("+", " ".join(command[1:]), flush=True)
    status = subprocess.run(command).returncode
    # A run a signal ended reports as a shell does (128 + the signal), so a
    # caller can tell a crash from failed tests.
    return 128 - status if status < 0 else status


def main(args):
    workers = jobs()
    which = os.environ.get("QUARRIN_TESTS_ALONE", "")
    if which not in ("", "skip", "only"):
        sys.exit(f"QUARRIN_TESTS_ALONE must be skip or only, not {which!r}")
    if workers <= 1 and not which:
        return run(args)
    together = alone = NO_TESTS
    if which != "only":
        # worksteal: a worker that runs out takes queued tests from the
        # others, so one long test does not leave a worker's whole share
        # waiting behind it.
        parallel = ["-n", str(workers), "--dist", "worksteal"] if workers > 1 else ["-p", "no:xdist"]
        together = run([*parallel, "-m", "not alone", *args])
    if which != "skip":
        alone = run(["-p", "no:xdist", "-m", "alone", *args])
    if together == NO_TESTS and alone == NO_TESTS:
        return NO_TESTS
    for status in (together, alone):
        if status not in (0, NO_TESTS):
            return status
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
