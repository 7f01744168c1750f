"""The engine's way of replacing a file, for benchmark floors.

The engine renames a new file over the old one while it still holds the
old one open, and closes that handle on a thread of its own: the last close
of a replaced file frees its blocks, which on a file system that discards
freed blocks at once waits for the disk. A floor that closed the old file
in line would pay a wait the engine does not, so floors replace files
through `replace` below, which keeps the same bounds (64 files, 256 MiB),
and write a whole file through `write_like_the_engine`.
"""
import collections
import os
import threading

MAX_WAITING = 64
MAX_WAITING_BYTES = 256 << 20

_lock = threading.Condition()
_waiting = collections.deque()
_waiting_bytes = 0
_started = False


def _run():
    global _waiting_bytes
    while True:
        with _lock:
            while not _waiting:
                _lock.wait()
            fd, size = _waiting[0]
        os.close(fd)
        with _lock:
            _waiting.popleft()
            _waiting_bytes -= size


def replace(tmp, target):
    """os.replace(tmp, target), the old target let go as the engine lets it go."""
    global _started, _waiting_bytes
    try:
        # Held without opening its content, as the engine holds it.
        fd = os.open(target, os.O_PATH | os.O_NOFOLLOW | os.O_CLOEXEC)
        size = os.fstat(fd).st_size
    except OSError:
        fd = -1
    os.replace(tmp, target)
    if fd < 0:
        return
    with _lock:
        if len(_waiting) < MAX_WAITING and _waiting_bytes + size <= MAX_WAITING_BYTES:
            if not _started:
                threading.Thread(target=_run, daemon=True).start()
                _started = True
            _waiting.append((fd, size))
            _waiting_bytes += size
            _lock.notify()
            return
    os.close(fd)


def write_like_the_engine(path, data, make_folder=False):
    """`data` written to a new temporary file in `path`'s folder (created
    exclusively, nothing flushed to the disk, as the engine flushes nothing),
    then renamed over `path` by `replace`. With `make_folder`, the folder is
    made only when the first try finds it missing, as the engine makes an
    object's folder."""
    tmp = path + ".tmp"
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC
    try:
        fd = os.open(tmp, flags, 0o666)
    except FileNotFoundError:
        if not make_folder:
            raise
        os.makedirs(os.path.dirname(path), exist_ok=True)
        fd = os.open(tmp, flags, 0o666)
    try:
        os.write(fd, data)
    finally:
        os.close(fd)
    replace(tmp, path)
