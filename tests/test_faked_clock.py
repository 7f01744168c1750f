"""The faked clock the clock's tests run under (tools/faked_clock.sh and its
preloaded tools/faked_clock_shim.c): it moves the wall clock and nothing
else, every wall-clock deadline moves with it, it reads no environment once
loaded, and the script gives the tests' own verdict: a test bound to the
hour fails at the wrong hour, and a crash fails without a second try."""
from __future__ import annotations

import os
import shutil
import subprocess
import sys
import textwrap
import time
import zoneinfo
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
SHIM_SOURCE = ROOT / "tools" / "faked_clock_shim.c"
DATA = Path(__file__).resolve().parent / "data" / "faked_clock"
DAY = 86400
# Hang guards only: a child that waits 0.2 s is ended after WAIT_GUARD (a
# wait whose deadline was not moved back waits a day); the script's pytest
# run after HANG_GUARD.
WAIT_GUARD = 60
HANG_GUARD = 300

pytestmark = pytest.mark.skipif(
    "asan" in os.environ.get("LD_PRELOAD", ""),
    reason="the sanitizer's runtime must come first in LD_PRELOAD, and intercepts waits of its own")


@pytest.fixture(scope="module")
def shim(tmp_path_factory):
    compiler = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler to build the faked clock with")
    built = tmp_path_factory.mktemp("faked-clock") / "faked_clock_shim.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-O2", "-Wall", "-Wextra", "-Werror", "-o", str(built),
                    str(SHIM_SOURCE), "-ldl"], check=True)
    return built


def run_faked(shim, offset, code, extra_env=None, timeout=HANG_GUARD):
    """Runs `code` (unindented) in a child interpreter under the faked clock `offset`
    seconds from the real one; its standard output, parsed as Python
    literals, one a line."""
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    env.update(LD_PRELOAD=str(shim), QUARRIN_FAKED_CLOCK_OFFSET=str(offset), **(extra_env or {}))
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                          text=True, timeout=timeout)
    assert done.returncode == 0, done.stderr
    return [eval(line) for line in done.stdout.splitlines()]  # noqa: S307 - our own child's repr()s


# The C library's clocks and waits, through ctypes, in the child.
LIBC = """
import ctypes, errno, os, time
libc = ctypes.CDLL(None, use_errno=True)

class timespec(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long)]

class timeval(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_usec", ctypes.c_long)]

CLOCK_REALTIME, CLOCK_MONOTONIC, CLOCK_REALTIME_COARSE = 0, 1, 5
TIMER_ABSTIME = 1

def now(clock):
    ts = timespec()
    assert libc.clock_gettime(clock, ctypes.byref(ts)) == 0
    return ts.tv_sec + ts.tv_nsec / 1e9

def deadline(clock, seconds):
    at = now(clock) + seconds
    return timespec(int(at), int((at % 1) * 1e9))

def block():
    # Room for any of glibc's lock and condition types, 16-byte aligned.
    return (ctypes.c_longlong * 16)()
"""


def test_only_the_wall_clock_moves(shim):
    """Every way to read the wall clock answers the faked time; the
    monotonic clock, which is system-wide, answers the real one."""
    for offset in (-3 * DAY, 40 * DAY):
        real_before, mono_before = time.time(), time.monotonic()
        (readings,) = run_faked(shim, offset, LIBC + textwrap.dedent("""
            import datetime, subprocess
            tv = timeval()
            assert libc.gettimeofday(ctypes.byref(tv), None) == 0
            ts = timespec()
            assert libc.timespec_get(ctypes.byref(ts), 1) == 1
            print({
                "time.time": time.time(),
                "time.time_ns": time.time_ns() / 1e9,
                "datetime.now": datetime.datetime.now(datetime.timezone.utc).timestamp(),
                "clock_gettime(CLOCK_REALTIME)": now(CLOCK_REALTIME),
                "clock_gettime(CLOCK_REALTIME_COARSE)": now(CLOCK_REALTIME_COARSE),
                "gettimeofday": tv.tv_sec + tv.tv_usec / 1e6,
                "time": float(libc.time(None)),
                "timespec_get": ts.tv_sec + ts.tv_nsec / 1e9,
                "a child's date +%s": float(subprocess.run(["date", "+%s"], capture_output=True,
                                                           text=True, check=True).stdout),
                "monotonic": time.monotonic(),
            })
            """))
        real_after, mono_after = time.time(), time.monotonic()
        monotonic = readings.pop("monotonic")
        assert mono_before <= monotonic <= mono_after
        for name, value in readings.items():
            # Whole seconds: time() and date +%s truncate.
            assert real_before + offset - 1 <= value <= real_after + offset, (offset, name)


def test_a_null_time_is_answered_as_the_c_library_answers_it(shim):
    """gettimeofday with no time to fill (only the zone, or nothing) answers
    0, as the C library does, instead of writing through the null pointer."""
    (answers,) = run_faked(shim, DAY, LIBC + textwrap.dedent("""
        zone = (ctypes.c_int * 2)(7, 7)
        print((libc.gettimeofday(None, None), libc.gettimeofday(None, ctypes.byref(zone)), list(zone)))
        """))
    assert answers == (0, 0, [0, 0])


WAITS = {
    # name: the child's code; it leaves `rc` (an errno value) and takes about
    # 0.2 s if the wait's deadline is where it was meant to be.
    "pthread_cond_timedwait, wall clock": """
        cond, mutex = block(), block()
        libc.pthread_cond_init(cond, None); libc.pthread_mutex_init(mutex, None)
        libc.pthread_mutex_lock(mutex)
        rc = libc.pthread_cond_timedwait(cond, mutex, ctypes.byref(deadline(CLOCK_REALTIME, 0.2)))
        """,
    "pthread_cond_timedwait, monotonic clock": """
        cond, mutex, attr = block(), block(), block()
        libc.pthread_condattr_init(attr); libc.pthread_condattr_setclock(attr, CLOCK_MONOTONIC)
        libc.pthread_cond_init(cond, attr); libc.pthread_mutex_init(mutex, None)
        libc.pthread_mutex_lock(mutex)
        rc = libc.pthread_cond_timedwait(cond, mutex, ctypes.byref(deadline(CLOCK_MONOTONIC, 0.2)))
        """,
    "pthread_cond_clockwait, wall clock": """
        cond, mutex = block(), block()
        libc.pthread_cond_init(cond, None); libc.pthread_mutex_init(mutex, None)
        libc.pthread_mutex_lock(mutex)
        rc = libc.pthread_cond_clockwait(cond, mutex, CLOCK_REALTIME, ctypes.byref(deadline(CLOCK_REALTIME, 0.2)))
        """,
    "sem_timedwait": """
        sem = block()
        libc.sem_init(sem, 0, 0)
        rc = libc.sem_timedwait(sem, ctypes.byref(deadline(CLOCK_REALTIME, 0.2))) and ctypes.get_errno()
        """,
    "sem_clockwait, wall clock": """
        sem = block()
        libc.sem_init(sem, 0, 0)
        rc = libc.sem_clockwait(sem, CLOCK_REALTIME, ctypes.byref(deadline(CLOCK_REALTIME, 0.2))) and ctypes.get_errno()
        """,
    "pthread_mutex_timedlock, held by another thread": """
        import threading
        mutex = block()
        libc.pthread_mutex_init(mutex, None)
        threading.Thread(target=libc.pthread_mutex_lock, args=(mutex,)).start()
        time.sleep(0.05)
        rc = libc.pthread_mutex_timedlock(mutex, ctypes.byref(deadline(CLOCK_REALTIME, 0.2)))
        """,
    "pthread_rwlock_timedwrlock, read by another thread": """
        import threading
        lock = block()
        libc.pthread_rwlock_init(lock, None)
        threading.Thread(target=libc.pthread_rwlock_rdlock, args=(lock,)).start()
        time.sleep(0.05)
        rc = libc.pthread_rwlock_timedwrlock(lock, ctypes.byref(deadline(CLOCK_REALTIME, 0.2)))
        """,
    "clock_nanosleep to a wall-clock instant": """
        rc = libc.clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, ctypes.byref(deadline(CLOCK_REALTIME, 0.2)), None)
        rc = errno.ETIMEDOUT if rc == 0 else rc
        """,
    "the interpreter's own timed waits": """
        import threading
        threading.Event().wait(0.1)
        threading.Lock().acquire(timeout=0.1) or None
        lock = threading.Lock(); lock.acquire()
        rc = errno.ETIMEDOUT if not lock.acquire(timeout=0.2) else 0
        """,
}


@pytest.mark.parametrize("wait", sorted(WAITS))
@pytest.mark.parametrize("offset", [-DAY, DAY], ids=["a day back", "a day ahead"])
def test_a_wait_lasts_as_long_as_under_the_real_clock(shim, wait, offset):
    """A deadline computed from the faked clock is moved back before the
    real wait: unmoved, it would be a day past (the wait ends at once) or a
    day ahead (it hangs)."""
    code = LIBC + "started = time.monotonic()\n" + textwrap.dedent(WAITS[wait]) + \
        "print((rc, time.monotonic() - started))\n"
    ((rc, waited),) = run_faked(shim, offset, code, timeout=WAIT_GUARD)
    assert rc == __import__("errno").ETIMEDOUT
    # A wall-clock deadline follows the wall clock, which the machine's time
    # keeping may move a little while the wait lasts (seen: every wall-clock
    # wait of one run ended 0.7 ms early on a loaded machine, the monotonic
    # ones on time). The faults this catches end the wait at once or never.
    assert waited >= 0.15


def test_the_environment_is_read_once(shim):
    """A change to the offset's variable after loading moves nothing, and
    threads that read the clock and wait while another changes the
    environment all along run to their end (a getenv on their side would
    race with the setenv, and can crash)."""
    (moved,) = run_faked(shim, DAY, textwrap.dedent("""
        import os, threading, time
        before = time.time()
        os.environ["QUARRIN_FAKED_CLOCK_OFFSET"] = "0"
        stop = threading.Event()

        def reader():
            while not stop.is_set():
                time.time()
                threading.Event().wait(0.0001)

        threads = [threading.Thread(target=reader) for _ in range(8)]
        for t in threads:
            t.start()
        for i in range(20000):
            os.environ[f"FAKED_CLOCK_CHURN_{i % 50}"] = "x" * (i % 300)
            if i % 7 == 0:
                del os.environ[f"FAKED_CLOCK_CHURN_{i % 50}"]
        stop.set()
        for t in threads:
            t.join()
        print(time.time() - before)
        """))
    assert abs(moved) < 60


def faked_clock_script(instant, test_file, **env):
    return subprocess.run(["bash", str(ROOT / "tools" / "faked_clock.sh"), instant, "--", str(test_file)],
                          cwd=ROOT, capture_output=True, text=True, timeout=HANG_GUARD,
                          env={**os.environ, "PYTHON": sys.executable, **env})


def test_a_test_bound_to_the_hour_fails_at_the_wrong_hour():
    try:
        zoneinfo.ZoneInfo("Asia/Kathmandu")
    except zoneinfo.ZoneInfoNotFoundError:
        pytest.skip("no Asia/Kathmandu zone here")
    check = DATA / "local_date_check.py"
    late = faked_clock_script("2026-12-17 18:20:00", check)
    assert late.returncode == 1, late.stdout + late.stderr
    assert "1 failed" in late.stdout
    noon = faked_clock_script("2026-12-17 12:00:00", check)
    assert noon.returncode == 0, noon.stdout + noon.stderr
    assert "1 passed" in noon.stdout


def test_a_crash_fails_the_run_once(tmp_path):
    runs = tmp_path / "runs"
    done = faked_clock_script("2026-12-17 12:00:00", DATA / "crash_check.py", CRASH_RUNS=str(runs))
    assert done.returncode == 1
    assert "ended by signal 11" in done.stderr
    assert runs.read_text().splitlines() == ["ran"]
