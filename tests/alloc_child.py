"""The child side of the allocation-failure sweep (see alloc_sweep.py).

    alloc_child.py sweep CONFIG.json   runs the points of CONFIG with the shim armed
    alloc_child.py verify CONFIG.json  checks the root from a fresh process

A sweep appends one JSON line to the log before each point ("start") and one
after it (its outcome), flushed at once, so the parent knows which point a
process that died was running.
"""

from __future__ import annotations

import ctypes
import json
import resource
import sys
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import alloc_ops  # noqa: E402


# A point whose second field is LIMIT runs its call under an address-space
# limit of the process's size then plus the first field in KiB: every kind
# of allocation fails past it (malloc, the interpreter's arenas, mappings).
LIMIT = 2


def vm_size() -> int:
    with open("/proc/self/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmSize")


def limit_address_space(margin_kib: int) -> None:
    _, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (vm_size() + margin_kib * 1024, hard))


def lift_address_space_limit() -> None:
    _, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (hard, hard))


def sweep(config: dict) -> None:
    shim = ctypes.CDLL(config["shim"])
    shim.failalloc_arm.argtypes = [ctypes.c_long, ctypes.c_int]
    shim.failalloc_disarm.restype = ctypes.c_long
    shim.failalloc_failed.restype = ctypes.c_long
    op = alloc_ops.BY_NAME[config["op"]]
    root = Path(config["root"])
    ctx = op.open(root)
    with open(config["log"], "a", encoding="utf-8") as log:
        def write(entry):
            log.write(json.dumps(entry) + "\n")
            log.flush()

        for position, (n, sticky) in enumerate(config["points"]):
            write({"n": n, "sticky": sticky, "state": "start"})
            ack = None
            i = config["serial"] + position  # grows with time, across restarts too
            staged = op.stage(ctx, i)
            if sticky == LIMIT:
                limit_address_space(n)
            else:
                shim.failalloc_arm(n, sticky)
            try:
                ack = op.call(ctx, i, staged)
                outcome = "ok"
            except MemoryError:
                outcome = "MemoryError"
            except BaseException as e:  # noqa: BLE001 - every other end is a finding
                outcome = f"{type(e).__name__}: {e}"
            if sticky == LIMIT:
                lift_address_space_limit()
            counted = shim.failalloc_disarm()
            failed = shim.failalloc_failed()
            entry = {"n": n, "sticky": sticky, "state": "end", "outcome": outcome, "counted": counted,
                     "failed": failed, "ack": ack}
            try:
                op.check(ctx)
            except BaseException as e:  # noqa: BLE001
                entry["check"] = f"{type(e).__name__}: {e}\n{traceback.format_exc()}"
            write(entry)


def verify(config: dict) -> None:
    op = alloc_ops.BY_NAME[config["op"]]
    op.verify(Path(config["root"]), config["acks"])


if __name__ == "__main__":
    mode, path = sys.argv[1], sys.argv[2]
    with open(path, encoding="utf-8") as f:
        cfg = json.load(f)
    {"sweep": sweep, "verify": verify}[mode](cfg)
