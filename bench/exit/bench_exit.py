"""The host's end while its daemon threads wait inside engine calls, timed
beside a pure-Python host's end while its daemon threads wait the same way.

Each round runs one child interpreter per case and host, in turn. A child
starts four daemon threads, lets them settle into their waits for half a
second, notes the time and ends its script; the figure is the time from
that note to the child's exit, as its parent sees it.
  silent service: the engine's threads call RemoteEmbeddingClient.embed, the
    pure-Python host's block in socket.recv, against a loopback service that
    takes connections and never answers.
  store lock: the engine's threads call LocalDravik.add_memory on a store
    whose lock this process holds; the pure-Python host's block in
    fcntl.flock on the same folder.
  host code: the engine's threads call Vontar._to_list on a vector whose
    tolist() sleeps a millisecond (host code inside a call, where the
    finalizing host ends them and the engine parks them); the pure-Python
    host's call the same tolist() themselves.
Printed per case: the median and range of each host over the rounds (ms)
and the ratio of the medians (engine / pure Python). An end that waited for
the waiting threads would take ten seconds.
"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

CHILD = r'''
import fcntl, os, socket, sys, threading, time
host, case, target = sys.argv[1:4]
entered = threading.Semaphore(0)

def loop(step):
    entered.release()
    while True:
        step()

class SleepingVector:
    def tolist(self):
        time.sleep(0.001)
        return [1.0, 2.0]

if host == "engine" and case == "host code":
    from quarrin_mcp.nimbrel_coding.vontar import Vontar
    store = Vontar(target)
    step = lambda: store._to_list(SleepingVector())
elif case == "host code":
    step = lambda: SleepingVector().tolist()
elif host == "engine" and case == "silent service":
    from quarrin_mcp.nimbrel.embedding import RemoteEmbeddingClient
    client = RemoteEmbeddingClient(api_url=target, cache_embeddings=False)
    step = lambda: client.embed("a text")
elif host == "engine":
    from quarrin_mcp.nimbrel.dravik import LocalDravik
    store = LocalDravik(target, enable_vectors=False)
    print("open", flush=True)
    while not os.path.exists(os.path.join(target, "..", "locked")):
        time.sleep(0.01)
    step = lambda: store.add_memory("agent", "a memory")
elif case == "silent service":
    port = int(target.split(":")[2].split("/")[0])
    def step():
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(b"POST /embed HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}")
            s.recv(1)
else:
    print("open", flush=True)
    while not os.path.exists(os.path.join(target, "..", "locked")):
        time.sleep(0.01)
    def step():
        fd = os.open(target, os.O_RDONLY)
        fcntl.flock(fd, fcntl.LOCK_EX)
for _ in range(4):
    threading.Thread(target=loop, args=(step,), daemon=True).start()
for _ in range(4):
    entered.acquire()
time.sleep(0.5)
print("ending", time.monotonic(), flush=True)
'''

CASES = ["silent service", "store lock", "host code"]
HOSTS = ["engine", "pure Python"]


def end_time(host, case, url, env):
    """Seconds from the child's note to its exit."""
    import fcntl

    with tempfile.TemporaryDirectory(prefix="bench-exit-") as scratch:
        root = Path(scratch) / "store"
        holder = None
        if case == "store lock":
            if host == "engine":
                from quarrin_mcp.nimbrel.dravik import LocalDravik

                LocalDravik(str(root), enable_vectors=False).add_memory("agent", "made")
            else:
                root.mkdir()
            holder = os.open(root, os.O_RDONLY)
        target = url if case == "silent service" else str(root)
        child = subprocess.Popen([sys.executable, "-c", CHILD, host, case, target], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            ending = None
            for line in child.stdout:
                if line == "open\n":
                    fcntl.flock(holder, fcntl.LOCK_EX)
                    (Path(scratch) / "locked").touch()
                elif line.startswith("ending "):
                    ending = float(line.split()[1])
            child.wait()
            ended = time.monotonic()
        finally:
            if holder is not None:
                os.close(holder)
        if child.returncode != 0 or ending is None:
            sys.exit(f"{host} / {case}: the child ended with status {child.returncode}")
        return ended - ending


def main():
    import bench_package

    parser = bench_package.argument_parser(__doc__)
    parser.add_argument("--rounds", type=int, default=5, help="children per case and host")
    args = parser.parse_args()
    if args.rounds < 1:
        parser.error("--rounds must be at least 1")
    bench_package.announce()
    with socket.socket() as server:
        server.bind(("127.0.0.1", 0))
        server.listen(64)  # connections complete in the backlog, unanswered
        url = f"http://127.0.0.1:{server.getsockname()[1]}/embed"
        env = bench_package.child_env(dict(os.environ, REMOTE_EMBEDDING_URL=url))
        figures = {(host, case): [] for host in HOSTS for case in CASES}
        for _ in range(args.rounds):
            for case in CASES:
                for host in HOSTS:
                    figures[host, case].append(end_time(host, case, url, env) * 1000)
    print(f"{'the end, daemon threads waiting on':36} {'engine (ms)':>20} {'pure Python (ms)':>20} {'ratio':>7}")
    for case in CASES:
        cells = []
        for host in HOSTS:
            times = figures[host, case]
            cells.append(f"{statistics.median(times):.1f} ({min(times):.0f}-{max(times):.0f})")
        ratio = statistics.median(figures["engine", case]) / statistics.median(figures["pure Python", case])
        print(f"{case:36} {cells[0]:>20} {cells[1]:>20} {ratio:7.2f}")


if __name__ == "__main__":
    main()
