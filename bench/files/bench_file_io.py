"""Cost of the core's file writes and reads, as ratios to the host doing the
same work in the same run.

write_file_atomic (temp file + rename) against a plain open().write(), with
and without fsync; read_text against open(encoding="utf-8",
errors="replace").read(); sha256_file_hex against hashlib over a read file.
"""
import hashlib
import os
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import bench_package  # noqa: E402  (first: it picks the package measured)
from quarrin_mcp import _parity  # noqa: E402


def best_of(fn, repeat=5, number=50):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter() - t0) / number)
    return best


def main():
    bench_package.argument_parser(__doc__).parse_args()
    bench_package.announce()
    folder = tempfile.mkdtemp(prefix="quarrin_bench_")
    target = os.path.join(folder, "state.json")
    for size in (1024, 256 * 1024):
        data = os.urandom(size // 2).hex().encode()[:size]

        def host_write():
            with open(target, "wb") as f:
                f.write(data)

        def host_write_fsync():
            with open(target, "wb") as f:
                f.write(data)
                f.flush()
                os.fsync(f.fileno())

        base = best_of(host_write)
        print(f"write {size:>7} B: host open().write() = 1.00")
        print(f"  write_file_atomic             = {best_of(lambda: _parity.write_file_atomic(target, data)) / base:.2f}")
        print(f"  host write + fsync            = {best_of(host_write_fsync, number=10) / base:.2f}")
        print(f"  write_file_atomic(fsync=True) = "
              f"{best_of(lambda: _parity.write_file_atomic(target, data, fsync=True), number=10) / base:.2f}")

        def host_read():
            with open(target, encoding="utf-8", errors="replace") as f:
                return f.read()

        base = best_of(host_read)
        print(f"read  {size:>7} B: host open().read() = 1.00")
        print(f"  read_text                     = {best_of(lambda: _parity.read_text(target)) / base:.2f}")

        def host_sha():
            with open(target, "rb") as f:
                return hashlib.sha256(f.read()).hexdigest()

        base = best_of(host_sha)
        print(f"sha256 {size:>6} B: hashlib over open().read() = 1.00")
        print(f"  sha256_file_hex               = {best_of(lambda: _parity.sha256_file_hex(target)) / base:.2f}")
    _parity.remove_tree(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
