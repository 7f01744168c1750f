"""A failed allocation anywhere in a call reaches the host as MemoryError.

Each operation of both halves runs in a child interpreter with an allocator
shim (tests/failalloc.c, built here) that makes allocation N of the call
fail, for the sampled N of tests/alloc_sweep.py; the child survives every
point (no abort, terminate, double free or hang; a fault inside the host's
interning, on an interpreter that faults there without the engine, is the
host's), the call raises MemoryError or answers, the same instance answers
afterwards, and a fresh process finds everything acknowledged and every
file readable. A finding names its N: `python3 tests/alloc_sweep.py OP N
[STICKY]` replays it.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

import alloc_ops  # noqa: E402
import alloc_sweep  # noqa: E402
from embedding_service import EmbeddingService  # noqa: E402

pytestmark = pytest.mark.skipif(
    "asan" in os.environ.get("LD_PRELOAD", ""),
    reason="the sanitizer's allocator stands where the shim would")


@pytest.fixture(scope="module")
def shim(tmp_path_factory):
    return alloc_sweep.build_shim(tmp_path_factory.mktemp("shim"))


@pytest.mark.parametrize("op", alloc_ops.OPS, ids=[op.name for op in alloc_ops.OPS])
def test_a_failed_allocation_raises_memory_error(op, shim, tmp_path, monkeypatch):
    service = None
    if op.vectors:
        service = EmbeddingService().start()
        monkeypatch.setenv("REMOTE_EMBEDDING_URL", service.rest_url)
    try:
        op.prepare(tmp_path)
        sweeper = alloc_sweep.Sweeper(tmp_path, shim, dict(os.environ))
        findings = alloc_sweep.run_op(sweeper, op, tmp_path)
    finally:
        if service is not None:
            service.stop()
    assert not findings, "\n\n".join(map(str, findings))


def test_the_shim_counts_and_fails_the_chosen_allocation(shim, tmp_path):
    """The sweep's own instrument: allocation N fails once, or from N on."""
    script = (
        "import ctypes, sys\n"
        f"s = ctypes.CDLL({str(shim)!r})\n"
        "s.failalloc_disarm.restype = ctypes.c_long\n"
        "s.failalloc_failed.restype = ctypes.c_long\n"
        "libc = ctypes.CDLL(None)\n"
        "libc.malloc.restype = ctypes.c_void_p\n"
        "libc.free.argtypes = [ctypes.c_void_p]\n"
        "out = []\n"
        "for sticky in (0, 1):\n"
        "    s.failalloc_arm(2, sticky)\n"
        "    got = [libc.malloc(64) for _ in range(5)]\n"
        "    n = s.failalloc_disarm()\n"
        "    out.append(([g is None for g in got], n, s.failalloc_failed()))\n"
        "    for g in got:\n"
        "        libc.free(g)\n"
        "print(out)\n")
    env = dict(os.environ, LD_PRELOAD=str(shim))
    proc = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True)
    assert proc.stdout.strip() == (
        "[([False, False, True, False, False], 5, 1), ([False, False, True, True, True], 5, 3)]")


# A fresh process starts threads of the engine's and waits until each is
# asleep in its wait and no descriptor of a deleted file is left (the
# closer closed what it was handed). Prints how many threads are left of
# those the call started and how many blocks threads other than this one
# allocated and freed while the shim counted (it fails nothing here).
#  - "closer": counting from before the call, which writes over a file the
#    store already has, so hands the replaced file to the background closer
#    and starts its thread;
#  - "workers": counting from the return of a batch of embeddings that had
#    more workers at once than the pool keeps (the service answers none of
#    its 24 requests before all are in).
THREADS_CHILD = r"""
import contextlib, ctypes, io, json, os, sys, time
shim = ctypes.CDLL(sys.argv[1])
shim.failalloc_arm.argtypes = [ctypes.c_long, ctypes.c_int]
shim.failalloc_by_others.restype = ctypes.c_long
shim.failalloc_freed_by_others.restype = ctypes.c_long
mode, where = sys.argv[2], sys.argv[3]

def tasks():
    return set(os.listdir("/proc/self/task"))

def holds_a_deleted_file():
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}").endswith(" (deleted)"):
                return True
        except OSError:
            pass
    return False

def asleep(tid):  # in a futex wait (x86-64's call 202); a thread that ended is not counted
    try:
        with open(f"/proc/self/task/{tid}/syscall") as f:
            return f.read().split()[0] == "202"
    except (FileNotFoundError, ProcessLookupError):
        return True

before = tasks()
if mode == "closer":
    from quarrin_mcp.nimbrel.dravik import LocalDravik
    shim.failalloc_arm(-1, 0)
    d = LocalDravik(where, enable_vectors=False)
    d.add_memory("agent-a", "a second memory", keywords=["second"])
else:
    from quarrin_mcp.nimbrel.embedding import RemoteEmbeddingClient
    with contextlib.redirect_stderr(io.StringIO()):
        client = RemoteEmbeddingClient(api_url=where, cache_embeddings=False, timeout=5)
        client.embed_batch([f"text {n}" for n in range(24)], max_workers=24)
        shim.failalloc_arm(-1, 0)
deadline = time.monotonic() + 60
while holds_a_deleted_file() or not all(asleep(t) for t in tasks() - before):
    if time.monotonic() > deadline:
        raise SystemExit("the threads never settled")
    time.sleep(0.01)
print(json.dumps({"threads": len(tasks() - before), "allocated": shim.failalloc_by_others(),
                  "freed": shim.failalloc_freed_by_others()}))
shim.failalloc_disarm()
"""


@pytest.mark.parametrize("mode, threads", [("closer", 1), ("workers", 16)])
def test_the_engines_threads_allocate_nothing_once_their_call_is_over(shim, tmp_path, embedding_service, mode,
                                                                      threads):
    """The closer's thread starts in the middle of the call that first
    replaces a file, and works on after the call returns. glibc ends the
    process when it cannot allocate a thread's first block of a library's
    thread-local data, so an allocation of that thread's, racing the call's
    own, could be the failing one: the thread must make none. The workers
    an embedding batch had are waiting, or over (those beyond the pool's
    bound), by the time the call returns: none allocates or frees a block
    after it until a later call hands it work, and a host that forks then
    meets no allocator lock of theirs."""
    import threading

    from quarrin_mcp.nimbrel.dravik import LocalDravik

    if mode == "closer":
        where = str(tmp_path / "data")
        LocalDravik(where, enable_vectors=False).add_memory("agent-a", "a first memory", keywords=["first"])
    else:
        where = embedding_service.rest_url
        all_in = threading.Barrier(24)  # 23 workers and the calling thread

        def answer_once_all_are_in(request):
            all_in.wait(60)
            return None  # the usual answer

        embedding_service.handler = answer_once_all_are_in
    env = dict(os.environ, LD_PRELOAD=str(shim))
    proc = subprocess.run([sys.executable, "-c", THREADS_CHILD, str(shim), mode, where], env=env,
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert json.loads(proc.stdout) == {"threads": threads, "allocated": 0, "freed": 0}


SIGNAL = """Fatal Python error: Segmentation fault

failalloc: native stack at the fatal signal:
/tmp/shim0/libfailalloc-469dbfa8054d964a.so(+0x125d)[0x7f12acd2025d]
/lib/x86_64-linux-gnu/libc.so.6(+0x3c050)[0x7f12ac45a050]
/lib/x86_64-linux-gnu/libc.so.6(gsignal+0x12)[0x7f12ac459fb2]
/lib/x86_64-linux-gnu/libc.so.6(+0x3c050)[0x7f12ac45a050]
"""
LIBPYTHON = "/root/.pyenv/versions/3.13.0/lib/libpython3.13.so.1.0"
ENGINE = "/work/build/python/quarrin_mcp/nimbrel/dravik.cpython-313-x86_64-linux-gnu.so"
CALLERS = f"""{LIBPYTHON}(PyOS_FSPath+0x9d)[0x7f12ac8da54d]
{ENGINE}(+0x65a38)[0x7f12aa3a9a38]
"""


@pytest.mark.parametrize("frames, hosts", [
    # The host's table of interned strings, reached from host code the engine called.
    (f"{LIBPYTHON}(+0x13300b)[0x1]\n{LIBPYTHON}(+0x136d08)[0x2]\n{LIBPYTHON}(_PyUnicode_InternMortal+0x118)[0x3]\n"
     + CALLERS, True),
    # Debian's interpreter is one static executable.
    ("/usr/bin/python3.11(+0x1a2b)[0x1]\n/usr/bin/python3.11(PyUnicode_InternInPlace+0x40)[0x2]\n", True),
    # A fault in the engine's code, or in the host under an engine frame, is a finding.
    (f"{ENGINE}(+0x1234)[0x1]\n{LIBPYTHON}(_PyUnicode_InternMortal+0x118)[0x2]\n", False),
    (f"{LIBPYTHON}(+0x13300b)[0x1]\n{ENGINE}(+0x1234)[0x2]\n{LIBPYTHON}(_PyUnicode_InternMortal+0x118)[0x3]\n",
     False),
    # A fault under another of the host's functions (a freed object released again, say).
    (f"{LIBPYTHON}(+0x13300b)[0x1]\n{LIBPYTHON}(_Py_Dealloc+0x20)[0x2]\n{LIBPYTHON}(_PyUnicode_InternMortal+0x1)[0x3]\n",
     False),
    (CALLERS, False),
])
def test_a_fault_is_the_hosts_only_inside_its_own_interning(frames, hosts):
    assert alloc_sweep.died_interning(SIGNAL + frames) is hosts
    assert alloc_sweep.died_interning("Fatal Python error: Aborted\n" + frames) is False


def test_the_hosts_own_interning_fault_is_recognised(shim):
    """Where the interpreter has the defect, the stack it dies with, running
    no engine code, is the one the sweep sets apart."""
    assert "quarrin" not in alloc_sweep.PROBE_INTERNING
    proc = alloc_sweep.probe_interning(shim)
    if proc.returncode >= 0:
        pytest.skip("this interpreter survives a failed growth of its table of interned strings")
    assert alloc_sweep.died_interning(proc.stderr), proc.stderr
