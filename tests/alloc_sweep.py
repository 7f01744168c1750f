"""The allocation-failure sweep: makes allocation N of one call fail, for
many N, in a child interpreter that loads tests/failalloc.c with LD_PRELOAD.

A point is (N, kind): kind 0 fails allocation N alone, kind 1 (sticky)
allocation N and every one after it in the call, kind LIMIT runs the call
under an address-space limit N KiB above the process's size. A finding
names the operation and its point, so `replay(op, n, kind)` runs it again
alone (after a sweep of other points, the state can differ). One death is
not a finding: a fault inside the host's own interning, on an interpreter
that dies there running no engine code at all (see PROBE_INTERNING).

How many points: under CI, every N of the call and 64 past its count (up
to FULL_LIMIT points; a call that makes more gets every N of its first
quarter of that and an even spread over the rest); else every N below 48
(where construction and first steps fail), then an even spread over the
call's whole count of allocations, 160 points in all by default
($QUARRIN_ALLOC_POINTS). $QUARRIN_ALLOC_SWEEP=full or =sample chooses
either way.
"""

from __future__ import annotations

import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import sysconfig
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
CHILD = HERE / "alloc_child.py"
# The second field of a point: 0 fails allocation N alone, 1 every one from
# N on, LIMIT runs the call under an address-space limit N KiB above the
# process's size (see alloc_child.py).
LIMIT = 2
LIMIT_MARGINS_KIB = (0, 16, 64, 256, 1024, 4096, 16384)
# How many points a full sweep takes of one call at most: past that, a
# sample of this many (a whole module's indexing makes up to 14,000
# allocations under some versions, a minute and more each sweep).
FULL_LIMIT = 4000
# A point that takes longer than this is a hang.
POINT_TIMEOUT = 60.0


def tail(stderr: str, lines: int = 30) -> str:
    """The end of a child's error stream without the engine's own report lines."""
    kept = [line for line in stderr.splitlines() if not line.startswith("[")]
    if any("failalloc: native stack" in line for line in kept):
        lines = max(lines, 80)
    return "\n".join(kept[-lines:])


# The host's own defect, shown without the engine: some interpreters
# (CPython 3.13.0 here) leave their table of interned strings broken when
# growing it fails, and the next string interned faults inside the
# interpreter. A point whose process dies there is the host's, not a
# finding, on an interpreter the probe below shows to have the defect.
PROBE_INTERNING = """
import ctypes, sys
shim = ctypes.CDLL(sys.argv[1])
shim.failalloc_arm.argtypes = [ctypes.c_long, ctypes.c_int]
shim.failalloc_failed.restype = ctypes.c_long
fresh = ["probe-%d" % i for i in range(1 << 18)]
for text in fresh:
    shim.failalloc_arm(0, 0)
    try:
        sys.intern(text)
    except MemoryError:
        pass
    shim.failalloc_disarm()
    if shim.failalloc_failed():
        # The table could not grow: intern more, as the host goes on to.
        for more in fresh[-64:]:
            sys.intern(more)
        break
"""
_interning_defect: dict = {}


def probe_interning(shim: Path) -> subprocess.CompletedProcess:
    """Runs the probe in a child interpreter under the shim."""
    env = dict(os.environ, LD_PRELOAD=str(shim))
    return subprocess.run([sys.executable, "-c", PROBE_INTERNING, str(shim)], env=env, capture_output=True,
                          text=True, errors="replace", timeout=POINT_TIMEOUT)


def host_breaks_on_failed_interning(shim: Path) -> bool:
    """Whether this interpreter, running no engine code, dies inside its
    interning when growing its table of interned strings fails (the answer
    is kept per shim)."""
    if shim not in _interning_defect:
        proc = probe_interning(shim)
        _interning_defect[shim] = proc.returncode < 0 and died_interning(proc.stderr)
    return _interning_defect[shim]


def died_interning(stderr: str) -> bool:
    """Whether the native stack the shim printed at a fatal signal shows the
    fault inside the host's interning, with only the host's own frames
    between the signal and its interning function (the shim's and the C
    library's frames come first: the handler and the signal's return)."""
    lines = stderr.splitlines()
    try:
        start = lines.index("failalloc: native stack at the fatal signal:") + 1
    except ValueError:
        return False
    for line in lines[start:]:
        obj, _, where = line.partition("(")
        name = os.path.basename(obj)
        if "failalloc" in name or name.startswith("libc.so"):
            continue
        if not (name.startswith("libpython") or name.startswith("python")):
            return False
        if where.startswith(("_PyUnicode_Intern", "PyUnicode_Intern")):
            return True
        if not where.startswith("+"):
            return False  # a named function of the host's other than interning
    return False


def build_shim(folder: Path) -> Path:
    """Compiles the shim once per source text into `folder`."""
    source = HERE / "failalloc.c"
    digest = hashlib.sha256(source.read_bytes()).hexdigest()[:16]
    target = folder / f"libfailalloc-{digest}.so"
    if not target.exists():
        cc = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
        tmp = target.with_suffix(".tmp")
        subprocess.run([cc, "-shared", "-fPIC", "-O2", "-Wall", "-Werror", "-o", str(tmp), str(source)], check=True)
        tmp.rename(target)
    return target


def points_for(count: int, budget: int, sticky_share: int = 6, head_count: int = 48) -> list[list[int]]:
    """The sampled points for a call of `count` allocations: every N below
    `head_count`, then an even spread up to `budget` points."""
    head = min(count, head_count)
    points = [[n, 0] for n in range(head)]
    rest = max(budget - head, 0)
    if count > head and rest:
        step = max((count - head) / rest, 1.0)
        n = float(head)
        while n < count and len(points) < budget:
            points.append([int(n), 0])
            n += step
    # Sticky points: everything from N on fails.
    for k in range(sticky_share):
        points.append([count * k // sticky_share, 1])
    # Address-space limits a little above the process's size.
    points += [[kib, LIMIT] for kib in LIMIT_MARGINS_KIB]
    return points


@dataclass
class Finding:
    op: str
    n: int
    sticky: int
    what: str

    def __str__(self) -> str:
        if self.sticky == LIMIT:
            return f"{self.op} under an address-space limit {self.n} KiB above its size: {self.what}"
        return f"{self.op} at N={self.n}{' (sticky)' if self.sticky else ''}: {self.what}"


@dataclass
class SweepResult:
    op: str
    points: int = 0
    outcomes: dict = field(default_factory=dict)
    findings: list = field(default_factory=list)
    acks: list = field(default_factory=list)


class Sweeper:
    def __init__(self, work: Path, shim: Path, env: dict):
        self.work = work
        self.shim = shim
        self.env = dict(env)
        self.env.setdefault("PYTHONHASHSEED", "0")
        self.env["PYTHONFAULTHANDLER"] = "1"

    def _run_child(self, mode: str, config: dict, timeout: float, preload: bool):
        cfg_path = self.work / f"{mode}-{os.getpid()}-{id(config)}.json"
        cfg_path.write_text(json.dumps(config))
        env = dict(self.env)
        if preload:
            env["LD_PRELOAD"] = str(self.shim)
        try:
            proc = subprocess.run([sys.executable, str(CHILD), mode, str(cfg_path)], env=env, capture_output=True,
                                  text=True, errors="replace", timeout=timeout)
            return proc.returncode, proc.stderr
        except subprocess.TimeoutExpired as e:
            err = e.stderr.decode(errors="replace") if isinstance(e.stderr, bytes) else (e.stderr or "")
            return "hang", err
        finally:
            cfg_path.unlink(missing_ok=True)

    def count(self, op, root: Path) -> int:
        """Allocations one call makes, with nothing failing."""
        result = self.sweep(op, root, [[-1, 0]], serial=10 ** 6)
        if result.findings:
            raise AssertionError("\n".join(map(str, result.findings)))
        return result.outcomes.get("counted", 0)

    def sweep(self, op, root: Path, points: list, serial: int = 0) -> SweepResult:
        result = SweepResult(op.name)
        log = self.work / f"log-{abs(hash(op.name))}-{serial}.jsonl"
        remaining = list(points)
        while remaining:
            log.unlink(missing_ok=True)
            config = {"op": op.name, "root": str(root), "shim": str(self.shim), "points": remaining,
                      "log": str(log), "serial": serial}
            code, stderr = self._run_child("sweep", config, POINT_TIMEOUT * len(remaining) + 60, preload=True)
            entries = [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []
            done = 0
            for entry in entries:
                if entry["state"] != "end":
                    continue
                done += 1
                result.points += 1
                outcome = entry["outcome"]
                if entry["n"] < 0:
                    result.outcomes["counted"] = entry["counted"]
                # OSError ENOMEM is what the host's own os functions raise
                # when the C library cannot allocate.
                key = outcome if outcome in ("ok", "MemoryError") else (
                    "MemoryError" if outcome.startswith("OSError: [Errno 12]") else "other")
                result.outcomes[key] = result.outcomes.get(key, 0) + 1
                if key == "other":
                    result.findings.append(Finding(op.name, entry["n"], entry["sticky"], f"raised {outcome}"))
                if "check" in entry:
                    result.findings.append(Finding(op.name, entry["n"], entry["sticky"],
                                                   f"the instance failed afterwards: {entry['check']}"))
                if outcome == "ok" and entry["ack"] is not None:
                    result.acks.append(entry["ack"])
            if code == 0:
                break
            # The process ended at the point it had started and not finished.
            started = [e for e in entries if e["state"] == "start"]
            if not started or len(started) == done:
                result.findings.append(Finding(op.name, -1, 0, f"the child failed to start ({code}): {tail(stderr)}"))
                break
            last = started[-1]
            how = "hung" if code == "hang" else (
                f"died by signal {signal.Signals(-code).name}" if isinstance(code, int) and code < 0 else f"exited {code}")
            # The probe runs only for a death that looks like the host's own.
            if how.startswith("died") and died_interning(stderr) and host_breaks_on_failed_interning(self.shim):
                result.outcomes["the host's interning"] = result.outcomes.get("the host's interning", 0) + 1
            else:
                result.findings.append(Finding(op.name, last["n"], last["sticky"], f"{how}: {tail(stderr)}"))
            remaining = remaining[done + 1:]
            serial += len(entries) + 1
        return result

    def verify(self, op, root: Path, acks: list) -> list:
        code, stderr = self._run_child("verify", {"op": op.name, "root": str(root), "acks": acks}, 600, preload=False)
        if code != 0:
            return [Finding(op.name, -1, 0, f"the fresh process found: {tail(stderr, 60)}")]
        return []


def full_sweep() -> bool:
    """Every N under CI (where $CI is set), a sample elsewhere; the variable
    QUARRIN_ALLOC_SWEEP=full or =sample says which either way."""
    chosen = os.environ.get("QUARRIN_ALLOC_SWEEP")
    if chosen in ("full", "sample"):
        return chosen == "full"
    return bool(os.environ.get("CI"))


def point_budget() -> int:
    return int(os.environ.get("QUARRIN_ALLOC_POINTS", "160"))


def run_op(sweeper: Sweeper, op, root: Path) -> list:
    """Sweeps `op` over a root it prepared; the findings, none when sound."""
    count = sweeper.count(op, root)
    if full_sweep() and count + 64 <= FULL_LIMIT:
        points = [[n, 0] for n in range(count + 64)] + [[count * k // 8, 1] for k in range(8)]
        points += [[kib, LIMIT] for kib in LIMIT_MARGINS_KIB]
    elif full_sweep():
        # Indexing a whole module makes thousands: every N of its first
        # steps, an even spread over the rest.
        points = points_for(count, FULL_LIMIT, sticky_share=8, head_count=FULL_LIMIT // 4)
    else:
        points = points_for(count, point_budget())
    result = sweeper.sweep(op, root, points)
    findings = list(result.findings)
    findings += sweeper.verify(op, root, result.acks)
    return findings


def replay(op_name: str, n: int, kind: int = 0) -> None:
    """Runs one point again, for a finding's N, on a fresh root (with the
    loopback embedding service when the operation needs one), and prints
    what the child and the fresh process say. A finding that depends on the
    points before it may need the whole sweep: set QUARRIN_ALLOC_SWEEP."""
    sys.path.insert(0, str(HERE))
    import alloc_ops
    from embedding_service import EmbeddingService

    op = alloc_ops.BY_NAME[op_name]
    work = Path(tempfile.mkdtemp(prefix="alloc-replay-"))
    env = dict(os.environ)
    service = EmbeddingService().start() if op.vectors else None
    try:
        if service is not None:
            env["REMOTE_EMBEDDING_URL"] = os.environ["REMOTE_EMBEDDING_URL"] = service.rest_url
        op.prepare(work)
        sweeper = Sweeper(work, build_shim(work), env)
        result = sweeper.sweep(op, work, [[n, kind]])
        findings = result.findings + sweeper.verify(op, work, result.acks)
    finally:
        if service is not None:
            service.stop()
    print(f"{op_name} at N={n}, kind {kind}: {result.outcomes}")
    for finding in findings:
        print(finding)
    print(f"(root kept in {work})")


if __name__ == "__main__":
    replay(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) > 3 else 0)
