"""A child interpreter for the host-end tests, its output read as it comes
(so a full pipe never stalls it) and kept line by line."""
from __future__ import annotations

import signal
import subprocess
import sys
import threading

import pytest

# What an abort, a crash or the host's own fatal error leaves on a child's
# error stream ("Exception ignored": an exception the host could only print).
CRASH_MARKS = ("terminate called", "FATAL", "Fatal Python error", "Segmentation", "Aborted",
               "core dumped", "Exception ignored")


class HostChild:
    """Runs `python -u SCRIPT ARGS...` in `folder`. Unbuffered (-u): the
    host's own buffered stream ends the host with a fatal error when a daemon
    thread is cut off while holding its lock, whatever that thread was
    printing; that is the host's matter. `ready` is set once the child
    prints "ready"; a subclass sees every line through `on_line`."""

    def __init__(self, script, args, folder, env):
        folder.mkdir(parents=True, exist_ok=True)
        self.folder = folder
        self.out, self.err = [], []
        self.ready = threading.Event()
        self.proc = subprocess.Popen([sys.executable, "-u", script, *args], cwd=folder, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.readers = [threading.Thread(target=self._read, args=(self.proc.stdout, self.out), daemon=True),
                        threading.Thread(target=self._read, args=(self.proc.stderr, self.err), daemon=True)]
        for reader in self.readers:
            reader.start()

    def on_line(self, line: bytes) -> None:
        pass

    def _read(self, pipe, into):
        with pipe:
            for line in pipe:
                into.append(line)
                if line == b"ready\n":
                    self.ready.set()
                self.on_line(line)

    def stderr(self):
        return b"".join(self.err).decode("utf-8", "replace")

    def check_no_crash(self):
        """Fails the test when the child's error stream holds a crash's mark."""
        err = self.stderr()
        for mark in CRASH_MARKS:
            assert mark not in err, self.describe()

    def lines(self):
        return [line.decode("utf-8", "replace").rstrip("\n").split("\t") for line in self.out]

    def finish(self, timeout):
        """Waits for the child's end (failing the test, the child killed,
        after `timeout` seconds, a hang guard) and for its output."""
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            pytest.fail(f"still running after {timeout} s: {self.describe()}")
        for reader in self.readers:
            reader.join(timeout)
        return self

    def describe(self):
        how, err = self.how_ended()
        return f"{how}; its output: {self.lines()[-5:]}; its error stream:\n" + err

    def how_ended(self):
        """How the child ended, and its error stream without the embedding
        client's flood of lines."""
        code = self.proc.returncode
        how = f"killed by {signal.Signals(-code).name}" if code is not None and code < 0 else f"status {code}"
        quiet = [line for line in self.stderr().splitlines() if not line.startswith("[")]
        return how, "\n".join(quiet[-40:])
