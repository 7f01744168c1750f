"""A failed allocation anywhere in a call reaches the host as MemoryError.

Each operation of both halves runs in a child interpreter with an allocator
shim (tests/failalloc.c, built here) that makes allocation N of the call
fail, for the sampled N of tests/alloc_sweep.py; the child survives every
point (no abort, terminate, double free or hang), the call raises
MemoryError or answers, the same instance answers afterwards, and a fresh
process finds everything acknowledged and every file readable. A finding
names its N: `python3 tests/alloc_sweep.py OP N [STICKY]` replays it.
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
