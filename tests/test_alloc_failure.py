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

import os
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
    import subprocess

    proc = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True)
    assert proc.stdout.strip() == (
        "[([False, False, True, False, False], 5, 1), ([False, False, True, True, True], 5, 3)]")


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
