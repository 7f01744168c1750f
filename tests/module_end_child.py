"""A host one of whose threads is inside an extension module of the package
as the host ends, run as a child by test_module_end.py.

`python -u module_end_child.py MODE MODULE [STATUS]`, in a folder of its
own, with QUARRIN_TRACE_END set; nothing of the engine is loaded before
MODULE (a dotted name). MODE is one of:

  "first_call": a daemon thread imports MODULE and stops at the first host
                code that MODULE's own code calls while it loads (an import
                its init function asks the host for, say).
  "program":    a daemon thread runs the program MODULE (its import, then
                its main() where it has one) with a sys.stdout whose write
                stops that thread.
  "unwound":    as "first_call", but there the thread ends itself by
                pthread_exit while the host carries on (not finalizing, so
                nothing parks it): the unwind runs through MODULE's loading.
                The main thread then prints "carried on".
  "computing":  a daemon thread runs the program MODULE over and over
                (answering "y" where it asks), while another indexes a file
                over and over; the script ends a moment after both began.

A stopped thread waits on a pipe. The script then ends (by sys.exit(STATUS)
when STATUS is given). The host's last flush of sys.stdout, made as the host
finalizes, wakes the stopped thread, which the finalizing host ends as it
asks for the GIL back, and waits until the engine's line saying it parked
that thread reaches the error stream (at most PARK_WAIT seconds, a hang
guard), then passes the line on. A MODULE whose loading never calls host
code ends the child with status 5.
"""
import builtins
import ctypes
import importlib
import io
import importlib.machinery
import os
import select
import sys
import threading
import time
import types

MODE, MODULE = sys.argv[1], sys.argv[2]
STATUS = int(sys.argv[3]) if len(sys.argv) > 3 else None
PARKED = b"quarrin: a thread the host ended inside the engine was parked\n"
PARK_WAIT = 120.0  # a hang guard only
STOP_WAIT = 300.0  # a hang guard only

stopped = threading.Event()
wake_r, wake_w = os.pipe()


def stop():
    stopped.set()
    os.read(wake_r, 1)  # lets the GIL go until the host's last flush


def end_thread():
    stopped.set()
    process = ctypes.CDLL(None)
    # Where the AddressSanitizer runtime is loaded (preloaded: it must come
    # first), it is told that this thread's frames are left without
    # returning, as it is told before a throw: it clears their stack's
    # poisoned redzones, which a forced unwind leaves poisoned for the
    # thread's own teardown to trip over. Elsewhere nothing changes.
    try:
        process["__asan_handle_no_return"]()
    except AttributeError:
        pass
    process.pthread_exit(None)  # a foreign call: the GIL is let go first


class LastFlush:
    """sys.stdout: writes go to the standard output, unless `stopping`
    says a write stops its thread. Its flush as the host finalizes wakes
    the stopped thread and waits for the line of its parking."""

    def __init__(self, stopping=lambda: False):
        self.stopping = stopping
        self.done = False

    def write(self, text):
        if self.stopping():
            stop()
        return os.write(1, text.encode())

    def flush(self):
        if not sys.is_finalizing() or self.done:
            return
        self.done = True
        # The engine writes the line to the error stream's descriptor: read
        # here while the thread is woken and ended, then passed on.
        read_end, write_end = os.pipe()
        saved = os.dup(2)
        os.dup2(write_end, 2)
        os.close(write_end)
        os.write(wake_w, b"x")
        seen = b""
        deadline = time.monotonic() + PARK_WAIT
        try:
            while PARKED not in seen:
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    break
                chunk = os.read(read_end, 4096)
                if not chunk:
                    break
                seen += chunk
        finally:
            os.dup2(saved, 2)
            os.close(saved)
            os.close(read_end)
            os.write(2, seen)


def loading_module(frame):
    """Whether `frame` is the import system's call into MODULE's own code:
    its init function or its execution step (the last Python frame below
    any host code that code calls)."""
    if frame is None or frame.f_code.co_name != "_call_with_frames_removed":
        return False
    for arg in frame.f_locals.get("args", ()):
        if isinstance(arg, importlib.machinery.ModuleSpec) and arg.name == MODULE:
            return True
        if isinstance(arg, types.ModuleType) and arg.__name__ == MODULE:
            return True
    return False


def at_first_call(action):
    """Runs `action` on this thread at the first Python function that
    MODULE's code calls while it loads. The host's __import__ is wrapped in
    a Python function, so that an import the module asks for from C is one."""
    host_import = __import__

    def python_import(*args, **kwargs):
        return host_import(*args, **kwargs)

    def profile(frame, event, arg):
        if event == "call" and loading_module(frame.f_back):
            sys.setprofile(None)
            action()

    builtins.__import__ = python_import
    sys.setprofile(profile)
    importlib.import_module(MODULE)


def run_program():
    sys.modules.pop(MODULE, None)  # a program module runs its body at each import
    program = importlib.import_module(MODULE)
    if hasattr(program, "main"):
        program.main()


def on_daemon_thread(target):
    threading.Thread(target=target, daemon=True).start()


def wait_until_stopped():
    if not stopped.wait(STOP_WAIT):
        os.write(2, f"{MODULE}: no host code called while it loads\n".encode())
        os._exit(5)


if MODE == "first_call":
    sys.stdout = LastFlush()
    on_daemon_thread(lambda: at_first_call(stop))
    wait_until_stopped()
elif MODE == "program":
    on_thread = threading.main_thread()
    sys.stdout = LastFlush(lambda: threading.current_thread() is not on_thread)
    on_daemon_thread(run_program)
    wait_until_stopped()
elif MODE == "unwound":
    on_daemon_thread(lambda: at_first_call(end_thread))
    wait_until_stopped()
    time.sleep(0.2)  # the thread's unwind runs meanwhile
    os.write(1, b"carried on\n")
elif MODE == "computing":
    from quarrin_mcp.nimbrel_coding.tamsel import Tamsel

    sys.stdin = io.StringIO("y\n" * 100000)  # a program that asks whether to clean up says yes

    api = Tamsel(os.path.join(os.getcwd(), "store"))
    source = os.path.join(os.getcwd(), "mod.py")
    with open(source, "w", encoding="utf-8") as f:
        f.write("".join(f"def handler_{n}(x):\n    return x + {n}\n\n\n" for n in range(200)))
    running = threading.Semaphore(0)

    def over_and_over(step):
        def loop():
            running.release()
            while True:
                step()
        return loop

    on_daemon_thread(over_and_over(run_program))
    on_daemon_thread(over_and_over(lambda: api.index_file("agent", source)))
    for _ in range(2):
        running.acquire(timeout=STOP_WAIT)  # a hang guard only
    time.sleep(0.3)
else:
    raise SystemExit(f"no such mode: {MODE}")
if STATUS is not None:
    sys.exit(STATUS)
